// The capture window: Linux has no Video for Windows capture window, so there is none to
// reach. The snapshot then shows the frame store as it is, as it does on Windows, where the
// program never connects one either.
#include "platform/x11/x11_internal.h"

namespace platform::backend {

bool CaptureWindowAlive(NativeHandle) { return false; }

void SendCaptureMessage(NativeHandle, unsigned, std::uintptr_t, std::intptr_t) {}

}  // namespace platform::backend
