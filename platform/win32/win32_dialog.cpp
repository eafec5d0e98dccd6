// The error box: a message box with the stop icon and one OK button, owned by the hidden
// application window. MessageBox disables only its owner, so the program's other windows are
// disabled here for as long as it is open, and the active window and its focused control
// are given back afterwards.
#include "platform/win32/win32_internal.h"

#include <vector>

namespace platform::win32 {
namespace {

// The program's top-level windows that the box must keep from taking input.
struct WindowsToDisable {
    HWND owner;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectWindowToDisable(HWND hwnd, LPARAM data) {
    auto* windows = reinterpret_cast<WindowsToDisable*>(data);
    // The owner is MessageBox's own business. Hidden windows other than forms are the
    // system's helpers (the IME's, for one) and are left alone.
    if (hwnd != windows->owner && ::IsWindowEnabled(hwnd) && (::IsWindowVisible(hwnd) || IsFormWindow(hwnd)))
        windows->found.push_back(hwnd);
    return TRUE;
}

}  // namespace
}  // namespace platform::win32

namespace platform::backend {

using namespace platform::win32;

bool ShowErrorBox(const std::string& text, const std::string& caption, NativeHandle owner) {
    HWND ownerWindow = NativeWindow(owner);
    if (ownerWindow && !::IsWindow(ownerWindow)) ownerWindow = nullptr;
    HWND active = ::GetActiveWindow();
    HWND focus = ::GetFocus();

    WindowsToDisable windows{ownerWindow, {}};
    ::EnumThreadWindows(::GetCurrentThreadId(), CollectWindowToDisable, reinterpret_cast<LPARAM>(&windows));
    for (HWND hwnd : windows.found)
        ::EnableWindow(hwnd, FALSE);

    // MessageBox runs a message loop of its own: timers go on ticking meanwhile.
    const int answer = ::MessageBoxW(ownerWindow, Widen(text).c_str(), Widen(caption).c_str(),
                                     MB_OK | MB_ICONSTOP | (ownerWindow ? MB_APPLMODAL : MB_TASKMODAL));

    for (auto it = windows.found.rbegin(); it != windows.found.rend(); ++it)
        if (::IsWindow(*it)) ::EnableWindow(*it, TRUE);
    // Back to where the user was: the window that was active, and its focused control.
    if (active && ::IsWindow(active) && ::IsWindowVisible(active)) ::SetActiveWindow(active);
    if (focus && ::IsWindow(focus) && ::IsWindowVisible(focus)) ::SetFocus(focus);
    return answer != 0;
}

void ReportUnshownError(const std::string& text, const std::string& caption) noexcept {
    try {
        const std::wstring wideText = Widen(text);
        const std::wstring wideCaption = Widen(caption);
        ::OutputDebugStringW((wideCaption + L": " + wideText + L"\n").c_str());
        // The system draws this box itself, on the desktop in front, without a window of ours.
        ::MessageBoxW(nullptr, wideText.c_str(), wideCaption.c_str(),
                      MB_OK | MB_ICONSTOP | MB_SERVICE_NOTIFICATION);
    } catch (...) {
        // Out of memory for the text itself: nothing is left to tell with.
    }
}

}  // namespace platform::backend
