#include "drivers/x11_desk.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "drivers/x11_property.h"

namespace xdesk {

Desk::Desk() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return;
    // Windows come and go while the driver reads their properties (the program's error box,
    // the window of the program before); a request about a window gone fails, which Xlib's
    // default handler would turn into the end of the driver.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    root_ = DefaultRootWindow(display_);
    int event = 0, error = 0;
    XQueryExtension(display_, "XInputExtension", &xiOpcode_, &event, &error);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(display_, root_, &mask, 1);
    window_ = XCreateSimpleWindow(display_, root_, 20, 700, 300, 120, 0, 0, 0xFFFFFF);
    XStoreName(display_, window_, "keybeat test receiver");
    XSelectInput(display_, window_, KeyPressMask | KeyReleaseMask | FocusChangeMask);
    XMapWindow(display_, window_);
    XSync(display_, False);
    keyA_ = XKeysymToKeycode(display_, XK_a);
    keyB_ = XKeysymToKeycode(display_, XK_b);
}

Desk::~Desk() {
    if (display_) XCloseDisplay(display_);
}

// Blocks on the connection rather than sleeping, so that an event is stamped the moment it
// arrives.
void Desk::WaitForEvents(int ms) {
    if (XPending(display_)) return;
    pollfd fd{ConnectionNumber(display_), POLLIN, 0};
    poll(&fd, 1, std::max(ms, 0));
}

void Desk::Pump(int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        Drain();
        const double left = Ms(Clock::now(), end);
        if (left <= 0) break;
        WaitForEvents(static_cast<int>(left) + 1);
    }
}

bool Desk::WaitUntil(const std::function<bool()>& done, int limitMs) {
    const auto end = Clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        Drain();
        if (done()) return true;
        if (Clock::now() > end) return false;
        WaitForEvents(5);
    }
}

std::vector<Window> Desk::ClientWindows() {
    std::vector<Window> windows;
    for (long w : Property(root_, "_NET_CLIENT_LIST", XA_WINDOW, 256))
        windows.push_back(static_cast<Window>(w));
    return windows;
}

Window Desk::Viewable(const std::string& cls) {
    Window found = None;
    for (Window w : ClientWindows()) {
        XWindowAttributes attributes{};
        if (ClassOf(w) == cls && XGetWindowAttributes(display_, w, &attributes) &&
            attributes.map_state == IsViewable)
            found = w;
    }
    return found;
}

bool Desk::Ready() const {
    if (!display_) std::fprintf(stderr, "no X display\n");
    return display_ != nullptr;
}

std::vector<long> Desk::Property(Window window, const char* name, Atom type, long length) {
    return ReadProperty(display_, window, name, type, length);
}

std::string Desk::ClassOf(Window window) {
    XClassHint hint{};
    if (!XGetClassHint(display_, window, &hint)) return {};
    std::string result = hint.res_class ? hint.res_class : "";
    XFree(hint.res_name);
    XFree(hint.res_class);
    return result;
}

std::string Desk::NameOf(Window window) { return ReadTextProperty(display_, window, "_NET_WM_NAME"); }

bool Desk::HasState(Window window, const char* state) { return xdesk::HasState(display_, window, state); }

Window Desk::Focus() {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    return focus;
}

void Desk::Key(unsigned long keysym, bool shift, bool control) {
    const KeyCode shiftKey = XKeysymToKeycode(display_, XK_Shift_L);
    const KeyCode controlKey = XKeysymToKeycode(display_, XK_Control_L);
    if (control) XTestFakeKeyEvent(display_, controlKey, True, CurrentTime);
    if (shift) XTestFakeKeyEvent(display_, shiftKey, True, CurrentTime);
    const KeyCode code = XKeysymToKeycode(display_, keysym);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    if (shift) XTestFakeKeyEvent(display_, shiftKey, False, CurrentTime);
    if (control) XTestFakeKeyEvent(display_, controlKey, False, CurrentTime);
    XSync(display_, False);
}

void Desk::Click(Window window, int x, int y) {
    int rootX = 0, rootY = 0;
    Window child = None;
    XTranslateCoordinates(display_, window, root_, x, y, &rootX, &rootY, &child);
    XTestFakeMotionEvent(display_, -1, rootX, rootY, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XSync(display_, False);
}

void Desk::Type(const std::string& text) {
    for (char c : text)
        Key(c == '.' ? XK_period : static_cast<KeySym>(c));
}

int Desk::RawPresses(unsigned keycode) const {
    return static_cast<int>(std::count_if(raw_.begin(), raw_.end(),
                                          [&](const RawKey& k) { return k.press && k.keycode == keycode; }));
}

void Desk::SendToRoot(Window window, const char* message, long l0, long l1) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, message, False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = l0;
    event.xclient.data.l[1] = l1 ? l1 : CurrentTime;
    XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display_, False);
}

void Desk::Drain() {
    while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        const auto now = Clock::now();
        if (event.type == GenericEvent && event.xcookie.extension == xiOpcode_ &&
            XGetEventData(display_, &event.xcookie)) {
            const auto* raw = static_cast<XIRawEvent*>(event.xcookie.data);
            if (event.xcookie.evtype == XI_RawKeyPress || event.xcookie.evtype == XI_RawKeyRelease)
                raw_.push_back(
                    {now, static_cast<unsigned>(raw->detail), event.xcookie.evtype == XI_RawKeyPress});
            XFreeEventData(display_, &event.xcookie);
        } else if ((event.type == KeyPress || event.type == KeyRelease) && event.xkey.window == window_) {
            received_.emplace_back(event.xkey.keycode, event.type == KeyPress);
            KeySym keysym = NoSymbol;
            unsigned consumed = 0;
            if (event.type == KeyPress && XkbLookupKeySym(display_, static_cast<KeyCode>(event.xkey.keycode),
                                                          event.xkey.state, &consumed, &keysym))
                typed_.push_back(keysym);
        } else if (event.type == SelectionRequest) {
            AnswerSelectionRequest(event.xselectionrequest);
        } else if (event.type == SelectionNotify && event.xselection.requestor == window_) {
            clipboardRead_ = true;
            if (event.xselection.property != None)
                WithProperty(display_, window_, event.xselection.property, AnyPropertyType, 1 << 24, true,
                             [&](int format, unsigned long count, unsigned char* data) {
                                 if (format == 8)
                                     clipboardReply_ = std::string(reinterpret_cast<char*>(data), count);
                             });
        }
    }
}

void Desk::SetClipboard(const std::string& bytes) {
    clipboard_ = bytes;
    XSetSelectionOwner(display_, XInternAtom(display_, "CLIPBOARD", False), window_, CurrentTime);
    XSync(display_, False);
}

void Desk::AnswerSelectionRequest(const XSelectionRequestEvent& request) {
    const Atom targets = XInternAtom(display_, "TARGETS", False);
    const Atom utf8 = XInternAtom(display_, "UTF8_STRING", False);
    XSelectionEvent reply{};
    reply.type = SelectionNotify;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = request.property != None ? request.property : request.target;
    if (request.target == targets) {
        const Atom offered[] = {targets, utf8, XA_STRING};
        XChangeProperty(display_, request.requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), 3);
    } else if (request.target == utf8 || request.target == XA_STRING) {
        XChangeProperty(display_, request.requestor, reply.property, request.target, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(clipboard_.data()),
                        static_cast<int>(clipboard_.size()));
    } else {
        reply.property = None;
    }
    XSendEvent(display_, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display_);
}

std::optional<std::string> Desk::ReadClipboard(int limitMs) {
    clipboardRead_ = false;
    clipboardReply_.reset();
    const Atom property = XInternAtom(display_, "KEYBEAT_TEST_CLIPBOARD", False);
    XConvertSelection(display_, XInternAtom(display_, "CLIPBOARD", False),
                      XInternAtom(display_, "UTF8_STRING", False), property, window_, CurrentTime);
    XSync(display_, False);
    WaitUntil([this] { return clipboardRead_; }, limitMs);
    return clipboardReply_;
}

// ---------------------------------------------------------------------------------------

Child::Child(const std::string& program, const Launch& launch) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : launch.args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    started_ = Clock::now();
    pid_ = fork();
    if (pid_ == 0) {
        // It ends with the driver.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (launch.quiet) {
            const int out = launch.outputFile.empty()
                                ? open("/dev/null", O_RDWR)
                                : open(launch.outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
        }
        for (const auto& [name, value] : launch.environment) {
            if (value.empty())
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), value.c_str(), 1);
        }
        for (int signal : launch.ignoredSignals)
            ::signal(signal, SIG_IGN);
        execvp(argv[0], argv.data());
        _exit(127);
    }
}

Child::~Child() {
    if (pid_ > 0 && !exited_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

std::optional<int> Child::ExitStatus() {
    rusage usage{};
    if (!exited_ && pid_ > 0 && wait4(pid_, &status_, WNOHANG, &usage) == pid_) {
        exited_ = true;
        auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
        cpuMs_ = ms(usage.ru_utime) + ms(usage.ru_stime);
    }
    return exited_ ? std::optional<int>(status_) : std::nullopt;
}

double CpuMs(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir) return -1;
    double totalNs = 0;
    bool any = false;
    while (dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        // schedstat: time on the CPU (ns), time waiting to run (ns), time slices.
        std::ifstream in(tasks + "/" + entry->d_name + "/schedstat");
        double ns = 0;
        if (in >> ns) {
            totalNs += ns;
            any = true;
        }
    }
    closedir(dir);
    return any ? totalNs / 1e6 : -1;
}

Memory MemoryOf(pid_t pid) {
    Memory memory;
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        double kb = 0;
        if (!(fields >> key >> kb)) continue;
        if (key == "VmRSS:") memory.residentMb = kb / 1024.0;
        if (key == "VmHWM:") memory.peakResidentMb = kb / 1024.0;
    }
    return memory;
}

void EnterPeriods(Desk& desk, const std::string& jump, const std::string& drink) {
    // From 開始, Tab goes to 結束, then Edit1, whose text it selects, then Edit2.
    desk.Key(XK_Tab);
    desk.Key(XK_Tab);
    desk.Type(jump);
    desk.Key(XK_Tab);
    desk.Type(drink);
    for (int i = 0; i < 3; ++i)
        desk.Key(XK_Tab, true);  // back to 開始
}

Clock::time_point StartWithReturn(Desk& desk) {
    desk.ClearKeys();
    const Clock::time_point start = Clock::now();
    desk.Key(XK_Return);
    desk.Activate(desk.window());
    return start;
}

}  // namespace xdesk
