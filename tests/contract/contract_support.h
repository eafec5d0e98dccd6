// What the contract tests need besides the contract itself, written once for each backend
// (headless_support.cpp, win32_support.cpp, x11_support.cpp): time that passes with the
// events it brings, a thread kept busy, and capture windows of the tests' own.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/backend.h"

namespace contract {

// Around every test: the headless backend forgets everything; win32 handles what is queued.
void BeginTest();
void EndTest();

// True where timers follow a manual clock, so counts of ticks are exact; false where they
// follow the real one, whose counts the tests bound from above only.
bool ClockIsManual();

// Milliseconds on the clock the timers follow.
std::uint64_t Now();

// Lets `ms` milliseconds pass, delivering every event as it falls due (win32: the message loop
// runs that long, waiting without a timer of its own). 0 delivers what is waiting.
void LetTimePass(std::uint32_t ms);

// Keeps the GUI thread busy for `ms` milliseconds: nothing is delivered meanwhile.
void Stall(std::uint32_t ms);

// False where the system has no capture windows at all (X11): then none is ever alive and
// there are no stand-ins.
bool HasCaptureWindows();

// A capture window of the test's own, which answers what it is sent with `handler`.
using MessageHandler =
    std::function<std::intptr_t(unsigned message, std::uintptr_t wParam, std::intptr_t lParam)>;
platform::NativeHandle CreateStandIn(MessageHandler handler);
void DestroyStandIn(platform::NativeHandle window);

}  // namespace contract
