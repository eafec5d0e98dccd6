// The win32 backend apart from its windows: text and DPI helpers, the window base class,
// the process facts, the message loop and the error box, keyboard layouts, message timers,
// DIB-section bitmaps and the Windows calls that are passed straight through.
#include "platform/win32/win32_internal.h"
#include "platform/win32/win32_timer_resolution.h"

#include <imm.h>

#include <algorithm>
#include <cstddef>
#include <map>
#include <vector>

#include "platform/sysutils.h"

namespace platform::win32 {

// --- text ------------------------------------------------------------------------------

std::wstring Widen(std::string_view text) {
    if (text.empty()) return {};
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                             nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

std::string Narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                             nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(),
                          length, nullptr, nullptr);
    return narrow;
}

std::string SystemErrorText(DWORD code) {
    wchar_t buffer[512];
    DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, code, 0, buffer, static_cast<DWORD>(std::size(buffer)),
                                    nullptr);
    while (length > 0 && (buffer[length - 1] <= L' ' || buffer[length - 1] == L'.')) --length;
    return Narrow({buffer, length});
}

HINSTANCE Instance() { return ::GetModuleHandleW(nullptr); }

// --- DPI -------------------------------------------------------------------------------

namespace {

// A function of user32 that older systems lack, or null.
template <class Function>
Function User32Function(const char* name) {
    FARPROC proc = ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), name);
    return reinterpret_cast<Function>(reinterpret_cast<void*>(proc));
}

// A window's DC from GetDC, given back with ReleaseDC.
class WindowDC {
public:
    explicit WindowDC(HWND window) : window_(window), dc_(::GetDC(window)) {}
    WindowDC(const WindowDC&) = delete;
    WindowDC& operator=(const WindowDC&) = delete;
    ~WindowDC() {
        if (dc_) ::ReleaseDC(window_, dc_);
    }
    HDC Get() const { return dc_; }

private:
    HWND window_;
    HDC dc_;
};

int DeviceDpi(HWND window) {
    WindowDC dc(window);
    const int dpi = dc.Get() ? ::GetDeviceCaps(dc.Get(), LOGPIXELSY) : 0;
    return dpi > 0 ? dpi : 96;
}

}  // namespace

int SystemDpi() {
    static const auto getDpiForSystem = User32Function<UINT(WINAPI*)()>("GetDpiForSystem");
    if (getDpiForSystem)
        if (const UINT dpi = getDpiForSystem()) return static_cast<int>(dpi);
    return DeviceDpi(nullptr);
}

int WindowDpi(HWND window) {
    static const auto getDpiForWindow = User32Function<UINT(WINAPI*)(HWND)>("GetDpiForWindow");
    if (getDpiForWindow)
        if (const UINT dpi = getDpiForWindow(window)) return static_cast<int>(dpi);
    return DeviceDpi(window);
}

RECT ScaleRect(const Rect& rect, int dpi) {
    return {Scale(rect.left, dpi), Scale(rect.top, dpi), Scale(rect.right(), dpi),
            Scale(rect.bottom(), dpi)};
}

// --- the window base -----------------------------------------------------------------------

Window* Window::FromHandle(HWND hwnd) {
    if (!hwnd) return nullptr;
    DWORD process = 0;
    ::GetWindowThreadProcessId(hwnd, &process);
    if (process != ::GetCurrentProcessId()) return nullptr;
    // The class procedure, not the window's: subclassing replaces the latter.
    if (reinterpret_cast<WNDPROC>(::GetClassLongPtrW(hwnd, GCLP_WNDPROC)) != &StaticProc)
        return nullptr;
    return reinterpret_cast<Window*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

void Window::RegisterWindowClass(const wchar_t* className, UINT style, HBRUSH background,
                                 bool withIcon) {
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof(existing);
    if (::GetClassInfoExW(Instance(), className, &existing)) return;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = style;
    wc.lpfnWndProc = &StaticProc;
    wc.hInstance = Instance();
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = background;
    wc.lpszClassName = className;
    if (withIcon) {
        // Shared icons: the system keeps them for the life of the process.
        wc.hIcon = static_cast<HICON>(::LoadImageW(Instance(), L"MAINICON", IMAGE_ICON, 0, 0,
                                                   LR_DEFAULTSIZE | LR_SHARED));
        wc.hIconSm = static_cast<HICON>(
            ::LoadImageW(Instance(), L"MAINICON", IMAGE_ICON, ::GetSystemMetrics(SM_CXSMICON),
                         ::GetSystemMetrics(SM_CYSMICON), LR_SHARED));
        if (!wc.hIcon) wc.hIcon = ::LoadIconW(nullptr, IDI_APPLICATION);
    }
    // A failure shows in CreateWindowExW, which reports it.
    ::RegisterClassExW(&wc);
}

HWND Window::Create(std::unique_ptr<Window> self, DWORD exStyle, const wchar_t* className,
                    const wchar_t* text, DWORD style, int x, int y, int width, int height,
                    HWND parent) {
    // WM_NCCREATE takes the object out of `self`; if creation fails before that, `self`
    // still owns it, and if it fails after, WM_NCDESTROY deletes it.
    HWND hwnd = ::CreateWindowExW(exStyle, className, text, style, x, y, width, height, parent,
                                  nullptr, Instance(), &self);
    const DWORD error = hwnd ? 0 : ::GetLastError();
    self.reset();
    if (!hwnd) ::SetLastError(error);
    return hwnd;
}

LRESULT Window::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return Default(message, wParam, lParam);
}

LRESULT Window::Default(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::DefWindowProcW(hwnd_, message, wParam, lParam);
}

LRESULT CALLBACK Window::StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
    Window* self = nullptr;
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        self = static_cast<std::unique_ptr<Window>*>(create->lpCreateParams)->release();
        self->hwnd_ = hwnd;
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    } else {
        self = reinterpret_cast<Window*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    }
    if (!self) return ::DefWindowProcW(hwnd, message, wParam, lParam);

    LRESULT result = 0;
    try {
        result = self->HandleMessage(message, wParam, lParam);
    } catch (...) {
        // Events reach the program through Dispatch, which shows its errors; what is left
        // (out of memory in the backend itself) must not unwind into the window manager.
        result = message == WM_NCCREATE ? FALSE : 0;
    }
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        self->hwnd_ = nullptr;
        delete self;
    }
    return result;
}

// --- timers ----------------------------------------------------------------------------

namespace {

// One message-only window carries every timer, each under an id of its own that is never
// used again. A tick whose id is no longer armed (one already queued when its timer was
// disarmed) is dropped, so a disarmed timer never ticks again.
class TimerWindow final : public Window {
public:
    static TimerWindow* Get() {
        static Owner owner;
        if (!owner.hwnd) {
            RegisterWindowClass(kClassName, 0, nullptr, false);
            owner.hwnd = Window::Create(std::make_unique<TimerWindow>(), 0, kClassName, L"", 0, 0, 0,
                                        0, 0, HWND_MESSAGE);
        }
        return dynamic_cast<TimerWindow*>(FromHandle(owner.hwnd));
    }

    backend::TimerId Arm(std::uint32_t intervalMs, EventTarget& target) {
        const UINT_PTR id = nextId_++;
        if (!::SetTimer(Handle(), id, intervalMs, nullptr)) return nullptr;
        timers_[id] = &target;
        return reinterpret_cast<backend::TimerId>(id);
    }

    void Disarm(backend::TimerId timer) {
        const auto id = reinterpret_cast<UINT_PTR>(timer);
        ::KillTimer(Handle(), id);
        timers_.erase(id);
    }

protected:
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message != WM_TIMER) return Default(message, wParam, lParam);
        if (auto it = timers_.find(wParam); it != timers_.end())
            Dispatch(*it->second, {EventKind::Timer});
        return 0;
    }

private:
    static constexpr const wchar_t* kClassName = L"KeybeatTimerWindow";

    struct Owner {
        HWND hwnd = nullptr;
        Owner() = default;
        Owner(const Owner&) = delete;
        Owner& operator=(const Owner&) = delete;
        ~Owner() {
            if (hwnd) ::DestroyWindow(hwnd);
        }
    };

    std::map<UINT_PTR, EventTarget*> timers_;
    UINT_PTR nextId_ = 1;
};

// --- bitmaps ---------------------------------------------------------------------------

// A top-down 24-bit DIB section; rows are padded to 4 bytes as GDI wants them.
class DibBitmap final : public NativeBitmap {
public:
    DibBitmap(GdiObject<HBITMAP> bitmap, std::uint8_t* bits, int width, int height)
        : bitmap_(std::move(bitmap)), bits_(bits), width_(width), height_(height),
          stride_((static_cast<size_t>(width) * 3 + 3) & ~size_t(3)) {}

    int Width() const override { return width_; }
    int Height() const override { return height_; }
    std::uint8_t* Row(int y) override { return bits_ + static_cast<size_t>(y) * stride_; }
    const std::uint8_t* Row(int y) const override { return bits_ + static_cast<size_t>(y) * stride_; }
    void* Handle() const override { return bitmap_.Get(); }

private:
    GdiObject<HBITMAP> bitmap_;
    std::uint8_t* bits_;
    int width_;
    int height_;
    size_t stride_;
};

// --- the error box -----------------------------------------------------------------------

// The program's top-level windows that the box must keep from taking input.
struct WindowsToDisable {
    HWND owner;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectWindowToDisable(HWND hwnd, LPARAM data) {
    auto* windows = reinterpret_cast<WindowsToDisable*>(data);
    // The owner is MessageBox's own business. Hidden windows other than forms are the
    // system's helpers (the IME's, for one) and are left alone.
    if (hwnd != windows->owner && ::IsWindowEnabled(hwnd) &&
        (::IsWindowVisible(hwnd) || IsFormWindow(hwnd)))
        windows->found.push_back(hwnd);
    return TRUE;
}

}  // namespace
}  // namespace platform::win32

namespace platform::backend {

using namespace platform::win32;

// --- process -------------------------------------------------------------------------

std::string ProgramPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return Narrow(path);
        }
        path.resize(path.size() * 2);  // cut off: try a larger buffer
    }
}

int StartupShowCommand() {
    STARTUPINFOW info{};
    info.cb = sizeof(info);
    ::GetStartupInfoW(&info);
    return (info.dwFlags & STARTF_USESHOWWINDOW) ? info.wShowWindow : SW_SHOWNORMAL;
}

bool IsDbcsSystem() { return ::GetSystemMetrics(SM_DBCSENABLED) != 0; }

std::string DecimalSeparator() {
    wchar_t buffer[8] = {};
    const int length = ::GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, buffer,
                                        static_cast<int>(std::size(buffer)));
    if (length <= 1 || buffer[0] == L'\0') return ".";
    // One character, which may be a surrogate pair.
    const size_t units = (buffer[0] >= 0xD800 && buffer[0] < 0xDC00 && buffer[1]) ? 2 : 1;
    return Narrow({buffer, units});
}

// --- message loop and error box ------------------------------------------------------------

void RunMessageLoop() {
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // The dialog manager gives the active form Tab, Shift+Tab and the arrow keys.
        HWND active = ::GetActiveWindow();
        if (active && IsFormWindow(active) && ::IsDialogMessageW(active, &msg)) continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

void QuitMessageLoop() { ::PostQuitMessage(0); }

void ShowErrorBox(const std::string& text, const std::string& caption, NativeHandle owner) {
    HWND ownerWindow = static_cast<HWND>(owner);
    if (ownerWindow && !::IsWindow(ownerWindow)) ownerWindow = nullptr;
    HWND active = ::GetActiveWindow();
    HWND focus = ::GetFocus();

    WindowsToDisable windows{ownerWindow, {}};
    ::EnumThreadWindows(::GetCurrentThreadId(), CollectWindowToDisable,
                        reinterpret_cast<LPARAM>(&windows));
    for (HWND hwnd : windows.found) ::EnableWindow(hwnd, FALSE);

    // MessageBox runs a message loop of its own: timers go on ticking meanwhile.
    ::MessageBoxW(ownerWindow, Widen(text).c_str(), Widen(caption).c_str(),
                  MB_OK | MB_ICONSTOP | (ownerWindow ? MB_APPLMODAL : MB_TASKMODAL));

    for (auto it = windows.found.rbegin(); it != windows.found.rend(); ++it)
        if (::IsWindow(*it)) ::EnableWindow(*it, TRUE);
    // Back to where the user was: the window that was active, and its focused control.
    if (active && ::IsWindow(active) && ::IsWindowVisible(active)) ::SetActiveWindow(active);
    if (focus && ::IsWindow(focus) && ::IsWindowVisible(focus)) ::SetFocus(focus);
}

// --- keyboard layouts ----------------------------------------------------------------

LayoutHandle CurrentKeyboardLayout() { return ::GetKeyboardLayout(0); }

LayoutHandle FindInputMethod(const std::string& displayName) {
    const int count = ::GetKeyboardLayoutList(0, nullptr);
    if (count <= 0) return nullptr;
    std::vector<HKL> layouts(static_cast<size_t>(count));
    layouts.resize(static_cast<size_t>(::GetKeyboardLayoutList(count, layouts.data())));
    const std::wstring wanted = Widen(displayName);
    for (HKL layout : layouts) {
        wchar_t name[256];
        // Layouts that are not input methods have no description.
        const UINT length = ::ImmGetDescriptionW(layout, name, static_cast<UINT>(std::size(name)));
        if (length == 0) continue;
        if (::CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, name,
                             static_cast<int>(std::min<UINT>(length, std::size(name))), wanted.c_str(),
                             static_cast<int>(wanted.size())) == CSTR_EQUAL)
            return layout;
    }
    return nullptr;
}

void ActivateKeyboardLayout(LayoutHandle layout) {
    ::ActivateKeyboardLayout(static_cast<HKL>(layout), 0);
}

// --- timers --------------------------------------------------------------------------

TimerId ArmTimer(std::uint32_t intervalMs, EventTarget& target) {
    TimerWindow* timers = TimerWindow::Get();
    const TimerId timer = timers ? timers->Arm(intervalMs, target) : nullptr;
    // A short period needs a finer system clock than the default 15.6 ms tick.
    if (timer) NoteTimerArmed(reinterpret_cast<std::uintptr_t>(timer), intervalMs);
    return timer;
}

void DisarmTimer(TimerId timer) {
    if (TimerWindow* timers = TimerWindow::Get()) timers->Disarm(timer);
    NoteTimerDisarmed(reinterpret_cast<std::uintptr_t>(timer));
}

// --- bitmaps ---------------------------------------------------------------------------

std::unique_ptr<NativeBitmap> CreateBitmap(int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // negative: rows run from the top
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    ::SetLastError(0);
    GdiObject<HBITMAP> bitmap(width > 0 && height > 0
                                  ? ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0)
                                  : nullptr);
    if (!bitmap || !bits) {
        const DWORD error = ::GetLastError();
        std::string message = error ? SystemErrorText(error) : std::string();
        throw EOutOfResources(message.empty() ? "Out of system resources" : message);
    }
    return std::make_unique<DibBitmap>(std::move(bitmap), static_cast<std::uint8_t*>(bits), width,
                                       height);
}

// --- Windows calls passed through unchanged ------------------------------------------

unsigned MapVirtualKeyA(unsigned code, unsigned mapType) { return ::MapVirtualKeyA(code, mapType); }

void keybd_event(std::uint8_t vk, std::uint8_t scan, std::uint32_t flags, std::uintptr_t extra) {
    ::keybd_event(vk, scan, flags, extra);
}

bool IsWindow(NativeHandle window) { return ::IsWindow(static_cast<HWND>(window)) != FALSE; }

std::intptr_t SendMessageA(NativeHandle window, unsigned message, std::uintptr_t wParam,
                           std::intptr_t lParam) {
    return ::SendMessageA(static_cast<HWND>(window), message, wParam, lParam);
}

}  // namespace platform::backend
