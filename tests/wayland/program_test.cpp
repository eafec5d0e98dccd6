// End-to-end tests of build/linux/keybeat in a Wayland session: the program opens its window
// on the session's Xwayland, as any X11 program there does, and its keys must reach a native
// Wayland window, the test's own recorder (wl_recorder), which holds the keyboard focus and
// logs every key event with its CLOCK_MONOTONIC time.
//
// The periods are typed and Start is pressed from the keyboard, through XTest into Xwayland,
// while the program's window has the focus; the focus then goes to the recorder (swaymsg)
// well before the first key is due.
//
// Usage: wl_program_tests [gtest flags] PROGRAM RECORDER sway|weston
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "drivers/x11_desk.h"
#include "tests/wayland/recording.h"
#include "tests/wayland/x_windows.h"

namespace {

using xdesk::Clock;
using xdesk::Desk;

std::string g_program, g_recorder, g_compositor;

using wlrec::KeyEvent;
using wlrec::NowMs;

using Recorder = wlrec::Recorder;
using wlrec::TempFile;
using wlx::ClientWindows;
using wlx::Viewable;

void Sway(const std::string& command) {
    const std::string line = "swaymsg -q '" + command + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(line.c_str()), 0) << line;
}

// Whether sway gives the layout of `input type:keyboard` to virtual keyboards too: 1.7 does;
// from 1.8 on a virtual keyboard keeps the keymap its client gave it.
bool SwayGivesVirtualKeyboardsTheLayout() {
    FILE* out = popen("swaymsg -t get_version -r 2>/dev/null", "r");
    if (!out) return true;
    char text[512] = {};
    const size_t read = fread(text, 1, sizeof text - 1, out);
    pclose(out);
    text[read] = '\0';
    int major = 0, minorVersion = 0;
    const char* at = std::strstr(text, "\"major\":");
    if (at) major = std::atoi(at + 8);
    at = std::strstr(text, "\"minor\":");
    if (at) minorVersion = std::atoi(at + 8);
    return major == 1 && minorVersion < 8;
}

std::vector<double> PressTimes(const std::vector<KeyEvent>& keys, const std::string& typed) {
    std::vector<double> times;
    for (const KeyEvent& k : keys)
        if (k.press && k.typed == typed) times.push_back(k.atMs);
    return times;
}

// Every press followed by its release, of the same key, before anything else of that key.
void ExpectPaired(const std::vector<KeyEvent>& keys) {
    std::vector<unsigned> down;
    for (const KeyEvent& k : keys) {
        auto it = std::find(down.begin(), down.end(), k.code);
        if (k.press) {
            EXPECT_EQ(it, down.end()) << "key " << k.code << " pressed twice";
            down.push_back(k.code);
        } else {
            EXPECT_NE(it, down.end()) << "key " << k.code << " released while up";
            if (it != down.end()) down.erase(it);
        }
    }
    EXPECT_TRUE(down.empty()) << down.size() << " key(s) left down";
}

class KeybeatOnWayland : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(desk_.display(), nullptr) << "no Xwayland display";
        recorder_.emplace(g_recorder);
        ASSERT_TRUE(desk_.WaitUntil([this] { return recorder_->Has("ready"); }))
            << "the recorder shows no window";
        // Its standard error kept: what it tells the user goes there too.
        program_.emplace("/bin/sh",
                         std::vector<std::string>{"-c", "exec \"$0\" 2>\"$1\"", g_program, errors_.path()});
        ASSERT_TRUE(desk_.WaitUntil([this] { return (form_ = Viewable(desk_, "TForm1")) != None; }))
            << "no TForm1 window";
        desk_.Pump(300);  // the program handles its first events
    }

    void TearDown() override {
        if (HasFailure()) {
            std::printf("recorder:\n");
            for (const std::string& line : recorder_->Read().lines())
                std::printf("  %s\n", line.c_str());
            std::printf("program's standard error:\n%s\n", errors_.Text().c_str());
        }
    }

    void FocusProgram() {
        if (g_compositor == "sway") {
            Sway("[class=\"TForm1\"] focus");
            ASSERT_TRUE(desk_.WaitUntil([this] { return desk_.Focus() == form_; }))
                << "the program has no focus";
        }
        // weston focuses a new window, and it is the only X window there.
        desk_.Pump(100);
    }
    void FocusRecorder() { Sway("[app_id=\"keybeat-recorder\"] focus"); }

    // Types the periods into both edits and goes back to 開始, which has the focus when the
    // window opens.
    void EnterPeriods(const std::string& jump, const std::string& drink) {
        FocusProgram();
        desk_.Key(XK_Tab);
        desk_.Key(XK_Tab);
        desk_.Type(jump);
        desk_.Key(XK_Tab);
        desk_.Type(drink);
        for (int i = 0; i < 3; ++i)
            desk_.Key(XK_Tab, true);
    }
    // Presses Start; returns the time the key was sent.
    double Start() {
        FocusProgram();
        const double at = NowMs();
        desk_.Key(XK_Return);
        return at;
    }
    double EnterPeriodsAndStart(const std::string& jump, const std::string& drink) {
        EnterPeriods(jump, drink);
        return Start();
    }

    Desk desk_;
    TempFile errors_;
    std::optional<Recorder> recorder_;
    std::optional<xdesk::Child> program_;
    Window form_ = None;
};

class KeybeatOnSway : public KeybeatOnWayland {
protected:
    void SetUp() override {
        if (g_compositor != "sway") GTEST_SKIP() << "needs the virtual keyboard";
        KeybeatOnWayland::SetUp();
    }
};

TEST_F(KeybeatOnSway, PressesAAndBIntoANativeWindowAtTheTypedPeriodsUntilStop) {
    const double start = EnterPeriodsAndStart("1", "2");  // 100 ms and 200 ms
    FocusRecorder();
    desk_.Pump(2100);
    const std::vector<KeyEvent> keys = recorder_->Keys(start);
    ExpectPaired(keys);
    const std::vector<double> a = PressTimes(keys, "a"), b = PressTimes(keys, "b");
    ASSERT_GE(a.size(), 15u);
    ASSERT_GE(b.size(), 8u);
    // The first press one period after Start, then one a period: no burst, no gap.
    EXPECT_NEAR(a.front() - start, 100, 50);
    EXPECT_NEAR(b.front() - start, 200, 50);
    // A burst would put presses a fraction of a period apart and a lost tick two periods; a
    // busy machine only moves a press within its period, and the beat holds on the mean.
    for (const auto& [presses, period] : {std::pair{a, 100.0}, std::pair{b, 200.0}}) {
        for (size_t i = 1; i < presses.size(); ++i) {
            EXPECT_GT(presses[i] - presses[i - 1], period / 4) << "press " << i << " bunched";
            EXPECT_LT(presses[i] - presses[i - 1], period * 1.9) << "a tick lost before press " << i;
        }
        const double mean = (presses.back() - presses.front()) / static_cast<double>(presses.size() - 1);
        EXPECT_NEAR(mean, period, period / 10) << "mean period";
    }
    // Each press with its release in the same message: the release follows at once.
    for (size_t i = 0; i + 1 < keys.size(); ++i) {
        if (keys[i].press) {
            EXPECT_LT(keys[i + 1].atMs - keys[i].atMs, 20) << "a release came late";
        }
    }
    std::printf("a: %zu presses, first %.2f ms after Start; b: %zu, first %.2f ms\n", a.size(),
                a.front() - start, b.size(), b.front() - start);

    // Stop: back to the program, whose focus is on 開始; Tab to 結束 and press it.
    FocusProgram();
    desk_.Key(XK_Tab);
    desk_.Key(XK_space);
    desk_.Pump(300);
    FocusRecorder();
    desk_.Pump(100);
    const double stopped = NowMs();
    desk_.Pump(600);
    EXPECT_TRUE(recorder_->Keys(stopped).empty()) << "keys after Stop";
    ExpectPaired(recorder_->Keys(start));
}

// What A and B press in each layout the user may choose: the key that types the letter in
// the layout, else the key at its US place (Russian has no Latin letters), and what it types.
struct LayoutKeys {
    const char* layout;  // sway's xkb_layout
    const char* name;    // the keymap's first layout, as the recorder writes it
    unsigned aCode;
    const char* aTyped;
    unsigned bCode;
    const char* bTyped;
};
constexpr LayoutKeys kLayouts[] = {
    {"us", "English_(US)", 30, "a", 48, "b"},
    {"fr", "French", 16, "a", 48, "b"},  // AZERTY: a left of Z
    {"de", "German", 30, "a", 48, "b"},
    {"ru", "Russian", 30, "ф", 48, "и"},
};

// The program's presses: wtype numbers the characters it types from evdev code 1, below every
// key the program presses in these layouts.
bool Keybeats(const KeyEvent& k) { return k.press && k.code >= 16; }

// The program's presses that typed what the rule gives for the layout they were read in, and
// the others, each told.
struct Tally {
    int right = 0;
    std::vector<std::string> wrong;
};
Tally TallyPresses(const std::vector<KeyEvent>& keys) {
    Tally tally;
    for (const KeyEvent& k : keys) {
        if (!Keybeats(k)) continue;
        bool right = false;
        for (const LayoutKeys& l : kLayouts)
            if (k.layout == l.name)
                right =
                    (k.code == l.aCode && k.typed == l.aTyped) || (k.code == l.bCode && k.typed == l.bTyped);
        if (right) {
            ++tally.right;
        } else {
            tally.wrong.push_back("key " + std::to_string(k.code) + " typed " + k.typed + " in " + k.layout);
        }
    }
    return tally;
}

std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += "\n  " + line;
    return text;
}

// The user switches layouts while both channels tick at 10 ms: sway gives every keyboard the
// new layout, the program's too, and its keys follow, from the first press read in it.
TEST_F(KeybeatOnSway, EveryPressTypesWhatTheLayoutInForceGivesWhileTheUserSwitchesLayouts) {
    struct Restore {
        ~Restore() { Sway("input type:keyboard xkb_layout us"); }
    } restore;
    const double start = EnterPeriodsAndStart("0.1", "0.1");  // 10 ms each, typed under US
    FocusRecorder();
    desk_.Pump(500);
    for (const char* layout : {"fr", "de", "ru", "us"}) {
        Sway(std::string("input type:keyboard xkb_layout ") + layout);
        desk_.Pump(500);
    }
    const std::vector<KeyEvent> keys = recorder_->Keys(start);
    ExpectPaired(keys);
    const Tally tally = TallyPresses(keys);
    EXPECT_TRUE(tally.wrong.empty()) << tally.wrong.size() << " of " << tally.right + tally.wrong.size()
                                     << " presses typed what no layout in force gives:" << Join(tally.wrong);
    // Where sway keeps the program's own keymap on its device, every press is read in the
    // layout the program started with, and types its letter there.
    const bool switched = SwayGivesVirtualKeyboardsTheLayout();
    for (const LayoutKeys& l : kLayouts) {
        int presses = 0;
        for (const KeyEvent& k : keys)
            presses += Keybeats(k) && k.layout == l.name;
        if (switched) {
            EXPECT_GE(presses, 20) << "few presses read in " << l.layout;
        }
        std::printf("%s: %d presses\n", l.layout, presses);
    }
    std::printf("%d presses, %zu typing anything else\n", tally.right + static_cast<int>(tally.wrong.size()),
                tally.wrong.size());
}

// Another program's virtual keyboard (wtype's, an on-screen keyboard's) brings a keymap of its
// own, which the seat hands to every client while that keyboard types: the program's keys
// still type a and b, whatever that keymap lacks.
struct OtherKeyboard {
    const char* name;
    std::vector<std::string> wtype;  // its arguments
    bool beforeStart;                // else while the program ticks
};
void PrintTo(const OtherKeyboard& k, std::ostream* out) { *out << k.name; }

class KeybeatBesideOtherKeyboardsOnSway : public KeybeatOnSway,
                                          public testing::WithParamInterface<OtherKeyboard> {
protected:
    void Wtype() {
        xdesk::Child wtype("wtype", GetParam().wtype);
        ASSERT_TRUE(desk_.WaitUntil([&] { return wtype.ExitStatus().has_value(); })) << "wtype did not end";
        EXPECT_EQ(*wtype.ExitStatus(), 0) << "wtype failed";
    }
};

TEST_P(KeybeatBesideOtherKeyboardsOnSway, KeepsPressingTheUsersAAndB) {
    EnterPeriods("0.2", "0.3");  // 20 ms and 30 ms
    if (GetParam().beforeStart) {
        FocusRecorder();
        desk_.Pump(100);
        Wtype();
    }
    const double start = Start();
    FocusRecorder();
    desk_.Pump(500);
    if (!GetParam().beforeStart) {
        for (int i = 0; i < 3; ++i) {
            Wtype();
            desk_.Pump(300);
        }
    }
    desk_.Pump(500);
    const double after = NowMs() - 400;
    const std::vector<KeyEvent> keys = recorder_->Keys(start);
    ExpectPaired(keys);
    const Tally tally = TallyPresses(keys);
    EXPECT_TRUE(tally.wrong.empty()) << tally.wrong.size() << " of " << tally.right + tally.wrong.size()
                                     << " presses typed something else:" << Join(tally.wrong);
    EXPECT_GE(tally.right, 30);
    EXPECT_GE(PressTimes(recorder_->Keys(after), "a").size(), 10u) << "no a after wtype";
    for (const KeyEvent& k : keys)
        EXPECT_TRUE(Keybeats(k) || !k.press || k.code < 16) << "a key of wtype's at " << k.code;
    std::printf("%d presses, %zu typing something else\n", tally.right + static_cast<int>(tally.wrong.size()),
                tally.wrong.size());
}

INSTANTIATE_TEST_SUITE_P(
    Wtype, KeybeatBesideOtherKeyboardsOnSway,
    testing::Values(OtherKeyboard{"ReturnBeforeStart", {"-k", "Return"}, true},
                    // Xwayland takes wtype's keymap: the test's own Return (Start) needs one there.
                    OtherKeyboard{"TextBeforeStart", {"5p", "-k", "Return"}, true},
                    OtherKeyboard{"ReturnWhileTicking", {"-k", "Return"}, false},
                    OtherKeyboard{"TextWhileTicking", {"5p"}, false}),
    [](const testing::TestParamInfo<OtherKeyboard>& info) { return std::string(info.param.name); });

// Each way of ending the program while both channels tick at 10 ms.
struct Ending {
    const char* name;
    void (*end)(pid_t);
};

class KeybeatEndingOnSway : public KeybeatOnSway, public testing::WithParamInterface<Ending> {};

TEST_P(KeybeatEndingOnSway, WhileTickingEndsWithExitCode0AndNoKeyLeftDown) {
    const double start = EnterPeriodsAndStart("0.1", "0.1");
    FocusRecorder();
    ASSERT_TRUE(desk_.WaitUntil([&] { return PressTimes(recorder_->Keys(start), "a").size() >= 20; }))
        << "no keys";
    GetParam().end(program_->pid());
    std::optional<int> status;
    ASSERT_TRUE(desk_.WaitUntil([&] { return (status = program_->ExitStatus()).has_value(); }));
    EXPECT_TRUE(WIFEXITED(*status)) << "status " << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    desk_.Pump(200);
    ExpectPaired(recorder_->Keys(start));
}

INSTANTIATE_TEST_SUITE_P(Endings, KeybeatEndingOnSway,
                         testing::Values(Ending{"CloseBox", [](pid_t) { Sway("[class=\"TForm1\"] kill"); }},
                                         Ending{"SIGTERM", [](pid_t pid) { kill(pid, SIGTERM); }}),
                         [](const testing::TestParamInfo<Ending>& info) {
                             return std::string(info.param.name);
                         });

// Without the virtual keyboard, the kernel's keyboard or a desktop portal (weston, with no
// session bus), keys cannot reach every window: Start says so, with what would help, and arms
// nothing. XTest, which would reach only X11 programs, is not used.
class KeybeatWithoutVirtualKeyboard : public KeybeatOnWayland {
protected:
    void SetUp() override {
        if (g_compositor != "weston") GTEST_SKIP() << "needs a compositor without the virtual keyboard";
        KeybeatOnWayland::SetUp();
    }
};

TEST_F(KeybeatWithoutVirtualKeyboard, StartSaysKeysCannotBePressedAndNamesTheRemedies) {
    EnterPeriodsAndStart("1", "1");
    Window box = None;
    ASSERT_TRUE(desk_.WaitUntil([&] {
        for (Window w : ClientWindows(desk_)) {
            Window owner = None;
            if (w != form_ && XGetTransientForHint(desk_.display(), w, &owner) && owner == form_) box = w;
        }
        return box != None;
    })) << "no error box";
    EXPECT_EQ(desk_.NameOf(box), "keybeat");
    EXPECT_NE(errors_.Text().find("cannot be pressed in this Wayland session"), std::string::npos)
        << errors_.Text();
    EXPECT_NE(errors_.Text().find("keybeat-uinput"), std::string::npos) << errors_.Text();
    desk_.Pump(500);
    EXPECT_TRUE(recorder_->Keys().empty()) << "keys reached the native window";
    EXPECT_FALSE(program_->ExitStatus().has_value()) << "the program ended";
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s [gtest flags] PROGRAM RECORDER sway|weston\n", argv[0]);
        return 2;
    }
    g_program = argv[1];
    g_recorder = argv[2];
    g_compositor = argv[3];
    return RUN_ALL_TESTS();
}
