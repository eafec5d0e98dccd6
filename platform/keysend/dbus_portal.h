// The portal sender: keys through the desktop portal's RemoteDesktop interface, the one way
// GNOME and KDE let an ordinary program press keys into the focused window. The desktop asks
// the user first (its own dialog), so the conversation runs alongside the ticks:
//
//   Registry.Register(app id)   names the program where the portal offers it (else ignored)
//   CreateSession -> SelectDevices(keyboard, for this run, the token of an earlier grant)
//   -> Start (the dialog) -> NotifyKeyboardKeycode per key event
//
// Each of the three requests answers later through a Request object's Response signal; the
// signal is subscribed to, on the path the portal will use, before the request is sent (the
// answer may otherwise come before the subscription).
//
// Why sd-bus (libsystemd) and not libdbus-1: both are on every desktop, but sd-bus hands the
// program one descriptor to watch (sd_bus_get_fd, the loop's only duty is to call Dispatch
// when it reads), while libdbus-1 asks for watch and timeout callbacks that add and toggle
// watches (two on one socket, measured); and sending a call without waiting for its reply
// took 0.015 to 0.04 ms a call with sd-bus against 0.04 to 0.16 ms with libdbus-1 (400 calls
// to a stand-in portal). The X11 session never makes this sender, so it needs no session bus.
#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/keysend/keysend.h"

namespace platform::keysend {

class PortalSender final : public KeySender {
public:
    // `bus` is a connection to the session bus, taken over (it may still be starting).
    // `codeOf` answers CodeOf; `appId` names the program to the portal.
    PortalSender(sd_bus* bus, std::function<unsigned(char)> codeOf, std::string appId, Listener listener);
    // The user's session bus; null, with the reason in `error`, when there is none.
    static std::unique_ptr<PortalSender> OpenSessionBus(std::function<unsigned(char)> codeOf,
                                                        std::string appId, Listener listener,
                                                        std::string& error);
    ~PortalSender() override;
    PortalSender(const PortalSender&) = delete;
    PortalSender& operator=(const PortalSender&) = delete;

    // Whether the portal offers the keyboard (its RemoteDesktop's AvailableDeviceTypes has it),
    // with the reason in `why` when not. Waits for the answer, at most kProbeTimeout (a portal
    // that is not running is started by the bus first): asked once, as the program starts.
    bool OffersKeyboard(std::string& why);

    // A person's Start: asks the desktop unless keys are allowed or the question is open.
    void Ask() override;
    // Keys reach the desktop (the grant came and the session is open).
    bool Granted() const { return phase_ == Phase::Granted; }

    // The descriptor to watch for reading; Dispatch when it reads. Send dispatches too, so
    // that a connection whose writes had to wait is flushed at each tick. -1 once the bus has
    // gone away: its hung-up socket would read as ready for ever.
    int Fd() const override;
    void Dispatch() override;

    unsigned CodeOf(char letter) override;
    // Before the grant (or after the session ends) keys are dropped, not kept: the keys of
    // ticks the user did not yet allow must never arrive later in a burst.
    void Queue(unsigned code, bool press) override;
    // One call per key event, none waiting for its reply. While no session is open and an
    // earlier grant left a token, a new session is started quietly from here (at most every
    // kQuietRetry), since the desktop may refuse for a while (GNOME while the screen is locked).
    void Send() override;

    static constexpr std::chrono::seconds kQuietRetry{2};
    static constexpr std::chrono::seconds kProbeTimeout{5};

private:
    enum class Phase { Idle, Creating, Selecting, Starting, Granted, BusGone };
    struct KeyEvent {
        unsigned code;
        bool press;
    };

    void Begin(bool quiet);
    // Subscribes to the Response of the request `token` names, then sends `call`.
    bool Request(sd_bus_message* call, const std::string& token);
    std::string NextToken();
    void OnResponse(sd_bus_message* signal);
    void OnReply(sd_bus_message* reply);
    void OnClosed();
    // The conversation ended without a grant: `why` for the user (when a person asked) and
    // for standard error.
    void Fail(const std::string& why);
    void EndSession();
    void LoseBus();
    void Note(const std::string& text);

    static int ResponseThunk(sd_bus_message* m, void* self, sd_bus_error* error);
    static int ReplyThunk(sd_bus_message* m, void* self, sd_bus_error* error);
    static int ClosedThunk(sd_bus_message* m, void* self, sd_bus_error* error);

    sd_bus* bus_;
    std::function<unsigned(char)> codeOf_;
    std::string appId_;
    Listener listener_;
    Phase phase_ = Phase::Idle;
    bool quiet_ = false;           // the conversation under way restarts a session nobody asked for
    bool beginWhenReady_ = false;  // asked before the connection's Hello was answered
    bool restartQuietly_ = false;  // the desktop ended a granted session: new ones, no dialog
    bool registered_ = false;
    unsigned tokens_ = 0;
    std::string requestPath_;   // the Request whose Response is awaited
    std::string session_;       // the open session's object path
    std::string restoreToken_;  // from the last grant: a new session without a dialog
    std::chrono::steady_clock::time_point lastEnd_{};
    sd_bus_slot* responseSlot_ = nullptr;
    sd_bus_slot* replySlot_ = nullptr;
    sd_bus_slot* closedSlot_ = nullptr;
    std::vector<KeyEvent> queued_;
};

}  // namespace platform::keysend
