// The benchmark's yardstick: the least a Win32 program can do to press a key at a period.
// One top-level window, one message timer armed with SetTimer (no callback, so ticks come as
// WM_TIMER like Keybeat's), and on each tick a key-down and a key-up of A through
// keybd_event with the same flag words Keybeat uses. Nothing else: no controls, no fonts, no
// painting of its own.
//
//   bench_reference.exe INTERVAL_MS [scroll-bars]
//
// With "scroll-bars" the window also has the two scroll bars that Keybeat's layout gives its
// window (the same ranges, the client area as the page): a yardstick for what the frame costs
// Wine, not for the timer.
//
// The window starts idle; a click on its client area arms the timer, so the first press comes
// one interval after the click, as with Keybeat's Start button. The benchmark driver sends the
// click as WM_LBUTTONDOWN and WM_LBUTTONUP, the messages a button sends itself for BM_CLICK;
// like a button, the window takes the focus on the press, which activates it, so both
// programs pay for the activation that a real click brings. Closing the window ends the
// process with exit code 0.
#include <windows.h>

#include <cwchar>

namespace {

constexpr UINT_PTR kTimerId = 1;
constexpr BYTE kVk = 0x41;  // A
UINT g_interval = 1000;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_LBUTTONDOWN: SetFocus(window); return 0;
    case WM_LBUTTONUP: SetTimer(window, kTimerId, g_interval, nullptr); return 0;
    case WM_TIMER:
        keybd_event(kVk, static_cast<BYTE>(MapVirtualKeyA(kVk, MAPVK_VK_TO_VSC)), 0x0201, 0);
        keybd_event(kVk, static_cast<BYTE>(MapVirtualKeyA(kVk, MAPVK_VK_TO_VSC)), 0x0202, 0);
        return 0;
    case WM_DESTROY:
        KillTimer(window, kTimerId);
        PostQuitMessage(0);
        return 0;
    default: return DefWindowProcW(window, message, wparam, lparam);
    }
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR commandLine, int show) {
    wchar_t* rest = commandLine;
    if (commandLine && *commandLine) g_interval = static_cast<UINT>(std::wcstoul(commandLine, &rest, 10));
    const bool scrollBars = rest && std::wcsstr(rest, L"scroll-bars");

    WNDCLASSW cls{};
    cls.lpfnWndProc = WindowProc;
    cls.hInstance = instance;
    cls.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    cls.lpszClassName = L"KeybeatReference";
    if (!RegisterClassW(&cls)) return 1;

    // The same place and outer size as Keybeat's main window, so both cost the display alike.
    const DWORD style = WS_OVERLAPPEDWINDOW | (scrollBars ? WS_HSCROLL | WS_VSCROLL : 0);
    HWND window = CreateWindowExW(0, cls.lpszClassName, L"Reference", style, 334, 109, 870, 500, nullptr,
                                  nullptr, instance, nullptr);
    if (!window) return 1;
    if (scrollBars) {
        // Keybeat's controls reach 1009 px to the right and 537 px down.
        RECT client;
        GetClientRect(window, &client);
        SCROLLINFO h{sizeof h, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 1008, static_cast<UINT>(client.right), 0,
                     0};
        SCROLLINFO v{sizeof v, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 536, static_cast<UINT>(client.bottom), 0,
                     0};
        SetScrollInfo(window, SB_HORZ, &h, FALSE);
        SetScrollInfo(window, SB_VERT, &v, FALSE);
    }
    ShowWindow(window, show);

    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return 0;
}
