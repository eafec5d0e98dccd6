// The contract tests' support on the X11 backend: the real clock and FLTK's loop run for a
// while, on the tests' virtual display (tests/x11). X11 has no capture windows of any kind,
// so there are no stand-ins to make.
#include <FL/Fl.H>

#include <chrono>
#include <thread>

#include "tests/contract/contract_support.h"
#include "tests/contract/real_clock.h"

namespace contract {
namespace {

// Handles what has come in, without waiting.
void HandleWaitingEvents() {
    while (Fl::wait(0) > 0) {}
}

}  // namespace

void BeginTest() { HandleWaitingEvents(); }
void EndTest() { HandleWaitingEvents(); }

bool ClockIsManual() { return false; }

std::uint64_t Now() { return real_clock::Now(); }

void LetTimePass(std::uint32_t ms) {
    real_clock::LetTimePass(ms, HandleWaitingEvents, [](long long left) { Fl::wait(left / 1000.0); });
}

void Stall(std::uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool HasCaptureWindows() { return false; }

platform::NativeHandle CreateStandIn(MessageHandler) { return nullptr; }
void DestroyStandIn(platform::NativeHandle) {}

}  // namespace contract
