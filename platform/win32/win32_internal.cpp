// The helpers every file of the win32 backend uses: UTF-8 <-> UTF-16 at the edge, the
// system's error texts, and the DPI that 96-DPI layout units are scaled with.
#include "platform/win32/win32_internal.h"

#include <iterator>

#include "platform/win32/win32_handles.h"

namespace platform::win32 {

// --- text ------------------------------------------------------------------------------

std::wstring Widen(std::string_view text) {
    if (text.empty()) return {};
    const int length =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}

std::string Narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                             0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(length), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), length,
                          nullptr, nullptr);
    return narrow;
}

std::string SystemErrorText(DWORD code) {
    wchar_t buffer[512];
    DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                    0, buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
    while (length > 0 && (buffer[length - 1] <= L' ' || buffer[length - 1] == L'.'))
        --length;
    return Narrow({buffer, length});
}

HINSTANCE Instance() { return ::GetModuleHandleW(nullptr); }

bool LoadSystemModule(const wchar_t* module) {
    return ::LoadLibraryExW(module, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32) != nullptr;
}

// --- DPI -------------------------------------------------------------------------------

namespace {

int DeviceDpi(HWND window) {
    WindowDC dc(window);
    const int dpi = dc.Get() ? ::GetDeviceCaps(dc.Get(), LOGPIXELSY) : 0;
    return dpi > 0 ? dpi : 96;
}

}  // namespace

int SystemDpi() {
    static const auto getDpiForSystem = SystemFunction<UINT(WINAPI*)()>(L"user32.dll", "GetDpiForSystem");
    if (getDpiForSystem)
        if (const UINT dpi = getDpiForSystem()) return static_cast<int>(dpi);
    return DeviceDpi(nullptr);
}

int WindowDpi(HWND window) {
    static const auto getDpiForWindow = SystemFunction<UINT(WINAPI*)(HWND)>(L"user32.dll", "GetDpiForWindow");
    if (getDpiForWindow)
        if (const UINT dpi = getDpiForWindow(window)) return static_cast<int>(dpi);
    return DeviceDpi(window);
}

RECT ScaleRect(const Rect& rect, int dpi) {
    return {Scale(rect.left, dpi), Scale(rect.top, dpi), Scale(rect.right(), dpi), Scale(rect.bottom(), dpi)};
}

}  // namespace platform::win32
