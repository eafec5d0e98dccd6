// The uinput sender: a keyboard device of the kernel's own (/dev/uinput), which every desktop
// reads as a real keyboard, GNOME and KDE included, and the console too. Writing to
// /dev/uinput is root's alone unless a udev rule opens it to the user at the seat (the
// keybeat-uinput package), so the program picks this sender only where it can open it.
//
// The device speaks key codes; the desktop applies the user's layout to them, as to a real
// keyboard's. So the key of a letter is looked up in that layout by whoever makes the sender
// (the program through its X connection: Xwayland's keymap follows the Wayland one).
//
// Nothing here needs X: the same code is linked into the test that creates the device on a
// real kernel.
#pragma once

#include <bitset>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "platform/keysend/keysend.h"

struct uinput_setup;

namespace platform::keysend {

// What the sender asks of the kernel: ioctl(2) and write(2) on one open /dev/uinput. The
// program's is the real file; the tests record the calls instead. Each returns what the
// system call returns, with errno set on failure.
class UinputFile {
public:
    virtual ~UinputFile() = default;
    // An ioctl whose argument is a number (UI_SET_EVBIT, UI_SET_KEYBIT, UI_DEV_CREATE, ...).
    virtual int Control(unsigned long request, int value) = 0;
    // UI_DEV_SETUP.
    virtual int Setup(const uinput_setup& setup) = 0;
    virtual long Write(const void* data, std::size_t size) = 0;
};

// /dev/uinput (or `path`) opened for writing; null, with errno set, when it cannot be.
// Closing it destroys whatever device it made.
std::unique_ptr<UinputFile> OpenUinput(const char* path = "/dev/uinput");

// What the device is called in the desktop's lists of input devices.
extern const char kUinputDeviceName[];

class UinputSender final : public KeySender {
public:
    // Creates the device at once: a device is seen by the desktop only some time after it is
    // made, and the first keys of one made just before them are lost. `codeOf` answers
    // CodeOf. Throws an Exception saying why when the kernel refuses the device.
    UinputSender(std::unique_ptr<UinputFile> file, std::function<unsigned(char)> codeOf);
    // Releases every key still down, then destroys the device.
    ~UinputSender() override;
    UinputSender(const UinputSender&) = delete;
    UinputSender& operator=(const UinputSender&) = delete;

    unsigned CodeOf(char letter) override;
    void Queue(unsigned code, bool press) override;
    // One write of all that was queued, each key event followed by its report. Throws an
    // Exception when the kernel takes none of it.
    void Send() override;

private:
    struct KeyEvent {
        unsigned code;
        bool press;
    };
    // Writes `events`, each with its report, and notes which keys are down. Returns 0, or the
    // errno of the write that failed.
    int Write(const std::vector<KeyEvent>& events);

    std::unique_ptr<UinputFile> file_;
    std::function<unsigned(char)> codeOf_;
    std::vector<KeyEvent> queued_;
    std::bitset<256> down_;  // keys whose press reached the kernel and whose release did not
};

}  // namespace platform::keysend
