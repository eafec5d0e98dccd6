// The keyboard: one key sender, chosen when the program starts (x11_key_sender.h). On an X11
// session that is XTest on the program's own display connection, whose keys reach the window
// that has the X input focus, in any X program. On a Wayland session XTest reaches only the
// windows of X11 programs, so it is never used there: the compositor's virtual keyboard where
// it offers one, else a keyboard device of the kernel's where /dev/uinput opens for writing
// (the keybeat-uinput package), else the desktop portal's remote control (GNOME, KDE), which
// asks the user at the first Start.
//
// Keyboard layouts and input methods are the user's business on X (IBus, fcitx, XIM): there
// is no layout a program can switch to by name, so the layout functions answer "none" and
// the edits leave the input method alone (IsDbcsSystem is false, x11_locale.cpp).
#include "platform/x11/x11_internal.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <FL/Fl.H>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/backend.h"
#include "platform/rules.h"
#include "platform/sysutils.h"
#include "platform/x11/x11_key_sender.h"
#include "platform/x11/x11_portal.h"
#include "platform/x11/x11_uinput.h"
#include "platform/x11/x11_virtual_keyboard.h"

namespace platform::x11 {
namespace {

// X keycodes are evdev codes plus 8 (the evdev rules every X server uses today), and evdev
// codes of the letter keys are the PC scan codes Windows uses: A is 38 - 8 = 0x1E.
constexpr unsigned kKeycodeOffset = 8;

// The name the desktop knows the program by: the base name of its desktop entry.
constexpr char kAppId[] = "io.github.keybeat.Keybeat";

bool TypesInFirstLayout(Display* display, unsigned keycode, KeySym keysym) {
    return XkbKeycodeToKeysym(display, static_cast<KeyCode>(keycode), 0, 0) == keysym;
}

// The key that types `keysym` in the first layout (XKB group 1) with no modifier held; 0 when
// that layout has none. The key found last is tried first: a tick looks its key up twice.
unsigned KeyInFirstLayout(Display* display, KeySym keysym) {
    static KeySym lastKeysym = NoSymbol;
    static unsigned lastKeycode = 0;
    if (keysym == lastKeysym && lastKeycode && TypesInFirstLayout(display, lastKeycode, keysym))
        return lastKeycode;
    int minKeycode = 0, maxKeycode = 0;
    XDisplayKeycodes(display, &minKeycode, &maxKeycode);
    unsigned found = 0;
    for (int keycode = minKeycode; keycode <= maxKeycode && !found; ++keycode)
        if (TypesInFirstLayout(display, static_cast<unsigned>(keycode), keysym))
            found = static_cast<unsigned>(keycode);
    lastKeysym = keysym;
    lastKeycode = found;
    return found;
}

// As Windows finds the key of a virtual key: the key that types the letter or digit in the
// first layout of the X server's keymap, and where that layout has none (Russian has no Latin
// letters) the key at its place on a US keyboard all the same. So A types "a" under us, de or
// fr (where it is another key), and "ф" under ru, as on Windows; the virtual keyboard keeps the
// same rule (x11_keymap.cpp). Letters and digits have keysyms equal to their ASCII codes.
unsigned CodeOfLetter(Display* display, char letter) {
    if (const unsigned keycode = KeyInFirstLayout(display, static_cast<KeySym>(letter)))
        return keycode > kKeycodeOffset ? keycode - kKeycodeOffset : 0;
    return UsKeyCode(letter);
}

// Keys through XTEST, left in Xlib's buffer until Send.
class XTestSender final : public KeySender {
public:
    explicit XTestSender(Display* display) : display_(display) {}

    unsigned CodeOf(char letter) override { return CodeOfLetter(display_, letter); }
    void Queue(unsigned code, bool press) override {
        XTestFakeKeyEvent(display_, code + kKeycodeOffset, press ? True : False, CurrentTime);
    }
    void Send() override { XFlush(display_); }

private:
    Display* display_;
};

// The kernel's virtual keyboard, where /dev/uinput opens for writing; null where it does not,
// or where the kernel refuses the device (said on standard error: the choice falls to the next
// way). Its keys are read in the desktop's layout, which Xwayland's keymap follows, so their
// codes are looked up in the X server's.
std::unique_ptr<KeySender> OpenUinputSender(Display* display) {
    std::unique_ptr<UinputFile> file = OpenUinput();
    if (!file) return nullptr;
    try {
        return std::make_unique<UinputSender>(
            std::move(file), [display](char letter) { return CodeOfLetter(display, letter); });
    } catch (const Exception& error) {
        std::fprintf(stderr, "%s\n", error.Message().c_str());
        return nullptr;
    }
}

// The portal's conversation with the desktop, watched in FLTK's loop. A refusal is acted on
// from the loop rather than from inside the bus's dispatch that reported it: the error box
// runs a nested loop, in which the bus must be free to dispatch again.
struct PortalWatch {
    PortalSender* sender = nullptr;
    int fd = -1;
    EventTarget* refusals = nullptr;  // told when the desktop refuses (PrepareKeyInjection)
    std::string refusal;              // the sentence of a refusal not yet shown
};
PortalWatch g_portal;

void WatchPortal();

void OnPortalReadable(int, void*) {
    Guarded([] {
        if (g_portal.sender) g_portal.sender->Dispatch();
        WatchPortal();
    });
}

// Follows the sender's descriptor: none once the bus has gone away.
void WatchPortal() {
    const int fd = g_portal.sender ? g_portal.sender->Fd() : -1;
    if (fd == g_portal.fd) return;
    if (g_portal.fd >= 0) Fl::remove_fd(g_portal.fd);
    g_portal.fd = fd;
    if (fd >= 0) Fl::add_fd(fd, FL_READ, OnPortalReadable);
}

// Both channels stop first, then the user is told why: they can ask again with Start.
void ShowPortalRefusal(void*) {
    Guarded([] {
        const std::string text = std::move(g_portal.refusal);
        g_portal.refusal.clear();
        if (text.empty() || QuitRequested()) return;
        if (g_portal.refusals) Dispatch(*g_portal.refusals, {EventKind::KeysRefused});
        const std::string caption = ApplicationTitle(backend::ProgramPath());
        if (!ShowMessageBox(text, caption)) backend::ReportUnshownError(text, caption);
    });
}

std::unique_ptr<KeySender> OpenPortalSender(Display* display) {
    PortalSender::Listener listener;
    listener.refused = [](const std::string& text) {
        g_portal.refusal = text;
        Fl::add_timeout(0.0, ShowPortalRefusal);
    };
    listener.note = [](const std::string& text) { std::fprintf(stderr, "keybeat: %s\n", text.c_str()); };
    std::string error;
    std::unique_ptr<PortalSender> sender = PortalSender::OpenSessionBus(
        [display](char letter) { return CodeOfLetter(display, letter); }, kAppId, std::move(listener), error);
    if (sender && !sender->OffersKeyboard(error)) sender.reset();
    if (!sender) std::fprintf(stderr, "keybeat: %s\n", error.c_str());
    return sender;
}

SenderChoice g_choice{SenderKind::NoSender, "Keys cannot be pressed: there is no display"};
std::unique_ptr<KeySender> g_sender;
bool g_keysHeld = false;  // queued, not yet sent

// The letter or digit a program may ask for by its Windows virtual key, lower case; 0 for
// the other keys.
char LetterOf(unsigned virtualKey) {
    if (virtualKey >= 'A' && virtualKey <= 'Z') return static_cast<char>(virtualKey - 'A' + 'a');
    if (virtualKey >= '0' && virtualKey <= '9') return static_cast<char>(virtualKey);
    return 0;
}

}  // namespace

void StartKeySender(Display* display) {
    if (g_portal.fd >= 0) Fl::remove_fd(g_portal.fd);
    g_portal = {};
    g_sender.reset();
    SessionFacts facts;
    facts.waylandSession = IsWaylandSession(std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_SESSION_TYPE"));
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    facts.xtest = XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor);
    // Each way is tried only where the ones before it are missing: a device appears in the
    // desktop's lists of keyboards, and the portal is a conversation with the desktop.
    std::unique_ptr<KeySender> found;
    if (facts.waylandSession) {
        found = OpenVirtualKeyboard();
        facts.virtualKeyboardProtocol = found != nullptr;
        if (!found) {
            found = OpenUinputSender(display);
            facts.uinputWritable = found != nullptr;
        }
        if (!found) {
            found = OpenPortalSender(display);
            facts.portalKeyboard = found != nullptr;
        }
    }
    g_choice = ChooseKeySender(facts);
    if (g_choice.kind == SenderKind::XTest) found = std::make_unique<XTestSender>(display);
    if (g_choice.kind == SenderKind::NoSender) {
        found.reset();
        // Said at each Start too; here for whoever started the program from a terminal.
        std::fprintf(stderr, "keybeat: %s\n", g_choice.message.c_str());
    }
    g_sender = std::move(found);
    if (g_choice.kind == SenderKind::Portal) {
        g_portal.sender = static_cast<PortalSender*>(g_sender.get());
        WatchPortal();
    }
}

void SendInjectedKeys() {
    if (!g_keysHeld) return;
    g_keysHeld = false;
    if (g_sender) g_sender->Send();
    if (g_portal.sender) WatchPortal();
}

}  // namespace platform::x11

namespace platform::backend {

using namespace platform::x11;

LayoutHandle CurrentKeyboardLayout() { return nullptr; }
LayoutHandle FindInputMethod(const std::string&) { return nullptr; }
void ActivateKeyboardLayout(LayoutHandle) {}

void PrepareKeyInjection(EventTarget& refusals) {
    OpenDisplay();  // chooses the sender, once
    if (!g_sender) throw Exception(g_choice.message);
    if (g_portal.sender) {
        // The desktop's dialog answers this Start, a person's action: never shown unasked.
        g_portal.refusals = &refusals;
        g_portal.sender->Ask();
        WatchPortal();
    }
}

unsigned ScanCodeOfKey(unsigned virtualKey) {
    const char letter = LetterOf(virtualKey);
    if (!g_sender || !letter) return 0;
    return g_sender->CodeOf(letter);
}

// The scan code names the key, as it does for keybd_event; only without one is the key
// looked up from the virtual key. NOTE: key events of X and Wayland have no field for the
// extended-key mark or for any flag bit but the release, so those are not passed on.
void InjectKeyEvent(std::uint8_t virtualKey, std::uint8_t scanCode, std::uint32_t flags) {
    if (!g_sender) return;
    unsigned code = scanCode;
    if (!code) {
        const char letter = LetterOf(virtualKey);
        if (letter) code = g_sender->CodeOf(letter);
    }
    if (!code) return;
    g_sender->Queue(code, !(flags & kKeyRelease));
    g_keysHeld = true;
}

}  // namespace platform::backend
