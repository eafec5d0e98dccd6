// End-to-end tests of build/linux/keybeat in the real GNOME (mutter) and KDE Plasma (KWin)
// desktops, headless (scripts/desktop-session): the program opens its window on the desktop's
// Xwayland and presses keys through the desktop's own remote-control portal, which asks the
// user on GNOME and on KDE Plasma from 6 (its dialog answered through AT-SPI by
// tests/desktop/portal-dialog, as assistive technology would) and not on KDE Plasma 5. The
// desktop's version comes from the session (KEYBEAT_DESKTOP_VERSION). The keys must reach a native Wayland
// window, the test's recorder (tests/wayland/wl_recorder), which logs each key event with its
// CLOCK_MONOTONIC time.
//
// The periods are typed and 開始 is pressed (Return, or a click) through XTest into Xwayland
// while the program's window has the focus; the program's window is then minimised, which
// hands the keyboard to the recorder, before the desktop allows the keys. The moment of the
// grant is when the program's output says so (read every 5 ms or sooner).
//
// Tolerances: a press may come up to kSlackMs off its beat counted from the moment 開始 was
// pressed: the key crosses the portal, the desktop's back end and the compositor, each a
// process of its own on two cores that other builds share. The faults looked for are off by
// whole beats (ticks sent in a burst at the grant, a beat restarted at the grant) or leave keys
// down.
//
// Usage: desktop_tests [gtest flags] PROGRAM RECORDER DIALOG gnome|kde
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "drivers/x11_desk.h"
#include "tests/wayland/beat.h"
#include "tests/wayland/recording.h"
#include "tests/wayland/x_windows.h"

namespace {

using wlrec::KeyEvent;
using wlrec::NowMs;

constexpr double kSlackMs = 60;
constexpr char kAllowed[] = "keybeat: the desktop allows Keybeat to press keys";
constexpr char kNotAllowed[] = "keybeat: the desktop did not allow keys";
constexpr char kEnded[] = "keybeat: the desktop ended the session";
constexpr char kRenewed[] = "keybeat: the desktop allows keys again";
// 開始's middle in the window: its stored place (128, -64, 75 x 25) below the view's 88-pixel
// scroll that the form gives back as it loads.
constexpr int kStartX = 128 + 75 / 2, kStartY = -64 + 88 + 25 / 2;

std::string g_program, g_recorder, g_dialog, g_desktop, g_version;

bool Gnome() { return g_desktop == "gnome"; }
// Whether the desktop asks the user before it lets a program press keys: GNOME does, KDE
// Plasma only from 6.
bool Asks() { return Gnome() || std::atoi(g_version.c_str()) >= 6; }
// Whether the test can end a granted session from the desktop's side as the user would: KDE
// Plasma 6's portal shows a tray item with "End"; GNOME's stop button is gnome-shell's, which
// the headless desktop runs from GNOME 48 on (before, plain mutter, which refuses its own Stop
// to all but the portal).
bool Endable() { return std::atoi(g_version.c_str()) >= (Gnome() ? 48 : 6); }
// The desktop as the figures name it: "gnome 48.7".
std::string Named() { return g_desktop + " " + g_version; }

enum class Press { Return, Click };

class KeybeatOnDesktop : public testing::Test {
protected:
    void SetUp() override {
        began_ = NowMs();
        ASSERT_NE(desk_.display(), nullptr) << "no Xwayland display";
        // The driver's own window must never get the keyboard back from the recorder.
        desk_.Minimize(desk_.window());
        recorder_.emplace(g_recorder);
        ASSERT_TRUE(desk_.WaitUntil([this] { return recorder_->Has("ready"); }))
            << "the recorder shows no window";
        xdesk::Launch launch;
        launch.outputFile = output_.path();
        program_.emplace(g_program, launch);
        ASSERT_TRUE(desk_.WaitUntil([this] { return (form_ = wlx::Viewable(desk_, "TForm1")) != None; }))
            << "no TForm1 window";
        desk_.Pump(300);  // the program handles its first events; a click sent sooner can be lost
        FocusProgram();
    }

    void TearDown() override {
        if (HasFailure()) {
            std::printf("recorder:\n");
            for (const std::string& line : recorder_->Read().lines())
                std::printf("  %s\n", line.c_str());
            std::printf("program's output:\n%s\n", output_.Text().c_str());
        }
        if (!IsSkipped())
            std::printf("%s: %s ran %.1f s\n", Named().c_str(),
                        testing::UnitTest::GetInstance()->current_test_info()->name(),
                        (NowMs() - began_) / 1000);
    }

    void FocusProgram() {
        if (desk_.Focus() != form_) desk_.Activate(form_);
        ASSERT_TRUE(desk_.WaitUntil([this] { return desk_.Focus() == form_; }, 5000))
            << "the program has no focus";
        desk_.Pump(100);
    }
    // Minimises the program's window: the desktop hands the keyboard to the recorder, the only
    // window left.
    // NOTE: mutter 43 now and then leaves the keyboard nowhere after a minimise that follows a
    // click on the window: asked again, it hands it over.
    void FocusRecorder() {
        bool focused = false;
        for (int attempt = 0; attempt < 3 && !focused; ++attempt) {
            desk_.Minimize(form_);
            focused = desk_.WaitUntil([this] { return RecorderFocused(); }, 2000);
        }
        ASSERT_TRUE(focused) << "the recorder has no focus";
    }
    bool RecorderFocused() {
        std::string last;
        for (const std::string& line : recorder_->Read().lines())
            if (line.rfind("enter ", 0) == 0 || line.rfind("leave ", 0) == 0) last = line;
        return last.rfind("enter ", 0) == 0;
    }

    void EnterPeriods(const std::string& jump, const std::string& drink) {
        xdesk::EnterPeriods(desk_, jump, drink);
        desk_.Pump(100);
    }
    // Presses 開始, which has the focus; returns the time it was pressed.
    double Start(Press how) {
        const double at = NowMs();
        if (how == Press::Return)
            desk_.Key(XK_Return);
        else
            desk_.Click(form_, kStartX, kStartY);
        return at;
    }
    // From 開始: Tab to 結束 and press it. Returns the time it was pressed.
    double Stop() {
        desk_.Key(XK_Tab);
        const double at = NowMs();
        desk_.Key(XK_space);
        desk_.Pump(100);
        return at;
    }

    // Answers the desktop's dialog through AT-SPI ("accept" or "cancel"), in the background.
    void AnswerDialog(const std::string& answer) {
        xdesk::Launch launch;
        launch.args = {answer};
        launch.outputFile = dialogSaid_.path();
        dialog_.emplace(g_dialog, launch);
    }
    // Runs portal-dialog `args` and waits for it; true when it said yes.
    bool Dialog(const std::vector<std::string>& args) {
        wlrec::TempFile said;
        xdesk::Launch launch;
        launch.args = args;
        launch.outputFile = said.path();
        xdesk::Child child(g_dialog, launch);
        std::optional<int> status;
        desk_.WaitUntil([&] { return (status = child.ExitStatus()).has_value(); }, 30000);
        std::printf("%s", said.Text().c_str());
        return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    }
    // Waits for the dialog's answer; true when it was given.
    bool DialogAnswered() {
        std::optional<int> status;
        desk_.WaitUntil([&] { return (status = dialog_->ExitStatus()).has_value(); }, 30000);
        std::printf("%s", dialogSaid_.Text().c_str());
        return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0;
    }
    // Waits for the program to say the desktop allowed the keys, accepting the dialog of a
    // desktop that asks; returns when it was seen, 0 when not.
    double Granted() {
        if (Asks()) AnswerDialog("accept");
        double seen = 0;
        desk_.WaitUntil([&] { return Said(kAllowed) && (seen = NowMs()) > 0; }, 30000);
        if (Asks()) {
            EXPECT_TRUE(DialogAnswered()) << "the dialog was not answered";
        }
        return seen;
    }

    Window WaitForBox() {
        Window box = None;
        desk_.WaitUntil([&] { return (box = wlx::BoxOf(desk_, form_)) != None; }, 5000);
        return box;
    }

    bool Said(const std::string& text) const { return output_.Text().find(text) != std::string::npos; }

    // The presses that typed `typed` since `fromMs`, as times on the recorder's clock; counts
    // the key events out of press-release pairs into `unpaired`.
    std::vector<double> Presses(const std::string& typed, double fromMs, int* unpaired = nullptr) {
        std::vector<double> times = recorder_->Read().Presses(typed, fromMs, unpaired);
        for (double& t : times)
            t += fromMs;
        return times;
    }
    // A (100 ms) and B (200 ms) since `since`: at least `minA` presses of A and half as many of
    // B, paired, on their beats counted from `start` from the first tick after `grant` (see
    // ExpectTrain), each released at once.
    void ExpectTrains(double start, double since, double grant, size_t minA);
    int Unpaired(double fromMs) {
        int unpaired = 0;
        recorder_->Read().Presses("a", fromMs, &unpaired);
        return unpaired;
    }

    double began_ = 0;
    xdesk::Desk desk_;
    wlrec::TempFile output_;
    std::optional<wlrec::Recorder> recorder_;
    std::optional<xdesk::Child> program_;
    wlrec::TempFile dialogSaid_;
    std::optional<xdesk::Child> dialog_;
    Window form_ = None;
};

// The beat of one key since Start: on the beat from the first tick after the grant, no burst,
// and the figures (how far each interval strays from the period). `start` is when the program
// had 開始 pressed, NAN when the test cannot tell: a window manager holds a click until it has
// focused the window (KWin for tens of ms), so the beat is then counted from the first press.
void ExpectTrain(const std::vector<double>& presses, double start, double grant, double period,
                 const char* key) {
    if (std::isnan(start) && !presses.empty())
        start = presses.front() - std::ceil((presses.front() - grant) / period) * period;
    beat::ExpectFirstAtTheNextTick(presses, start, grant - 10, period, key, kSlackMs);
    beat::ExpectBeat(presses, period, key);
    std::vector<double> errors;
    for (size_t i = 1; i < presses.size(); ++i)
        errors.push_back(std::fabs(presses[i] - presses[i - 1] - period));
    const double firstTick = start + std::ceil((grant - start) / period) * period;
    std::printf(
        "%s: %s %zu presses of %.0f ms, the first %.1f ms after the grant (the first tick after it: "
        "%.1f ms); interval error median %.2f ms, p99 %.2f ms\n",
        Named().c_str(), key, presses.size(), period, presses.empty() ? NAN : presses.front() - grant,
        firstTick - grant, beat::Median(errors), beat::Quantile(errors, 0.99));
}

// Each press typed a or b and its release followed at once: a tick sends the two together. A
// release late by a period is a key held from one tick to the next, its press in between lost.
void ExpectReleasedAtOnce(const std::vector<KeyEvent>& keys) {
    for (size_t i = 0; i < keys.size(); ++i) {
        if (!keys[i].press) continue;
        EXPECT_TRUE(keys[i].typed == "a" || keys[i].typed == "b")
            << "typed " << keys[i].typed << " with key " << keys[i].code;
        size_t j = i + 1;
        while (j < keys.size() && keys[j].code != keys[i].code)
            ++j;
        if (j == keys.size()) continue;  // the unpaired count tells
        EXPECT_TRUE(!keys[j].press && keys[j].atMs - keys[i].atMs < kSlackMs)
            << keys[i].typed << " pressed at " << keys[i].atMs
            << " ms: " << (keys[j].press ? "pressed again" : "released") << " after "
            << keys[j].atMs - keys[i].atMs << " ms";
    }
}

void KeybeatOnDesktop::ExpectTrains(double start, double since, double grant, size_t minA) {
    const std::vector<double> a = Presses("a", since), b = Presses("b", since);
    // Out of pairs, in one reading: the keys still go, so the last press may be in flight, its
    // release a call behind it (after Stop, Unpaired checks every pair).
    std::vector<KeyEvent> keys = recorder_->Keys(since);
    if (!keys.empty() && keys.back().press) keys.pop_back();
    EXPECT_EQ(wlrec::Unpaired(keys), 0) << "key events out of press-release pairs";
    ASSERT_GE(a.size(), minA);
    ASSERT_GE(b.size(), minA / 2);
    ExpectTrain(a, start, grant, 100, "a");
    ExpectTrain(b, start, grant, 200, "b");
    ExpectReleasedAtOnce(recorder_->Keys(since));
}

class KeybeatPressed : public KeybeatOnDesktop, public testing::WithParamInterface<Press> {};

// Allowed (through the dialog, or at once on KDE Plasma 5): A and B reach the focused native
// window on their beats from the first tick after the grant, none of the ticks before it sent
// late, each press with its release; Stop ends them.
TEST_P(KeybeatPressed, KeysReachTheFocusedWindowOnTheBeatFromTheGrantUntilStop) {
    EnterPeriods("1", "2");  // 100 ms and 200 ms
    const double start = Start(GetParam());
    ASSERT_NO_FATAL_FAILURE(FocusRecorder());
    const double grant = Granted();
    ASSERT_GT(grant, 0) << "not allowed";
    std::printf("%s: allowed %.0f ms after 開始\n", Named().c_str(), grant - start);
    desk_.Pump(2500);
    ASSERT_NO_FATAL_FAILURE(ExpectTrains(GetParam() == Press::Return ? start : NAN, start, grant, 18));

    ASSERT_NO_FATAL_FAILURE(FocusProgram());  // its focus is on 開始
    const double stopped = Stop();
    ASSERT_NO_FATAL_FAILURE(FocusRecorder());
    desk_.Pump(700);
    EXPECT_TRUE(Presses("a", stopped + kSlackMs).empty()) << "a after Stop";
    EXPECT_TRUE(Presses("b", stopped + kSlackMs).empty()) << "b after Stop";
    EXPECT_EQ(Unpaired(start), 0) << "a key left down";
}

INSTANTIATE_TEST_SUITE_P(Start, KeybeatPressed, testing::Values(Press::Return, Press::Click),
                         [](const testing::TestParamInfo<Press>& info) {
                             return std::string(info.param == Press::Return ? "Return" : "Click");
                         });

// Cancel in the desktop's dialog: the error box, and no channel armed.
TEST_F(KeybeatOnDesktop, CancelledDialogShowsTheErrorAndArmsNothing) {
    if (!Asks()) GTEST_SKIP() << "KDE Plasma 5 asks nothing";
    EnterPeriods("1", "1");
    const double start = Start(Press::Return);
    AnswerDialog("cancel");
    ASSERT_TRUE(DialogAnswered()) << "the dialog was not cancelled";
    const Window box = WaitForBox();
    ASSERT_NE(box, None) << "no error box";
    EXPECT_EQ(desk_.NameOf(box), "keybeat");
    EXPECT_TRUE(Said(kNotAllowed)) << output_.Text();
    desk_.Key(XK_Return);  // OK, which has the focus
    ASSERT_TRUE(desk_.WaitUntil([&] { return !wlx::IsMapped(desk_, box); }, 5000)) << "the box stays";
    ASSERT_NO_FATAL_FAILURE(FocusRecorder());
    desk_.Pump(800);
    EXPECT_TRUE(recorder_->Keys(start).empty()) << "keys after Cancel";
    EXPECT_FALSE(program_->ExitStatus().has_value()) << "the program ended";
}

// The desktop ends the granted session (KDE Plasma 6's "End"): Keybeat renews it at its next
// tick with the grant's restore token, no dialog shown, and the keys come back on the beat
// counted from Start, no burst of the ticks the ended session lost; Stop and 開始 again ask
// nothing either.
TEST_F(KeybeatOnDesktop, RenewsTheEndedSessionWithoutADialog) {
    if (!Endable()) GTEST_SKIP() << "no way to end the session from the desktop's side here";
    EnterPeriods("1", "2");
    const double start = Start(Press::Return);
    ASSERT_NO_FATAL_FAILURE(FocusRecorder());
    ASSERT_GT(Granted(), 0) << "not allowed";
    desk_.Pump(800);
    const double ended = NowMs();
    ASSERT_TRUE(Dialog({"end"})) << "the session could not be ended";
    double renewed = 0;
    ASSERT_TRUE(desk_.WaitUntil([&] { return Said(kRenewed) && (renewed = NowMs()) > 0; }, 10000))
        << "not renewed: " << output_.Text();
    EXPECT_TRUE(Said(kEnded)) << output_.Text();
    EXPECT_FALSE(Dialog({"wait", "2"})) << "a dialog after the renewal";
    EXPECT_EQ(wlx::BoxOf(desk_, form_), None) << "an error box";
    std::printf("%s: renewed %.0f ms after the session was ended\n", Named().c_str(), renewed - ended);
    desk_.Pump(2000);
    ASSERT_NO_FATAL_FAILURE(ExpectTrains(start, renewed, renewed, 14));

    // Stop, then 開始 again: the session stands, nothing is asked, the keys come.
    ASSERT_NO_FATAL_FAILURE(FocusProgram());
    Stop();
    const double again = Start(Press::Click);
    ASSERT_NO_FATAL_FAILURE(FocusRecorder());
    EXPECT_FALSE(Dialog({"wait", "2"})) << "a dialog at 開始 again";
    EXPECT_GE(Presses("a", again).size(), 10u) << "no keys after 開始 again";
    EXPECT_EQ(Unpaired(start), 0) << "a key left down";
}

// SIGTERM while both channels tick at 50 ms: exit code 0, and every key pressed released.
TEST_F(KeybeatOnDesktop, SigtermWhileKeysGoLeavesNoKeyDown) {
    EnterPeriods("0.5", "0.5");
    const double start = Start(Press::Return);
    ASSERT_NO_FATAL_FAILURE(FocusRecorder());
    ASSERT_GT(Granted(), 0) << "not allowed";
    ASSERT_TRUE(desk_.WaitUntil([&] { return Presses("a", start).size() >= 10; }, 5000)) << "no keys";
    kill(program_->pid(), SIGTERM);
    std::optional<int> status;
    ASSERT_TRUE(desk_.WaitUntil([&] { return (status = program_->ExitStatus()).has_value(); }));
    EXPECT_TRUE(WIFEXITED(*status)) << "status " << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    desk_.Pump(300);
    EXPECT_EQ(Unpaired(start), 0) << "a key left down";
}

// Under a French seat A types `a`: the AZERTY key left of Z (evdev 16), where KEY_A would type
// `q`. KDE reads the layout from kxkbrc when told to reload it, as its settings do.
TEST_F(KeybeatOnDesktop, TypesTheLettersUnderAFrenchSeat) {
    if (Gnome()) GTEST_SKIP() << "set on KDE: mutter alone does not read GNOME's input sources";
    EnterPeriods("2", "3");  // typed under US: the digits are behind Shift under French
    struct Layout {
        static void Set(const char* layout) {
            const char* config = std::getenv("XDG_CONFIG_HOME");
            ASSERT_NE(config, nullptr);
            std::ofstream(std::string(config) + "/kxkbrc")
                << "[Layout]\nLayoutList=" << layout << "\nUse=true\n";
            ASSERT_EQ(std::system("dbus-send --session --type=signal /Layouts org.kde.keyboard.reloadConfig"),
                      0);
        }
        ~Layout() { Set("us"); }
    } layout;
    const size_t keymaps = recorder_->Read().lines().size();
    ASSERT_NO_FATAL_FAILURE(Layout::Set("fr"));
    ASSERT_TRUE(desk_.WaitUntil([&] {
        const auto& lines = recorder_->Read().lines();
        for (size_t i = keymaps; i < lines.size(); ++i)
            if (lines[i].rfind("keymap ", 0) == 0) return true;
        return false;
    })) << "the seat's keymap did not change";
    desk_.Pump(300);
    const double start = Start(Press::Return);
    ASSERT_NO_FATAL_FAILURE(FocusRecorder());
    ASSERT_GT(Granted(), 0) << "not allowed";
    desk_.Pump(1500);
    int a = 0, b = 0;
    for (const KeyEvent& k : recorder_->Keys(start)) {
        if (!k.press) continue;
        EXPECT_TRUE(k.typed == "a" || k.typed == "b") << "typed " << k.typed << " with key " << k.code;
        if (k.typed == "a") {
            EXPECT_EQ(k.code, 16u) << "a: not French AZERTY's key";
        }
        a += k.typed == "a";
        b += k.typed == "b";
    }
    EXPECT_GE(a, 5);
    EXPECT_GE(b, 3);
    std::printf("%s: French seat, %d presses of a (evdev 16), %d of b\n", Named().c_str(), a, b);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s [gtest flags] PROGRAM RECORDER DIALOG gnome|kde\n", argv[0]);
        return 2;
    }
    g_program = argv[1];
    g_recorder = argv[2];
    g_dialog = argv[3];
    g_desktop = argv[4];
    const char* version = std::getenv("KEYBEAT_DESKTOP_VERSION");
    g_version = version ? version : "";
    return RUN_ALL_TESTS();
}
