// Message timers on the manual clock: nothing ticks until a test advances it, and then each
// tick is delivered when it falls due, in time order, with the platform's interval limits.
#include <algorithm>

#include "platform/headless/headless_internal.h"

namespace platform::headless {
namespace {

void DeliverTick(std::uintptr_t id) {
    auto it = S().timers.find(id);
    if (it == S().timers.end()) return;
    Dispatch(*it->second.target, {EventKind::Timer});
}

}  // namespace

std::uint64_t Now() { return S().now; }

void Advance(std::uint64_t ms) {
    RunHandedOverWork();  // as a message loop takes work sent from other threads
    const std::uint64_t end = S().now + ms;
    // Ticks that fell due during a stall come first, once each.
    std::vector<std::uintptr_t> pending;
    for (auto& [id, t] : S().timers)
        if (t.pending) pending.push_back(id);
    for (std::uintptr_t id : pending) {
        auto it = S().timers.find(id);
        if (it == S().timers.end()) continue;
        it->second.pending = false;
        DeliverTick(id);
    }
    for (;;) {
        std::uintptr_t next = 0;
        std::uint64_t due = end + 1;
        for (const auto& [id, t] : S().timers)
            if (t.due < due) {
                due = t.due;
                next = id;
            }
        if (!next) break;
        S().now = std::max(S().now, due);
        S().timers[next].due = due + S().timers[next].interval;  // keeps its phase
        DeliverTick(next);
    }
    S().now = std::max(S().now, end);
}

void Stall(std::uint64_t ms) {
    S().now += ms;
    for (auto& [id, t] : S().timers) {
        if (t.due > S().now) continue;
        t.pending = true;
        const std::uint64_t missed = (S().now - t.due) / t.interval + 1;
        t.due += missed * t.interval;
    }
}

void RefuseTimers(bool refuse) { S().refuseTimers = refuse; }
int ArmedTimerCount() { return static_cast<int>(S().timers.size()); }

}  // namespace platform::headless

namespace platform::backend {

using namespace platform::headless;

TimerId ArmTimer(std::uint32_t intervalMs, EventTarget& target) {
    Record("ArmTimer", {intervalMs});
    if (S().refuseTimers) return nullptr;
    const std::uint32_t interval = TimerIntervalInForce(intervalMs);
    const std::uintptr_t id = NewHandle();
    S().timers[id] = {interval, &target, S().now + interval, false};
    return H<TimerId>(id);
}

void DisarmTimer(TimerId timer) {
    Record("DisarmTimer", {Id(timer)});
    S().timers.erase(Id(timer));
}

}  // namespace platform::backend
