// The keyboard: key events injected with the XTEST extension on the program's own display
// connection, where they reach the window that has the X input focus, in any X program.
//
// Keyboard layouts and input methods are the user's business on X (IBus, fcitx, XIM): there
// is no layout a program can switch to by name, so the layout functions answer "none" and
// the edits leave the input method alone (IsDbcsSystem is false, x11_locale.cpp).
#include "platform/x11/x11_internal.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/backend.h"
#include "platform/rules.h"
#include "platform/sysutils.h"
#include "platform/x11/x11_key_sender.h"

namespace platform::x11 {
namespace {

// X keycodes are evdev codes plus 8 (the evdev rules every X server uses today), and evdev
// codes of the letter keys are the PC scan codes Windows uses: A is 38 - 8 = 0x1E.
constexpr unsigned kKeycodeOffset = 8;

bool g_keysHeld = false;  // injected, still in Xlib's buffer

bool IsWaylandSession() {
    const char* waylandDisplay = std::getenv("WAYLAND_DISPLAY");
    const char* sessionType = std::getenv("XDG_SESSION_TYPE");
    return (waylandDisplay && *waylandDisplay) || (sessionType && std::strcmp(sessionType, "wayland") == 0);
}

// The keysym of a Windows virtual key, for the keys a program may ask for by name: letters
// and digits. 0 for the others.
KeySym KeysymOf(unsigned virtualKey) {
    if (virtualKey >= 'A' && virtualKey <= 'Z') return XK_a + (virtualKey - 'A');
    if (virtualKey >= '0' && virtualKey <= '9') return XK_0 + (virtualKey - '0');
    return NoSymbol;
}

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

// The key a virtual key presses, as Windows finds it: the key that types that letter or digit
// in the first layout, and where that layout has none (Russian has no Latin letters) the key at
// its place on a US keyboard all the same: scan code (evdev code) 0x1E for A and 0x30 for B,
// the X keycode that code + 8. So A types "a" under us, de or fr (where it is another key),
// and "ф" under ru, as on Windows. The Wayland senders follow the same rule.
unsigned KeycodeOf(Display* display, unsigned virtualKey) {
    const KeySym keysym = KeysymOf(virtualKey);
    if (keysym == NoSymbol) return 0;
    if (const unsigned keycode = KeyInFirstLayout(display, keysym)) return keycode;
    const unsigned evdevCode = UsKeyCode(static_cast<char>(std::tolower(static_cast<int>(virtualKey))));
    return evdevCode ? evdevCode + kKeycodeOffset : 0;
}

}  // namespace

void SendInjectedKeys() {
    if (!g_keysHeld) return;
    g_keysHeld = false;
    if (Display* display = DisplayIfOpen()) XFlush(display);
}

}  // namespace platform::x11

namespace platform::backend {

using namespace platform::x11;

LayoutHandle CurrentKeyboardLayout() { return nullptr; }
LayoutHandle FindInputMethod(const std::string&) { return nullptr; }
void ActivateKeyboardLayout(LayoutHandle) {}

void PrepareKeyInjection() {
    Display* display = OpenDisplay();
    static bool haveXTest = false;
    if (!haveXTest) {
        int eventBase = 0, errorBase = 0, major = 0, minor = 0;
        if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor))
            throw Exception("Keys cannot be pressed: the X server has no XTEST extension");
        haveXTest = true;
    }
    // Once, at the first Start: on Wayland an X program's keys stop at XWayland.
    static bool told = false;
    if (!told && IsWaylandSession()) {
        told = true;
        const std::string text =
            "This is a Wayland session. The keys that Keybeat presses reach only the windows of "
            "X11 programs (those running under XWayland), not the windows of Wayland programs.";
        std::fprintf(stderr, "%s\n", text.c_str());
        ShowMessageBox(text, ApplicationTitle(ProgramPath()), BoxIcon::Information);
    }
}

unsigned ScanCodeOfKey(unsigned virtualKey) {
    Display* display = DisplayIfOpen();
    if (!display) return 0;
    const unsigned keycode = KeycodeOf(display, virtualKey);
    return keycode > kKeycodeOffset ? keycode - kKeycodeOffset : 0;
}

// The scan code names the key, as it does for keybd_event; only without one is the key
// looked up from the virtual key. NOTE: an X key event has no field for the extended-key
// mark or for any flag bit but the release, so those are not passed on.
void InjectKeyEvent(std::uint8_t virtualKey, std::uint8_t scanCode, std::uint32_t flags) {
    Display* display = DisplayIfOpen();
    if (!display) return;
    const unsigned keycode = scanCode ? scanCode + kKeycodeOffset : KeycodeOf(display, virtualKey);
    if (!keycode) return;
    XTestFakeKeyEvent(display, keycode, (flags & kKeyRelease) ? False : True, CurrentTime);
    g_keysHeld = true;
}

}  // namespace platform::backend
