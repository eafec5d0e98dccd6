#include "platform/win32/win32_icon.h"

#include <commctrl.h>

#include <memory>
#include <utility>

#include "platform/win32/win32_handles.h"
#include "platform/win32/win32_internal.h"

namespace platform::win32 {
namespace {

constexpr const wchar_t* kIconName = L"MAINICON";
// A window's icons are found through this property and freed by this subclass.
constexpr const wchar_t* kIconsProperty = L"Keybeat.WindowIcons";
constexpr UINT_PTR kIconSubclass = 1;

// The icons a window shows, kept until it is given others or goes.
struct WindowIcons {
    OwnedIcon smallIcon;  // not `small`: the Windows headers make that a macro
    OwnedIcon bigIcon;
};

// GetSystemMetricsForDpi came with Windows 10 1607. Before it a process is at most system
// DPI aware, and GetSystemMetrics answers for the system DPI, which is scaled to `dpi`.
int MetricForDpi(int metric, int dpi) {
    static const auto forDpi =
        SystemFunction<int(WINAPI*)(int, UINT)>(L"user32.dll", "GetSystemMetricsForDpi");
    if (forDpi)
        if (const int value = forDpi(metric, static_cast<UINT>(dpi)); value > 0) return value;
    return ::MulDiv(::GetSystemMetrics(metric), dpi, SystemDpi());
}

// LoadIconWithScaleDown (comctl32 6) takes the image of that size and, for a size the
// resource lacks, scales a larger one down; LoadImage, the fallback, may scale a smaller one
// up, which blurs.
OwnedIcon LoadProgramIcon(int size) {
    using LoadFunction = HRESULT(WINAPI*)(HINSTANCE, PCWSTR, int, int, HICON*);
    static const auto scaleDown = SystemFunction<LoadFunction>(L"comctl32.dll", "LoadIconWithScaleDown");
    HINSTANCE module = ::GetModuleHandleW(nullptr);
    HICON icon = nullptr;
    if (scaleDown && SUCCEEDED(scaleDown(module, kIconName, size, size, &icon)) && icon)
        return OwnedIcon(icon);
    return OwnedIcon(static_cast<HICON>(::LoadImageW(module, kIconName, IMAGE_ICON, size, size, 0)));
}

// Holds a window's icons and frees them once the window has gone.
LRESULT CALLBACK IconSubclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                  DWORD_PTR data) noexcept {
    if (message != WM_NCDESTROY) return ::DefSubclassProc(hwnd, message, wParam, lParam);
    ::RemoveWindowSubclass(hwnd, IconSubclassProc, id);
    ::RemovePropW(hwnd, kIconsProperty);
    const LRESULT result = ::DefSubclassProc(hwnd, message, wParam, lParam);
    delete reinterpret_cast<WindowIcons*>(data);
    return result;
}

// The window's record, made on first use; null when the window cannot be subclassed (it
// belongs to another thread).
WindowIcons* IconsOf(HWND window) {
    if (auto* icons = static_cast<WindowIcons*>(::GetPropW(window, kIconsProperty))) return icons;
    auto icons = std::make_unique<WindowIcons>();
    if (!::SetWindowSubclass(window, IconSubclassProc, kIconSubclass,
                             reinterpret_cast<DWORD_PTR>(icons.get())))
        return nullptr;
    if (!::SetPropW(window, kIconsProperty, icons.get())) {
        ::RemoveWindowSubclass(window, IconSubclassProc, kIconSubclass);
        return nullptr;
    }
    return icons.release();
}

}  // namespace

void SetWindowIcons(HWND window, int dpi) {
    if (!::IsWindow(window) || dpi <= 0) return;
    OwnedIcon smallIcon = LoadProgramIcon(MetricForDpi(SM_CXSMICON, dpi));
    OwnedIcon bigIcon = LoadProgramIcon(MetricForDpi(SM_CXICON, dpi));
    if (!smallIcon || !bigIcon) return;
    WindowIcons* icons = IconsOf(window);
    if (!icons) return;
    ::SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon.Get()));
    ::SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon.Get()));
    // The icons they replace are destroyed only now, when the window no longer shows them.
    icons->smallIcon = std::move(smallIcon);
    icons->bigIcon = std::move(bigIcon);
}

}  // namespace platform::win32
