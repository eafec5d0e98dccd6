// The process entry of the Linux program, what the process was started with, and the
// signals that end it.
//
// SIGTERM and SIGINT close the program as its window's close box does: the handler only
// writes a byte to a pipe, which FLTK's loop watches, and the close request is handled there
// between two events. A key press and its release are one event (one tick), so no key is
// ever left down. A second signal ends the process at once (SA_RESETHAND).
#include "platform/x11/x11_internal.h"

#include <FL/Fl.H>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>

#include "platform/application.h"

#ifndef KEYBEAT_X11_NO_MAIN  // the in-process tests bring their own main()
namespace platform::x11 {
namespace {

int g_signalPipe[2] = {-1, -1};

void OnSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

void OnSignalPipeReadable(int fd, void*) {
    char buffer[16];
    while (::read(fd, buffer, sizeof buffer) > 0) {}
    RequestMainFormClose();
}

void CloseOnSignals() {
    if (::pipe2(g_signalPipe, O_NONBLOCK | O_CLOEXEC) != 0) return;  // then they end it at once
    Fl::add_fd(g_signalPipe[0], FL_READ, OnSignalPipeReadable);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace
}  // namespace platform::x11

// The program takes no command line.
int main() {
    // The user's character set for X input methods; numbers stay in the "C" format, and the
    // decimal separator is read from the user's locale where the program needs it.
    std::setlocale(LC_ALL, "");
    std::setlocale(LC_NUMERIC, "C");
    platform::x11::CloseOnSignals();
    return platform::RunProgram();
}
#endif

namespace platform::backend {

std::string ProgramPath() {
    std::string path(256, '\0');
    for (;;) {
        const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
        if (length < 0) return {};
        if (static_cast<std::size_t>(length) < path.size()) {
            path.resize(static_cast<std::size_t>(length));
            return path;
        }
        path.resize(path.size() * 2);  // cut off: try a larger buffer
    }
}

// X has no show command; SW_SHOWNORMAL opens the window in its normal state.
int StartupShowCommand() { return 1; }

}  // namespace platform::backend
