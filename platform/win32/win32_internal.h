// The win32 backend, the Windows product's: real windows and native controls, message
// timers, keybd_event, GDI bitmaps. It does all the contract asks, with nothing left out:
// the start-up show command, input methods, the capture window, the end of the session.
//
// This header: what the files of the backend share: text conversion, functions looked up at
// run time, DPI scaling, the contract's handles as the system's, and the base class behind
// every window this backend makes itself. Handle owners: win32_handles.h.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/backend.h"

namespace platform::win32 {

// --- text ------------------------------------------------------------------------------
std::wstring Widen(std::string_view text);   // UTF-8 -> UTF-16
std::string Narrow(std::wstring_view text);  // UTF-16 -> UTF-8
// The system's text for an error code, without the trailing line break and period (the
// error box adds its own period).
std::string SystemErrorText(DWORD code);

HINSTANCE Instance();

// Every function looked up at run time goes through these two.
// Loads a module of the system's own from the system folder alone (never from the program's
// folder, where a file of the same name could wait); false when it cannot.
bool LoadSystemModule(const wchar_t* module);
// A function that older systems lack, or null. The module must be loaded already (user32
// with any window, kernel32 and comctl32 by the program's imports, others by
// LoadSystemModule).
template <class Function>
Function SystemFunction(const wchar_t* module, const char* name) {
    HMODULE handle = ::GetModuleHandleW(module);
    FARPROC proc = handle ? ::GetProcAddress(handle, name) : nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(proc));
}

// --- DPI -------------------------------------------------------------------------------
// Layout values are 96-DPI units; these scale them at the edge.
int SystemDpi();
int WindowDpi(HWND window);
inline int Scale(int value, int dpi) { return MulDiv(value, dpi, 96); }
inline int Unscale(int value, int dpi) { return MulDiv(value, 96, dpi); }
// Scales the edges rather than the size, so neighbouring rectangles stay neighbours.
RECT ScaleRect(const Rect& rect, int dpi);

// --- windows ---------------------------------------------------------------------------
// Base of the windows this backend creates from its own classes. The one static window
// procedure binds the object at WM_NCCREATE and, at WM_NCDESTROY, unbinds and deletes it:
// from WM_NCCREATE on, the window owns its object.
class Window {
public:
    virtual ~Window() = default;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    HWND Handle() const { return hwnd_; }
    static Window* FromHandle(HWND hwnd);  // null for windows of other classes

protected:
    Window() = default;

    // Registers `className` with the static procedure (once; later calls do nothing).
    static void RegisterWindowClass(const wchar_t* className, UINT style, HBRUSH background, bool withIcon);

    // Creates the window for `self`. On success the window owns the object; on failure the
    // object is destroyed and null is returned (GetLastError tells why).
    static HWND Create(std::unique_ptr<Window> self, DWORD exStyle, const wchar_t* className,
                       const wchar_t* text, DWORD style, int x, int y, int width, int height, HWND parent);

    virtual LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT Default(UINT message, WPARAM wParam, LPARAM lParam);

private:
    static LRESULT CALLBACK StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) noexcept;
    HWND hwnd_ = nullptr;
};

// The contract's handles are the system's, under types of their own.
inline HWND NativeWindow(NativeHandle handle) { return reinterpret_cast<HWND>(handle); }
inline NativeHandle HandleOf(HWND window) { return reinterpret_cast<NativeHandle>(window); }
inline HKL NativeLayout(backend::LayoutHandle layout) { return reinterpret_cast<HKL>(layout); }
inline backend::LayoutHandle HandleOf(HKL layout) { return reinterpret_cast<backend::LayoutHandle>(layout); }

// The show state for a show command (STARTUPINFO's wShowWindow): maximised for
// SW_SHOWMAXIMIZED, minimised to the task-bar button for SW_SHOWMINNOACTIVE (what a shortcut
// set to run minimised gives), the normal state for any other.
ShowState ShowStateOf(int showCommand);

// True for a form window made by CreateFormWindow.
bool IsFormWindow(HWND window);

}  // namespace platform::win32
