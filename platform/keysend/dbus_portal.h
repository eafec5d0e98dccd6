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
// Any program on the session bus may send signals, so only the portal's count: Response and
// Closed are matched on the unique name that owns org.freedesktop.portal.Desktop, whose owner
// is followed (NameOwnerChanged); a portal that goes away or is replaced ends what it had
// allowed. Key calls go one at a time, each after the reply to the one before: the portal
// hands calls to threads of a pool, so a release sent behind its press may overtake it (the
// desktop then ignores both, or holds the key down). An error reply (a portal that refuses the
// call) stops the keys and says why, and a key whose last press or release is still waiting
// is skipped at its next tick, so a desktop that stalls never piles up keys to deliver later,
// after Stop or after the program has gone.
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
#include <cstddef>
#include <deque>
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
    // One call per key event, in order, each sent when the one before is answered. A key whose
    // press or release of an earlier tick still waits is skipped, press and release together.
    // Where the desktop ended a granted session that left a restore token, a new session is
    // started from here, once, without a dialog.
    void Send() override;

    static constexpr std::chrono::seconds kProbeTimeout{5};
    // A desktop busy for a while is waited for; one that takes longer than this has failed.
    static constexpr std::chrono::seconds kKeyReplyTimeout{30};
    // A longer restore token is no portal's: it is not kept, nor sent back.
    static constexpr std::size_t kMaxRestoreToken = 4096;
    // How long the sender, as it goes, waits for a press to be answered so as to release it.
    static constexpr std::chrono::milliseconds kReleaseWait{500};

private:
    enum class Phase { Idle, Finding, Creating, Selecting, Starting, Granted, BusGone };
    struct KeyEvent {
        unsigned code;
        bool press;
    };

    void Begin(bool quiet);
    // Asks the bus for the portal's unique name (starting it where it is not running), then
    // begins again.
    void FindPortal();
    // Subscribes to the Response of the request `token` names, then sends `call`.
    bool Request(sd_bus_message* call, const std::string& token);
    std::string NextToken();
    void OnOwnerFound(sd_bus_message* reply);
    void OnOwnerChanged(sd_bus_message* signal);
    void OnResponse(sd_bus_message* signal);
    void OnReply(sd_bus_message* reply);
    void OnKeyReply(sd_bus_message* reply);
    // Sends the next key event waiting, unless a call is unanswered.
    void SendNextKey();
    bool Waiting(unsigned code) const;
    // A key call of the interface's types; null when it cannot be written.
    sd_bus_message* NewKeyCall(const KeyEvent& key);
    // The releases of presses the portal has (answered or in flight), not yet sent.
    std::vector<KeyEvent> OwedReleases() const;
    // As the sender goes: the presses already sent get their releases.
    void ReleaseSentKeys();
    void OnClosed(sd_bus_message* signal);
    // Keys stop until a person's next Start: every pending call dropped, the session closed,
    // the restore token forgotten; `why` for standard error, `userText` for the error box.
    void Stop(const std::string& why, const std::string& userText);
    // A failure of the conversation: told as a refusal of what a person asked, or of the
    // quiet renewal.
    void Fail(const std::string& why);
    void DropCalls();
    void EndSession();
    void LoseBus();
    void Note(const std::string& text);
    bool FromPortal(sd_bus_message* m) const;
    bool InUse() const { return (phase_ != Phase::Idle && phase_ != Phase::BusGone) || restartQuietly_; }

    static int ResponseThunk(sd_bus_message* m, void* self, sd_bus_error* error);
    static int ReplyThunk(sd_bus_message* m, void* self, sd_bus_error* error);
    static int KeyReplyThunk(sd_bus_message* m, void* self, sd_bus_error* error);
    static int ClosedThunk(sd_bus_message* m, void* self, sd_bus_error* error);
    static int OwnerFoundThunk(sd_bus_message* m, void* self, sd_bus_error* error);
    static int OwnerChangedThunk(sd_bus_message* m, void* self, sd_bus_error* error);

    sd_bus* bus_;
    std::function<unsigned(char)> codeOf_;
    std::string appId_;
    Listener listener_;
    Phase phase_ = Phase::Idle;
    bool quiet_ = false;           // the conversation under way renews a session nobody asked for
    bool beginWhenReady_ = false;  // asked before the connection's Hello was answered
    bool restartQuietly_ = false;  // the desktop ended a granted session: renew it once, no dialog
    bool registered_ = false;
    bool portalStarted_ = false;  // the lookup of the portal's owner asked the bus to start it
    bool stalled_ = false;        // a key was skipped since the portal last caught up (said once)
    std::string portalOwner_;     // the unique name of org.freedesktop.portal.Desktop, when known
    std::string requestPath_;     // the Request whose Response is awaited
    std::string session_;         // the open session's object path
    std::string restoreToken_;    // from the last grant: a new session without a dialog
    sd_bus_slot* responseSlot_ = nullptr;
    sd_bus_slot* replySlot_ = nullptr;
    sd_bus_slot* closedSlot_ = nullptr;
    sd_bus_slot* ownerSlot_ = nullptr;       // the lookup of the portal's owner
    sd_bus_slot* ownerMatchSlot_ = nullptr;  // NameOwnerChanged of the portal's name
    sd_bus_slot* keySlot_ = nullptr;         // the key call awaiting its reply
    KeyEvent keyInFlight_{};
    std::deque<KeyEvent> outbox_;  // key events to send, each after the last is answered
    std::vector<KeyEvent> queued_;
};

}  // namespace platform::keysend
