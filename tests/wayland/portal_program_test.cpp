// End-to-end tests of build/linux/keybeat in a Wayland session without the virtual keyboard
// (weston) and with the desktop portal: the program's session bus is a private one of each
// test's own, on which the stand-in portal (tests/portal/stand-in-portal) answers as the
// test's scenario says and logs every call with its CLOCK_MONOTONIC time. The tests read what
// the program asked of the portal and when its key calls arrived, against the typed periods.
//
// The periods are typed and 開始 is pressed from the keyboard, through XTest into Xwayland,
// where the program's window has the focus (weston focuses a new window).
//
// Tolerances: a press may come up to kSlackMs off the beat counted from the moment the test
// sent Return to 開始 (the program sees the key later, and each call crosses the bus and a
// Python service: well under 5 ms on a quiet machine, tens of ms when the two cores are busy
// with other builds); the faults these tests look for are off by whole beats or by the 400 ms
// the late answer takes. Presses of one key closer than half a period are a burst, and the
// mean period may stray by 10 % (over about 20 intervals a single 50 ms stall moves it 2.5 %).
//
// Usage: wl_portal_tests [gtest flags] PROGRAM
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "drivers/x11_desk.h"
#include "tests/portal/stand_in.h"
#include "tests/wayland/beat.h"
#include "tests/wayland/recording.h"
#include "tests/wayland/x_windows.h"

namespace {

using beat::ExpectBeat;
using beat::ExpectFirstAtTheNextTick;
using beat::Median;
using beat::OffBeat;
using standin::Call;
using wlrec::NowMs;

constexpr unsigned kCodeA = 30;  // KEY_A: types a in weston's keymap (us)
constexpr unsigned kCodeB = 48;  // KEY_B
constexpr double kSlackMs = 50;
constexpr char kAppId[] = "io.github.keybeat.Keybeat";
constexpr char kAllowed[] = "keybeat: the desktop allows Keybeat to press keys";
constexpr char kNotAllowed[] = "keybeat: the desktop did not allow keys";

std::string g_program;

double Ms(long long ns) { return ns / 1e6; }

// The presses of `code` (ms), at or after `fromMs`.
std::vector<double> Presses(const std::vector<Call>& keys, unsigned code, double fromMs = 0) {
    std::vector<double> times;
    for (const Call& k : keys)
        if (k.args.at(1) == std::to_string(code) && k.args.at(2) == "1" && Ms(k.ns) >= fromMs)
            times.push_back(Ms(k.ns));
    return times;
}

// Every press is followed at once by its release, of the same key, all in `session`: a tick
// sends the two together. While the program still ticks, the last press may be in flight, its
// release not yet read by the stand-in.
void ExpectPairsIn(std::vector<Call> keys, const std::string& session, bool ticking = true) {
    if (ticking && keys.size() % 2 == 1 && keys.back().args.at(2) == "1") keys.pop_back();
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i].args.at(0), session) << "call " << i;
        EXPECT_TRUE(keys[i].args.at(1) == std::to_string(kCodeA) ||
                    keys[i].args.at(1) == std::to_string(kCodeB))
            << "call " << i << ": key " << keys[i].args.at(1);
        if (i % 2 == 0) {
            EXPECT_EQ(keys[i].args.at(2), "1") << "call " << i << " is not a press";
        } else {
            EXPECT_EQ(keys[i].args.at(2), "0") << "call " << i << " is not a release";
            EXPECT_EQ(keys[i].args.at(1), keys[i - 1].args.at(1)) << "call " << i << " releases another key";
        }
    }
    EXPECT_EQ(keys.size() % 2, 0u) << "a key left down";
}

class KeybeatWithPortal : public testing::Test {
protected:
    // The stand-in serving `scenario` ("" for a bus with no portal), then the program on that
    // bus, its window up and not yet asked anything.
    void Open(const std::string& scenario) {
        ASSERT_NE(desk_.display(), nullptr) << "no Xwayland display";
        ASSERT_FALSE(bus_.address().empty()) << "dbus-daemon gave no address";
        if (!scenario.empty()) {
            ASSERT_TRUE(bus_.Serve(scenario)) << "the stand-in portal did not start";
        }
        xdesk::Launch launch;
        launch.outputFile = output_.path();
        launch.environment = {{"DBUS_SESSION_BUS_ADDRESS", bus_.address()}};
        program_.emplace(g_program, launch);
        ASSERT_TRUE(desk_.WaitUntil([this] { return (form_ = wlx::Viewable(desk_, "TForm1")) != None; }))
            << "no TForm1 window";
        desk_.Pump(300);  // the program handles its first events
        EXPECT_EQ(bus_.Requests(), std::vector<std::string>{}) << "the program asked before Start";
    }

    void TearDown() override {
        if (!HasFailure()) return;
        std::printf("the stand-in's log:\n");
        for (const Call& c : bus_.Calls()) {
            std::printf("  %.3f %s", Ms(c.ns), c.what.c_str());
            for (const std::string& a : c.args)
                std::printf(" %s", a.c_str());
            std::printf("\n");
        }
        std::printf("the program's output:\n%s\n", output_.Text().c_str());
    }

    // Types the periods into both edits; the focus goes back to 開始.
    void EnterPeriods(const std::string& jump, const std::string& drink) {
        xdesk::EnterPeriods(desk_, jump, drink);
        desk_.Pump(100);
    }
    // Presses 開始, which has the focus; returns the time the key was sent.
    double Start() {
        const double at = NowMs();
        desk_.Key(XK_Return);
        return at;
    }
    // From 開始: Tab to 結束 and press it, then back to 開始. Returns the time it was pressed.
    double Stop() {
        desk_.Key(XK_Tab);
        const double at = NowMs();
        desk_.Key(XK_space);
        desk_.Key(XK_Tab, true);
        desk_.Pump(100);
        return at;
    }

    // Waits for the program's message box; None when none came.
    Window WaitForBox() {
        Window box = None;
        desk_.WaitUntil([&] { return (box = wlx::BoxOf(desk_, form_)) != None; }, 5000);
        return box;
    }
    // Closes the box with its OK button (it has the focus) and gives the program time to go back
    // to its window.
    void CloseBox(Window box) {
        desk_.Key(XK_Return);
        ASSERT_TRUE(desk_.WaitUntil([&] { return !wlx::IsMapped(desk_, box); }, 5000)) << "the box stays";
        desk_.Pump(200);
    }

    // How often the program's output says `text`.
    int Said(const std::string& text) const {
        const std::string output = output_.Text();
        int count = 0;
        for (size_t at = output.find(text); at != std::string::npos; at = output.find(text, at + 1))
            ++count;
        return count;
    }
    int Count(const std::string& what) const {
        const std::vector<std::string> requests = bus_.Requests();
        return static_cast<int>(std::count(requests.begin(), requests.end(), what));
    }
    // When the stand-in answered the latest Start (ms); 0 before it did.
    double GrantMs() const {
        bool started = false;
        double answered = 0;
        for (const Call& c : bus_.Calls()) {
            if (c.what == "Start") {
                started = true;
                answered = 0;
            } else if (c.what == "Respond" && started && answered == 0) {
                answered = Ms(c.ns);
            }
        }
        return answered;
    }
    // The stand-in's log line of the latest call `what`.
    std::optional<Call> Last(const std::string& what) const {
        std::optional<Call> found;
        for (const Call& c : bus_.Calls())
            if (c.what == what) found = c;
        return found;
    }

    // Declared first, ended last: the program is killed before its bus goes.
    standin::PrivateBus bus_;
    xdesk::Desk desk_;
    wlrec::TempFile output_;
    std::optional<xdesk::Child> program_;
    Window form_ = None;
};

TEST_F(KeybeatWithPortal, GrantedKeysArriveAtTheTypedPeriods) {
    ASSERT_NO_FATAL_FAILURE(Open("grant"));
    EnterPeriods("1", "2");  // 100 ms and 200 ms
    const double start = Start();
    desk_.ClearKeys();
    desk_.Pump(2100);
    // XTest would reach only the windows of X11 programs here: it is never used.
    EXPECT_EQ(desk_.RawPresses(desk_.keyA()) + desk_.RawPresses(desk_.keyB()), 0) << "keys through XTest";
    const std::vector<std::string> asked{"Register", "CreateSession", "SelectDevices", "Start"};
    ASSERT_EQ(bus_.Requests(), asked);
    EXPECT_EQ(Last("Register")->args.at(0), kAppId);
    const Call select = *Last("SelectDevices");
    EXPECT_EQ(select.args.at(1), "types=1") << "the keyboard";
    EXPECT_EQ(select.args.at(2), "persist=1") << "allowed for the run";
    EXPECT_EQ(select.args.at(3), "token=-");
    EXPECT_GE(Ms(Last("CreateSession")->ns), start);
    EXPECT_FALSE(desk_.WaitUntil([this] { return wlx::BoxOf(desk_, form_) != None; }, 100)) << "a box";
    EXPECT_EQ(Said(kAllowed), 1) << output_.Text();

    const std::vector<Call> keys = bus_.Keys();
    ExpectPairsIn(keys, Last("CreateSession")->args.at(0));
    const std::vector<double> a = Presses(keys, kCodeA), b = Presses(keys, kCodeB);
    ASSERT_GE(a.size(), 15u);
    ASSERT_GE(b.size(), 8u);
    // Nothing before the grant, and the beat not lost to the conversation with the portal.
    const double grant = GrantMs();
    ExpectFirstAtTheNextTick(a, start, grant, 100, "a", kSlackMs);
    ExpectFirstAtTheNextTick(b, start, grant, 200, "b", kSlackMs);
    const double meanA = ExpectBeat(a, 100, "a"), meanB = ExpectBeat(b, 200, "b");

    // Figures: how far each press came after its beat counted from the Return key (the
    // program's handling of the key, its timer and the call to the stand-in together), and the
    // release after its press (the second call of a tick).
    std::vector<double> late, release;
    for (double p : a)
        late.push_back(OffBeat(p, start, 100));
    for (double p : b)
        late.push_back(OffBeat(p, start, 200));
    for (size_t i = 0; i + 1 < keys.size(); i += 2)
        release.push_back(Ms(keys[i + 1].ns - keys[i].ns));
    std::printf(
        "granted %.2f ms after Start: a %zu presses, mean period %.2f ms, first %.2f ms after Start; b %zu, "
        "mean %.2f ms, first %.2f ms; press after its beat median %.2f ms, max %.2f ms; release after its "
        "press median "
        "%.3f ms, max %.3f ms\n",
        grant - start, a.size(), meanA, a.front() - start, b.size(), meanB, b.front() - start, Median(late),
        *std::max_element(late.begin(), late.end()), Median(release),
        *std::max_element(release.begin(), release.end()));
}

// Stop ends the keys; Start again, keys allowed already: no new conversation (one dialog a
// run), keys on the new Start's beat.
TEST_F(KeybeatWithPortal, StartAfterStopAsksNothingMore) {
    ASSERT_NO_FATAL_FAILURE(Open("grant"));
    EnterPeriods("1", "3");  // 100 ms and 300 ms
    Start();
    ASSERT_TRUE(desk_.WaitUntil([this] { return Presses(bus_.Keys(), kCodeA).size() >= 3; }, 5000))
        << "no keys";
    const double stopped = Stop();
    desk_.Pump(700);
    EXPECT_TRUE(Presses(bus_.Keys(), kCodeA, stopped + kSlackMs).empty()) << "a after Stop";
    EXPECT_TRUE(Presses(bus_.Keys(), kCodeB, stopped + kSlackMs).empty()) << "b after Stop";

    const double again = Start();
    desk_.Pump(1000);
    const std::vector<std::string> asked{"Register", "CreateSession", "SelectDevices", "Start"};
    EXPECT_EQ(bus_.Requests(), asked) << "asked again";
    const std::vector<double> a = Presses(bus_.Keys(), kCodeA, again),
                              b = Presses(bus_.Keys(), kCodeB, again);
    ASSERT_GE(a.size(), 7u);
    ASSERT_GE(b.size(), 2u);
    ExpectFirstAtTheNextTick(a, again, again, 100, "a", kSlackMs);
    ExpectFirstAtTheNextTick(b, again, again, 300, "b", kSlackMs);
    ExpectBeat(a, 100, "a");
    ExpectPairsIn(bus_.Keys(), Last("CreateSession")->args.at(0));
    EXPECT_FALSE(wlx::BoxOf(desk_, form_)) << "a box";
    EXPECT_EQ(Said(kAllowed), 1) << output_.Text();
}

// The desktop answers 400 ms after Start, as a person reading the dialog: the ticks before
// send nothing, and none of their keys comes later; the first after the grant is the next
// tick of each channel, on the beat counted from Start. The periods do not divide 400 ms, so
// a beat restarted at the grant, or a key held back and let go at it, is off the beat.
TEST_F(KeybeatWithPortal, LateGrantSendsTheNextTicksOnlyOnTheBeat) {
    ASSERT_NO_FATAL_FAILURE(Open("late"));
    EnterPeriods("3", "2.5");  // 300 ms and 250 ms
    const double start = Start();
    desk_.Pump(2200);
    ASSERT_EQ(Count("Start"), 1);
    const double grantMs = GrantMs();
    ASSERT_GT(grantMs, 0) << "no answer";
    const std::vector<Call> keys = bus_.Keys();
    ASSERT_FALSE(keys.empty());
    EXPECT_GT(Ms(keys.front().ns), grantMs) << "a key before the grant";
    ExpectPairsIn(keys, Last("CreateSession")->args.at(0));
    for (const auto& [code, period, key] : {std::tuple{kCodeA, 300.0, "a"}, std::tuple{kCodeB, 250.0, "b"}}) {
        const std::vector<double> presses = Presses(keys, code);
        ASSERT_GE(presses.size(), 4u) << key;
        ExpectFirstAtTheNextTick(presses, start, grantMs, period, key, kSlackMs);
        ExpectBeat(presses, period, key);
        std::printf(
            "late grant %.1f ms after Start: %s's first press %.1f ms after it, %.1f ms off the beat\n",
            grantMs - start, key, presses.front() - grantMs, OffBeat(presses.front(), start, period));
    }
}

// The desktop ends the session while keys go (GNOME does as the screen locks): no box; a new
// session with the earlier permission starts quietly, and the keys go on in it on the beat.
TEST_F(KeybeatWithPortal, SessionEndedMidRunGoesOnQuietlyWithTheEarlierPermission) {
    ASSERT_NO_FATAL_FAILURE(Open("close"));  // the session ends after the tenth key event
    EnterPeriods("1", "2");
    const double start = Start();
    desk_.Pump(2100);
    const std::vector<std::string> asked{"Register", "CreateSession", "SelectDevices", "Start",
                                         "Closed",   "CreateSession", "SelectDevices", "Start"};
    ASSERT_EQ(bus_.Requests(), asked);
    EXPECT_EQ(Last("SelectDevices")->args.at(3), "token=stand-in-token-1") << "not the earlier permission";
    EXPECT_EQ(wlx::BoxOf(desk_, form_), None) << "a box for a session the desktop ended";
    EXPECT_EQ(Said("keybeat: the desktop allows keys again"), 1) << output_.Text();
    // After the new session is granted, every key goes to it, none held back from the gap.
    const double regranted = GrantMs();
    std::vector<Call> resumed;
    for (const Call& k : bus_.Keys())
        if (Ms(k.ns) > regranted) resumed.push_back(k);
    ExpectPairsIn(resumed, Last("CreateSession")->args.at(0));
    for (const auto& [code, period, key] : {std::tuple{kCodeA, 100.0, "a"}, std::tuple{kCodeB, 200.0, "b"}}) {
        const std::vector<double> presses = Presses(resumed, code);
        ASSERT_GE(presses.size(), 5u) << key;
        ExpectFirstAtTheNextTick(presses, start, regranted, period, key, kSlackMs);
        // On the beat counted from Start, across the gap: no tick moved by the new session.
        ExpectBeat(presses, period, key);
        for (double p : Presses(bus_.Keys(), code))
            EXPECT_NEAR(OffBeat(p, start, period), 0, kSlackMs) << key << ": off the beat";
    }
}

// A session that ends with no permission to start another (a portal of version 1 gives no
// token): the keys stop, the error box says so, and only a person's next 開始 asks again.
TEST_F(KeybeatWithPortal, SessionEndedWithoutATokenStopsAndTheNextStartAsks) {
    ASSERT_NO_FATAL_FAILURE(Open("close-v1"));
    EnterPeriods("1", "2");
    Start();
    const Window box = WaitForBox();
    ASSERT_NE(box, None) << "no error box";
    const size_t keys = bus_.Keys().size();
    CloseBox(box);
    desk_.Pump(500);
    EXPECT_EQ(bus_.Keys().size(), keys) << "keys after the box";
    EXPECT_EQ(Count("CreateSession"), 1) << "a session started with no one asking";
    Start();
    EXPECT_TRUE(desk_.WaitUntil([this] { return Count("Start") == 2; }, 5000)) << "not asked again";
    EXPECT_FALSE(program_->ExitStatus().has_value()) << "the program ended";
}

// The session bus goes away while keys go: they stop, and the box says why, at once and at
// the next 開始.
TEST_F(KeybeatWithPortal, BusGoingAwayStopsTheKeysAndSaysWhy) {
    ASSERT_NO_FATAL_FAILURE(Open("grant"));
    EnterPeriods("1", "2");
    Start();
    ASSERT_TRUE(desk_.WaitUntil([this] { return Presses(bus_.Keys(), kCodeA).size() >= 3; }, 5000))
        << "no keys";
    bus_.StopPortal();
    bus_.StopBus();
    Window box = WaitForBox();
    ASSERT_NE(box, None) << "no error box";
    CloseBox(box);
    desk_.Pump(300);
    Start();
    box = WaitForBox();
    ASSERT_NE(box, None) << "no error box at the next Start";
    CloseBox(box);
    EXPECT_FALSE(program_->ExitStatus().has_value()) << "the program ended";
    EXPECT_EQ(Said("keybeat: the session bus went away"), 1) << output_.Text();
}

// The desktop does not allow keys: the error box, both channels stopped, and the next 開始 asks
// again. When it then allows them, the keys follow the beat of that Start: the second Start is
// pressed half-way between the first one's beats, so channels left ticking on the first beat
// would show.
struct Refusal {
    const char* scenario;
    bool secondGranted;
    friend void PrintTo(const Refusal& r, std::ostream* os) { *os << r.scenario; }
};

class KeybeatRefused : public KeybeatWithPortal, public testing::WithParamInterface<Refusal> {};

TEST_P(KeybeatRefused, ShowsTheErrorStopsAndTheNextStartAsksAgain) {
    ASSERT_NO_FATAL_FAILURE(Open(GetParam().scenario));
    EnterPeriods("3", "7");  // 300 ms and 700 ms
    const double first = Start();
    Window box = WaitForBox();
    ASSERT_NE(box, None) << "no error box";
    EXPECT_EQ(desk_.NameOf(box), "keybeat");
    EXPECT_EQ(Count("Start"), 1);
    EXPECT_EQ(Said(kNotAllowed), 1) << output_.Text();
    CloseBox(box);
    desk_.Pump(700);
    EXPECT_EQ(Count("CreateSession"), 1) << "asked again by itself";
    EXPECT_EQ(Count("Start"), 1);
    EXPECT_TRUE(bus_.Keys().empty());

    // Half-way between two of the first Start's beats.
    const double midBeat = first + (std::floor((NowMs() - first) / 300) + 1.5) * 300;
    desk_.Pump(static_cast<int>(midBeat - NowMs()));
    const double second = Start();
    ASSERT_TRUE(desk_.WaitUntil([this] { return Count("Start") == 2; }, 5000)) << "not asked again";
    EXPECT_EQ(Count("CreateSession"), 2);
    if (!GetParam().secondGranted) {
        box = WaitForBox();
        ASSERT_NE(box, None) << "no error box the second time";
        CloseBox(box);
        desk_.Pump(300);
        EXPECT_TRUE(bus_.Keys().empty());
        EXPECT_EQ(Said(kNotAllowed), 2) << output_.Text();
    } else {
        desk_.Pump(1600);
        EXPECT_EQ(wlx::BoxOf(desk_, form_), None) << "a box after the grant";
        EXPECT_EQ(Said(kAllowed), 1) << output_.Text();
        const std::vector<Call> keys = bus_.Keys();
        ExpectPairsIn(keys, Last("CreateSession")->args.at(0));
        const std::vector<double> a = Presses(keys, kCodeA), b = Presses(keys, kCodeB);
        ASSERT_GE(a.size(), 4u);
        ASSERT_GE(b.size(), 2u);
        ExpectFirstAtTheNextTick(a, second, GrantMs(), 300, "a", kSlackMs);
        ExpectFirstAtTheNextTick(b, second, GrantMs(), 700, "b", kSlackMs);
        ExpectBeat(a, 300, "a");
    }
    EXPECT_FALSE(program_->ExitStatus().has_value()) << "the program ended";
}

INSTANTIATE_TEST_SUITE_P(Answers, KeybeatRefused,
                         testing::Values(Refusal{"cancel", false}, Refusal{"refuseonce", true}),
                         [](const auto& info) { return std::string(info.param.scenario); });

// No way to press keys on this desktop: no portal on the bus, or one whose remote control
// offers no keyboard. Start shows the error box at once and asks the portal nothing.
struct NoWay {
    const char* name;
    const char* scenario;
    const char* why;  // said on standard error as the program starts, and at each Start
    friend void PrintTo(const NoWay& n, std::ostream* os) { *os << n.name; }
};

class KeybeatWithoutAWay : public KeybeatWithPortal, public testing::WithParamInterface<NoWay> {};

TEST_P(KeybeatWithoutAWay, StartShowsTheErrorBoxAndAsksNothing) {
    ASSERT_NO_FATAL_FAILURE(Open(GetParam().scenario));
    EnterPeriods("1", "1");
    Start();
    const Window box = WaitForBox();
    ASSERT_NE(box, None) << "no error box";
    EXPECT_EQ(desk_.NameOf(box), "keybeat");
    CloseBox(box);
    desk_.Pump(300);
    EXPECT_EQ(bus_.Requests(), std::vector<std::string>{});
    EXPECT_TRUE(bus_.Keys().empty());
    EXPECT_FALSE(program_->ExitStatus().has_value()) << "the program ended";
    // Start looked for a way once more (a portal may have come since) before it said so.
    EXPECT_EQ(Said(GetParam().why), 2) << output_.Text();
    EXPECT_GE(Said("Keys cannot be pressed in this Wayland session"), 1) << output_.Text();
    EXPECT_GE(Said("keybeat-uinput"), 1) << "the remedies: " << output_.Text();
}

INSTANTIATE_TEST_SUITE_P(Desktops, KeybeatWithoutAWay,
                         testing::Values(NoWay{"NoPortal", "", "the desktop portal has no remote control"},
                                         NoWay{"NoKeyboard", "nokeyboard",
                                               "remote control offers no keyboard"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A desktop portal that came up after the program had started is used at the next Start.
TEST_F(KeybeatWithPortal, PortalThatComesLaterIsUsedAtTheNextStart) {
    ASSERT_NO_FATAL_FAILURE(Open(""));
    EnterPeriods("1", "2");
    Start();
    const Window box = WaitForBox();
    ASSERT_NE(box, None) << "no error box without a portal";
    CloseBox(box);
    ASSERT_TRUE(bus_.Serve("grant")) << "the stand-in portal did not start";
    Start();
    ASSERT_TRUE(desk_.WaitUntil([this] { return Presses(bus_.Keys(), kCodeA).size() >= 3; }, 5000))
        << "no keys through the portal that came later";
    EXPECT_FALSE(wlx::BoxOf(desk_, form_)) << "a box";
    Stop();
}

// A key call the portal refuses (here as GNOME and KDE refuse a call they do not allow) stops
// both channels and says why in the error box, with the portal's reason; nothing more is sent.
TEST_F(KeybeatWithPortal, RefusedKeysStopTheChannelsWithTheErrorBox) {
    ASSERT_NO_FATAL_FAILURE(Open("refusekeys"));
    EnterPeriods("1", "1");
    Start();
    const Window box = WaitForBox();
    ASSERT_NE(box, None) << "nothing said of the refused keys";
    const size_t sent = bus_.Keys().size();
    EXPECT_LE(sent, 4u) << "one tick's calls at most";
    CloseBox(box);
    desk_.Pump(500);
    EXPECT_EQ(bus_.Keys().size(), sent) << "keys after the refusal: the channels tick on";
    EXPECT_EQ(Said("the desktop refused a key"), 1) << output_.Text();
    EXPECT_EQ(Said("not allowed to call NotifyKeyboard"), 1) << output_.Text();
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s [gtest flags] PROGRAM\n", argv[0]);
        return 2;
    }
    g_program = argv[1];
    return RUN_ALL_TESTS();
}
