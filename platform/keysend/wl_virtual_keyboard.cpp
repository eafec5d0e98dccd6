// The virtual keyboard sender (zwp_virtual_keyboard_v1).
//
// The compositor reads a virtual keyboard's keys in the keymap its client uploads, and a
// keymap other than the seat's becomes the seat's for every client (a French user would find
// every program typing US letters). So the device gets the seat's own keymap, as the seat's
// wl_keyboard hands it to this connection, again each time the seat's changes; the keys are
// looked up in it. A seat without a keyboard yet (nothing plugged in, a headless compositor)
// has no keymap to hand over: the device then gets the one xkbcommon compiles from the
// user's XKB_DEFAULT_* settings, as the compositor itself would.
//
// The device is made once, when the program starts: a device made just before its first key
// loses that key (it folds into the focus change the new device causes).
#include "platform/keysend/wl_virtual_keyboard.h"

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

    unsigned CodeOf(char letter) override { return KeyOfLetter(keymap_, letter); }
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
    static void OnRepeatInfo(void*, wl_keyboard*, int32_t, int32_t) {}

    static constexpr wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};
    static constexpr wl_seat_listener kSeatListener = {OnCapabilities, OnSeatName};
    static constexpr wl_keyboard_listener kKeyboardListener = {OnKeymap, OnEnter,     OnLeave,
                                                               OnKey,    OnModifiers, OnRepeatInfo};

    // Compiles `text` and, when it differs from what the device has, gives it to the device.
    void UseKeymap(std::string text);
    void Upload();

    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_seat* seat_ = nullptr;
    wl_keyboard* keyboard_ = nullptr;
    zwp_virtual_keyboard_manager_v1* manager_ = nullptr;
    zwp_virtual_keyboard_v1* device_ = nullptr;
    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    std::string keymapText_;  // what the device was given
    Listener listener_;
};

uint32_t NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

void VirtualKeyboard::OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
                               uint32_t) {
    auto* self = static_cast<VirtualKeyboard*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->seat_) {
        self->seat_ = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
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
        wl_keyboard_destroy(self->keyboard_);  // version 1 has no release request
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
    if (!text.empty()) self->UseKeymap(std::move(text));
}

void VirtualKeyboard::UseKeymap(std::string text) {
    if (text == keymapText_) return;
    xkb_keymap* keymap = xkb_keymap_new_from_string(context_, text.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                    XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) return;  // unreadable: the keys stay read in the keymap the device has
    xkb_keymap_unref(keymap_);
    keymap_ = keymap;
    keymapText_ = std::move(text);
    Upload();
}

void VirtualKeyboard::Upload() {
    if (!device_) return;
    // The compositor maps the descriptor: the text with its terminating NUL, in a memfd.
    const int fd = memfd_create("keybeat-keymap", MFD_CLOEXEC);
    if (fd < 0) return;
    const size_t size = keymapText_.size() + 1;
    if (write(fd, keymapText_.c_str(), size) == static_cast<ssize_t>(size))
        zwp_virtual_keyboard_v1_keymap(device_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd,
                                       static_cast<uint32_t>(size));
    close(fd);
    wl_display_flush(display_);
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
    if (keymapText_.empty()) {
        xkb_keymap* fallback = xkb_keymap_new_from_names(context_, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
        if (!fallback) return false;
        char* text = xkb_keymap_get_as_string(fallback, XKB_KEYMAP_FORMAT_TEXT_V1);
        xkb_keymap_unref(fallback);
        if (!text) return false;
        UseKeymap(text);
        std::free(text);
    }
    device_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager_, seat_);
    Upload();
    // A compositor that refuses the device ends the connection with an error. A seat that had
    // no keyboard has one now, this device: the second round asks for it and reads its keymap.
    for (int i = 0; i < 2; ++i)
        if (wl_display_roundtrip(display_) < 0) return false;
    return true;
}

// A broken connection ends the program, as a lost X connection does. A tick's press and
// release leave in one flush, so no key is left down.
void VirtualKeyboard::Dispatch() {
    if (wl_display_dispatch(display_) >= 0) {
        wl_display_flush(display_);  // what the handlers asked (a keyboard, a keymap)
        return;
    }
    if (listener_.lost) listener_.lost("The connection to the Wayland compositor was lost.");
}

void VirtualKeyboard::Queue(unsigned code, bool press) {
    zwp_virtual_keyboard_v1_key(device_, NowMs(), code,
                                press ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
}

void VirtualKeyboard::Send() { wl_display_flush(display_); }

VirtualKeyboard::~VirtualKeyboard() {
    if (device_) zwp_virtual_keyboard_v1_destroy(device_);
    if (keyboard_) wl_keyboard_destroy(keyboard_);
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
