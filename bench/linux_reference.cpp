// The Linux benchmark's yardstick: the least an X program can do to press a key at a period.
// One top-level window (WM_CLASS "KeybeatReference"), one timerfd on the monotonic clock with
// an absolute first expiry and the interval, and on each expiry one XTest press and release
// of `a` on the program's own connection. Nothing else: no toolkit, no controls, no fonts.
//
//   linux_reference INTERVAL_MS
//
// The window starts idle; Return pressed in it arms the timer, so the first press comes one
// interval after the key, as with Keybeat's 開始 pressed from the keyboard. Closing the
// window (WM_DELETE_WINDOW) or SIGTERM ends it with exit code 0.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>
#include <signal.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "bench/reference_timer.h"

namespace {

volatile sig_atomic_t g_stop = 0;

}  // namespace

int main(int argc, char** argv) {
    const long intervalMs = argc > 1 ? std::atol(argv[1]) : 1000;
    if (intervalMs <= 0) return 2;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return 1;
    struct sigaction action {};
    action.sa_handler = [](int) { g_stop = 1; };
    sigaction(SIGTERM, &action, nullptr);

    const Window window =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 40, 40, 200, 100, 0, 0, 0xFFFFFF);
    XClassHint hint{const_cast<char*>("linux_reference"), const_cast<char*>("KeybeatReference")};
    XSetClassHint(display, window, &hint);
    XStoreName(display, window, "reference");
    Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, window, &deleteWindow, 1);
    XSelectInput(display, window, KeyPressMask);
    XMapWindow(display, window);
    XFlush(display);
    const KeyCode keyA = XKeysymToKeycode(display, XK_a);

    const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {timer, POLLIN, 0}};
    while (!g_stop) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == ClientMessage && static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow) {
                g_stop = 1;
            } else if (event.type == KeyPress && XLookupKeysym(&event.xkey, 0) == XK_Return) {
                reference::StartTimer(timer, intervalMs);
            }
        }
        if (g_stop) break;
        if (poll(fds, 2, -1) < 0) continue;  // a signal
        std::uint64_t expirations = 0;
        if ((fds[1].revents & POLLIN) &&
            read(timer, &expirations, sizeof expirations) == sizeof expirations) {
            XTestFakeKeyEvent(display, keyA, True, CurrentTime);
            XTestFakeKeyEvent(display, keyA, False, CurrentTime);
            XFlush(display);
        }
    }
    XCloseDisplay(display);
    return 0;
}
