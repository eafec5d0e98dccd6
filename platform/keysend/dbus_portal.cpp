// The portal sender (see dbus_portal.h).
#include "platform/keysend/dbus_portal.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace platform::keysend {

namespace {

constexpr char kPortal[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kRemoteDesktop[] = "org.freedesktop.portal.RemoteDesktop";
constexpr char kRegistry[] = "org.freedesktop.host.portal.Registry";
constexpr char kBus[] = "org.freedesktop.DBus";
constexpr char kBusPath[] = "/org/freedesktop/DBus";
constexpr uint32_t kKeyboard = 1;
constexpr uint32_t kPersistForThisRun = 1;

constexpr char kRefused[] =
    "The desktop did not allow Keybeat to press keys. Click 開始 to ask again, and allow remote "
    "control in the desktop's dialog.";
constexpr char kNotRenewed[] =
    "The desktop ended Keybeat's permission to press keys and did not renew it. Click 開始 to ask "
    "again, and allow remote control in the desktop's dialog.";
constexpr char kNoKeyboard[] =
    "The desktop allowed remote control without the keyboard, so Keybeat cannot press keys. Click "
    "開始 to ask again, and allow the keyboard in the desktop's dialog.";
constexpr char kEnded[] =
    "The desktop ended Keybeat's permission to press keys, as it may when the screen is locked. "
    "Click 開始 to ask again.";
constexpr char kPortalGone[] =
    "The desktop's portal stopped, and with it Keybeat's permission to press keys. Click 開始 to "
    "ask again.";
constexpr char kBusGone[] = "Keybeat cannot press keys: the desktop's session bus has gone away.";

std::string KeysRefused(const std::string& reason) {
    return "The desktop refused the keys Keybeat pressed (" + reason + "). Click 開始 to ask again.";
}

// The part of a request or session path that names the caller: its unique name without the
// colon, dots as underscores.
std::string SenderPart(const char* uniqueName) {
    std::string part = uniqueName[0] == ':' ? uniqueName + 1 : uniqueName;
    for (char& c : part)
        if (c == '.') c = '_';
    return part;
}

std::string ErrorText(const sd_bus_error* e, const char* otherwise) {
    return e && e->message ? e->message : e && e->name ? e->name : otherwise;
}

// Reads the a{sv} the message is at and leaves the message after it: the string or object
// path `stringKey` (empty when absent or longer than `maxString`, with `tooLong` set then),
// and the uint32 `numberKey` (`hasNumber` false when absent).
struct Vardict {
    std::string text;
    bool tooLong = false;
    uint32_t number = 0;
    bool hasNumber = false;
};
Vardict ReadVardict(sd_bus_message* m, const char* stringKey, const char* numberKey, std::size_t maxString) {
    Vardict found;
    if (sd_bus_message_enter_container(m, SD_BUS_TYPE_ARRAY, "{sv}") <= 0) return found;
    while (sd_bus_message_enter_container(m, SD_BUS_TYPE_DICT_ENTRY, "sv") > 0) {
        const char* name = nullptr;
        sd_bus_message_read(m, "s", &name);
        const char* contents = nullptr;
        sd_bus_message_peek_type(m, nullptr, &contents);
        const bool isString =
            contents && (std::strcmp(contents, "s") == 0 || std::strcmp(contents, "o") == 0);
        const bool isNumber = contents && std::strcmp(contents, "u") == 0;
        if (name && stringKey && std::strcmp(name, stringKey) == 0 && isString) {
            const char* value = nullptr;
            sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, contents);
            sd_bus_message_read_basic(m, contents[0], &value);
            sd_bus_message_exit_container(m);
            if (value && std::strlen(value) <= maxString)
                found.text = value;
            else if (value)
                found.tooLong = true;
        } else if (name && numberKey && std::strcmp(name, numberKey) == 0 && isNumber) {
            sd_bus_message_enter_container(m, SD_BUS_TYPE_VARIANT, contents);
            found.hasNumber = sd_bus_message_read_basic(m, 'u', &found.number) > 0;
            sd_bus_message_exit_container(m);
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
    : bus_(bus), codeOf_(std::move(codeOf)), appId_(std::move(appId)), listener_(std::move(listener)) {
    // Whoever owns the portal's name, from now on: a portal that goes away or is replaced
    // takes with it what it allowed. Only the bus itself may send NameOwnerChanged.
    sd_bus_add_match_async(bus_, &ownerMatchSlot_,
                           "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                           "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
                           "arg0='org.freedesktop.portal.Desktop'",
                           &OwnerChangedThunk, nullptr, this);
}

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
    ReleaseSentKeys();
    DropCalls();
    EndSession();
    sd_bus_slot_unref(ownerMatchSlot_);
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

bool PortalSender::FromPortal(sd_bus_message* m) const {
    const char* sender = sd_bus_message_get_sender(m);
    return sender && !portalOwner_.empty() && portalOwner_ == sender;
}

// Request and session paths carry the token: one no other program can guess, so none can
// make ready a path of ours before the portal does.
std::string PortalSender::NextToken() {
    unsigned char bytes[8] = {};
    if (getrandom(bytes, sizeof bytes, 0) != sizeof bytes) {
        static unsigned fallback = 0;
        std::memcpy(bytes, &++fallback, sizeof fallback);
    }
    std::string token = "keybeat_";
    for (unsigned char b : bytes) {
        static const char kHex[] = "0123456789abcdef";
        token += kHex[b >> 4];
        token += kHex[b & 15];
    }
    return token;
}

void PortalSender::Ask() {
    if (phase_ == Phase::BusGone) {
        if (listener_.refused) listener_.refused(kBusGone);
        return;
    }
    if (phase_ != Phase::Idle) {
        quiet_ = false;  // a renewal under way now answers a person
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
    if (portalOwner_.empty()) return FindPortal();
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(bus_, &unique) < 0) return LoseBus();
    EndSession();  // an earlier session the desktop still holds goes first
    if (!registered_) {
        // Must come before the portal's first request; the bus keeps one sender's messages
        // in order, so it need not be waited for. Older portals answer with an error, which
        // says only that they do not name programs this way.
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

void PortalSender::FindPortal() {
    phase_ = Phase::Finding;
    portalStarted_ = false;
    sd_bus_slot_unref(ownerSlot_);
    ownerSlot_ = nullptr;
    const int r = sd_bus_call_method_async(bus_, &ownerSlot_, kBus, kBusPath, kBus, "GetNameOwner",
                                           &OwnerFoundThunk, this, "s", kPortal);
    if (r < 0) Fail(std::string("the desktop portal could not be asked for (") + std::strerror(-r) + ")");
}

void PortalSender::OnOwnerFound(sd_bus_message* reply) {
    sd_bus_slot_unref(ownerSlot_);
    ownerSlot_ = nullptr;
    int r = 0;
    if (sd_bus_message_is_method_error(reply, "org.freedesktop.DBus.Error.NameHasNoOwner") &&
        !portalStarted_) {
        // Not running: the bus starts it (its reply waits for that), then it is named.
        portalStarted_ = true;
        r = sd_bus_call_method_async(bus_, &ownerSlot_, kBus, kBusPath, kBus, "StartServiceByName",
                                     &OwnerFoundThunk, this, "su", kPortal, 0u);
    } else if (sd_bus_message_is_method_error(reply, nullptr)) {
        return Stop("the desktop portal is not running (" +
                        ErrorText(sd_bus_message_get_error(reply), "no answer") + ")",
                    kPortalGone);
    } else if (sd_bus_message_has_signature(reply, "u")) {
        r = sd_bus_call_method_async(bus_, &ownerSlot_, kBus, kBusPath, kBus, "GetNameOwner",
                                     &OwnerFoundThunk, this, "s", kPortal);
    } else {
        const char* owner = nullptr;
        if (sd_bus_message_read(reply, "s", &owner) < 0 || !owner) return Fail("the bus named no portal");
        portalOwner_ = owner;
        return Begin(quiet_);
    }
    if (r < 0) Fail(std::string("the desktop portal could not be asked for (") + std::strerror(-r) + ")");
}

void PortalSender::OnOwnerChanged(sd_bus_message* signal) {
    const char* sender = sd_bus_message_get_sender(signal);
    const char *name = nullptr, *before = nullptr, *after = nullptr;
    if (!sender || std::strcmp(sender, kBus) != 0) return;
    if (sd_bus_message_read(signal, "sss", &name, &before, &after) < 0 || !name ||
        std::strcmp(name, kPortal) != 0)
        return;
    const std::string owner = after ? after : "";
    if (owner == portalOwner_) return;
    const bool wasKnown = !portalOwner_.empty();
    portalOwner_ = owner;
    if (phase_ == Phase::Finding) return;  // the lookup under way names it
    if (!wasKnown || !InUse()) return;
    // The session went with the portal that held it: nothing to close, and a Close sent to
    // the portal's name would only start a new portal.
    sd_bus_slot_unref(closedSlot_);
    closedSlot_ = nullptr;
    session_.clear();
    Stop(owner.empty() ? "the desktop portal went away" : "another program took over the desktop portal",
         kPortalGone);
}

bool PortalSender::Request(sd_bus_message* call, const std::string& token) {
    const char* unique = nullptr;
    sd_bus_get_unique_name(bus_, &unique);
    requestPath_ = std::string(kPortalPath) + "/request/" + SenderPart(unique ? unique : "") + "/" + token;
    sd_bus_slot_unref(responseSlot_);
    responseSlot_ = nullptr;
    sd_bus_slot_unref(replySlot_);
    replySlot_ = nullptr;
    int r = sd_bus_match_signal_async(bus_, &responseSlot_, portalOwner_.c_str(), requestPath_.c_str(),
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

int PortalSender::KeyReplyThunk(sd_bus_message* m, void* self, sd_bus_error*) {
    static_cast<PortalSender*>(self)->OnKeyReply(m);
    return 0;
}

int PortalSender::ClosedThunk(sd_bus_message* m, void* self, sd_bus_error*) {
    static_cast<PortalSender*>(self)->OnClosed(m);
    return 0;
}

int PortalSender::OwnerFoundThunk(sd_bus_message* m, void* self, sd_bus_error*) {
    static_cast<PortalSender*>(self)->OnOwnerFound(m);
    return 0;
}

int PortalSender::OwnerChangedThunk(sd_bus_message* m, void* self, sd_bus_error*) {
    static_cast<PortalSender*>(self)->OnOwnerChanged(m);
    return 0;
}

void PortalSender::OnReply(sd_bus_message* reply) {
    // The request's own reply only says where its answer will come from; an error here (no
    // portal, no RemoteDesktop, arguments it refused) ends the conversation.
    sd_bus_slot_unref(replySlot_);
    replySlot_ = nullptr;
    if (sd_bus_message_is_method_error(reply, nullptr))
        Fail("the portal answered " + ErrorText(sd_bus_message_get_error(reply), "with an error"));
}

void PortalSender::OnResponse(sd_bus_message* signal) {
    const char* path = sd_bus_message_get_path(signal);
    if (!path || requestPath_ != path || !FromPortal(signal)) return;
    sd_bus_slot_unref(responseSlot_);
    responseSlot_ = nullptr;
    uint32_t response = 2;
    sd_bus_message_read(signal, "u", &response);
    if (response != 0) {
        return Fail(response == 1 ? "the user cancelled the desktop's dialog" : "the desktop refused");
    }
    if (phase_ == Phase::Creating) {
        session_ = ReadVardict(signal, "session_handle", nullptr, 1024).text;
        if (session_.empty()) return Fail("the portal gave no session");
        sd_bus_match_signal_async(bus_, &closedSlot_, portalOwner_.c_str(), session_.c_str(),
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
        const Vardict results = ReadVardict(signal, "restore_token", "devices", kMaxRestoreToken);
        // A grant is of the keyboard, or it grants nothing Keybeat can use.
        if (!results.hasNumber || !(results.number & kKeyboard)) {
            const std::string why = "the desktop allowed no keyboard";
            return Stop(quiet_ ? "the desktop did not renew the permission: " + why : why, kNoKeyboard);
        }
        restoreToken_ = results.text;
        if (results.tooLong) Note("the desktop's restore token is too long to keep; it is not used");
        phase_ = Phase::Granted;
        restartQuietly_ = false;
        queued_.clear();
        Note(quiet_ ? "the desktop allows keys again (a new session with the earlier permission)"
                    : "the desktop allows Keybeat to press keys");
        quiet_ = false;
    }
}

void PortalSender::OnClosed(sd_bus_message* signal) {
    const char* path = sd_bus_message_get_path(signal);
    if (!path || session_ != path || !FromPortal(signal)) return;
    const bool wasGranted = phase_ == Phase::Granted;
    sd_bus_slot_unref(closedSlot_);
    closedSlot_ = nullptr;
    session_.clear();  // closed already: nothing to close
    if (!wasGranted) return Fail("the desktop closed the session");
    DropCalls();
    phase_ = Phase::Idle;
    queued_.clear();
    if (!restoreToken_.empty()) {
        restartQuietly_ = true;
        return Note("the desktop ended the session; keys stop until a new one starts");
    }
    // Without a token (portals before version 2) only a new dialog brings keys back: the
    // channels must not go on ticking as if keys were pressed.
    Stop("the desktop ended the session; keys stop until 開始 asks again", kEnded);
}

void PortalSender::OnKeyReply(sd_bus_message* reply) {
    sd_bus_slot_unref(keySlot_);
    keySlot_ = nullptr;
    if (sd_bus_message_is_method_error(reply, nullptr)) {
        const std::string reason = ErrorText(sd_bus_message_get_error(reply), "an error");
        return Stop("the desktop refused a key: " + reason, KeysRefused(reason));
    }
    SendNextKey();
}

bool PortalSender::Waiting(unsigned code) const {
    if (keySlot_ && keyInFlight_.code == code) return true;
    return std::any_of(outbox_.begin(), outbox_.end(), [code](const KeyEvent& k) { return k.code == code; });
}

sd_bus_message* PortalSender::NewKeyCall(const KeyEvent& key) {
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_method_call(bus_, &m, kPortal, kPortalPath, kRemoteDesktop,
                                           "NotifyKeyboardKeycode");
    // The interface's types: the keycode is an int32, the state a uint32.
    if (r >= 0)
        r = sd_bus_message_append(m, "oa{sv}iu", session_.c_str(), 0, static_cast<int32_t>(key.code),
                                  static_cast<uint32_t>(key.press ? 1 : 0));
    if (r >= 0) return m;
    sd_bus_message_unref(m);
    return nullptr;
}

void PortalSender::SendNextKey() {
    if (keySlot_ || outbox_.empty() || phase_ != Phase::Granted) return;
    const KeyEvent key = outbox_.front();
    outbox_.pop_front();
    sd_bus_message* m = NewKeyCall(key);
    int r = m ? 0 : -ENOMEM;
    if (m)
        r = sd_bus_call_async(bus_, &keySlot_, m, &KeyReplyThunk, this,
                              std::chrono::microseconds(kKeyReplyTimeout).count());
    sd_bus_message_unref(m);
    if (r >= 0) {
        keyInFlight_ = key;
        return;
    }
    keySlot_ = nullptr;
    if (r == -ENOTCONN || r == -ECONNRESET || r == -EPIPE || sd_bus_is_open(bus_) <= 0) return LoseBus();
    const std::string reason = std::strerror(-r);
    Stop("a key could not be sent: " + reason, KeysRefused(reason));
}

std::vector<PortalSender::KeyEvent> PortalSender::OwedReleases() const {
    std::vector<KeyEvent> owed;
    if (keySlot_ && keyInFlight_.press) owed.push_back({keyInFlight_.code, false});
    const auto pressWaits = [this](unsigned code) {
        return std::any_of(outbox_.begin(), outbox_.end(),
                           [code](const KeyEvent& k) { return k.press && k.code == code; });
    };
    for (const KeyEvent& k : outbox_)
        if (!k.press && !pressWaits(k.code)) owed.push_back(k);
    return owed;
}

void PortalSender::ReleaseSentKeys() {
    if (phase_ != Phase::Granted || session_.empty()) return;
    // The press in flight is most likely answered within moments: its release then goes in
    // order, as any other.
    const auto deadline = std::chrono::steady_clock::now() + kReleaseWait;
    for (auto now = std::chrono::steady_clock::now(); !OwedReleases().empty() && now < deadline;
         now = std::chrono::steady_clock::now()) {
        if (sd_bus_process(bus_, nullptr) < 0) return;
        if (phase_ != Phase::Granted) return;
        const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - now);
        if (sd_bus_wait(bus_, static_cast<uint64_t>(left.count())) < 0) return;
    }
    // NOTE: a desktop that has not answered by now may take a release before its press; a key
    // it then holds down is still less likely than one never released.
    for (const KeyEvent& key : OwedReleases()) {
        if (sd_bus_message* m = NewKeyCall(key)) {
            sd_bus_message_set_expect_reply(m, 0);
            sd_bus_send(bus_, m, nullptr);
            sd_bus_message_unref(m);
        }
    }
}

void PortalSender::Fail(const std::string& why) {
    // A renewal nobody asked for is not tried again: another would be a dialog unasked.
    if (quiet_) return Stop("the desktop did not renew the permission: " + why, kNotRenewed);
    Stop("the desktop did not allow keys: " + why, kRefused);
}

void PortalSender::Stop(const std::string& why, const std::string& userText) {
    DropCalls();
    EndSession();
    phase_ = Phase::Idle;
    quiet_ = false;
    restartQuietly_ = false;
    beginWhenReady_ = false;
    // The next session is one a person asks for, with the dialog: a token the desktop no
    // longer honours must not keep it away.
    restoreToken_.clear();
    queued_.clear();
    Note(why);
    if (listener_.refused) listener_.refused(userText);
}

void PortalSender::DropCalls() {
    for (sd_bus_slot** slot : {&responseSlot_, &replySlot_, &ownerSlot_}) {
        sd_bus_slot_unref(*slot);
        *slot = nullptr;
    }
    sd_bus_slot_unref(keySlot_);
    keySlot_ = nullptr;
    outbox_.clear();
    stalled_ = false;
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
    DropCalls();
    sd_bus_slot_unref(closedSlot_);
    closedSlot_ = nullptr;
    session_.clear();
    queued_.clear();
    // Keys were asked for, allowed, or about to come back: the channels are likely ticking for
    // nothing, and no new session can bring the keys back.
    const bool inUse = InUse();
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
    if (phase_ == Phase::Idle && restartQuietly_) {
        restartQuietly_ = false;
        Note("starting a new session with the earlier permission");
        Begin(true);
    }
    if (phase_ != Phase::Granted) {
        queued_.clear();
        return;
    }
    // A key still waiting from an earlier tick is skipped now, its press and release together.
    if (!keySlot_ && outbox_.empty()) stalled_ = false;  // the desktop caught up
    std::vector<unsigned> skipped;
    const auto isSkipped = [&skipped](unsigned code) {
        return std::find(skipped.begin(), skipped.end(), code) != skipped.end();
    };
    const std::vector<KeyEvent> events = std::move(queued_);
    queued_.clear();
    for (const KeyEvent& key : events) {
        if (key.press && Waiting(key.code)) skipped.push_back(key.code);
        if (isSkipped(key.code)) continue;
        outbox_.push_back(key);
    }
    if (!skipped.empty() && !stalled_) {
        Note("the desktop is slow to take keys; ticks are skipped until it catches up");
        stalled_ = true;
    }
    SendNextKey();
}

}  // namespace platform::keysend
