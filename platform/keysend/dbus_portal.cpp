// The portal sender (see dbus_portal.h).
#include "platform/keysend/dbus_portal.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace platform::keysend {

namespace {

constexpr char kPortal[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kRemoteDesktop[] = "org.freedesktop.portal.RemoteDesktop";
constexpr char kRegistry[] = "org.freedesktop.host.portal.Registry";
constexpr uint32_t kKeyboard = 1;
constexpr uint32_t kPersistForThisRun = 1;

constexpr char kRefused[] =
    "The desktop did not allow Keybeat to press keys. Click 開始 to ask again, and allow remote "
    "control in the desktop's dialog.";
constexpr char kEnded[] =
    "The desktop ended Keybeat's permission to press keys, as it may when the screen is locked. "
    "Click 開始 to ask again.";
constexpr char kBusGone[] = "Keybeat cannot press keys: the desktop's session bus has gone away.";

// The part of a request or session path that names the caller: its unique name without the
// colon, dots as underscores.
std::string SenderPart(const char* uniqueName) {
    std::string part = uniqueName[0] == ':' ? uniqueName + 1 : uniqueName;
    for (char& c : part)
        if (c == '.') c = '_';
    return part;
}

// The string `key` of an a{sv} the message is at (a string or object path in its variant);
// the message is left after the array. Empty when absent.
std::string TakeFromVardict(sd_bus_message* m, const char* key) {
    std::string found;
    if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}") <= 0) return found;
    while (sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv") > 0) {
        const char* name = nullptr;
        sd_bus_message_read(m, "s", &name);
        const char* contents = nullptr;
        sd_bus_message_peek_type(m, nullptr, &contents);
        const bool wanted = name && std::strcmp(name, key) == 0 && contents &&
                            (std::strcmp(contents, "s") == 0 || std::strcmp(contents, "o") == 0);
        if (wanted) {
            const char* value = nullptr;
            sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, contents);
            sd_bus_message_read_basic(m, contents[0], &value);
            sd_bus_message_exit_container(m);
            if (value) found = value;
        } else {
            sd_bus_message_skip(m, "v");
        }
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    return found;
}

}  // namespace

PortalSender::PortalSender(sd_bus* bus, std::function<unsigned(char)> codeOf, std::string appId,
                           Listener listener)
    : bus_(bus), codeOf_(std::move(codeOf)), appId_(std::move(appId)), listener_(std::move(listener)) {}

std::unique_ptr<PortalSender> PortalSender::OpenSessionBus(std::function<unsigned(char)> codeOf,
                                                           std::string appId, Listener listener,
                                                           std::string& error) {
    sd_bus* bus = nullptr;
    const int r = sd_bus_open_user(&bus);
    if (r < 0) {
        error = std::string("no session bus (") + std::strerror(-r) + ")";
        return nullptr;
    }
    return std::make_unique<PortalSender>(bus, std::move(codeOf), std::move(appId), std::move(listener));
}

PortalSender::~PortalSender() {
    EndSession();
    sd_bus_slot_unref(responseSlot_);
    sd_bus_slot_unref(replySlot_);
    if (bus_) sd_bus_flush_close_unref(bus_);
}

bool PortalSender::OffersKeyboard(std::string& why) {
    // Every call of this connection waits as long: the requests' own replies come at once
    // (only their Response waits for the user).
    sd_bus_set_method_call_timeout(bus_, std::chrono::microseconds(kProbeTimeout).count());
    sd_bus_error error = SD_BUS_ERROR_NULL;
    uint32_t types = 0;
    const int r = sd_bus_get_property_trivial(bus_, kPortal, kPortalPath, kRemoteDesktop,
                                              "AvailableDeviceTypes", &error, 'u', &types);
    if (r < 0)
        why = std::string("the desktop portal has no remote control (") +
              (error.message ? error.message : std::strerror(-r)) + ")";
    else if (!(types & kKeyboard))
        why = "the desktop portal's remote control offers no keyboard";
    sd_bus_error_free(&error);
    return r >= 0 && (types & kKeyboard);
}

int PortalSender::Fd() const { return bus_ && phase_ != Phase::BusGone ? sd_bus_get_fd(bus_) : -1; }

void PortalSender::Note(const std::string& text) {
    if (listener_.note) listener_.note(text);
}

std::string PortalSender::NextToken() { return "keybeat" + std::to_string(++tokens_); }

void PortalSender::Ask() {
    if (phase_ == Phase::BusGone) {
        if (listener_.refused) listener_.refused(kBusGone);
        return;
    }
    if (phase_ != Phase::Idle) {
        quiet_ = false;  // a quiet restart under way now answers a person
        return;
    }
    Begin(false);
}

void PortalSender::Begin(bool quiet) {
    quiet_ = quiet;
    if (sd_bus_is_ready(bus_) <= 0) {
        // The paths of the answers carry the connection's unique name, which the bus gives in
        // its answer to Hello: wait for it rather than block on it.
        beginWhenReady_ = true;
        return;
    }
    beginWhenReady_ = false;
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(bus_, &unique) < 0) return LoseBus();
    if (!registered_) {
        // Must come before the portal's first request; the bus keeps one sender's messages
        // in order, so it need not be waited for. Older portals answer with an error, which
        // nobody reads.
        registered_ = true;
        sd_bus_message* m = nullptr;
        if (sd_bus_message_new_method_call(bus_, &m, kPortal, kPortalPath, kRegistry, "Register") >= 0 &&
            sd_bus_message_append(m, "sa{sv}", appId_.c_str(), 0) >= 0) {
            sd_bus_message_set_expect_reply(m, 0);
            sd_bus_send(bus_, m, nullptr);
        }
        sd_bus_message_unref(m);
    }
    phase_ = Phase::Creating;
    const std::string token = NextToken();
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_method_call(bus_, &m, kPortal, kPortalPath, kRemoteDesktop, "CreateSession") < 0 ||
        sd_bus_message_append(m, "a{sv}", 2, "handle_token", "s", token.c_str(), "session_handle_token", "s",
                              token.c_str()) < 0) {
        sd_bus_message_unref(m);
        return Fail("the request could not be written");
    }
    Request(m, token);
    sd_bus_message_unref(m);
}

bool PortalSender::Request(sd_bus_message* call, const std::string& token) {
    const char* unique = nullptr;
    sd_bus_get_unique_name(bus_, &unique);
    requestPath_ = std::string(kPortalPath) + "/request/" + SenderPart(unique ? unique : "") + "/" + token;
    sd_bus_slot_unref(responseSlot_);
    responseSlot_ = nullptr;
    sd_bus_slot_unref(replySlot_);
    replySlot_ = nullptr;
    int r = sd_bus_match_signal_async(bus_, &responseSlot_, nullptr, requestPath_.c_str(),
                                      "org.freedesktop.portal.Request", "Response", &ResponseThunk, nullptr,
                                      this);
    if (r >= 0) r = sd_bus_call_async(bus_, &replySlot_, call, &ReplyThunk, this, 0);
    if (r < 0) {
        Fail(std::string("the portal could not be asked (") + std::strerror(-r) + ")");
        return false;
    }
    return true;
}

int PortalSender::ResponseThunk(sd_bus_message* m, void* self, sd_bus_error*) {
    static_cast<PortalSender*>(self)->OnResponse(m);
    return 0;
}

int PortalSender::ReplyThunk(sd_bus_message* m, void* self, sd_bus_error*) {
    static_cast<PortalSender*>(self)->OnReply(m);
    return 0;
}

int PortalSender::ClosedThunk(sd_bus_message*, void* self, sd_bus_error*) {
    static_cast<PortalSender*>(self)->OnClosed();
    return 0;
}

void PortalSender::OnReply(sd_bus_message* reply) {
    // The request's own reply only says where its answer will come from; an error here (no
    // portal, no RemoteDesktop) ends the conversation.
    sd_bus_slot_unref(replySlot_);
    replySlot_ = nullptr;
    if (sd_bus_message_is_method_error(reply, nullptr)) {
        const sd_bus_error* e = sd_bus_message_get_error(reply);
        Fail(std::string("the portal answered ") + (e && e->message ? e->message : "with an error"));
    }
}

void PortalSender::OnResponse(sd_bus_message* signal) {
    const char* path = sd_bus_message_get_path(signal);
    if (!path || requestPath_ != path) return;
    sd_bus_slot_unref(responseSlot_);
    responseSlot_ = nullptr;
    uint32_t response = 2;
    sd_bus_message_read(signal, "u", &response);
    if (response != 0) {
        return Fail(response == 1 ? "the user cancelled the desktop's dialog" : "the desktop refused");
    }
    if (phase_ == Phase::Creating) {
        session_ = TakeFromVardict(signal, "session_handle");
        if (session_.empty()) return Fail("the portal gave no session");
        sd_bus_match_signal_async(bus_, &closedSlot_, nullptr, session_.c_str(),
                                  "org.freedesktop.portal.Session", "Closed", &ClosedThunk, nullptr, this);
        phase_ = Phase::Selecting;
        const std::string token = NextToken();
        sd_bus_message* m = nullptr;
        int r =
            sd_bus_message_new_method_call(bus_, &m, kPortal, kPortalPath, kRemoteDesktop, "SelectDevices");
        if (r >= 0) r = sd_bus_message_append(m, "o", session_.c_str());
        if (r >= 0 && restoreToken_.empty())
            r = sd_bus_message_append(m, "a{sv}", 3, "handle_token", "s", token.c_str(), "types", "u",
                                      kKeyboard, "persist_mode", "u", kPersistForThisRun);
        else if (r >= 0)
            r = sd_bus_message_append(m, "a{sv}", 4, "handle_token", "s", token.c_str(), "types", "u",
                                      kKeyboard, "persist_mode", "u", kPersistForThisRun, "restore_token",
                                      "s", restoreToken_.c_str());
        if (r >= 0) Request(m, token);
        sd_bus_message_unref(m);
        if (r < 0) Fail("the request could not be written");
    } else if (phase_ == Phase::Selecting) {
        phase_ = Phase::Starting;
        const std::string token = NextToken();
        sd_bus_message* m = nullptr;
        int r = sd_bus_message_new_method_call(bus_, &m, kPortal, kPortalPath, kRemoteDesktop, "Start");
        if (r >= 0)
            r = sd_bus_message_append(m, "osa{sv}", session_.c_str(), "", 1, "handle_token", "s",
                                      token.c_str());
        if (r >= 0) Request(m, token);
        sd_bus_message_unref(m);
        if (r < 0) Fail("the request could not be written");
    } else if (phase_ == Phase::Starting) {
        const std::string token = TakeFromVardict(signal, "restore_token");
        if (!token.empty()) restoreToken_ = token;
        phase_ = Phase::Granted;
        restartQuietly_ = false;
        queued_.clear();
        Note(quiet_ ? "the desktop allows keys again (a new session with the earlier permission)"
                    : "the desktop allows Keybeat to press keys");
        quiet_ = false;
    }
}

void PortalSender::OnClosed() {
    const bool wasGranted = phase_ == Phase::Granted;
    sd_bus_slot_unref(closedSlot_);
    closedSlot_ = nullptr;
    session_.clear();
    if (!wasGranted) return Fail("the desktop closed the session");
    phase_ = Phase::Idle;
    restartQuietly_ = !restoreToken_.empty();
    lastEnd_ = std::chrono::steady_clock::now() - kQuietRetry;  // the first new session at once
    if (restartQuietly_) return Note("the desktop ended the session; keys stop until a new one starts");
    // Without a token (portals before version 2) only a new dialog brings keys back: the
    // channels must not go on ticking as if keys were pressed.
    Note("the desktop ended the session; keys stop until 開始 asks again");
    if (listener_.refused) listener_.refused(kEnded);
}

void PortalSender::Fail(const std::string& why) {
    sd_bus_slot_unref(responseSlot_);
    responseSlot_ = nullptr;
    sd_bus_slot_unref(replySlot_);
    replySlot_ = nullptr;
    EndSession();
    phase_ = Phase::Idle;
    lastEnd_ = std::chrono::steady_clock::now();
    if (quiet_) {
        Note("a new session was not allowed (" + why + "); trying again");
        return;
    }
    // The next session is one a person asks for, with the dialog: a token the desktop no
    // longer honours must not keep it away.
    restartQuietly_ = false;
    restoreToken_.clear();
    Note("the desktop did not allow keys: " + why);
    if (listener_.refused) listener_.refused(kRefused);
}

void PortalSender::EndSession() {
    sd_bus_slot_unref(closedSlot_);
    closedSlot_ = nullptr;
    if (!session_.empty() && bus_ && phase_ != Phase::BusGone) {
        sd_bus_message* m = nullptr;
        if (sd_bus_message_new_method_call(bus_, &m, kPortal, session_.c_str(),
                                           "org.freedesktop.portal.Session", "Close") >= 0) {
            sd_bus_message_set_expect_reply(m, 0);
            sd_bus_send(bus_, m, nullptr);
        }
        sd_bus_message_unref(m);
    }
    session_.clear();
}

void PortalSender::LoseBus() {
    if (phase_ == Phase::BusGone) return;
    sd_bus_slot_unref(responseSlot_);
    responseSlot_ = nullptr;
    sd_bus_slot_unref(replySlot_);
    replySlot_ = nullptr;
    sd_bus_slot_unref(closedSlot_);
    closedSlot_ = nullptr;
    session_.clear();
    queued_.clear();
    // Keys were asked for, allowed, or about to come back: the channels are likely ticking for
    // nothing, and no new session can bring the keys back.
    const bool inUse = phase_ != Phase::Idle || restartQuietly_;
    phase_ = Phase::BusGone;
    restartQuietly_ = false;
    Note("the session bus went away; no keys can be pressed");
    if (inUse && listener_.refused) listener_.refused(kBusGone);
}

void PortalSender::Dispatch() {
    if (phase_ == Phase::BusGone) return;
    for (;;) {
        const int r = sd_bus_process(bus_, nullptr);
        if (r < 0) return LoseBus();
        if (phase_ == Phase::BusGone) return;
        if (beginWhenReady_ && sd_bus_is_ready(bus_) > 0) Begin(quiet_);
        if (r == 0) break;
    }
    if (sd_bus_is_open(bus_) <= 0) LoseBus();
}

unsigned PortalSender::CodeOf(char letter) { return codeOf_(letter); }

void PortalSender::Queue(unsigned code, bool press) {
    if (phase_ == Phase::Granted) queued_.push_back({code, press});
}

void PortalSender::Send() {
    Dispatch();
    if (phase_ == Phase::Idle && restartQuietly_ &&
        std::chrono::steady_clock::now() - lastEnd_ >= kQuietRetry) {
        Note("starting a new session with the earlier permission");
        Begin(true);
    }
    if (phase_ != Phase::Granted) {
        queued_.clear();
        return;
    }
    for (const KeyEvent& key : queued_) {
        sd_bus_message* m = nullptr;
        int r = sd_bus_message_new_method_call(bus_, &m, kPortal, kPortalPath, kRemoteDesktop,
                                               "NotifyKeyboardKeycode");
        if (r >= 0)
            // The interface's types: the keycode is an int32, the state a uint32.
            r = sd_bus_message_append(m, "oa{sv}iu", session_.c_str(), 0, static_cast<int32_t>(key.code),
                                      static_cast<uint32_t>(key.press ? 1 : 0));
        if (r >= 0) r = sd_bus_message_set_expect_reply(m, 0);
        if (r >= 0) r = sd_bus_send(bus_, m, nullptr);
        sd_bus_message_unref(m);
        if (r < 0) {
            queued_.clear();
            if (r == -ENOTCONN || r == -ECONNRESET || r == -EPIPE || sd_bus_is_open(bus_) <= 0) LoseBus();
            return;
        }
    }
    queued_.clear();
}

}  // namespace platform::keysend
