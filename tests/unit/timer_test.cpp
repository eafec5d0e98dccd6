// The timer's rules on the manual clock: when an assignment restarts it, and when not.
#include <gtest/gtest.h>

#include "platform/application.h"
#include "platform/headless/headless.h"
#include "tests/expect_error.h"

using namespace platform;
namespace hl = platform::headless;

namespace {

class TimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        hl::Reset();
        Application = new TApplication;
        timer = new TTimer(Application);
        timer->SetEnabled(false);
        timer->SetOnTimer([this](TObject*) { ticks.push_back(hl::Now()); });
    }
    void TearDown() override {
        delete Application;
        Application = nullptr;
        hl::Reset();
    }
    TTimer* timer = nullptr;
    std::vector<std::uint64_t> ticks;
};

}  // namespace

TEST_F(TimerTest, EqualAssignmentKeepsThePhaseAndADifferentOneRestartsIt) {
    timer->SetInterval(100);
    timer->SetEnabled(true);  // armed at 0
    hl::Advance(250);
    timer->SetInterval(100);  // same value: nothing at all happens
    timer->SetEnabled(true);
    hl::Advance(100);
    EXPECT_EQ(ticks, (std::vector<std::uint64_t>{100, 200, 300}));

    ticks.clear();
    timer->SetInterval(40);  // at 350: next tick one whole new interval later
    hl::Advance(100);
    EXPECT_EQ(ticks, (std::vector<std::uint64_t>{390, 430}));
}

TEST_F(TimerTest, ZeroIntervalIsEnabledButSilent) {
    timer->SetInterval(0);
    timer->SetEnabled(true);
    hl::Advance(5000);
    EXPECT_TRUE(timer->Enabled());
    EXPECT_FALSE(timer->Armed());
    EXPECT_TRUE(ticks.empty());
    timer->SetInterval(1000);  // silent -> ticking, one interval after the assignment
    hl::Advance(1000);
    EXPECT_EQ(ticks, (std::vector<std::uint64_t>{6000}));
}

TEST_F(TimerTest, DisablingStopsAtOnceAndKeepsTheInterval) {
    timer->SetInterval(100);
    timer->SetEnabled(true);
    hl::Advance(150);
    timer->SetEnabled(false);
    hl::Advance(1000);
    EXPECT_EQ(ticks.size(), 1u);
    EXPECT_EQ(timer->Interval(), 100u);
    EXPECT_EQ(hl::ArmedTimerCount(), 0);
}

TEST_F(TimerTest, NoTimerToGiveRaisesButKeepsTheNewValue) {
    timer->SetInterval(100);
    hl::RefuseTimers(true);
    ExpectError<EOutOfResources>([&] { timer->SetEnabled(true); }, "Not enough timers available");
    EXPECT_TRUE(timer->Enabled());
    EXPECT_FALSE(timer->Armed());
    hl::RefuseTimers(false);
    timer->SetEnabled(true);  // the value held: no new attempt
    EXPECT_FALSE(timer->Armed());
    timer->SetEnabled(false);
    timer->SetEnabled(true);
    EXPECT_TRUE(timer->Armed());
}

TEST_F(TimerTest, AStalledThreadGetsOneTickNotABurst) {
    timer->SetInterval(100);
    timer->SetEnabled(true);
    hl::Advance(100);
    hl::Stall(2000);  // 20 periods pass while the thread is busy
    hl::Advance(0);
    EXPECT_EQ(ticks, (std::vector<std::uint64_t>{100, 2100}));
    hl::Advance(100);  // then the old rhythm
    EXPECT_EQ(ticks.back(), 2200u);
}

TEST_F(TimerTest, AnErrorInTheHandlerIsShownAndTheTimerGoesOn) {
    timer->SetOnTimer([](TObject*) { throw EConvertError("bad"); });
    timer->SetInterval(10);
    timer->SetEnabled(true);
    hl::Advance(30);
    ASSERT_EQ(hl::ErrorBoxes().size(), 3u);
    EXPECT_EQ(hl::ErrorBoxes()[0].text, "bad.");
    EXPECT_TRUE(timer->Armed());
}

// The manual clock keeps the platform's limits: nothing ticks faster than every 10 ms, and an
// interval of 0 asked of the backend itself ticks at that minimum instead of without pause.
TEST(HeadlessClock, KeepsTheTimerIntervalLimits) {
    struct Case {
        std::uint32_t requested;
        std::vector<std::uint64_t> ticks;
    };
    const std::vector<std::uint64_t> everyTenMs = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
    const Case cases[] = {{5, everyTenMs},
                          {0, everyTenMs},
                          {9, everyTenMs},
                          {10, everyTenMs},
                          {11, {11, 22, 33, 44, 55, 66, 77, 88, 99}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "interval " << c.requested);
        hl::Reset();
        struct : EventTarget {
            std::vector<std::uint64_t> at;
            void HandleEvent(const Event&) override { at.push_back(hl::Now()); }
        } ticks;
        const backend::TimerId timer = backend::ArmTimer(c.requested, ticks);
        ASSERT_NE(timer, nullptr);
        hl::Advance(100);
        EXPECT_EQ(ticks.at, c.ticks);
        backend::DisarmTimer(timer);
    }
    hl::Reset();
}

TEST(EventGuard, ShowsFamilyErrorsDropsAbortsAndBlanksTheRest) {
    struct Thrower : EventTarget {
        std::function<void()> body;
        void HandleEvent(const Event&) override { body(); }
    };
    struct Case {
        std::function<void()> body;
        std::vector<std::string> boxes;
    };
    const Case cases[] = {
        {[] { throw EConvertError("'x' is not a valid floating point value"); },
         {"'x' is not a valid floating point value."}},
        {[] { throw EAbort("quiet"); }, {}},
        {[] { throw std::runtime_error("not ours"); }, {""}},
        {[] { throw 42; }, {""}},
        {[] {}, {}},
    };
    for (const Case& c : cases) {
        hl::Reset();
        Application = new TApplication;
        Thrower target;
        target.body = c.body;
        Dispatch(target, {EventKind::Click});
        std::vector<std::string> shown;
        for (const auto& box : hl::ErrorBoxes()) {
            shown.push_back(box.text);
            EXPECT_EQ(box.caption, "Keybeat");
            EXPECT_EQ(box.owner, Application->Handle());
        }
        EXPECT_EQ(shown, c.boxes);
        delete Application;
        Application = nullptr;
    }
}

TEST(EventGuard, AnErrorWhoseBoxCannotBeShownIsReportedAnotherWay) {
    hl::Reset();
    Application = new TApplication;
    hl::FailErrorBoxes(1);
    struct Thrower : EventTarget {
        void HandleEvent(const Event&) override { throw EOutOfResources("Out of system resources"); }
    } target;
    Dispatch(target, {EventKind::Click});
    EXPECT_TRUE(hl::ErrorBoxes().empty());
    ASSERT_EQ(hl::UnshownErrors().size(), 1u);
    EXPECT_EQ(hl::UnshownErrors()[0].text, "Out of system resources.");
    EXPECT_EQ(hl::UnshownErrors()[0].caption, "Keybeat");

    Dispatch(target, {EventKind::Click});  // the next box shows as usual
    EXPECT_EQ(hl::ErrorBoxes().size(), 1u);
    EXPECT_EQ(hl::UnshownErrors().size(), 1u);
    delete Application;
    Application = nullptr;
}
