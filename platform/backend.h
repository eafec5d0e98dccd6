// The platform contract: everything the program needs from a window system, in one place.
//
// Backends implement it, chosen at link time (never at run time, never as a fallback):
//   win32/     the Windows product: real windows, native controls, message timers,
//              keybd_event, GDI bitmaps.
//   x11/       the Linux product: FLTK windows and controls on X11, timerfd timers, XTest
//              for the keys.
//   headless/  the test backend: controls in memory, timers on a clock the tests advance,
//              every outside call recorded (see headless/headless.h).
// The contract is this header and the error family of sysutils.h (Exception, EAbort,
// EOutOfResources, ...), which backends throw and Dispatch shows. Of the rest of the portable
// part a backend may include only rules.h (pure rules that need nothing but this header):
// never application.h or forms.h. It sits beside headless/, below the application object.
// Each backend keeps one topic a file, under the same name in every backend folder:
//   _entry    the process entry (which calls RunProgram) and what the process was started
//             with (program file, show state); the headless backend has no entry of its own,
//             only those facts
//   _window   windows, controls, focus, scrolling and the message loop
//   _timer    message timers
//   _bitmap   24-bit bitmaps
//   _dialog   the error box
//   _input    keyboard layouts, input methods, key injection
//   _locale   the user's character set and decimal separator
//   _capture  the capture window
// Each backend also has an _internal header and source for what its files share (the display
// or instance, DPI scaling, text), and may add files of its own beside these (win32: _handles,
// and _icon for the program's icon at each window's DPI; x11: _icon).
//
// Rules for a backend:
//   - It reports what happens (clicks, focus, ticks, close requests, scrolling, resizing,
//     settings changes) only through platform::Dispatch(target, event). Dispatch holds the
//     one error guard, so no exception ever unwinds through a window procedure or a timer.
//   - It never calls into ui/, keys/ or capture/, and reads the portable classes only through
//     the FormHost interface below (what to paint).
//   - Positions and sizes cross this boundary in 96-DPI units; the backend scales them to
//     the screen and back.
//   - Text crosses it as UTF-8; the backend converts at its edge (wide API on Windows).
//   - Native headers (<windows.h>, X11) are included only inside the backend's folder.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#if defined(_WIN32)
#define PLATFORM_CALLBACK __stdcall
#else
#define PLATFORM_CALLBACK
#endif

namespace platform {

// The handles a backend gives out are opaque, and each is a type of its own so that one
// cannot be passed where another is meant; null is none. A backend converts its own values
// (HWND, a widget, a token) at its edge.
struct NativeHandleTag;
using NativeHandle = NativeHandleTag*;  // a window or control

struct Rect {
    int left = 0, top = 0, width = 0, height = 0;
    int right() const { return left + width; }
    int bottom() const { return top + height; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

struct Size {
    int width = 0, height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

enum class ControlKind { Button, Edit, Panel };

enum class EventKind {
    Click,            // a button was clicked
    FocusIn,          // a control received the keyboard focus
    FocusOut,         // a control lost the keyboard focus
    Activate,         // the form became the active window
    CloseRequest,     // close box, Alt+F4, system menu or the task-bar button's Close
    Resized,          // the form's client area changed: a = width, b = height (96-DPI units)
    ScrollTo,         // a scroll bar was moved: a = bar (0 horizontal, 1 vertical), b = position
    SettingsChanged,  // a system setting changed, perhaps the user's decimal separator
    Timer,            // an armed timer fell due
    KeysRefused,      // the desktop did not allow the keys asked for (see PrepareKeyInjection)
};

struct Event {
    EventKind kind;
    int a = 0;
    int b = 0;
};

// The single path by which a backend calls up into the portable classes.
class EventTarget {
public:
    virtual void HandleEvent(const Event& event) = 0;

protected:
    ~EventTarget() = default;
};

// Delivers one event with the error guard around it. Never throws.
void Dispatch(EventTarget& target, const Event& event) noexcept;

// The process entry's work, the same on every backend (application.cpp): makes the
// application object, runs ProgramMain, shows a failure to start, and destroys the
// application object (and with it every window and timer, so no key is pressed afterwards).
// A backend's entry calls it. Returns the exit code: 0 after the main window closed,
// EXIT_FAILURE when the program could not start or an error ended it.
int RunProgram() noexcept;

// Where an exception was stopped: at an event (Dispatch, and a backend's last-resort guard
// around its own work in a window procedure or a timer) or at the process entry.
enum class ErrorBoundary { Event, Entry };

// The one rule for what the error box shows, used by every guard: call only inside a catch
// block. An Exception shows its message; an EAbort is dropped silently at an event and shown
// at the entry, like any other Exception that gets that far; anything else gives a box
// without text. Works before the application object exists. Never throws.
void ShowCurrentException(ErrorBoundary where) noexcept;

// A 24-bit picture: 3 bytes a pixel (blue, green, red), rows addressed from the top.
class NativeBitmap {
public:
    virtual ~NativeBitmap() = default;
    virtual int Width() const = 0;
    virtual int Height() const = 0;
    virtual std::uint8_t* Row(int y) = 0;  // row y counted from the top
    virtual const std::uint8_t* Row(int y) const = 0;
    virtual void* Handle() const = 0;  // HBITMAP on win32, null in headless
};

// What the form paints on its own surface (everything that is not a child window).
struct SurfaceItem {
    enum class Kind { Text, Picture };
    Kind kind = Kind::Text;
    Rect rect;                              // client coordinates, scroll already applied
    std::string text;                       // Kind::Text
    const NativeBitmap* picture = nullptr;  // Kind::Picture; may be null (empty picture)
};

// The form as a backend sees it: an event target that can tell what its surface shows.
class FormHost : public EventTarget {
public:
    virtual std::vector<SurfaceItem> SurfaceItems() const = 0;

protected:
    ~FormHost() = default;
};

struct FontSpec {
    std::string name;
    int height = 0;  // negative: character height in pixels at 96 DPI
};

struct FormParams {
    std::string className;  // window class name, e.g. "TForm1"
    std::string caption;    // title bar text
    Rect bounds;            // outer rectangle on the screen, 96-DPI units
    FontSpec font;
    bool doubleBuffered = false;
};

struct ScrollBarState {
    int range = 0;  // size of the scrollable area along this bar
    int page = 0;   // visible part (client size)
    int position = 0;
    bool visible = false;
};

enum class ScrollBar { Horizontal = 0, Vertical = 1 };

// How the main form first appears, as the user asked when starting the program (a shortcut
// set to run maximised or minimised). Each backend maps its system's start-up request to
// these once, in its _entry file.
enum class ShowState {
    Normal,     // in its normal state at its stored position and size
    Maximized,  // maximised
    Minimized,  // only the task-bar button, without taking the focus, until the user restores it
};

namespace backend {

// --- start-up --------------------------------------------------------------------------
std::string ProgramPath();     // full path of the program file
ShowState StartupShowState();  // how the process was asked to show its window

// --- locale --------------------------------------------------------------------------
bool IsDbcsSystem();             // the system locale uses a double-byte character set
std::string DecimalSeparator();  // first character of the user's setting, "." if unreadable

// --- windows -------------------------------------------------------------------------
// The hidden owner window (class "TApplication") that carries the task-bar button.
NativeHandle CreateApplicationWindow(const std::string& title);
NativeHandle CreateFormWindow(const FormParams& params, NativeHandle owner, FormHost& host);
NativeHandle CreateControl(NativeHandle form, ControlKind kind, const Rect& rect, const std::string& text,
                           bool tabStop, EventTarget& target);
void DestroyWindow(NativeHandle window);
void SetBounds(NativeHandle control, const Rect& rect);  // client coordinates of the form
std::string GetText(NativeHandle window);
void SetText(NativeHandle window, const std::string& text);
void SetFocus(NativeHandle window);
NativeHandle GetFocus();
Size ClientSize(NativeHandle form);
void SetScrollBar(NativeHandle form, ScrollBar bar, const ScrollBarState& state);
void InvalidateSurface(NativeHandle form);
void ShowForm(NativeHandle form, ShowState state);
bool IsFormVisible(NativeHandle form);

// Runs the message loop until QuitMessageLoop is called.
void RunMessageLoop();
void QuitMessageLoop();

// The GUI thread is the one that made the application window and runs the message loop;
// the program's objects belong to it. Code called on another thread (a capture driver's
// callback) hands its work over: RunOnGuiThread runs `work` there and returns once it has
// run, so whatever `work` refers to may live on the caller's stack. The GUI thread takes it
// between messages, or while it waits for another thread itself, so a caller that the GUI
// thread is waiting for cannot deadlock it. On the GUI thread `work` runs at once. Once the
// application window is gone (the program is ending), `work` does not run at all. Errors
// thrown by `work` are shown on the GUI thread like any other event's.
bool OnGuiThread();
void RunOnGuiThread(const std::function<void()>& work);

// A modal message box owned by `owner`: stop icon, one OK button. The program's other
// windows are disabled while it is open and timers go on ticking; the active window and
// its focus come back afterwards.
// Returns false when the box could not be shown at all (no memory, another desktop).
bool ShowErrorBox(const std::string& text, const std::string& caption, NativeHandle owner);
// The last way to tell the user of an error whose box could not be shown: a notice the
// system shows by itself where it has one, and the debugger output or standard error.
void ReportUnshownError(const std::string& text, const std::string& caption) noexcept;

// --- keyboard layouts ----------------------------------------------------------------
struct LayoutHandleTag;
using LayoutHandle = LayoutHandleTag*;  // a keyboard layout or input method; null = none
LayoutHandle CurrentKeyboardLayout();
LayoutHandle FindInputMethod(const std::string& displayName);  // null when none matches
void ActivateKeyboardLayout(LayoutHandle layout);

// --- timers --------------------------------------------------------------------------
// A message timer: `target` gets EventKind::Timer every interval on the GUI thread, the
// first one whole interval after arming; a tick that falls due while the thread is busy
// arrives once, not once per missed period, and the beat stays where it was.
//
// Interval limits, the same on every backend so that a period behaves alike everywhere: an
// interval below kMinTimerIntervalMs ticks every kMinTimerIntervalMs, one above
// kMaxTimerIntervalMs every kMaxTimerIntervalMs (TimerIntervalInForce). 0 is below the
// minimum like any other: TTimer never arms a timer with interval 0, and a backend asked for
// one ticks at the minimum rather than without pause.
// ArmTimer returns null when the platform has no timer to give.
constexpr std::uint32_t kMinTimerIntervalMs = 10;          // Windows' USER_TIMER_MINIMUM
constexpr std::uint32_t kMaxTimerIntervalMs = 0x7FFFFFFF;  // Windows' USER_TIMER_MAXIMUM
constexpr std::uint32_t TimerIntervalInForce(std::uint32_t intervalMs) {
    return std::clamp(intervalMs, kMinTimerIntervalMs, kMaxTimerIntervalMs);
}
struct TimerIdTag;
using TimerId = TimerIdTag*;  // an armed timer; null = none
TimerId ArmTimer(std::uint32_t intervalMs, EventTarget& target);
void DisarmTimer(TimerId timer);

// --- bitmaps -------------------------------------------------------------------------
// A 24-bit bitmap with undefined pixels. Throws EOutOfResources when memory runs out.
std::unique_ptr<NativeBitmap> CreateBitmap(int width, int height);

// --- key injection -------------------------------------------------------------------
// Called by Start before any timer is armed. Throws an Exception whose message says why,
// in plain words, when this system cannot inject keys at all. Where the desktop asks the user
// before a program may press keys (Linux: the desktop portal's remote control on GNOME and
// KDE), this is where it asks, and the answer comes later: meanwhile key events are dropped,
// never held back; if the desktop refuses, `refusals` gets EventKind::KeysRefused (through
// Dispatch) and the backend then tells the user why. `refusals` must outlive the message loop.
// Windows: nothing to check or ask.
void PrepareKeyInjection(EventTarget& refusals);

// The scan code of virtual key `virtualKey` under the keyboard layout in force, 0 when it
// has none. Windows: MapVirtualKeyA(virtualKey, MAPVK_VK_TO_VSC).
unsigned ScanCodeOfKey(unsigned virtualKey);

// Flag bits of an injected key event.
constexpr std::uint32_t kKeyExtended = 0x0001;  // the extended-key mark
constexpr std::uint32_t kKeyRelease = 0x0002;   // a key-up; without it, a key-down
// Injects one key event into the system's keyboard input, where it reaches whichever window
// has the focus, in any program. Bits of `flags` other than the two above are passed on
// where the system has room for them and ignored where it has none. The event is on its way
// once the event being handled has been handled: a backend may hold it until then, so that
// the press and release of one tick travel together (X11 does).
// Windows: keybd_event(virtualKey, scanCode, flags, 0).
void InjectKeyEvent(std::uint8_t virtualKey, std::uint8_t scanCode, std::uint32_t flags);

// --- the capture window --------------------------------------------------------------
// A video capture window, known only by its handle. Windows: IsWindow and SendMessageA.
bool CaptureWindowAlive(NativeHandle window);  // false for null and for a window gone
void SendCaptureMessage(NativeHandle window, unsigned message, std::uintptr_t wParam, std::intptr_t lParam);

}  // namespace backend
}  // namespace platform
