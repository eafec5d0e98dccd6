// The process entry of the Linux program, what the process was started with, and the
// signals that end it.
//
// SIGTERM, SIGINT and SIGHUP (the terminal closed) close the program as its window's close box
// does: the handler only writes a byte to a pipe, which FLTK's loop watches, and the close
// request is handled there between two events. A key press and its release are one event (one
// tick), so no key is ever left down. A second signal ends the process at once
// (SA_RESETHAND). A signal that was ignored when the program started (a script's background
// job, nohup) stays ignored: whoever started the program asked for that.
//
// X errors: Xlib's own handlers end the process at the first protocol error and print little
// when the connection is lost, and FLTK installs its handlers only on a display it opens
// itself. A protocol error (a window another client destroyed, say) is reported on standard
// error and the program goes on; a lost connection ends it at once with a message and exit
// code 1. A tick's press and release reach the server in one write, so no key is left down.
// The main window destroyed by another client closes the program as its close box does; the
// error box destroyed so is put away as if closed.
#include "platform/x11/x11_internal.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>
// Xlib's event-type macros that share their names with EventKind's.
#undef FocusIn
#undef FocusOut
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "platform/rules.h"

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
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction inherited {};
        if (::sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
        ::sigaction(signal, &action, nullptr);
    }
}

std::string ProgramName() { return ApplicationTitle(backend::ProgramPath()); }

int OnXError(Display* display, XErrorEvent* error) {
    char text[256] = "";
    XGetErrorText(display, error->error_code, text, sizeof text);
    std::fprintf(stderr, "%s: X error: %s (request %d.%d, resource 0x%lx)\n", ProgramName().c_str(), text,
                 error->request_code, error->minor_code, error->resourceid);
    return 0;
}

int OnXConnectionLost(Display*) {
    backend::ReportUnshownError("The connection to the X display was lost.", ProgramName());
    // Nothing more can be sent, and the library's clean-up would only meet the same error.
    std::_Exit(EXIT_FAILURE);
}

// A window of the program's that another client destroyed: the main window closes the program
// as its close box does; the error box is put away as if closed, which ends its modal loop. A
// window the program destroys itself has left FLTK's list by the time the event comes.
int OnXEvent(void* event, void*) {
    const auto* x = static_cast<const XEvent*>(event);
    if (x->type != DestroyNotify) return 0;
    if (Fl_Window* window = fl_find(x->xdestroywindow.window)) {
        if (window == MainFormWindow())
            RequestMainFormClose();
        else
            window->hide();
    }
    return 0;  // FLTK handles every event as before
}

void HandleXErrors() {
    XSetErrorHandler(OnXError);
    XSetIOErrorHandler(OnXConnectionLost);
    Fl::add_system_handler(OnXEvent, nullptr);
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
    platform::x11::HandleXErrors();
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

// X starts no program with a request for how to show its window.
ShowState StartupShowState() { return ShowState::Normal; }

}  // namespace platform::backend
