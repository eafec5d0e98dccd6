// The timer of the Linux reference programs, which keep it apart from the program's code: a
// timerfd on the monotonic clock started at an absolute time one interval from now, then
// every interval, so that the first press comes one interval after the start as Keybeat's
// does.
#pragma once

#include <sys/timerfd.h>

#include <cstdint>
#include <ctime>

namespace reference {

inline void StartTimer(int timer, long intervalMs) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::int64_t firstNs = now.tv_sec * 1000000000LL + now.tv_nsec + intervalMs * 1000000LL;
    itimerspec schedule{};
    schedule.it_value = {static_cast<time_t>(firstNs / 1000000000LL),
                         static_cast<long>(firstNs % 1000000000LL)};
    schedule.it_interval = {static_cast<time_t>(intervalMs / 1000), (intervalMs % 1000) * 1000000L};
    timerfd_settime(timer, TFD_TIMER_ABSTIME, &schedule, nullptr);
}

}  // namespace reference
