// End-to-end tests of build/linux/keybeat in a Wayland session: the program opens its window
// on the session's Xwayland, as any X11 program there does, and its keys must reach a native
// Wayland window, the test's own recorder (wl_recorder), which holds the keyboard focus and
// logs every key event with its CLOCK_MONOTONIC time.
//
// The periods are typed and Start is pressed from the keyboard, through XTest into Xwayland,
// while the program's window has the focus; the focus then goes to the recorder (swaymsg)
// well before the first key is due.
//
// Usage: wl_program_tests [gtest flags] PROGRAM RECORDER USER_KEYBOARD sway|weston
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
#include <optional>
#include <string>
#include <vector>

#include "drivers/x11_desk.h"
#include "tests/wayland/recording.h"
#include "tests/wayland/x_windows.h"

namespace {

using xdesk::Clock;
using xdesk::Desk;

std::string g_program, g_recorder, g_userKeyboard, g_compositor;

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

// The user's own keyboard of a layout (wl_user_keyboard), typed on once, kept while it lives.
class UserKeyboard {
public:
    explicit UserKeyboard(const std::string& layout)
        : child_(g_userKeyboard, xdesk::Launch{{layout}, true, output_.path()}), recording_(output_.path()) {}
    bool Ready() {
        recording_.Update();
        return recording_.Has("ready");
    }

private:
    TempFile output_;
    xdesk::Child child_;
    wlrec::Recording recording_;
};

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
    for (const auto& [presses, period] : {std::pair{a, 100.0}, std::pair{b, 200.0}})
        for (size_t i = 1; i < presses.size(); ++i)
            EXPECT_NEAR(presses[i] - presses[i - 1], period, period / 2) << "press " << i;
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

// The seat's layout changed to French while the program runs: its keys follow, and `a` and
// `b` are still what they type (a is the key left of Z on French keyboards). The seat's layout
// is that of the keyboard typed on last: the user's, French, types a Shift. NOTE: sway 1.7 also
// gives every keyboard, virtual ones included, the layout its configuration names, so that
// says French too; from sway 1.8 on, a virtual keyboard keeps the keymap its client gave it.
TEST_F(KeybeatOnSway, FollowsTheSeatsKeymapWhenItChanges) {
    EnterPeriods("2", "3");  // typed under US: the digits are behind Shift under French
    Sway("input type:keyboard xkb_layout fr");
    struct Restore {
        ~Restore() { Sway("input type:keyboard xkb_layout us"); }
    } restore;
    UserKeyboard french("fr");
    ASSERT_TRUE(desk_.WaitUntil([&] { return french.Ready(); })) << "the user's keyboard typed nothing";
    desk_.Pump(300);
    const double start = Start();
    FocusRecorder();
    desk_.Pump(1000);
    const std::vector<KeyEvent> keys = recorder_->Keys(start);
    ExpectPaired(keys);
    int a = 0, b = 0;
    for (const KeyEvent& k : keys) {
        if (!k.press) continue;
        EXPECT_TRUE(k.typed == "a" || k.typed == "b") << "typed " << k.typed << " with key " << k.code;
        if (k.typed == "a") {
            EXPECT_EQ(k.code, 16u) << "a: not French AZERTY's key";
        } else if (k.typed == "b") {
            EXPECT_EQ(k.code, 48u);
        }
        a += k.typed == "a";
        b += k.typed == "b";
    }
    EXPECT_GE(a, 3);
    EXPECT_GE(b, 2);
}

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
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s [gtest flags] PROGRAM RECORDER USER_KEYBOARD sway|weston\n", argv[0]);
        return 2;
    }
    g_program = argv[1];
    g_recorder = argv[2];
    g_userKeyboard = argv[3];
    g_compositor = argv[4];
    return RUN_ALL_TESTS();
}
