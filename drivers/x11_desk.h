// The X display as a driver sees it from outside a program: a connection and a window of its
// own, XTest for the user's hands, XInput2 raw events for every key the server handles, and
// programs started as children and ended by their pid. Shared by the end-to-end tests, the
// benchmark and the soak run of the Linux program; the window properties it reads come from
// x11_property.h.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace xdesk {

using Clock = std::chrono::steady_clock;

// Milliseconds from `from` to `to`.
inline double Ms(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

struct RawKey {
    Clock::time_point at;  // when the event arrived here: a median 0.18 ms after the injector
    unsigned keycode;
    bool press;
};

class Desk {
public:
    Desk();
    ~Desk();
    Desk(const Desk&) = delete;
    Desk& operator=(const Desk&) = delete;

    Display* display() const { return display_; }
    // True when the display is open; otherwise says so on standard error.
    bool Ready() const;
    Window root() const { return root_; }
    Window window() const { return window_; }
    unsigned keyA() const { return keyA_; }
    unsigned keyB() const { return keyB_; }
    const std::vector<RawKey>& raw() const { return raw_; }
    const std::vector<std::pair<unsigned, bool>>& received() const { return received_; }
    // The keysyms the test's window was typed, as the keyboard's layout and state make them.
    const std::vector<unsigned long>& typed() const { return typed_; }
    void ClearKeys() {
        raw_.clear();
        received_.clear();
        typed_.clear();
    }

    // Handles events for `ms` milliseconds, each stamped as it arrives.
    void Pump(int ms);
    // Handles events until `done` holds; false after `limitMs` without (a guard, not a measure).
    bool WaitUntil(const std::function<bool()>& done, int limitMs = 10000);

    // Top-level windows the window manager knows, newest last.
    std::vector<Window> ClientWindows();
    // The newest of them of WM_CLASS class `cls` that is mapped, or None.
    Window Viewable(const std::string& cls);
    std::vector<long> Property(Window window, const char* name, Atom type, long length = 16);
    std::string ClassOf(Window window);
    std::string NameOf(Window window);
    bool HasState(Window window, const char* state);
    Window Focus();

    // Asks the window manager to activate `window`, as a task bar does.
    void Activate(Window window) { SendToRoot(window, "_NET_ACTIVE_WINDOW", 2); }
    // Asks the window manager to minimise `window`, as its minimise box does (ICCCM).
    void Minimize(Window window) { SendToRoot(window, "WM_CHANGE_STATE", 3 /* IconicState */); }
    // Asks the window manager to close `window`, as its close box does.
    void Close(Window window) { SendToRoot(window, "_NET_CLOSE_WINDOW", 0, 2); }

    void Key(unsigned long keysym, bool shift = false, bool control = false);
    // Moves the pointer to (x, y) inside `window` and clicks the left button there.
    void Click(Window window, int x, int y);
    void Type(const std::string& text);

    // Presses of `keycode` among the raw events.
    int RawPresses(unsigned keycode) const;

    // Makes `bytes` the CLIPBOARD, handed out by the test's window while it handles events,
    // as text (UTF8_STRING, STRING), whatever bytes it holds.
    void SetClipboard(const std::string& bytes);
    // The CLIPBOARD as its owner hands it out as UTF8_STRING; nothing when no owner answers.
    std::optional<std::string> ReadClipboard(int limitMs = 3000);

private:
    void SendToRoot(Window window, const char* message, long l0, long l1 = 0);
    void Drain();
    void AnswerSelectionRequest(const XSelectionRequestEvent& request);
    void WaitForEvents(int ms);

    Display* display_ = nullptr;
    Window root_ = None;
    Window window_ = None;
    int xiOpcode_ = 0;
    unsigned keyA_ = 0, keyB_ = 0;
    std::vector<RawKey> raw_;
    std::vector<std::pair<unsigned, bool>> received_;
    std::vector<unsigned long> typed_;
    std::string clipboard_;
    bool clipboardRead_ = false;
    std::optional<std::string> clipboardReply_;
};

// How a child is started, beyond its program.
struct Launch {
    std::vector<std::string> args;  // after the program's name
    // Its output goes to /dev/null, or to `outputFile`, unless `quiet` is false: a child holding
    // a test's output open would make ctest wait for it.
    bool quiet = true;
    std::string outputFile;
    std::vector<std::pair<std::string, std::string>> environment;  // set ("" for a value: unset)
    std::vector<int> ignoredSignals;  // ignored as it starts, as in a script's background job
};

// A program started as a child, as a user starts it, and ended by its pid.
class Child {
public:
    explicit Child(const std::string& program, const std::vector<std::string>& args = {}, bool quiet = true)
        : Child(program, Launch{args, quiet}) {}
    Child(const std::string& program, const Launch& launch);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    Clock::time_point started() const { return started_; }
    // The wait status once the process ended, nothing while it runs.
    std::optional<int> ExitStatus();
    // The CPU time of the whole process once it ended (from wait4), negative before.
    double cpuMs() const { return cpuMs_; }

private:
    pid_t pid_ = -1;
    Clock::time_point started_;
    int status_ = 0;
    bool exited_ = false;
    double cpuMs_ = -1;
};

// From /proc: the CPU time of every thread of a running process, in ms (negative when it
// cannot be read), and its resident memory now and at its peak, in MB.
double CpuMs(pid_t pid);
struct Memory {
    double residentMb = -1, peakResidentMb = -1;
};
Memory MemoryOf(pid_t pid);

// Keybeat's main window from the keyboard, as it opens with the focus on 開始: types the two
// periods into Edit1 and Edit2 and brings the focus back to 開始, where Return starts both
// channels. NOTE: not with the mouse: the window manager holds a click on a window until it has
// focused the window, while keys sent after the click go on at once and can overtake it.
void EnterPeriods(Desk& desk, const std::string& jump, const std::string& drink);

// The start of a measured run: the keys seen so far forgotten, Return sent to the focused
// program (Keybeat's 開始, or the reference), then the driver's own window given the focus, so
// that the keys land in neither program. Returns the moment Return was sent: the program
// cannot have it earlier, and the driver may see the key later than the program does on a
// busy machine.
Clock::time_point StartWithReturn(Desk& desk);

}  // namespace xdesk
