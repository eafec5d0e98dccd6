// End-to-end tests of build/linux/keybeat: the program is started as a user starts it and
// checked from outside, through the X protocol only: its window at two resolutions, the keys
// it presses into a window of this test's own, the error box, Stop, and closing while it
// ticks.
//
// Keys are seen twice: as KeyPress events in the test's window (they reach another
// program's focused window) and as XInput2 raw events on the root window, which report
// every key the server handles, whichever window has the focus, from the moment it does.
// The raw events' arrival times are printed as figures, never asserted.
//
// Usage: x11_program_tests [gtest flags] PROGRAM
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/x11/x_desk.h"

namespace {

using xdesk::Desk;
using xdesk::RawKey;

std::string g_program;

// The program under test, started as a user starts it.
class Program : public xdesk::Child {
public:
    Program() : Child(g_program) {}
};

class KeybeatProgram : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(desk_.display(), nullptr) << "no X display";
        program_.emplace();
        ASSERT_TRUE(desk_.WaitUntil([this] {
            for (Window w : desk_.ClientWindows())
                if (desk_.ClassOf(w) == "TForm1") form_ = w;
            return form_ != None && desk_.Focus() == form_;
        })) << "no focused TForm1 window";
        // The window manager gives the focus as it maps the window, before the program has
        // handled its first events; a click sent then can be lost.
        desk_.Pump(300);
    }

    // Types the periods into both edits and presses Start, all from the keyboard. NOTE: not
    // with the mouse: the window manager holds a click on a window until it has focused the
    // window, while keys sent after the click go on at once and can overtake it.
    void EnterPeriodsAndStart(const std::string& jump, const std::string& drink) {
        // From 開始, Tab goes to 結束, then Edit1, whose text it selects, then Edit2.
        desk_.Key(XK_Tab);
        desk_.Key(XK_Tab);
        desk_.Type(jump);
        desk_.Key(XK_Tab);
        desk_.Type(drink);
        for (int i = 0; i < 3; ++i)
            desk_.Key(XK_Tab, true);  // back to 開始
        desk_.Key(XK_Return);
    }

    // Starts both channels with these periods and hands the keyboard to the test's window.
    void StartTicking(const std::string& jump, const std::string& drink) {
        EnterPeriodsAndStart(jump, drink);
        desk_.Activate(desk_.window());
        ASSERT_TRUE(desk_.WaitUntil([this] { return desk_.Focus() == desk_.window(); }));
    }

    // Every press of a and b followed by its release before the next event of that key.
    void ExpectPairedKeys() const {
        for (unsigned key : {desk_.keyA(), desk_.keyB()}) {
            bool down = false;
            for (const RawKey& k : desk_.raw()) {
                if (k.keycode != key) continue;
                EXPECT_NE(k.press, down)
                    << "key " << key << (k.press ? " pressed twice" : " released while up");
                down = k.press;
            }
            EXPECT_FALSE(down) << "key " << key << " left down";
        }
    }

    // The windows the window manager knows, for a failure's message.
    std::string WindowList() {
        std::string list = "focus " + std::to_string(desk_.Focus()) + "; windows:";
        for (Window w : desk_.ClientWindows()) {
            Window owner = None;
            XGetTransientForHint(desk_.display(), w, &owner);
            list += " " + std::to_string(w) + " \"" + desk_.NameOf(w) + "\" (" + desk_.ClassOf(w) +
                    ", transient for " + std::to_string(owner) + ")";
        }
        return list;
    }

    Desk desk_;
    std::optional<Program> program_;
    Window form_ = None;
};

// The window at a screen resolution, given by the X resource Xft.dpi (none: 96 DPI), and
// where it must open: the stored 334, 109, 870 x 500 scaled edge by edge.
struct Resolution {
    int dpi;
    int left, top, width, height;
};

class KeybeatAtResolution : public KeybeatProgram, public testing::WithParamInterface<Resolution> {
protected:
    void SetUp() override {
        ASSERT_NE(desk_.display(), nullptr) << "no X display";
        // The resources the program reads as it opens the display, as xrdb would set them.
        const Atom resources = XInternAtom(desk_.display(), "RESOURCE_MANAGER", False);
        Window root = DefaultRootWindow(desk_.display());
        if (GetParam().dpi == 96) {
            XDeleteProperty(desk_.display(), root, resources);
        } else {
            const std::string text = "Xft.dpi:\t" + std::to_string(GetParam().dpi) + "\n";
            XChangeProperty(desk_.display(), root, resources, XA_STRING, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(text.data()),
                            static_cast<int>(text.size()));
        }
        XSync(desk_.display(), False);
        KeybeatProgram::SetUp();
    }
    void TearDown() override {
        XDeleteProperty(desk_.display(), DefaultRootWindow(desk_.display()),
                        XInternAtom(desk_.display(), "RESOURCE_MANAGER", False));
        XSync(desk_.display(), False);
    }
};

TEST_P(KeybeatAtResolution, OpensAsForm1OfClassTForm1AtItsPlaceAndSize) {
    const Resolution& expected = GetParam();
    EXPECT_EQ(desk_.NameOf(form_), "Form1");
    EXPECT_EQ(desk_.ClassOf(form_), "TForm1");
    const std::vector<long> extents = desk_.Property(form_, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    ASSERT_EQ(extents.size(), 4u);
    XWindowAttributes attributes{};
    XGetWindowAttributes(desk_.display(), form_, &attributes);
    int x = 0, y = 0;
    Window child = None;
    XTranslateCoordinates(desk_.display(), form_, DefaultRootWindow(desk_.display()), 0, 0, &x, &y, &child);
    EXPECT_EQ(x - extents[0], expected.left);
    EXPECT_EQ(y - extents[2], expected.top);
    EXPECT_EQ(attributes.width + extents[0] + extents[1], expected.width);
    EXPECT_EQ(attributes.height + extents[2] + extents[3], expected.height);
}

// At 144 DPI: 334 x 1.5 = 501; 109 x 1.5 = 163.5, rounded away from zero; the right and
// bottom edges 1204 and 609 scaled the same way give the size.
INSTANTIATE_TEST_SUITE_P(Dpi, KeybeatAtResolution,
                         testing::Values(Resolution{96, 334, 109, 870, 500},
                                         Resolution{144, 501, 164, 1305, 750}),
                         [](const testing::TestParamInfo<Resolution>& info) {
                             return std::to_string(info.param.dpi);
                         });

// Task bars and window lists take the icon from _NET_WM_ICON: width, height and the ARGB
// pixels of each size in turn.
TEST_F(KeybeatProgram, CarriesItsIconFrom16To64Pixels) {
    const std::vector<long> icon = desk_.Property(form_, "_NET_WM_ICON", XA_CARDINAL, 1 << 16);
    std::vector<long> sizes;
    for (size_t at = 0; at + 2 <= icon.size();) {
        const long width = icon[at], height = icon[at + 1];
        ASSERT_EQ(width, height);
        ASSERT_LE(at + 2 + width * height, icon.size());
        const auto pixels = icon.begin() + static_cast<long>(at) + 2;
        EXPECT_TRUE(std::any_of(pixels, pixels + width * height,
                                [](long argb) { return (argb >> 24 & 0xFF) == 0xFF; }))
            << width << " px: no opaque pixel";
        sizes.push_back(width);
        at += 2 + static_cast<size_t>(width * height);
    }
    EXPECT_EQ(sizes, (std::vector<long>{16, 24, 32, 48, 64}));
}

TEST_F(KeybeatProgram, PressesAAndBIntoAnotherProgramsWindowUntilStop) {
    StartTicking("0.5", "1");  // 50 ms and 100 ms
    desk_.ClearKeys();
    desk_.Pump(1500);
    const int a = desk_.RawPresses(desk_.keyA());
    const int b = desk_.RawPresses(desk_.keyB());
    EXPECT_GE(a, 5);
    EXPECT_GE(b, 3);
    const auto& received = desk_.received();
    EXPECT_GE(std::count(received.begin(), received.end(), std::make_pair(desk_.keyA(), true)), 5);
    EXPECT_GE(std::count(received.begin(), received.end(), std::make_pair(desk_.keyB(), true)), 3);

    // Figures: the intervals between presses of a as the raw events arrived.
    std::vector<double> intervals;
    const RawKey* last = nullptr;
    for (const RawKey& k : desk_.raw())
        if (k.press && k.keycode == desk_.keyA()) {
            if (last) intervals.push_back(xdesk::Ms(last->at, k.at));
            last = &k;
        }
    if (!intervals.empty()) {
        std::sort(intervals.begin(), intervals.end());
        std::printf("a at \"0.5\": %zu intervals, median %.2f ms, min %.2f, max %.2f\n", intervals.size(),
                    intervals[intervals.size() / 2], intervals.front(), intervals.back());
    }

    // Back to the program, whose focus is still on 開始: Tab to 結束 and press it.
    desk_.Activate(form_);
    ASSERT_TRUE(desk_.WaitUntil([this] { return desk_.Focus() == form_; }));
    desk_.Key(XK_Tab);
    desk_.Key(XK_space);
    desk_.Pump(300);  // what was under way when Stop was pressed
    ExpectPairedKeys();
    desk_.ClearKeys();
    desk_.Pump(500);
    EXPECT_TRUE(desk_.raw().empty()) << "keys after Stop";
}

TEST_F(KeybeatProgram, ABadPeriodShowsAModalErrorBoxTransientForTheWindow) {
    EnterPeriodsAndStart("x", "10");
    Window box = None;
    ASSERT_TRUE(desk_.WaitUntil([&] {
        for (Window w : desk_.ClientWindows()) {
            Window owner = None;
            if (w != form_ && XGetTransientForHint(desk_.display(), w, &owner) && owner == form_) box = w;
        }
        return box != None && desk_.Focus() == box;
    })) << WindowList();
    EXPECT_EQ(desk_.NameOf(box), "keybeat");
    EXPECT_TRUE(desk_.HasState(box, "_NET_WM_STATE_MODAL"));
    desk_.Key(XK_Return);
    EXPECT_TRUE(desk_.WaitUntil([&] {
        const std::vector<Window> windows = desk_.ClientWindows();
        return std::find(windows.begin(), windows.end(), box) == windows.end();
    }));
    EXPECT_FALSE(program_->ExitStatus().has_value()) << "the program ended";
}

// Each way of ending the program while both channels tick at 10 ms.
struct Ending {
    const char* name;
    std::function<void(Desk&, Window, pid_t)> end;
};

class KeybeatEnding : public KeybeatProgram, public testing::WithParamInterface<Ending> {};

TEST_P(KeybeatEnding, WhileTickingEndsWithExitCode0AndNoKeyLeftDown) {
    StartTicking("0.1", "0.1");
    ASSERT_TRUE(desk_.WaitUntil([this] { return desk_.RawPresses(desk_.keyA()) >= 5; }));
    GetParam().end(desk_, form_, program_->pid());
    std::optional<int> status;
    ASSERT_TRUE(desk_.WaitUntil([&] { return (status = program_->ExitStatus()).has_value(); }));
    EXPECT_TRUE(WIFEXITED(*status)) << "status " << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    XSync(desk_.display(), False);
    desk_.Pump(100);
    ExpectPairedKeys();
}

INSTANTIATE_TEST_SUITE_P(
    Endings, KeybeatEnding,
    testing::Values(Ending{"CloseBox", [](Desk& desk, Window form, pid_t) { desk.Close(form); }},
                    Ending{"SIGTERM", [](Desk&, Window, pid_t pid) { kill(pid, SIGTERM); }},
                    Ending{"SIGINT", [](Desk&, Window, pid_t pid) { kill(pid, SIGINT); }}),
    [](const testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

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
