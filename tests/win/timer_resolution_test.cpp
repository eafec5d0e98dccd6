// The finer system clock follows the short message timers: held from the first one armed to
// the last one disarmed, never for long intervals alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/win32/win32_timer.h"

namespace backend = platform::backend;
using platform::win32::FineTimerResolutionHeld;

namespace {

class Silent : public platform::EventTarget {
public:
    void HandleEvent(const platform::Event&) override {}
};

// One step: arm a timer of `interval` ms (the step's index names it later), or disarm the
// timer armed at step `disarm`; then whether the finer clock is held.
struct Step {
    std::uint32_t interval;  // 0: this step disarms
    int disarm;
    bool held;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

class TimerResolutionTest : public testing::TestWithParam<Case> {};

TEST_P(TimerResolutionTest, HeldWhileAShortTimerIsArmed) {
    Silent target;
    std::vector<backend::TimerId> timers;
    for (size_t i = 0; i < GetParam().steps.size(); ++i) {
        const Step& step = GetParam().steps[i];
        if (step.interval) {
            timers.push_back(backend::ArmTimer(step.interval, target));
            ASSERT_NE(timers.back(), nullptr);
        } else {
            backend::DisarmTimer(timers.at(step.disarm));
            timers.at(step.disarm) = nullptr;
            timers.push_back(nullptr);
        }
        EXPECT_EQ(FineTimerResolutionHeld(), step.held) << "after step " << i;
    }
    for (backend::TimerId t : timers)
        if (t) backend::DisarmTimer(t);
    EXPECT_FALSE(FineTimerResolutionHeld());
}

INSTANTIATE_TEST_SUITE_P(
    Timers, TimerResolutionTest,
    testing::Values(
        Case{"OneShort", {{10, 0, true}, {0, 0, false}}},
        Case{"BelowTheMinimumOfSetTimer", {{5, 0, true}, {0, 0, false}}},
        Case{"LongOnly", {{320, 0, false}, {1000, 0, false}, {0, 0, false}}},
        Case{"JustShort", {{319, 0, true}, {0, 0, false}}},
        Case{"TwoShortReleasedByTheLast", {{10, 0, true}, {50, 0, true}, {0, 0, true}, {0, 1, false}}},
        Case{"ALongOneDoesNotKeepIt", {{10, 0, true}, {1000, 0, true}, {0, 0, false}, {0, 1, false}}},
        Case{"AShortOneAfterALong", {{1000, 0, false}, {100, 0, true}, {0, 1, false}}},
        Case{"ArmedAgainAfterRelease", {{10, 0, true}, {0, 0, false}, {10, 0, true}, {0, 2, false}}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The message loop prepares timers before the first Start; that alone must not cost the
// system the finer clock, and a short timer armed afterwards still takes it and gives it back.
TEST(PrepareTimers, HoldsNoFinerClockUntilAShortTimerIsArmed) {
    platform::win32::PrepareTimers();
    EXPECT_FALSE(FineTimerResolutionHeld());
    Silent target;
    const backend::TimerId timer = backend::ArmTimer(10, target);
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(FineTimerResolutionHeld());
    backend::DisarmTimer(timer);
    EXPECT_FALSE(FineTimerResolutionHeld());
}

}  // namespace
