// The key presses as the rest of the system sees them: a low-level keyboard hook in this
// process records every event that the running program injects.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "tests/e2e/e2e_test.h"

namespace e2e {
namespace {

constexpr DWORD kA = 0x41, kB = 0x42;
constexpr DWORD kScanA = 0x1E, kScanB = 0x30;  // US layout
constexpr DWORD kDownFlags = LLKHF_EXTENDED | LLKHF_INJECTED;
constexpr DWORD kUpFlags = LLKHF_UP | LLKHF_INJECTED;

// How far a measured period may stray from the timer's interval, as a fraction of it.
// Wine's message timers keep their phase, but each injection here waits for this process's
// hook, so a press comes late by as long as the scheduler keeps either process waiting. The
// median slopes measured: within 1.5 ms of 100 and 200 ms on a quiet machine; with three
// busy loops on the two cores (load 5 to 6), A within 0.7 ms over 20 presses and B within
// 6.6 ms over 8 to 10. The faults this is for are off by far more: a wrong unit, swapped
// channels, a restarted train.
constexpr double kPeriodTolerance = 0.05;
// How far a train may seem to move on its schedule while the box is open, in ms. Measured
// with the least delayed press under the same load: within 2 ms. A restart by the failed
// Start moves it by an amount spread evenly over the period, so this catches 80 % of such
// restarts of A and 90 % of B.
constexpr int kPhaseToleranceMs = 10;

// A press is never much early but may come late: each injection waits for this process's
// hook, and a B press waits behind the A press of the same tick. So the schedule of a train
// is best seen in its least delayed press, found on the grid of its first press.
DWORD LeastDelayed(const std::vector<DWORD>& presses, DWORD period) {
    DWORD best = presses.front();
    int least = 0;
    for (DWORD t : presses) {
        int r = static_cast<int>((t - presses.front()) % period);
        if (r > static_cast<int>(period / 2)) r -= static_cast<int>(period);
        if (r < least) least = r, best = t;
    }
    return best;
}

// How late t comes on the schedule through `onTime`; slightly negative for a tick a
// millisecond or two early.
int Lateness(DWORD t, DWORD onTime, DWORD period) {
    const int r = static_cast<int>((t - onTime) % period);
    return r > static_cast<int>(period) - 10 ? r - static_cast<int>(period) : r;
}

std::string Format(const KeyEvent& e) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "vk %02lx scan %02lx flags %02lx at %lu", e.vk, e.scan, e.flags, e.time);
    return buf;
}

class KeysTest : public KeybeatTest {
protected:
    void StartWithPeriods(const wchar_t* jump, const wchar_t* drink) {
        ASSERT_NO_FATAL_FAILURE(Start());
        ASSERT_TRUE(FindControls());
        if (checkQuietStart_) {
            // The timers are armed while the window loads, at their default 1000 ms, and must be
            // off before the first message is read: nothing may be pressed before Start.
            const DWORD shown = GetTickCount();
            EXPECT_FALSE(
                WaitFor([&] { return recorder_.CountPresses(kA) + recorder_.CountPresses(kB) > 0; }, 1200))
                << "a key was pressed "
                << recorder_.Presses(recorder_.CountPresses(kA) ? kA : kB).front() - shown
                << " ms after the window was shown, before Start";
        }
        ASSERT_TRUE(SetText(controls_.edit1, jump));
        ASSERT_TRUE(SetText(controls_.edit2, drink));
        ASSERT_TRUE(recorder_.ok()) << "no low-level keyboard hook";
        clicked_ = GetTickCount();
        ASSERT_TRUE(ClickAndWait(controls_.start));
    }

    bool WaitPresses(size_t a, size_t b) {
        return WaitFor([&] { return recorder_.CountPresses(kA) >= a && recorder_.CountPresses(kB) >= b; });
    }

    KeyRecorder recorder_;
    bool checkQuietStart_ = false;
    DWORD clicked_ = 0;
};

TEST_F(KeysTest, PressesEachKeyAtItsPeriodUntilStop) {
    checkQuietStart_ = true;
    ASSERT_NO_FATAL_FAILURE(StartWithPeriods(L"1", L"2"));
    ASSERT_TRUE(WaitPresses(20, 10)) << "presses of A: " << recorder_.CountPresses(kA)
                                     << ", of B: " << recorder_.CountPresses(kB);
    ASSERT_TRUE(ClickAndWait(controls_.stop));
    const DWORD stopped = GetTickCount();

    const std::vector<DWORD> a = recorder_.Presses(kA), b = recorder_.Presses(kB);
    std::printf("periods: A %.3f ms over %zu presses, B %.3f ms over %zu\n", MedianSlope(a), a.size(),
                MedianSlope(b), b.size());
    EXPECT_NEAR(MedianSlope(a), 100.0, 100.0 * kPeriodTolerance);
    EXPECT_NEAR(MedianSlope(b), 200.0, 200.0 * kPeriodTolerance);
    // The first press of each comes one period after the click, not at once.
    EXPECT_GE(static_cast<int32_t>(a.front() - clicked_), 100 - 2);
    EXPECT_GE(static_cast<int32_t>(b.front() - clicked_), 200 - 2);

    // Every press: a key-down marked extended, then at once the key-up of the same key
    // without the mark; the two channels never interleave inside one press.
    std::vector<KeyEvent> events;
    for (const KeyEvent& e : recorder_.Events())
        if (e.vk == kA || e.vk == kB) events.push_back(e);
    for (size_t i = 0; i < events.size(); ++i) {
        const KeyEvent& e = events[i];
        const DWORD scan = e.vk == kA ? kScanA : kScanB;
        if (e.flags & LLKHF_UP) continue;
        EXPECT_EQ(e.flags, kDownFlags) << Format(e);
        EXPECT_EQ(e.scan, scan) << Format(e);
        if (i + 1 == events.size()) break;  // the release may still be on its way after Stop
        const KeyEvent& up = events[i + 1];
        EXPECT_EQ(up.vk, e.vk) << Format(e) << " followed by " << Format(up);
        EXPECT_EQ(up.flags, kUpFlags) << Format(up);
        EXPECT_EQ(up.scan, scan) << Format(up);
    }

    // Nothing after Stop, for longer than two periods of the slower key.
    EXPECT_FALSE(WaitFor(
        [&] {
            return !After(recorder_.Presses(kA), stopped).empty() ||
                   !After(recorder_.Presses(kB), stopped).empty();
        },
        500))
        << "a key was pressed after Stop";

    Close();
}

TEST_F(KeysTest, GoOnInTheirRhythmWhileTheErrorBoxIsOpen) {
    ASSERT_NO_FATAL_FAILURE(StartWithPeriods(L"1", L"2"));
    ASSERT_TRUE(WaitPresses(10, 5));

    ASSERT_TRUE(SetText(controls_.edit2, L"abc"));
    const DWORD failedStart = GetTickCount();
    PostClick(controls_.start);
    MessageBoxInfo box = WaitMessageBox(*app_);
    ASSERT_NE(box.box, nullptr) << "no error box";
    const DWORD opened = GetTickCount();
    EXPECT_EQ(box.text, L"'abc' is not a valid floating point value.");

    EXPECT_TRUE(WaitFor([&] {
        return After(recorder_.Presses(kA), opened).size() >= 15 &&
               After(recorder_.Presses(kB), opened).size() >= 8;
    })) << "the presses stopped while the box is open";
    EXPECT_TRUE(IsWindow(box.box));

    // Same period as before the failed Start, and the same phase: the channels were not
    // restarted by it. A restart would make every later press late (or early) on the old
    // schedule by the same amount, the least delayed one included.
    for (const auto& [vk, period] : {std::pair{kA, 100u}, std::pair{kB, 200u}}) {
        const std::vector<DWORD> all = recorder_.Presses(vk);
        const std::vector<DWORD> before = Before(all, failedStart), during = After(all, opened);
        ASSERT_FALSE(before.empty());
        const DWORD onTime = LeastDelayed(before, period);
        int shift = static_cast<int>(period);
        for (DWORD t : during)
            shift = std::min(shift, Lateness(t, onTime, period));
        std::printf("key %c while the box is open: period %.3f ms, phase moved by %d ms\n", char(vk),
                    MedianSlope(during), shift);
        EXPECT_NEAR(MedianSlope(during), period, period * kPeriodTolerance) << "key " << char(vk);
        EXPECT_LE(std::abs(shift), kPhaseToleranceMs) << "key " << char(vk) << " changed its phase";
    }

    if (box.ok) PostClick(box.ok);
    ASSERT_TRUE(WaitFor([&] { return !IsWindow(box.box); }));
    // Closed while both channels tick: the program ends all the same, with exit code 0.
    Close();
}

TEST_F(KeysTest, TypeIntoTheProgramsOwnFocusedEdit) {
    ASSERT_NO_FATAL_FAILURE(StartWithPeriods(L"1", L"2"));
    ASSERT_TRUE(BringToFront(form_));
    RECT r = RectIn(controls_.edit1, nullptr);
    ClickAt({(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    ASSERT_TRUE(WaitFor([&] { return FocusOf(form_) == controls_.edit1; }))
        << "clicking Edit1 did not focus it";
    ASSERT_TRUE(Send(controls_.edit1, EM_SETSEL, 0, -1));

    std::wstring text;
    EXPECT_TRUE(WaitFor([&] {
        text = TextOf(controls_.edit1);
        return text.find(L'a') != std::wstring::npos && text.find(L'b') != std::wstring::npos;
    })) << "Edit1 holds '"
        << Narrow(text) << "'";
    ASSERT_TRUE(ClickAndWait(controls_.stop));
    text = TextOf(controls_.edit1);
    EXPECT_EQ(text.find_first_not_of(L"ab"), std::wstring::npos) << "Edit1 holds '" << Narrow(text) << "'";

    Close();
}

}  // namespace
}  // namespace e2e
