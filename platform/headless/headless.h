// The headless backend's controls for tests: a manual clock, a log of outside calls, and
// windows held in memory that a test can click, type into, focus, resize and close.
//
// Nothing here runs by itself. Timers fire only inside Advance(); the "message loop" of
// RunMessageLoop() returns at once unless a test installed a script for it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/backend.h"

namespace platform::headless {

// --- state -------------------------------------------------------------------------------
// Forgets every window, timer, recorded call and scripted answer; the clock goes back to 0.
void Reset();

// --- outside calls ---------------------------------------------------------------------
// Calls that reach beyond the program, under their names in the contract: ArmTimer,
// DisarmTimer, ScanCodeOfKey, InjectKeyEvent, CaptureWindowAlive, SendCaptureMessage,
// ShowErrorBox, ReportUnshownError, CreateBitmap, ActivateKeyboardLayout, PrepareKeyInjection.
struct Call {
    std::string name;
    std::vector<std::uintptr_t> args;
    std::string ToString() const;  // "InjectKeyEvent(0x41, 0x1e, 0x201)"
};
const std::vector<Call>& Calls();
std::vector<Call> CallsNamed(const std::string& name);
void ClearCalls();

// --- clock and timers ------------------------------------------------------------------
std::uint64_t Now();  // milliseconds since Reset()
// Moves the clock on by `ms`, delivering each tick when it falls due, in time order, after
// any work other threads handed over. Timers
// tick at the interval in force (backend.h): never faster than every 10 ms.
void Advance(std::uint64_t ms);
// Moves the clock on by `ms` while the GUI thread is busy: nothing is delivered. Ticks that
// fell due are delivered once each at the next Advance(), as message timers do.
void Stall(std::uint64_t ms);
void RefuseTimers(bool refuse);  // ArmTimer answers null while set
int ArmedTimerCount();

// --- windows ---------------------------------------------------------------------------
struct WindowInfo {
    std::string className;  // "TApplication", the form's class, "Button", "Edit", "Panel"
    std::string text;
    Rect rect;  // controls: client coordinates; forms: outer rectangle
    NativeHandle owner = nullptr;
    bool visible = false;
    std::optional<ShowState> shown;  // as the last ShowForm asked; none before
    bool tabStop = false;
    ScrollBarState scrollBars[2];
    FormParams form;  // forms only
    int surfaceInvalidations = 0;
};
const WindowInfo* Window(NativeHandle handle);  // null once destroyed
std::vector<NativeHandle> Windows();            // creation order, live ones only

void Click(NativeHandle control);
void Focus(NativeHandle control);  // FocusOut to the old control, FocusIn to the new one
void Activate(NativeHandle form);
void RequestClose(NativeHandle form);
void ResizeClient(NativeHandle form, int width, int height);
void ScrollBarMoved(NativeHandle form, ScrollBar bar, int position);
void SettingsChanged(NativeHandle form);
void SetClientSizeForNewForms(Size size);  // client area a new form gets (default 854 × 461)

// Stand-in capture windows of the tests' own, for CaptureWindowAlive and SendCaptureMessage.
using MessageHandler =
    std::function<std::intptr_t(unsigned message, std::uintptr_t wParam, std::intptr_t lParam)>;
NativeHandle CreateStandIn(MessageHandler handler);
void DestroyStandIn(NativeHandle window);

// --- error boxes -----------------------------------------------------------------------
struct ErrorBox {
    std::string text;
    std::string caption;
    NativeHandle owner = nullptr;
};
const std::vector<ErrorBox>& ErrorBoxes();
// The next `count` boxes cannot be shown (ShowErrorBox answers false); what was reported
// instead, through ReportUnshownError, is kept apart.
void FailErrorBoxes(int count);
const std::vector<ErrorBox>& UnshownErrors();
// Runs while a box is "open" (for example to advance the clock meanwhile).
void WhileErrorBoxOpen(std::function<void()> action);

// --- other threads ---------------------------------------------------------------------
// RunOnGuiThread from another thread waits until the test, on the thread that called Reset,
// lets the work run here (as a message loop would): with this, or with Advance. The work is
// taken only while an application window exists. Returns how many pieces ran.
int RunHandedOverWork();

// --- message loop ----------------------------------------------------------------------
// Runs inside RunMessageLoop(); the loop returns when the script returns or QuitMessageLoop
// was called, whichever comes first.
void ScriptMessageLoop(std::function<void()> script);
bool QuitRequested();

// --- environment -----------------------------------------------------------------------
void SetProgramPath(std::string path);            // default "C:\\Program Files\\Keybeat\\Keybeat.exe"
void SetStartupShowState(ShowState state);        // default ShowState::Normal
void SetDecimalSeparator(std::string separator);  // default "."
void SetDbcs(bool dbcs);                          // default false
// Installed input methods by display name; the start-up layout is the token 0x0409.
void InstallInputMethod(const std::string& displayName, backend::LayoutHandle layout);
void FailBitmaps(int count);         // the next `count` CreateBitmap calls throw
int LiveBitmapCount();               // bitmaps made and not yet released
void FailWindowCreation(bool fail);  // CreateFormWindow throws EOutOfResources
// PrepareKeyInjection throws an Exception with `message` (empty: keys can be injected).
void RefuseKeyInjection(std::string message);
// The desktop's later answer to the keys a Start asked for, as the Linux portal gives it: the
// last PrepareKeyInjection's target gets EventKind::KeysRefused, then the error box shows
// `message`. False when no Start asked yet.
bool DenyAskedKeys(const std::string& message);

}  // namespace platform::headless
