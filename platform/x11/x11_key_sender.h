// The key senders of the Linux program, and the rule that picks one for the session.
//
// The program presses keys through one sender, chosen once when it starts (so that a virtual
// device exists well before the first key: a device made just before its first key loses
// that key). On an X11 session that is XTest; on a Wayland session XTest reaches only the
// windows of X11 programs, so only the ways that reach every window are taken: the
// compositor's virtual keyboard, the kernel's (keybeat-uinput), the desktop portal.
#pragma once

#include <string>

namespace platform::x11 {

// Key codes are evdev codes (<linux/input-event-codes.h>, KEY_A = 30); an X keycode is the
// evdev code + 8.
class KeySender {
public:
    virtual ~KeySender() = default;
    // The evdev code of the key that types `letter` ('a'..'z', '0'..'9') in the layout this
    // sender's keys are read in; where no key of the first layout has the letter, the key at
    // that letter's place on a US keyboard (as Windows presses the A key whatever the layout).
    // 0 when there is no such key.
    virtual unsigned CodeOf(char letter) = 0;
    // Queues a press (true) or a release; nothing reaches the desktop before Send().
    virtual void Queue(unsigned code, bool press) = 0;
    // Sends what was queued, in one write or flush (a tick's press and release together).
    virtual void Send() = 0;
};

// NoSender, not None: Xlib defines None as a macro.
enum class SenderKind { XTest, VirtualKeyboard, Uinput, Portal, NoSender };

// What the program knows of its session when it starts.
struct SessionFacts {
    bool waylandSession = false;           // WAYLAND_DISPLAY set, or XDG_SESSION_TYPE=wayland
    bool virtualKeyboardProtocol = false;  // the compositor offers zwp_virtual_keyboard_manager_v1
    bool uinputWritable = false;           // /dev/uinput opens for writing
    bool portalKeyboard = false;           // the RemoteDesktop portal offers the keyboard
    bool xtest = false;                    // the X server has XTEST
};

struct SenderChoice {
    SenderKind kind = SenderKind::NoSender;
    // With NoSender, the error that Start raises, with the remedies; empty otherwise.
    std::string message;
};

// Pure: session facts in, sender and message out.
SenderChoice ChooseKeySender(const SessionFacts& facts);

// The evdev code of the key at `letter`'s place on a US keyboard ('a'..'z', '0'..'9'), 0 for
// other characters: the key Windows presses for that virtual key whatever the layout.
unsigned UsKeyCode(char letter);

// WAYLAND_DISPLAY set and not empty, or XDG_SESSION_TYPE=wayland (either null when unset).
bool IsWaylandSession(const char* waylandDisplay, const char* sessionType);

}  // namespace platform::x11
