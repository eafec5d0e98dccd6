// The capture tests' pieces on the headless backend: a capture window of the tests' own and
// the messages the program sent to capture windows.
#pragma once

#include <cstdint>
#include <vector>

#include "tests/capture_support.h"
#include "tests/unit/app_fixture.h"

// A capture window on a headless stand-in; it goes with the object.
class StandInCaptureWindow : public capture_test::CaptureWindowModel {
public:
    StandInCaptureWindow() {
        handle = hl::CreateStandIn([this](unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
            return Receive(message, wParam, lParam);
        });
    }
    ~StandInCaptureWindow() { hl::DestroyStandIn(handle); }
    StandInCaptureWindow(const StandInCaptureWindow&) = delete;
    StandInCaptureWindow& operator=(const StandInCaptureWindow&) = delete;
};

// A window that existed once and is gone.
inline platform::NativeHandle DeadWindow() {
    StandInCaptureWindow gone;
    return gone.handle;
}

// Every SendCaptureMessage since the log was cleared, as (window, message, wParam, lParam).
using SentMessages = std::vector<std::vector<std::uintptr_t>>;
inline SentMessages SentCaptureMessages() {
    SentMessages out;
    for (const auto& call : hl::CallsNamed("SendCaptureMessage"))
        out.push_back(call.args);
    return out;
}
