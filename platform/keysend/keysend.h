// The Linux program's key senders, and the rule that picks one for the session.
//
// The program presses keys through one sender, chosen once when it starts (so that a virtual
// device exists well before the first key: a device made just before its first key loses
// that key). On an X11 session that is XTest; on a Wayland session XTest reaches only the
// windows of X11 programs, so only the ways that reach every window are taken: the
// compositor's virtual keyboard, the kernel's (keybeat-uinput), the desktop portal.
//
// This header is all the window backend (platform/x11) knows of them. Each sender lives in a
// file named after the interface it speaks: x11_xtest (XTest), wl_virtual_keyboard (the
// Wayland protocol), linux_uinput (the kernel's /dev/uinput), dbus_portal (the desktop
// portal over D-Bus), xkb_keymap (which key types a letter in an XKB keymap). No sender
// touches FLTK: a sender that talks to a peer hands its descriptor to the backend's loop
// (Fd, Dispatch) and reports what the user must know through its Listener.
#pragma once

#include <functional>
#include <memory>
#include <string>

struct _XDisplay;  // Xlib's Display

namespace platform::keysend {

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
    // A person's Start. A sender that needs the desktop's consent asks for it here, and
    // nowhere else: no dialog the user did not ask for.
    virtual void Ask() {}
    // The descriptor the program's loop watches for reading, -1 for none, and what to do when
    // it reads. It may change in Dispatch, Send or Ask: the loop looks again after each.
    virtual int Fd() const { return -1; }
    virtual void Dispatch() {}
};

// What a sender tells the program. Called from inside Dispatch, Send or Ask.
struct Listener {
    // Keys stopped until a person's next Start, with the sentence for the user: once a failure.
    std::function<void(const std::string&)> refused;
    // What happened, one line for standard error.
    std::function<void(const std::string&)> note;
    // The connection the keys went through broke for good (the compositor went away), with the
    // sentence for the user: the program ends, as when its X connection is lost.
    std::function<void(const std::string&)> lost;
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

struct OpenedSender {
    std::unique_ptr<KeySender> sender;  // null with NoSender
    SenderChoice choice;
};

// Looks at the session (the environment, the X server, the compositor, /dev/uinput, the
// session bus) and opens the sender the rule picks; each way is tried only where the ones
// before it are missing. `display` is the program's X connection: XTest's, and where the key
// of a letter is looked up for the senders whose keys the desktop reads in its own layout
// (Xwayland's keymap follows the Wayland seat's). Says on standard error why no way was
// found.
OpenedSender OpenKeySender(_XDisplay* display, Listener listener);

}  // namespace platform::keysend
