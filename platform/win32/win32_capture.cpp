// The capture window, reached only through its handle: a video capture window that calls
// the frame callback while it handles its own messages.
#include "platform/win32/win32_internal.h"

namespace platform::backend {

using namespace platform::win32;

bool CaptureWindowAlive(NativeHandle window) { return ::IsWindow(NativeWindow(window)) != FALSE; }

void SendCaptureMessage(NativeHandle window, unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    // The ANSI call: a capture window's messages carry no text, and this is the call such
    // windows have always been sent.
    ::SendMessageA(NativeWindow(window), message, wParam, lParam);
}

}  // namespace platform::backend
