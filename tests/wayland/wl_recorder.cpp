// A native Wayland client that takes the keyboard focus and records every key event: a
// window of its own (app_id "keybeat-recorder"), and one line on standard output per event,
// stamped with CLOCK_MONOTONIC in microseconds as it is read:
//
//   ready                          the window is shown
//   enter US | leave US            keyboard focus
//   keymap US LAYOUT               a keymap came (a new one follows the seat's), with the name
//                                  of its first layout, spaces as '_' ("-" for none)
//   nokeyboard US                  the seat has no keyboard any more
//   key US CODE press|release SYM LAYOUT
//                                  CODE the evdev code, SYM what it types in the keymap (a
//                                  keysym's name where that is not a printable character, "-"
//                                  for nothing), LAYOUT as for keymap
//
// With an argument, the lines go to that file instead. It runs until SIGTERM or until the
// compositor goes away.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "xdg-shell-client-protocol.h"

namespace {

struct Recorder {
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    xdg_wm_base* wmBase = nullptr;
    wl_seat* seat = nullptr;
    wl_keyboard* keyboard = nullptr;
    wl_surface* surface = nullptr;
    wl_buffer* buffer = nullptr;
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_keymap* keymap = nullptr;
    xkb_state* state = nullptr;
    std::string layout = "-";
    bool shown = false;
};

long long NowUs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}

// A white buffer for the window; a surface shows nothing and gets no focus without one.
wl_buffer* WhiteBuffer(wl_shm* shm, int width, int height) {
    const int stride = width * 4, size = stride * height;
    const int fd = memfd_create("recorder", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, size) != 0) return nullptr;
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data != MAP_FAILED) {
        std::memset(data, 0xFF, size);
        munmap(data, size);
    }
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, size);
    wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    return buffer;
}

// The name of the keymap's first layout, in one word.
std::string LayoutName(xkb_keymap* keymap) {
    const char* name = keymap ? xkb_keymap_layout_get_name(keymap, 0) : nullptr;
    std::string word = name && *name ? name : "-";
    for (char& c : word)
        if (c == ' ') c = '_';
    return word;
}

void OnKeymap(void* data, wl_keyboard*, uint32_t format, int fd, uint32_t size) {
    auto* r = static_cast<Recorder*>(data);
    const long long at = NowUs();
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1) {
        void* text = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (text != MAP_FAILED) {
            xkb_keymap* keymap = xkb_keymap_new_from_buffer(
                r->context, static_cast<const char*>(text), strnlen(static_cast<const char*>(text), size),
                XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
            munmap(text, size);
            if (keymap) {
                xkb_state_unref(r->state);
                xkb_keymap_unref(r->keymap);
                r->keymap = keymap;
                r->state = xkb_state_new(keymap);
                r->layout = LayoutName(keymap);
            }
        }
    }
    close(fd);
    std::printf("keymap %lld %s\n", at, r->layout.c_str());
}

void OnEnter(void*, wl_keyboard*, uint32_t, wl_surface*, wl_array*) { std::printf("enter %lld\n", NowUs()); }
void OnLeave(void*, wl_keyboard*, uint32_t, wl_surface*) { std::printf("leave %lld\n", NowUs()); }

void OnKey(void* data, wl_keyboard*, uint32_t, uint32_t, uint32_t key, uint32_t state) {
    const long long at = NowUs();
    auto* r = static_cast<Recorder*>(data);
    char name[64] = "";
    if (r->state) {
        xkb_state_key_get_utf8(r->state, key + 8, name, sizeof name);
        // Return, space, Tab...: the keysym's name keeps the line one word a field.
        if (static_cast<unsigned char>(name[0]) <= ' ' || name[0] == 0x7F)
            xkb_keysym_get_name(xkb_state_key_get_one_sym(r->state, key + 8), name, sizeof name);
    }
    if (!name[0] || std::strcmp(name, "NoSymbol") == 0) std::strcpy(name, "-");
    std::printf("key %lld %u %s %s %s\n", at, key,
                state == WL_KEYBOARD_KEY_STATE_PRESSED ? "press" : "release", name, r->layout.c_str());
}

void OnModifiers(void* data, wl_keyboard*, uint32_t, uint32_t depressed, uint32_t latched, uint32_t locked,
                 uint32_t group) {
    auto* r = static_cast<Recorder*>(data);
    if (r->state) xkb_state_update_mask(r->state, depressed, latched, locked, 0, 0, group);
}

void OnRepeatInfo(void*, wl_keyboard*, int32_t, int32_t) {}

const wl_keyboard_listener kKeyboardListener = {OnKeymap, OnEnter, OnLeave, OnKey, OnModifiers, OnRepeatInfo};

// NOTE: a seat has a keyboard only once a keyboard device exists; a headless compositor has
// none until a virtual keyboard is made, and asking for it before is a protocol error.
void OnCapabilities(void* data, wl_seat* seat, uint32_t capabilities) {
    auto* r = static_cast<Recorder*>(data);
    const bool keyboard = capabilities & WL_SEAT_CAPABILITY_KEYBOARD;
    if (keyboard && !r->keyboard) {
        r->keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(r->keyboard, &kKeyboardListener, r);
    } else if (!keyboard && r->keyboard) {
        // The last keyboard went (a program's virtual one ended): a new one gets a new object.
        wl_keyboard_destroy(r->keyboard);
        r->keyboard = nullptr;
        std::printf("nokeyboard %lld\n", NowUs());
    }
}
void OnSeatName(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeatListener = {OnCapabilities, OnSeatName};

void OnPing(void*, xdg_wm_base* base, uint32_t serial) { xdg_wm_base_pong(base, serial); }
const xdg_wm_base_listener kWmBaseListener = {OnPing};

void OnSurfaceConfigure(void* data, xdg_surface* surface, uint32_t serial) {
    auto* r = static_cast<Recorder*>(data);
    xdg_surface_ack_configure(surface, serial);
    if (!r->buffer) r->buffer = WhiteBuffer(r->shm, 320, 240);
    wl_surface_attach(r->surface, r->buffer, 0, 0);
    wl_surface_commit(r->surface);
    if (!r->shown) {
        r->shown = true;
        std::printf("ready %lld\n", NowUs());
    }
}
const xdg_surface_listener kSurfaceListener = {OnSurfaceConfigure};

void OnToplevelConfigure(void*, xdg_toplevel*, int32_t, int32_t, wl_array*) {}
void OnToplevelClose(void*, xdg_toplevel*) {}
const xdg_toplevel_listener kToplevelListener = {OnToplevelConfigure, OnToplevelClose};

void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    auto* r = static_cast<Recorder*>(data);
    if (std::strcmp(interface, wl_compositor_interface.name) == 0)
        r->compositor =
            static_cast<wl_compositor*>(wl_registry_bind(registry, name, &wl_compositor_interface, 4));
    else if (std::strcmp(interface, wl_shm_interface.name) == 0)
        r->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0)
        r->wmBase = static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
    else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !r->seat)
        r->seat = static_cast<wl_seat*>(
            wl_registry_bind(registry, name, &wl_seat_interface, version < 5 ? version : 5));
}
void OnGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && !std::freopen(argv[1], "w", stdout)) {
        std::perror(argv[1]);
        return 1;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "wl_recorder: no Wayland display\n");
        return 1;
    }
    Recorder r;
    wl_registry_add_listener(wl_display_get_registry(display), &kRegistryListener, &r);
    wl_display_roundtrip(display);
    if (!r.compositor || !r.shm || !r.wmBase) {
        std::fprintf(stderr, "wl_recorder: the compositor lacks a global this client needs\n");
        return 1;
    }
    xdg_wm_base_add_listener(r.wmBase, &kWmBaseListener, &r);
    if (r.seat) wl_seat_add_listener(r.seat, &kSeatListener, &r);  // a headless weston has none
    r.surface = wl_compositor_create_surface(r.compositor);
    xdg_surface* surface = xdg_wm_base_get_xdg_surface(r.wmBase, r.surface);
    xdg_surface_add_listener(surface, &kSurfaceListener, &r);
    xdg_toplevel* toplevel = xdg_surface_get_toplevel(surface);
    xdg_toplevel_add_listener(toplevel, &kToplevelListener, &r);
    xdg_toplevel_set_app_id(toplevel, "keybeat-recorder");
    xdg_toplevel_set_title(toplevel, "keybeat recorder");
    wl_surface_commit(r.surface);
    while (wl_display_dispatch(display) != -1) {}
    return 0;
}
