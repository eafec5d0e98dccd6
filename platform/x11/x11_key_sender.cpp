// The rule that picks the key sender for the session (see x11_key_sender.h).
#include "platform/x11/x11_key_sender.h"

#include <cstring>

namespace platform::x11 {

const char kNoXTest[] = "Keys cannot be pressed: the X server has no XTEST extension";
// On Wayland the keybeat-uinput package is a remedy on any desktop: it lets Keybeat make a
// keyboard device of the kernel's, which every desktop reads.
const char kXTestOnWayland[] =
    "This is a Wayland session. The keys that Keybeat presses reach only the windows of "
    "X11 programs (those running under XWayland), not the windows of Wayland programs. "
    "Installing the keybeat-uinput package lets them reach every window.";
const char kNothingOnWayland[] =
    "Keys cannot be pressed in this Wayland session: it takes the keybeat-uinput package, a "
    "desktop that offers the virtual keyboard of sway, Hyprland and other wlroots desktops, or "
    "an X11 session";

SenderChoice ChooseKeySender(const SessionFacts& facts) {
    if (!facts.waylandSession) {
        if (facts.xtest) return {SenderKind::XTest, ""};
        return {SenderKind::NoSender, kNoXTest};
    }
    if (facts.virtualKeyboardProtocol) return {SenderKind::VirtualKeyboard, ""};
    if (facts.uinputWritable) return {SenderKind::Uinput, ""};
    // Until the desktop's remote-control portal is spoken, XTest keeps reaching the X11
    // programs, as it always did here.
    if (facts.xtest) return {SenderKind::XTest, kXTestOnWayland};
    return {SenderKind::NoSender, kNothingOnWayland};
}

unsigned UsKeyCode(char letter) {
    // The evdev codes run along the rows of a PC keyboard (<linux/input-event-codes.h>).
    static const char kRows[][11] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
    static const unsigned kFirstOfRow[] = {16, 30, 44};  // KEY_Q, KEY_A, KEY_Z
    if (letter >= '1' && letter <= '9') return 2 + static_cast<unsigned>(letter - '1');  // KEY_1..
    if (letter == '0') return 11;                                                        // KEY_0
    for (int row = 0; row < 3; ++row)
        if (const char* at = letter ? std::strchr(kRows[row], letter) : nullptr)
            return kFirstOfRow[row] + static_cast<unsigned>(at - kRows[row]);
    return 0;
}

bool IsWaylandSession(const char* waylandDisplay, const char* sessionType) {
    return (waylandDisplay && *waylandDisplay) || (sessionType && std::strcmp(sessionType, "wayland") == 0);
}

}  // namespace platform::x11
