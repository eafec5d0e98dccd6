// The platform contract (platform/backend.h), the same cases on every backend: built with the
// headless backend natively and under Wine, with the win32 backend under Wine, and with the
// X11 backend on the tests' virtual display. What the
// program relies on must hold alike on each, so the backends cannot drift apart.
//
// Time is the one thing the backends may differ in: the headless clock is advanced by hand and
// its counts are exact, the real clock only bounds how often something can have happened.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/backend.h"
#include "platform/sysutils.h"
#include "tests/contract/contract_support.h"
#include "tests/expect_error.h"

namespace backend = platform::backend;
using platform::ControlKind;
using platform::Event;
using platform::EventKind;
using platform::NativeHandle;
using platform::ScrollBar;
using platform::ShowState;
using platform::Size;

namespace {

class Contract : public testing::Test {
protected:
    void SetUp() override { contract::BeginTest(); }
    void TearDown() override { contract::EndTest(); }
};

// --- timers ----------------------------------------------------------------------------

// When each tick came, on the timers' clock.
class Ticks : public platform::EventTarget {
public:
    void HandleEvent(const Event& event) override {
        if (event.kind == EventKind::Timer) at.push_back(contract::Now());
    }
    std::vector<std::uint64_t> at;
};

using TimerContract = Contract;

TEST_F(TimerContract, TimersTickUntilDisarmedAndNeverAfter) {
    Ticks first, second;
    const backend::TimerId a = backend::ArmTimer(10, first);
    const backend::TimerId b = backend::ArmTimer(10, second);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    contract::LetTimePass(100);
    EXPECT_FALSE(first.at.empty());
    EXPECT_FALSE(second.at.empty());

    backend::DisarmTimer(a);
    const std::size_t ticked = first.at.size(), secondTicked = second.at.size();
    contract::LetTimePass(100);
    EXPECT_EQ(first.at.size(), ticked);
    EXPECT_GT(second.at.size(), secondTicked) << "disarming one timer stopped another";
    backend::DisarmTimer(b);
}

TEST_F(TimerContract, ATickThatFellDueWhileTheThreadWasBusyGoesWithItsTimer) {
    Ticks ticks;
    const backend::TimerId timer = backend::ArmTimer(10, ticks);
    ASSERT_NE(timer, nullptr);
    contract::Stall(50);
    backend::DisarmTimer(timer);
    contract::LetTimePass(50);
    EXPECT_TRUE(ticks.at.empty());
}

// Held up at once after arming, or after it has ticked on its beat for a while (whole intervals,
// so that on the manual clock the stall ends as far from the next beat as in the first case).
TEST_F(TimerContract, ABusyThreadGetsOneTickForAllItMissed) {
    for (const std::uint32_t tickingFirst : {0u, 30u}) {
        SCOPED_TRACE(testing::Message() << "ticking for " << tickingFirst << " ms first");
        Ticks ticks;
        const backend::TimerId timer = backend::ArmTimer(10, ticks);
        ASSERT_NE(timer, nullptr);
        contract::LetTimePass(tickingFirst);
        const std::size_t before = ticks.at.size();
        if (tickingFirst) {
            EXPECT_GE(before, 1u);
        }
        contract::Stall(200);  // twenty intervals
        const std::uint64_t resumed = contract::Now();
        contract::LetTimePass(5);
        const std::uint64_t span = contract::Now() - resumed;
        backend::DisarmTimer(timer);

        const std::size_t after = ticks.at.size() - before;
        EXPECT_GE(after, 1u);
        // The one for all that were missed, and at most those that fell due since on the beat.
        EXPECT_LE(after, 1 + span / 10 + (contract::ClockIsManual() ? 0 : 1));
    }
}

// An interval below the minimum ticks at the minimum: counted over 100 ms.
struct MinimumCase {
    const char* name;
    std::uint32_t requested;
    std::uint32_t gapMs;  // the shortest time between two ticks
};
void PrintTo(const MinimumCase& c, std::ostream* out) { *out << c.requested << " ms"; }

class TimerMinimum : public Contract, public testing::WithParamInterface<MinimumCase> {};

TEST_P(TimerMinimum, NoTimerTicksMoreOftenThanEvery10Ms) {
    Ticks ticks;
    const std::uint64_t armed = contract::Now();
    const backend::TimerId timer = backend::ArmTimer(GetParam().requested, ticks);
    ASSERT_NE(timer, nullptr);
    contract::LetTimePass(100);  // returns: an interval of 0 does not tick without pause
    const std::uint64_t span = contract::Now() - armed;
    backend::DisarmTimer(timer);

    const std::uint64_t most = span / GetParam().gapMs;
    if (contract::ClockIsManual()) {
        EXPECT_EQ(ticks.at.size(), most);
    } else {
        EXPECT_GE(ticks.at.size(), 1u);
        EXPECT_LE(ticks.at.size(), most + 1) << "in " << span << " ms";  // the clock's 1 ms steps
    }
}

INSTANTIATE_TEST_SUITE_P(Contract, TimerMinimum,
                         testing::Values(MinimumCase{"Zero", 0, 10}, MinimumCase{"One", 1, 10},
                                         MinimumCase{"Five", 5, 10}, MinimumCase{"Nine", 9, 10},
                                         MinimumCase{"Ten", 10, 10}, MinimumCase{"TwentyFive", 25, 25}),
                         [](const testing::TestParamInfo<MinimumCase>& info) { return info.param.name; });

class FirstTick : public Contract, public testing::WithParamInterface<std::uint32_t> {};

TEST_P(FirstTick, ComesNoEarlierThanOneIntervalAfterArming) {
    const std::uint32_t interval = GetParam();
    Ticks ticks;
    const std::uint64_t armed = contract::Now();
    const backend::TimerId timer = backend::ArmTimer(interval, ticks);
    ASSERT_NE(timer, nullptr);
    contract::LetTimePass(3 * interval);
    backend::DisarmTimer(timer);

    ASSERT_FALSE(ticks.at.empty());
    const std::uint64_t first = ticks.at.front() - armed;
    if (contract::ClockIsManual())
        EXPECT_EQ(first, interval);
    else
        EXPECT_GE(first + 1, interval);  // the clock's 1 ms steps
}

INSTANTIATE_TEST_SUITE_P(Contract, FirstTick, testing::Values(10u, 50u, 200u));

// --- a form and its controls -----------------------------------------------------------

// Every event of the form and its controls, in the order they came, as "name Kind".
class EventLog {
public:
    class Target : public platform::FormHost {
    public:
        Target(EventLog& log, std::string name) : log_(log), name_(std::move(name)) {}
        std::vector<platform::SurfaceItem> SurfaceItems() const override { return {}; }
        void HandleEvent(const Event& event) override {
            log_.entries.push_back(name_ + " " + KindName(event.kind));
            if (event.kind == EventKind::Resized) log_.resized.push_back({event.a, event.b});
        }

    private:
        EventLog& log_;
        std::string name_;
    };

    void Clear() {
        entries.clear();
        resized.clear();
    }
    std::vector<std::string> entries;
    std::vector<Size> resized;  // the client sizes the Resized events reported

private:
    static std::string KindName(EventKind kind) {
        switch (kind) {
        case EventKind::Click: return "Click";
        case EventKind::FocusIn: return "FocusIn";
        case EventKind::FocusOut: return "FocusOut";
        case EventKind::Activate: return "Activate";
        case EventKind::CloseRequest: return "CloseRequest";
        case EventKind::Resized: return "Resized";
        case EventKind::ScrollTo: return "ScrollTo";
        case EventKind::SettingsChanged: return "SettingsChanged";
        case EventKind::Timer: return "Timer";
        case EventKind::KeysRefused: return "KeysRefused";
        }
        return "?";
    }
};

// The main window's shape: a form of 870 x 500 owned by the application window, with a button,
// an edit and a second button, shown as the program shows it.
class FormContract : public Contract {
protected:
    void SetUp() override {
        Contract::SetUp();
        app = backend::CreateApplicationWindow("Keybeat");
        ASSERT_NE(app, nullptr);
        const platform::FormParams params{
            "TForm1", "Form1", {334, 109, 870, 500}, {"MS Sans Serif", -11}, true};
        form = backend::CreateFormWindow(params, app, formEvents);
        start =
            backend::CreateControl(form, ControlKind::Button, {128, 24, 75, 25}, "開始", true, startEvents);
        edit = backend::CreateControl(form, ControlKind::Edit, {64, 120, 33, 21}, "10", true, editEvents);
        stop = backend::CreateControl(form, ControlKind::Button, {256, 24, 75, 25}, "結束", true, stopEvents);
    }
    void TearDown() override {
        if (form) backend::DestroyWindow(form);
        if (app) backend::DestroyWindow(app);
        Contract::TearDown();
    }

    void Show() {
        backend::ShowForm(form, ShowState::Normal);
        contract::LetTimePass(0);
        log.Clear();
    }

    EventLog log;
    EventLog::Target formEvents{log, "form"};
    EventLog::Target startEvents{log, "start"};
    EventLog::Target editEvents{log, "edit"};
    EventLog::Target stopEvents{log, "stop"};
    NativeHandle app = nullptr, form = nullptr, start = nullptr, edit = nullptr, stop = nullptr;
};

// A capture driver's thread hands its work to the GUI thread and waits for it; once the
// application window is gone, nothing is taken any more and the caller does not wait.
TEST_F(FormContract, WorkFromAnotherThreadRunsOnTheGuiThreadWhileItsCallerWaits) {
    EXPECT_TRUE(backend::OnGuiThread());
    std::atomic<bool> returned = false;
    bool callerOnGuiThread = true;
    std::thread::id ranOn;
    std::atomic<bool> workRan = false;
    bool ranBeforeReturn = false;
    std::thread caller([&] {
        callerOnGuiThread = backend::OnGuiThread();
        backend::RunOnGuiThread([&] {
            ranOn = std::this_thread::get_id();
            workRan = true;
        });
        ranBeforeReturn = workRan;  // the caller waits for its work
        returned = true;
    });
    // The deadline only keeps a broken build from hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!returned && std::chrono::steady_clock::now() < deadline)
        contract::LetTimePass(1);
    caller.join();
    EXPECT_FALSE(callerOnGuiThread);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(ranBeforeReturn);

    backend::DestroyWindow(form);
    form = nullptr;
    backend::DestroyWindow(app);
    app = nullptr;
    bool ran = false;
    std::thread late([&] { backend::RunOnGuiThread([&] { ran = true; }); });
    late.join();  // returns without the GUI thread's help
    EXPECT_FALSE(ran);
}

TEST_F(FormContract, TextRoundTripsAsUtf8) {
    EXPECT_EQ(backend::GetText(start), "開始");
    EXPECT_EQ(backend::GetText(edit), "10");
    EXPECT_EQ(backend::GetText(form), "Form1");
    for (NativeHandle window : {form, start, edit}) {
        for (const std::string text : {"", "10", "跳", "喝水  :", "中文 (繁體) - 新注音", "0,5 ½ €"}) {
            backend::SetText(window, text);
            EXPECT_EQ(backend::GetText(window), text);
        }
    }
}

TEST_F(FormContract, FocusMovesWithItsEventsToTheControls) {
    Show();
    backend::SetFocus(edit);
    EXPECT_EQ(backend::GetFocus(), edit);
    backend::SetFocus(stop);
    EXPECT_EQ(backend::GetFocus(), stop);
    backend::SetFocus(stop);  // already there: nothing happens
    EXPECT_EQ(log.entries, (std::vector<std::string>{"edit FocusIn", "edit FocusOut", "stop FocusIn"}));

    // The form itself may hold the focus; focus events are the controls' only.
    log.Clear();
    backend::SetFocus(form);
    EXPECT_EQ(backend::GetFocus(), form);
    backend::SetFocus(start);
    EXPECT_EQ(log.entries, (std::vector<std::string>{"stop FocusOut", "start FocusIn"}));
}

TEST_F(FormContract, AScrollBarThatAppearsOrGoesReportsTheNewClientSizeAtOnce) {
    Show();
    // Inside the 870 x 500 rectangle, less the frame the system draws (16 x 39 on Windows 10,
    // 8 x 27 under Wine).
    const Size whole = backend::ClientSize(form);
    EXPECT_GT(whole.width, 0);
    EXPECT_LT(whole.width, 870);
    EXPECT_GT(whole.height, 0);
    EXPECT_LT(whole.height, 500);

    // Each bar takes its thickness from the other direction, and says so inside the call.
    backend::SetScrollBar(form, ScrollBar::Vertical, {2000, whole.height, 0, true});
    const Size narrower = backend::ClientSize(form);
    EXPECT_EQ(narrower, (Size{whole.width - 17, whole.height}));
    ASSERT_FALSE(log.resized.empty());
    EXPECT_EQ(log.resized.back(), narrower);

    log.Clear();
    backend::SetScrollBar(form, ScrollBar::Horizontal, {2000, narrower.width, 0, true});
    const Size both = backend::ClientSize(form);
    EXPECT_EQ(both, (Size{whole.width - 17, whole.height - 17}));
    ASSERT_FALSE(log.resized.empty());
    EXPECT_EQ(log.resized.back(), both);

    // A bar that stays changes nothing.
    log.Clear();
    backend::SetScrollBar(form, ScrollBar::Vertical, {3000, both.height, 100, true});
    EXPECT_TRUE(log.resized.empty());
    EXPECT_EQ(backend::ClientSize(form), both);

    backend::SetScrollBar(form, ScrollBar::Vertical, {});
    backend::SetScrollBar(form, ScrollBar::Horizontal, {});
    EXPECT_EQ(backend::ClientSize(form), whole);
    ASSERT_FALSE(log.resized.empty());
    EXPECT_EQ(log.resized.back(), whole);
}

struct ShowCase {
    const char* name;
    ShowState state;
    bool visible;
};
void PrintTo(const ShowCase& c, std::ostream* out) { *out << c.name; }

class ShowStates : public FormContract, public testing::WithParamInterface<ShowCase> {};

TEST_P(ShowStates, DecidesWhetherTheFormIsSeen) {
    EXPECT_FALSE(backend::IsFormVisible(form)) << "before it is shown";
    backend::ShowForm(form, GetParam().state);
    contract::LetTimePass(0);
    EXPECT_EQ(backend::IsFormVisible(form), GetParam().visible);
}

// Started minimised, the program is only its task-bar button until the user restores it.
INSTANTIATE_TEST_SUITE_P(Contract, ShowStates,
                         testing::Values(ShowCase{"Normal", ShowState::Normal, true},
                                         ShowCase{"Maximized", ShowState::Maximized, true},
                                         ShowCase{"Minimized", ShowState::Minimized, false}),
                         [](const testing::TestParamInfo<ShowCase>& info) { return info.param.name; });

// --- bitmaps ---------------------------------------------------------------------------

using BitmapContract = Contract;

TEST_F(BitmapContract, RowsAreWritableAndReadBackEachOnItsOwn) {
    for (const int width : {1, 2, 3, 4, 5, 320}) {
        SCOPED_TRACE(testing::Message() << width << " x 3");
        const auto bitmap = backend::CreateBitmap(width, 3);
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(bitmap->Width(), width);
        EXPECT_EQ(bitmap->Height(), 3);
        const auto value = [](int y, int i) { return std::uint8_t(1 + 31 * y + 7 * i); };
        for (int y = 0; y < 3; ++y)
            for (int i = 0; i < 3 * width; ++i)
                bitmap->Row(y)[i] = value(y, i);
        for (int y = 0; y < 3; ++y)
            for (int i = 0; i < 3 * width; ++i)
                ASSERT_EQ(std::as_const(*bitmap).Row(y)[i], value(y, i)) << "row " << y << ", byte " << i;
    }
}

TEST_F(BitmapContract, ABitmapWithoutPixelsCannotBeMade) {
    for (const auto& [width, height] :
         {std::pair{0, 10}, std::pair{10, 0}, std::pair{10, -1}, std::pair{-1, 10}}) {
        SCOPED_TRACE(testing::Message() << width << " x " << height);
        ExpectError<platform::EOutOfResources>([&] { backend::CreateBitmap(width, height); },
                                               "Out of system resources");
    }
}

// --- key input -------------------------------------------------------------------------

TEST(InputContract, ScanCodesOfTheTwoKeysUnderTheUsLayout) {
    EXPECT_EQ(backend::ScanCodeOfKey(0x41), 0x1Eu);  // A
    EXPECT_EQ(backend::ScanCodeOfKey(0x42), 0x30u);  // B
}

// --- the capture window ----------------------------------------------------------------

using CaptureContract = Contract;

TEST_F(CaptureContract, AliveWhileItExistsAndSentMessagesReachIt) {
    struct Received {
        unsigned message;
        std::uintptr_t wParam;
        std::intptr_t lParam;
        bool operator==(const Received&) const = default;
    };
    std::vector<Received> received;
    EXPECT_FALSE(backend::CaptureWindowAlive(nullptr));
    if (!contract::HasCaptureWindows()) GTEST_SKIP() << "this system has no capture windows";

    const NativeHandle window =
        contract::CreateStandIn([&](unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
            received.push_back({message, wParam, lParam});
            return std::intptr_t{1};
        });
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(backend::CaptureWindowAlive(window));
    const auto pointer = reinterpret_cast<std::intptr_t>(&received);
    backend::SendCaptureMessage(window, 0x0405, 0, pointer);  // handled before the call returns
    EXPECT_EQ(received, (std::vector<Received>{{0x0405, 0, pointer}}));

    contract::DestroyStandIn(window);
    EXPECT_FALSE(backend::CaptureWindowAlive(window));
    backend::SendCaptureMessage(window, 0x0405, 0, 0);
    EXPECT_EQ(received.size(), 1u);
}

}  // namespace
