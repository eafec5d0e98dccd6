// The capture window: stand-in windows of the tests' own answer the messages sent to them.
#include "platform/headless/headless_internal.h"

namespace platform::backend {

using namespace platform::headless;

bool CaptureWindowAlive(NativeHandle window) {
    Record("CaptureWindowAlive", {Id(window)});
    return window && Find(window) != nullptr;
}

void SendCaptureMessage(NativeHandle window, unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    Record("SendCaptureMessage", {Id(window), message, wParam, std::uintptr_t(lParam)});
    WindowRecord* w = Find(window);
    if (!w || !w->standIn) return;
    auto handler = w->standIn;  // the handler may destroy its own window
    handler(message, wParam, lParam);
}

}  // namespace platform::backend

namespace platform::headless {

NativeHandle CreateStandIn(MessageHandler handler) {
    WindowRecord w;
    w.info.className = "StandIn";
    w.standIn = std::move(handler);
    return NewWindow(std::move(w));
}

void DestroyStandIn(NativeHandle window) { S().windows.erase(Id(window)); }

}  // namespace platform::headless
