// Message timers, and a finer system clock while a short one runs.
//
// Every timer lives on one message-only window (win32_timer.cpp), under an id of its own.
//
// Windows advances its timers on the clock interrupt, every 15.625 ms unless a program asks
// for more. A message timer then fires at the first interrupt after it falls due, so a period
// below that tick cannot be kept at all ("0.1", 10 ms, becomes about 15.6 ms) and every period
// may come up to one tick late: the shorter the period, the larger the error. While at least
// one timer with a short interval is armed, the process asks for a 1 ms clock
// (timeBeginPeriod) and gives it back when the last such timer is disarmed, so a program left
// with only long periods, or stopped, costs the system no extra wake-ups.
//
// SetTimer itself raises any interval below USER_TIMER_MINIMUM (10 ms) to 10 ms; a finer clock
// does not change that, so "0.05" (5 ms) ticks every 10 ms.
#pragma once

#include <cstdint>

namespace platform::win32 {

// Told by ArmTimer after SetTimer succeeded for `id`, and by DisarmTimer after KillTimer of `id`;
// exposed for the tests.
// Timer ids are never reused while armed; a disarm of an id never noted is ignored.
void NoteTimerArmed(std::uintptr_t id, std::uint32_t intervalMs);
void NoteTimerDisarmed(std::uintptr_t id);

// True while the finer clock is held (for tests).
bool FineTimerResolutionHeld();

// Makes ready, ahead of the first Start, what arming a timer needs the first time: the timer
// window, and winmm.dll for the finer clock, whose loading costs several milliseconds under
// Wine. It arms nothing and asks for no finer clock. The message loop calls it once, when the
// windows have been painted and the queue is idle.
void PrepareTimers();

}  // namespace platform::win32
