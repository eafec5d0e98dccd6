// The XTest sender (see x11_xtest.h).
#include "platform/keysend/x11_xtest.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>

namespace platform::keysend {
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

class XTestSender final : public KeySender {
public:
    explicit XTestSender(Display* display) : display_(display) {}

    unsigned CodeOf(char letter) override { return CodeInXServer(display_, letter); }
    void Queue(unsigned code, bool press) override {
        XTestFakeKeyEvent(display_, code + kKeycodeOffset, press ? True : False, CurrentTime);
    }
    void Send() override { XFlush(display_); }

private:
    Display* display_;
};

}  // namespace

// So A types "a" under us, de or fr (where it is another key), and "ф" under ru, as on
// Windows; the virtual keyboard keeps the same rule (xkb_keymap.cpp). Letters and digits have
// keysyms equal to their ASCII codes.
unsigned CodeInXServer(Display* display, char letter) {
    if (const unsigned keycode = KeyInFirstLayout(display, static_cast<KeySym>(letter)))
        return keycode > kKeycodeOffset ? keycode - kKeycodeOffset : 0;
    return UsKeyCode(letter);
}

std::unique_ptr<KeySender> MakeXTestSender(Display* display) {
    return std::make_unique<XTestSender>(display);
}

}  // namespace platform::keysend
