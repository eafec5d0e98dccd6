// The virtual keyboard sender (zwp_virtual_keyboard_v1).
//
// The compositor reads a virtual keyboard's keys in that device's keymap, and the seat hands
// each client the keymap of the keyboard that typed last: every virtual keyboard's, wtype's
// or an on-screen keyboard's included, which holds only the few keys its program types. So
// the keymap the seat hands over says nothing of this program's device unless this device
// typed last; following it made A type whatever wtype's keymap has at A's place.
//
// The device therefore gets a keymap of the program's own, once, when it is made: the user's
// layout, which is the seat's keymap when that names its layout (a keyboard's, compiled by
// the compositor from the user's settings; a program's own names none), else the one
// xkbcommon compiles from the user's XKB_DEFAULT_* settings, as the compositor itself would.
// It is never uploaded again: another keymap on it would become every client's.
//
// The compositor may still put a keymap on the device: the user's own layout when the user
// changes it (sway gives `input type:keyboard xkb_layout fr` to every keyboard, virtual ones
// too). That is right for the user (A then types a in the new layout, as a real keyboard
// does), and the program follows it, knowing it from the seat at the moments it surely is
// this device's:
//  - right after this program's own keys: the compositor handles a flush's requests
//    together, so at the reply to a sync sent behind the keys this device is the seat's
//    keyboard and the seat's last keymap is its own;
//  - while this device is still the seat's keyboard, a keymap that comes alone: the seat
//    tells a switch to another keyboard with a keymap and at once its repeat rate (so that
//    keyboard's keymap is not taken), a change of the same keyboard's keymap with the keymap
//    alone.
// Before each tick's keys it waits for a sync's reply (at most 100 ms), so that a layout the
// compositor applied just before (compiling it takes it tens of ms) is known before the key
// is chosen, not after the key was read in it.
//
// The device is made once, when the program starts: a device made just before its first key
// loses that key (it folds into the focus change the new device causes).
#include "platform/keysend/wl_virtual_keyboard.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include "platform/keysend/xkb_keymap.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace platform::keysend {
namespace {

class VirtualKeyboard final : public KeySender {
public:
    explicit VirtualKeyboard(Listener listener) : listener_(std::move(listener)) {}
    ~VirtualKeyboard() override;
    VirtualKeyboard(const VirtualKeyboard&) = delete;
    VirtualKeyboard& operator=(const VirtualKeyboard&) = delete;

    // False when the compositor cannot be reached or lacks the protocol.
    bool Open();

    unsigned CodeOf(char letter) override;
    void Queue(unsigned code, bool press) override;
    void Send() override;
    int Fd() const override { return display_ ? wl_display_get_fd(display_) : -1; }
    void Dispatch() override;

private:
    static void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
                         uint32_t version);
    static void OnGlobalRemove(void*, wl_registry*, uint32_t) {}
    static void OnCapabilities(void* data, wl_seat* seat, uint32_t capabilities);
    static void OnSeatName(void*, wl_seat*, const char*) {}
    static void OnKeymap(void* data, wl_keyboard*, uint32_t format, int fd, uint32_t size);
    static void OnEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) {}
    static void OnLeave(void*, wl_keyboard*, uint32_t, wl_surface*) {}
    static void OnKey(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t) {}
    static void OnModifiers(void*, wl_keyboard*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
    static void OnRepeatInfo(void* data, wl_keyboard*, int32_t, int32_t);
    static void OnKeysHandled(void* data, wl_callback* callback, uint32_t);
    static void OnSettled(void* data, wl_callback* callback, uint32_t);

    static constexpr wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};
    static constexpr wl_seat_listener kSeatListener = {OnCapabilities, OnSeatName};
    static constexpr wl_keyboard_listener kKeyboardListener = {OnKeymap, OnEnter,     OnLeave,
                                                               OnKey,    OnModifiers, OnRepeatInfo};
    static constexpr wl_callback_listener kKeysHandledListener = {OnKeysHandled};
    static constexpr wl_callback_listener kSettledListener = {OnSettled};

    // The seat's last keymap came without a repeat rate behind it: the keyboard that types
    // did not change, its keymap did.
    void KeymapAlone();
    // Takes `text` as the device's keymap, for looking keys up; nothing is uploaded.
    void Follow(const std::string& text);
    bool Upload(const std::string& text);
    // Handles what the compositor sent before it handled a sync sent now (at most 100 ms).
    void Settle();

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    uint32_t seatVersion_ = 1;
    wl_keyboard* keyboard_ = nullptr;
    zwp_virtual_keyboard_manager_v1* manager_ = nullptr;
    zwp_virtual_keyboard_v1* device_ = nullptr;
    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;  // the device's, as far as the program knows
    std::string keymapText_;
    std::string seatText_;      // the keymap the seat handed over last
    bool unpaired_ = false;     // seatText_ came, its repeat rate not yet
    bool deviceTypes_ = false;  // the device is the seat's keyboard (it typed last)
    wl_callback* settle_ = nullptr;
    bool settled_ = false;  // this tick's keys are chosen after a settle
    Listener listener_;
};

uint32_t NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

void VirtualKeyboard::OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
                               uint32_t version) {
    auto* self = static_cast<VirtualKeyboard*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->seat_) {
        // Version 4 for the keyboard's repeat rate, which tells a switch of keyboards.
        self->seatVersion_ = version < 4 ? version : 4;
        self->seat_ =
            static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, self->seatVersion_));
        wl_seat_add_listener(self->seat_, &kSeatListener, self);
    } else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0 &&
               !self->manager_) {
        self->manager_ = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
    }
}

// NOTE: a seat has a keyboard capability only while a keyboard device exists (this program's
// own counts); asking for the keyboard without it is a protocol error.
void VirtualKeyboard::OnCapabilities(void* data, wl_seat* seat, uint32_t capabilities) {
    auto* self = static_cast<VirtualKeyboard*>(data);
    if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && !self->keyboard_) {
        self->keyboard_ = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(self->keyboard_, &kKeyboardListener, self);
    } else if (!(capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && self->keyboard_) {
        if (self->seatVersion_ >= 3) {
            wl_keyboard_release(self->keyboard_);
        } else {
            wl_keyboard_destroy(self->keyboard_);
        }
        self->keyboard_ = nullptr;
    }
}

void VirtualKeyboard::OnKeymap(void* data, wl_keyboard*, uint32_t format, int fd, uint32_t size) {
    auto* self = static_cast<VirtualKeyboard*>(data);
    std::string text;
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
        void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped != MAP_FAILED) {
            const auto* chars = static_cast<const char*>(mapped);
            text.assign(chars, strnlen(chars, size));
            munmap(mapped, size);
        }
    }
    close(fd);
    if (text.empty()) return;
    if (self->unpaired_) self->KeymapAlone();
    self->seatText_ = std::move(text);
    self->unpaired_ = true;
}

// NOTE: wlroots sends a new keyboard's keymap and its repeat rate together, to every client,
// when another keyboard types; a keyboard's new keymap alone.
void VirtualKeyboard::OnRepeatInfo(void* data, wl_keyboard*, int32_t, int32_t) {
    auto* self = static_cast<VirtualKeyboard*>(data);
    if (!self->unpaired_) return;
    self->unpaired_ = false;
    self->deviceTypes_ = false;
}

void VirtualKeyboard::KeymapAlone() {
    unpaired_ = false;
    // Without the repeat rate (a seat older than version 4) a switch looks the same: only the
    // keymap after the program's own keys is taken.
    if (deviceTypes_ && seatVersion_ >= 4) Follow(seatText_);
}

void VirtualKeyboard::Follow(const std::string& text) {
    if (text.empty() || text == keymapText_) return;
    xkb_keymap* keymap = xkb_keymap_new_from_string(context_, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                    XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) return;  // unreadable: the keys stay looked up in the keymap known before
    xkb_keymap_unref(keymap_);
    keymap_ = keymap;
    keymapText_ = text;
}

// The reply to the sync sent behind the program's keys: the device typed last.
void VirtualKeyboard::OnKeysHandled(void* data, wl_callback* callback, uint32_t) {
    auto* self = static_cast<VirtualKeyboard*>(data);
    wl_callback_destroy(callback);
    if (self->unpaired_) self->KeymapAlone();
    self->deviceTypes_ = true;
    self->Follow(self->seatText_);
}

void VirtualKeyboard::OnSettled(void* data, wl_callback* callback, uint32_t) {
    auto* self = static_cast<VirtualKeyboard*>(data);
    if (callback == self->settle_) self->settle_ = nullptr;
    wl_callback_destroy(callback);
}

bool VirtualKeyboard::Upload(const std::string& text) {
    // The compositor maps the descriptor: the text with its terminating NUL, in a memfd.
    const int fd = memfd_create("keybeat-keymap", MFD_CLOEXEC);
    if (fd < 0) return false;
    const size_t size = text.size() + 1;
    const bool written = write(fd, text.c_str(), size) == static_cast<ssize_t>(size);
    if (written)
        zwp_virtual_keyboard_v1_keymap(device_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                       static_cast<uint32_t>(size));
    close(fd);
    return written;
}

void VirtualKeyboard::Settle() {
    if (settle_) return;  // the last one never came back: the compositor is stuck
    settle_ = wl_display_sync(display_);
    wl_callback_add_listener(settle_, &kSettledListener, this);
    const uint32_t deadline = NowMs() + 100;
    while (settle_) {
        if (wl_display_dispatch_pending(display_) < 0 || !settle_) break;
        if (wl_display_prepare_read(display_) != 0) continue;
        wl_display_flush(display_);
        const int left = static_cast<int>(deadline - NowMs());
        pollfd ready{wl_display_get_fd(display_), POLLIN, 0};
        if (left <= 0 || poll(&ready, 1, left) <= 0) {
            wl_display_cancel_read(display_);
            break;  // the keys go with what is known; a broken connection is told in Dispatch
        }
        if (wl_display_read_events(display_) < 0) break;
    }
    if (unpaired_) KeymapAlone();
}

bool VirtualKeyboard::Open() {
    display_ = wl_display_connect(nullptr);
    if (!display_) return false;
    context_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context_) return false;
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &kRegistryListener, this);
    // The globals, then the seat's capabilities, then the keyboard's keymap.
    for (int i = 0; i < 3; ++i)
        if (wl_display_roundtrip(display_) < 0) return false;
    if (!manager_ || !seat_) return false;
    unpaired_ = false;
    // The user's layout: the seat's keymap when a keyboard's, else XKB_DEFAULT_*'s.
    xkb_keymap* seats =
        seatText_.empty() ? nullptr
                          : xkb_keymap_new_from_string(context_, seatText_.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                       XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (NamesItsLayout(seats)) {
        keymap_ = seats;
        keymapText_ = seatText_;
    } else {
        xkb_keymap_unref(seats);
        keymap_ = xkb_keymap_new_from_names(context_, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
        char* text = keymap_ ? xkb_keymap_get_as_string(keymap_, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
        if (!text) return false;
        keymapText_ = text;
        std::free(text);
    }
    device_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager_, seat_);
    if (!Upload(keymapText_)) return false;
    // A compositor that refuses the device ends the connection with an error. A seat that had
    // no keyboard has one now, this device: the second round asks for it and reads its keymap.
    for (int i = 0; i < 2; ++i)
        if (wl_display_roundtrip(display_) < 0) return false;
    if (unpaired_) KeymapAlone();
    return true;
}

// A broken connection ends the program, as a lost X connection does. A tick's press and
// release leave in one flush, so no key is left down. NOTE: a tick may have read what made
// the descriptor readable (Settle) before the loop calls this: nothing here blocks.
void VirtualKeyboard::Dispatch() {
    bool broken = wl_display_dispatch_pending(display_) < 0;
    if (!broken && wl_display_prepare_read(display_) == 0) {
        pollfd ready{wl_display_get_fd(display_), POLLIN, 0};
        if (poll(&ready, 1, 0) > 0) {
            broken = wl_display_read_events(display_) < 0;
        } else {
            wl_display_cancel_read(display_);
        }
    }
    if (!broken) broken = wl_display_dispatch_pending(display_) < 0;
    if (!broken) {
        if (unpaired_) KeymapAlone();
        wl_display_flush(display_);  // what the handlers asked (a keyboard)
        return;
    }
    if (listener_.lost) listener_.lost("The connection to the Wayland compositor was lost.");
}

// A tick's keys are chosen once what the compositor did before them is known.
unsigned VirtualKeyboard::CodeOf(char letter) {
    if (!settled_) {
        settled_ = true;
        Settle();
    }
    return KeyOfLetter(keymap_, letter);
}

void VirtualKeyboard::Queue(unsigned code, bool press) {
    zwp_virtual_keyboard_v1_key(device_, NowMs(), code,
                                press ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
}

void VirtualKeyboard::Send() {
    settled_ = false;
    wl_callback_add_listener(wl_display_sync(display_), &kKeysHandledListener, this);
    wl_display_flush(display_);
}

VirtualKeyboard::~VirtualKeyboard() {
    if (device_) zwp_virtual_keyboard_v1_destroy(device_);
    if (keyboard_) {
        if (seatVersion_ >= 3) {
            wl_keyboard_release(keyboard_);
        } else {
            wl_keyboard_destroy(keyboard_);
        }
    }
    if (manager_) zwp_virtual_keyboard_manager_v1_destroy(manager_);
    if (seat_) wl_seat_destroy(seat_);
    if (registry_) wl_registry_destroy(registry_);
    if (display_) {
        wl_display_flush(display_);
        wl_display_disconnect(display_);
    }
    xkb_keymap_unref(keymap_);
    xkb_context_unref(context_);
}

}  // namespace

std::unique_ptr<KeySender> OpenVirtualKeyboard(Listener listener) {
    auto keyboard = std::make_unique<VirtualKeyboard>(std::move(listener));
    if (!keyboard->Open()) return nullptr;
    return keyboard;
}

}  // namespace platform::keysend
