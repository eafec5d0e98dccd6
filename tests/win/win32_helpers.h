// What the tests on the real Windows backend share (tests/win, and the contract's win32
// support): native handles, the message queue run dry, and the screen's DPI.
#pragma once

#include <windows.h>

#include <functional>

#include "platform/backend.h"

namespace win32_test {

inline HWND H(platform::NativeHandle handle) { return reinterpret_cast<HWND>(handle); }

// Handles every message queued for this thread now, then returns.
inline void HandleWaitingMessages() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

// Takes messages until `done` holds. The limit only keeps a broken build from hanging.
inline bool PumpUntil(const std::function<bool()>& done, DWORD limitMs = 10000) {
    const DWORD start = ::GetTickCount();
    while (!done()) {
        if (::GetTickCount() - start > limitMs) return false;
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        HandleWaitingMessages();
    }
    return true;
}

// True when the screen is at 96 DPI, where positions come out as the layout states them.
inline bool At96Dpi() {
    HDC dc = ::GetDC(nullptr);
    const int dpi = ::GetDeviceCaps(dc, LOGPIXELSY);
    ::ReleaseDC(nullptr, dc);
    return dpi == 96;
}

}  // namespace win32_test
