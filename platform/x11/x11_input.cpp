// The keyboard: one key sender, chosen when the program starts (x11_key_sender.h). On an X11
// session that is XTest on the program's own display connection, whose keys reach the window
// that has the X input focus, in any X program; on a Wayland session the compositor's virtual
// keyboard where it offers one, else a keyboard device of the kernel's where /dev/uinput opens
// for writing (the keybeat-uinput package); XTest there reaches only the windows of X11 programs.
//
// Keyboard layouts and input methods are the user's business on X (IBus, fcitx, XIM): there
// is no layout a program can switch to by name, so the layout functions answer "none" and
// the edits leave the input method alone (IsDbcsSystem is false, x11_locale.cpp).
#include "platform/x11/x11_internal.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/backend.h"
#include "platform/rules.h"
#include "platform/sysutils.h"
#include "platform/x11/x11_key_sender.h"
#include "platform/x11/x11_uinput.h"
#include "platform/x11/x11_virtual_keyboard.h"

namespace platform::x11 {
namespace {

// X keycodes are evdev codes plus 8 (the evdev rules every X server uses today), and evdev
// codes of the letter keys are the PC scan codes Windows uses: A is 38 - 8 = 0x1E.
constexpr unsigned kKeycodeOffset = 8;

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
    SessionFacts facts;
    facts.waylandSession = IsWaylandSession(std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_SESSION_TYPE"));
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    facts.xtest = XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor);
    std::unique_ptr<KeySender> virtualKeyboard;
    if (facts.waylandSession) {
        virtualKeyboard = OpenVirtualKeyboard();
        facts.virtualKeyboardProtocol = virtualKeyboard != nullptr;
    }
    // Only where it would be chosen: the device appears in the desktop's lists of keyboards.
    std::unique_ptr<KeySender> uinput;
    if (facts.waylandSession && !facts.virtualKeyboardProtocol) {
        uinput = OpenUinputSender(display);
        facts.uinputWritable = uinput != nullptr;
    }
    g_choice = ChooseKeySender(facts);
    switch (g_choice.kind) {
    case SenderKind::VirtualKeyboard: g_sender = std::move(virtualKeyboard); break;
    case SenderKind::Uinput: g_sender = std::move(uinput); break;
    case SenderKind::XTest: g_sender = std::make_unique<XTestSender>(display); break;
    default: g_sender.reset(); break;
    }
}

void SendInjectedKeys() {
    if (!g_keysHeld) return;
    g_keysHeld = false;
    if (g_sender) g_sender->Send();
}

}  // namespace platform::x11

namespace platform::backend {

using namespace platform::x11;

LayoutHandle CurrentKeyboardLayout() { return nullptr; }
LayoutHandle FindInputMethod(const std::string&) { return nullptr; }
void ActivateKeyboardLayout(LayoutHandle) {}

void PrepareKeyInjection() {
    OpenDisplay();  // chooses the sender, once
    if (!g_sender) throw Exception(g_choice.message);
    // Once, at the first Start: what the user should know of how far the keys reach.
    static bool told = false;
    if (!told && !g_choice.message.empty()) {
        told = true;
        std::fprintf(stderr, "%s\n", g_choice.message.c_str());
        ShowMessageBox(g_choice.message, ApplicationTitle(ProgramPath()), BoxIcon::Information);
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
