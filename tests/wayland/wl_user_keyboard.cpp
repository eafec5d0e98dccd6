// The user's own keyboard, for the Wayland tests: a virtual keyboard with the keymap of an XKB
// layout that types one Shift, as a user typing on a keyboard of that layout would, so that
// the seat's keymap becomes that layout's (a seat's keymap is the keymap of the keyboard typed
// on last). Prints "ready MS" once the compositor has handled the key, then keeps the device
// until SIGTERM: a keyboard that goes away takes its keymap with it.
//
// Usage: wl_user_keyboard LAYOUT
#include <linux/input-event-codes.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace {

struct Globals {
    wl_seat* seat = nullptr;
    zwp_virtual_keyboard_manager_v1* manager = nullptr;
};

void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    auto* g = static_cast<Globals*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !g->seat)
        g->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
        g->manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
}
void OnGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

// The layout's keymap as text, as a compositor would compile it.
std::string KeymapText(const char* layout) {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    const xkb_rule_names names{nullptr, nullptr, layout, nullptr, nullptr};
    xkb_keymap* keymap =
        context ? xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
    std::string text;
    if (char* chars = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr) {
        text = chars;
        std::free(chars);
    }
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    return text;
}

uint32_t NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s LAYOUT\n", argv[0]);
        return 2;
    }
    const std::string keymap = KeymapText(argv[1]);
    if (keymap.empty()) {
        std::fprintf(stderr, "wl_user_keyboard: no keymap for the layout %s\n", argv[1]);
        return 1;
    }
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "wl_user_keyboard: no Wayland display\n");
        return 1;
    }
    Globals g;
    wl_registry_add_listener(wl_display_get_registry(display), &kRegistryListener, &g);
    wl_display_roundtrip(display);
    if (!g.seat || !g.manager) {
        std::fprintf(stderr, "wl_user_keyboard: the compositor offers no seat or no virtual keyboard\n");
        return 1;
    }
    zwp_virtual_keyboard_v1* device =
        zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(g.manager, g.seat);
    const int fd = memfd_create("wl-user-keyboard", MFD_CLOEXEC);
    const size_t size = keymap.size() + 1;
    if (fd < 0 || write(fd, keymap.c_str(), size) != static_cast<ssize_t>(size)) {
        std::perror("wl_user_keyboard: memfd");
        return 1;
    }
    zwp_virtual_keyboard_v1_keymap(device, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, static_cast<uint32_t>(size));
    close(fd);
    wl_display_roundtrip(display);
    // NOTE: the first key of a device made just before it can be lost; a moment first.
    usleep(200 * 1000);
    zwp_virtual_keyboard_v1_key(device, NowMs(), KEY_LEFTSHIFT, WL_KEYBOARD_KEY_STATE_PRESSED);
    zwp_virtual_keyboard_v1_key(device, NowMs(), KEY_LEFTSHIFT, WL_KEYBOARD_KEY_STATE_RELEASED);
    if (wl_display_roundtrip(display) < 0) {
        std::fprintf(stderr, "wl_user_keyboard: the compositor refused the keyboard\n");
        return 1;
    }
    std::printf("ready %u\n", NowMs());
    std::fflush(stdout);
    while (wl_display_dispatch(display) != -1) {}
    return 0;
}
