// The Wayland benchmark's yardstick: the least a program can do to press a key at a period on
// a wlroots compositor. One window-less Wayland connection, one virtual keyboard made when it
// starts (with the keymap xkbcommon compiles from the user's XKB_DEFAULT_* settings), one
// timerfd on the monotonic clock with an absolute first expiry and the interval, and on each
// expiry one press and release of `a`, sent in one flush. Nothing else.
//
//   wayland_reference INTERVAL_MS
//
// It prints "ready" once the device exists; SIGUSR1 arms the timer, so the first press comes
// one interval after the signal. SIGTERM ends it with exit code 0.
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "bench/reference_timer.h"
#include "virtual-keyboard-unstable-v1-client-protocol.h"

namespace {

wl_seat* g_seat = nullptr;
zwp_virtual_keyboard_manager_v1* g_manager = nullptr;

void OnGlobal(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && !g_seat)
        g_seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
        g_manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
}
void OnGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

uint32_t NowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint32_t>(now.tv_sec * 1000 + now.tv_nsec / 1000000);
}

}  // namespace

int main(int argc, char** argv) {
    const long intervalMs = argc > 1 ? std::atol(argv[1]) : 1000;
    if (intervalMs <= 0) return 2;
    wl_display* display = wl_display_connect(nullptr);
    if (!display) return 1;
    wl_registry_add_listener(wl_display_get_registry(display), &kRegistryListener, nullptr);
    wl_display_roundtrip(display);
    if (!g_seat || !g_manager) return 1;

    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
    char* text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
    if (!text) return 1;
    const size_t size = std::strlen(text) + 1;
    const int keymapFd = memfd_create("keymap", MFD_CLOEXEC);
    if (keymapFd < 0 || write(keymapFd, text, size) != static_cast<ssize_t>(size)) return 1;
    zwp_virtual_keyboard_v1* device =
        zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(g_manager, g_seat);
    zwp_virtual_keyboard_v1_keymap(device, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, keymapFd,
                                   static_cast<uint32_t>(size));
    close(keymapFd);
    if (wl_display_roundtrip(display) < 0) return 1;
    const xkb_keycode_t keyA = xkb_keymap_key_by_name(keymap, "AC01");  // where US keyboards have A
    std::printf("ready\n");
    std::fflush(stdout);

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGUSR1);
    sigaddset(&signals, SIGTERM);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
    const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    pollfd fds[3] = {{wl_display_get_fd(display), POLLIN, 0}, {timer, POLLIN, 0}, {signalFd, POLLIN, 0}};
    for (;;) {
        if (poll(fds, 3, -1) < 0) continue;
        if ((fds[0].revents & POLLIN) && wl_display_dispatch(display) < 0) return 1;
        if (fds[2].revents & POLLIN) {
            signalfd_siginfo info{};
            if (read(signalFd, &info, sizeof info) != sizeof info) continue;
            if (info.ssi_signo == SIGTERM) break;
            reference::StartTimer(timer, intervalMs);
        }
        std::uint64_t expirations = 0;
        if ((fds[1].revents & POLLIN) &&
            read(timer, &expirations, sizeof expirations) == sizeof expirations) {
            zwp_virtual_keyboard_v1_key(device, NowMs(), keyA - 8, WL_KEYBOARD_KEY_STATE_PRESSED);
            zwp_virtual_keyboard_v1_key(device, NowMs(), keyA - 8, WL_KEYBOARD_KEY_STATE_RELEASED);
            wl_display_flush(display);
        }
    }
    zwp_virtual_keyboard_v1_destroy(device);
    wl_display_flush(display);
    wl_display_disconnect(display);
    return 0;
}
