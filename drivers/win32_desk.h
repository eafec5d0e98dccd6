// Keybeat.exe driven from another process, the way a user or the window manager sees it:
// windows found by class and owner, controls by text and position, real keyboard and mouse
// input, a low-level keyboard hook and pixels read from the screen. Shared by the end-to-end
// tests (tests/e2e), the benchmark and the soak run (bench/).
//
// Every wait polls a condition until a deadline; nothing here sleeps for correctness.
// Messages that may open a modal box in the target (a click on Start) are posted, the rest
// are sent with a timeout, so a hung target fails a test instead of hanging it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace windesk {

// Generous: Wine starts processes and windows slowly on a loaded machine.
constexpr DWORD kWaitMs = 15000;

// Polls `condition` every few milliseconds until it holds or `timeoutMs` passes.
bool WaitFor(const std::function<bool()>& condition, DWORD timeoutMs = kWaitMs);

// A Unix path ("/a/b") as Wine sees it ("Z:\a\b"); other paths unchanged.
std::wstring ToWindowsPath(const std::wstring& path);
std::string Narrow(const std::wstring& text);  // UTF-8, for messages and figures

// One running copy of the program. Ends it if a test leaves it running, so that no stray
// key presses or boxes reach the next test.
class Process {
public:
    // Starts `exe` with the show command in its start-up information (STARTF_USESHOWWINDOW)
    // and `args`, if any, after the program's name on its command line. Every program started
    // here runs in one job object of this process that ends them all when this process ends,
    // however it ends: a driver killed for its time-out leaves no copy behind.
    static Process Launch(const std::wstring& exe, int showCommand = SW_SHOWNORMAL,
                          const std::wstring& args = {});
    Process(Process&& other) noexcept;
    Process& operator=(Process&&) = delete;
    Process(const Process&) = delete;
    ~Process();

    bool started() const { return process_ != nullptr; }
    const std::string& error() const { return error_; }  // why it did not start
    DWORD pid() const { return pid_; }
    HANDLE handle() const { return process_; }  // stays owned by this object

    // The process's top-level window of class `cls` (visible ones only if asked), or null.
    HWND TopLevel(const wchar_t* cls, bool visibleOnly = false) const;
    HWND WaitTopLevel(const wchar_t* cls, bool visibleOnly = true, DWORD timeoutMs = kWaitMs) const;

    // Waits for the process to end; true with its exit code, false on timeout.
    bool WaitExit(DWORD* exitCode, DWORD timeoutMs = kWaitMs) const;

private:
    Process() = default;
    HANDLE process_ = nullptr;
    DWORD pid_ = 0;
    std::string error_;
};

// Window facts read across processes.
std::wstring ClassOf(HWND window);
std::wstring TextOf(HWND window);  // WM_GETTEXT, so edits give their current text
LONG_PTR StyleOf(HWND window);
// `child`'s rectangle relative to `ancestor`'s client area.
RECT RectIn(HWND child, HWND ancestor);
// The direct child windows of `parent`, in Z order.
std::vector<HWND> Children(HWND parent);
// The direct child whose text is `text`, or null.
HWND ChildByText(HWND parent, const std::wstring& text);
// The direct child whose top-left corner lies at x,y of `parent`'s client area, or null.
HWND ChildAt(HWND parent, int x, int y);
// "class 'text' at x,y w×h" for each child: a failure message that shows what is there.
std::string DescribeChildren(HWND parent);

// What a run drives in Keybeat's main window: Start and Stop by their captions, the two
// period boxes by where they sit (their text is whatever was typed last).
struct MainControls {
    HWND start = nullptr;  // 開始
    HWND stop = nullptr;   // 結束
    HWND edit1 = nullptr;  // the period of A
    HWND edit2 = nullptr;  // the period of B
};
// True when `form` holds all four; otherwise false, and `problem` names the first one missing
// and what the window holds.
bool FindMainControls(HWND form, MainControls& controls, std::string& problem);

// The keyboard focus of `window`'s thread (GetGUIThreadInfo), or null.
HWND FocusOf(HWND window);

// Sends with a timeout; false when the target did not answer in time.
bool Send(HWND window, UINT message, WPARAM wparam = 0, LPARAM lparam = 0, DWORD timeoutMs = kWaitMs);
bool SetText(HWND window, const std::wstring& text);
// A click whose handler must finish before this returns (Stop, a Start that cannot fail).
bool ClickAndWait(HWND button);
// A click that may open a modal box in the target: posted, returns at once.
void PostClick(HWND button);
// A click that returns once its handler has finished or has opened a modal box (whose loop
// then answers): messages sent from one thread are handled in order.
bool ClickAndSettle(HWND button);

// Makes `window` the foreground window and waits until it is.
bool BringToFront(HWND window);
// Real keyboard input through SendInput: down and up of one key.
void PressKey(WORD vk);
// A real left click at a point of the screen.
void ClickAt(POINT screenPoint);

// The error box: a "#32770" window of the process, visible.
struct MessageBoxInfo {
    HWND box = nullptr;
    std::wstring text;
    std::wstring caption;
    HWND owner = nullptr;
    std::vector<std::wstring> buttons;  // texts of its Button children
    HWND ok = nullptr;
    bool icon = false;  // an icon beside the text
};
MessageBoxInfo WaitMessageBox(const Process& process, DWORD timeoutMs = kWaitMs);

// A WH_KEYBOARD_LL hook on a thread of its own, recording every key event it sees.
struct KeyEvent {
    DWORD vk;
    DWORD scan;
    DWORD flags;
    DWORD time;  // the event's own time stamp, in ms
};
class KeyRecorder {
public:
    KeyRecorder();
    ~KeyRecorder();
    KeyRecorder(const KeyRecorder&) = delete;
    KeyRecorder& operator=(const KeyRecorder&) = delete;

    bool ok() const { return hooked_; }
    std::vector<KeyEvent> Events() const;
    // Time stamps of the key-downs of `vk` so far.
    std::vector<DWORD> Presses(DWORD vk) const;
    size_t CountPresses(DWORD vk) const { return Presses(vk).size(); }

private:
    static LRESULT CALLBACK Hook(int code, WPARAM wparam, LPARAM lparam);
    void Run();

    mutable std::mutex mutex_;
    std::vector<KeyEvent> events_;
    std::thread thread_;
    DWORD threadId_ = 0;
    HANDLE ready_ = nullptr;
    bool hooked_ = false;
};

// Time stamps of the key-downs of `vk` among `events`.
std::vector<DWORD> PressesOf(const std::vector<KeyEvent>& events, DWORD vk);
// True when time stamp `a` is later than `b` on the millisecond clock, which wraps every
// 49.7 days.
inline bool Later(DWORD a, DWORD b) { return static_cast<int32_t>(a - b) > 0; }
// The time stamps of `times` later than `t`, and earlier than `t`.
std::vector<DWORD> After(const std::vector<DWORD>& times, DWORD t);
std::vector<DWORD> Before(const std::vector<DWORD>& times, DWORD t);

// The median of (t[j] - t[i]) / (j - i) over all pairs i < j: the period of a train of
// presses, robust against a few late ticks. 0 with fewer than two presses.
double MedianSlope(const std::vector<DWORD>& times);

// Pixels of a screen rectangle, read with BitBlt from the screen DC.
class Pixels {
public:
    static Pixels Capture(const RECT& screenRect);
    static Pixels CaptureScreen();
    int width() const { return width_; }
    int height() const { return height_; }
    COLORREF At(int x, int y) const;  // RGB
    // The first pixel of the rectangle [x0,x1) × [y0,y1) whose colour is not `color`, as
    // "x,y #rrggbb", or "" when all match.
    std::string FirstMismatch(int x0, int y0, int x1, int y1, COLORREF color) const;
    bool SaveBmp(const std::wstring& path) const;

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<uint8_t> bgr_;  // top-down rows, 3 bytes a pixel, no padding
};

}  // namespace windesk
