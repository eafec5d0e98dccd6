// The rule that picks the key sender for the session (see keysend.h).
#include "platform/keysend/keysend.h"

#include <cstring>

namespace platform::keysend {

const char kNoXTest[] = "Keys cannot be pressed: the X server has no XTEST extension";
// On Wayland the keybeat-uinput package is the remedy on any desktop: it lets Keybeat make a
// keyboard device of the kernel's, which every desktop reads. XTest is no way there: its keys
// reach only the windows of X11 programs, and a desktop may hold them until the user answers
// a remote-control question, then deliver them all at once.
const char kNothingOnWayland[] =
    "Keys cannot be pressed in this Wayland session: the desktop offers neither a virtual "
    "keyboard nor remote control through its portal. Installing the keybeat-uinput package "
    "lets Keybeat press keys on any desktop; an X11 session works too.";

SenderChoice ChooseKeySender(const SessionFacts& facts) {
    if (!facts.waylandSession) {
        if (facts.xtest) return {SenderKind::XTest, ""};
        return {SenderKind::NoSender, kNoXTest};
    }
    if (facts.virtualKeyboardProtocol) return {SenderKind::VirtualKeyboard, ""};
    if (facts.uinputWritable) return {SenderKind::Uinput, ""};
    if (facts.portalKeyboard) return {SenderKind::Portal, ""};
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

}  // namespace platform::keysend
