// Message timers: one timerfd a timer, watched by FLTK's loop with Fl::add_fd.
//
// NOTE: not Fl::repeat_timeout, which in FLTK 1.3.8 runs on the wall clock and, after the
// loop was held up, fires the missed ticks back to back and moves the beat. A timerfd on
// CLOCK_MONOTONIC is armed with an absolute first expiry and an interval, so the kernel keeps
// the beat; a read returns how many periods passed, and however many that is, one tick is
// delivered, as a Windows message timer does.
#include "platform/x11/x11_internal.h"

#include <FL/Fl.H>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <map>

namespace platform::x11 {
namespace {

struct Timer {
    int fd = -1;
    EventTarget* target = nullptr;
};

// Ids are never used again, so a callback for a timer that was disarmed (and whose file
// descriptor number a new timer may already have) finds nothing and drops the tick.
std::map<std::uintptr_t, Timer>& Timers() {
    static std::map<std::uintptr_t, Timer> timers;
    return timers;
}
std::uintptr_t g_nextId = 1;

timespec Milliseconds(std::uint32_t ms) {
    return {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
}

void OnTimerReadable(int fd, void* data) {
    const auto id = reinterpret_cast<std::uintptr_t>(data);
    auto it = Timers().find(id);
    if (it == Timers().end() || it->second.fd != fd) return;
    std::uint64_t expirations = 0;
    if (::read(fd, &expirations, sizeof expirations) != sizeof expirations || expirations == 0) return;
    // After the loop was told to end, nothing more is delivered: no key after a close.
    if (QuitRequested()) return;
    Dispatch(*it->second.target, {EventKind::Timer});
    SendInjectedKeys();
}

}  // namespace
}  // namespace platform::x11

namespace platform::backend {

using namespace platform::x11;

TimerId ArmTimer(std::uint32_t intervalMs, EventTarget& target) {
    const int fd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) return nullptr;
    const timespec interval = Milliseconds(TimerIntervalInForce(intervalMs));
    itimerspec schedule{};
    schedule.it_interval = interval;
    ::clock_gettime(CLOCK_MONOTONIC, &schedule.it_value);
    schedule.it_value.tv_sec += interval.tv_sec;
    schedule.it_value.tv_nsec += interval.tv_nsec;
    if (schedule.it_value.tv_nsec >= 1000000000L) {
        schedule.it_value.tv_nsec -= 1000000000L;
        ++schedule.it_value.tv_sec;
    }
    if (::timerfd_settime(fd, TFD_TIMER_ABSTIME, &schedule, nullptr) != 0) {
        ::close(fd);
        return nullptr;
    }
    const std::uintptr_t id = g_nextId++;
    Timers()[id] = {fd, &target};
    Fl::add_fd(fd, FL_READ, OnTimerReadable, reinterpret_cast<void*>(id));
    return reinterpret_cast<TimerId>(id);
}

void DisarmTimer(TimerId timer) {
    auto it = Timers().find(reinterpret_cast<std::uintptr_t>(timer));
    if (it == Timers().end()) return;
    Fl::remove_fd(it->second.fd);
    ::close(it->second.fd);
    Timers().erase(it);
}

}  // namespace platform::backend
