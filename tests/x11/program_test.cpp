// End-to-end tests of build/linux/keybeat: the program is started as a user starts it and
// checked from outside, through the X protocol only: its window at two resolutions, the keys
// it presses into a window of this test's own under several keyboard layouts, the error box
// whatever its text, pasted texts, Stop, closing while it ticks, signals, a lost connection,
// the files it leaves (none), and its exit code.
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
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "drivers/x11_desk.h"

namespace {

using xdesk::Desk;
using xdesk::RawKey;

std::string g_program;

// The program under test, started as a user starts it.
class Program : public xdesk::Child {
public:
    explicit Program(const xdesk::Launch& launch = {}) : Child(g_program, launch) {}
};

// The names of what a folder holds, "" for a folder that cannot be read.
std::vector<std::string> FolderContents(const std::string& path) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path.c_str())) {
        while (dirent* entry = readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.push_back(entry->d_name);
        closedir(dir);
    } else {
        names.push_back("");
    }
    return names;
}

class KeybeatProgram : public testing::Test {
protected:
    // How the program is started; a test changes it before SetUp.
    virtual xdesk::Launch HowToStart() { return {}; }

    void SetUp() override {
        ASSERT_NE(desk_.display(), nullptr) << "no X display";
        program_.emplace(HowToStart());
        ASSERT_TRUE(desk_.WaitUntil([this] {
            for (Window w : desk_.ClientWindows())
                if (desk_.ClassOf(w) == "TForm1") form_ = w;
            return form_ != None && desk_.Focus() == form_;
        })) << "no focused TForm1 window";
        // The window manager gives the focus as it maps the window, before the program has
        // handled its first events; a click sent then can be lost.
        desk_.Pump(300);
    }

    // Types the periods into both edits and presses Start, all from the keyboard.
    void EnterPeriodsAndStart(const std::string& jump, const std::string& drink) {
        xdesk::EnterPeriods(desk_, jump, drink);
        desk_.Key(XK_Return);
    }

    // Pastes `bytes` into Edit1 in place of its text, from the keyboard, the focus on 開始;
    // leaves the focus in Edit1.
    void PasteIntoEdit1(const std::string& bytes) {
        desk_.SetClipboard(bytes);
        desk_.Key(XK_Tab);
        desk_.Key(XK_Tab);  // Edit1, its text selected
        desk_.Key(XK_v, false, true);
        desk_.Pump(300);  // the program asks the test's window for the text
    }

    // What the focused edit holds, copied from it with Ctrl+A, Ctrl+C.
    std::optional<std::string> CopyFromEdit() {
        desk_.Key(XK_a, false, true);
        desk_.Key(XK_c, false, true);
        const Atom clipboard = XInternAtom(desk_.display(), "CLIPBOARD", False);
        if (!desk_.WaitUntil([&] { return XGetSelectionOwner(desk_.display(), clipboard) != desk_.window(); },
                             3000))
            return std::nullopt;
        return desk_.ReadClipboard();
    }

    // The error box, once it is shown and has the focus: the window transient for the form.
    Window WaitForErrorBox() {
        Window box = None;
        const bool shown = desk_.WaitUntil([&] {
            for (Window w : desk_.ClientWindows()) {
                Window owner = None;
                if (w != form_ && XGetTransientForHint(desk_.display(), w, &owner) && owner == form_) box = w;
            }
            return box != None && desk_.Focus() == box;
        });
        return shown ? box : None;
    }

    // Closes the error box with Return; false when it stays.
    bool CloseWithReturn(Window box) {
        desk_.Key(XK_Return);
        return desk_.WaitUntil([&] {
            const std::vector<Window> windows = desk_.ClientWindows();
            return std::find(windows.begin(), windows.end(), box) == windows.end();
        });
    }

    // Starts both channels with these periods and hands the keyboard to the test's window.
    void StartTicking(const std::string& jump, const std::string& drink) {
        EnterPeriodsAndStart(jump, drink);
        desk_.Activate(desk_.window());
        ASSERT_TRUE(desk_.WaitUntil([this] { return desk_.Focus() == desk_.window(); }));
    }

    // Every press of these keys (a and b by default) followed by its release before the next
    // event of that key. A release first is allowed: the recording may have been cleared
    // between a tick's press and its release.
    void ExpectPairedKeys(std::vector<unsigned> keys = {}) const {
        if (keys.empty()) keys = {desk_.keyA(), desk_.keyB()};
        for (unsigned key : keys) {
            bool down = false, first = true;
            for (const RawKey& k : desk_.raw()) {
                if (k.keycode != key) continue;
                if (std::exchange(first, false) && !k.press) continue;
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

TEST_F(KeybeatProgram, ABadPeriodShowsAModalDialogTransientForTheWindow) {
    EnterPeriodsAndStart("x", "10");
    const Window box = WaitForErrorBox();
    ASSERT_NE(box, None) << WindowList();
    EXPECT_EQ(desk_.NameOf(box), "keybeat");
    EXPECT_TRUE(desk_.HasState(box, "_NET_WM_STATE_MODAL"));
    // A dialog, never maximised, and never out of sight on its own while the main window waits
    // for it: minimised, it takes the main window along, and restoring that brings it back.
    EXPECT_EQ(desk_.Property(box, "_NET_WM_WINDOW_TYPE", XA_ATOM),
              std::vector<long>{
                  static_cast<long>(XInternAtom(desk_.display(), "_NET_WM_WINDOW_TYPE_DIALOG", False))});
    const std::vector<long> actions = desk_.Property(box, "_NET_WM_ALLOWED_ACTIONS", XA_ATOM, 64);
    EXPECT_FALSE(actions.empty());
    for (const char* action : {"_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT"})
        EXPECT_EQ(std::count(actions.begin(), actions.end(),
                             static_cast<long>(XInternAtom(desk_.display(), action, False))),
                  0)
            << action;
    desk_.Minimize(box);
    EXPECT_TRUE(desk_.WaitUntil([&] { return desk_.HasState(form_, "_NET_WM_STATE_HIDDEN"); }))
        << "the main window stayed";
    desk_.Activate(form_);
    EXPECT_TRUE(desk_.WaitUntil([&] {
        return !desk_.HasState(box, "_NET_WM_STATE_HIDDEN") && desk_.Focus() == box;
    })) << "the box stayed hidden";
    EXPECT_TRUE(CloseWithReturn(box));
    EXPECT_FALSE(program_->ExitStatus().has_value()) << "the program ended";
}

// The error box for a period text of any length fits the screen: the text wraps at 380
// pixels, long words broken, and a text too long for the screen's height is cut.
struct BoxText {
    const char* name;
    std::string text;
};

class KeybeatErrorBox : public KeybeatProgram, public testing::WithParamInterface<BoxText> {};

TEST_P(KeybeatErrorBox, LiesWithinTheScreenWithItsOkButtonAndReturnClosesIt) {
    PasteIntoEdit1(GetParam().text);
    desk_.Key(XK_Tab, true);
    desk_.Key(XK_Tab, true);  // back to 開始
    desk_.Key(XK_Return);
    const Window box = WaitForErrorBox();
    ASSERT_NE(box, None) << WindowList();
    EXPECT_FALSE(program_->ExitStatus().has_value()) << "the program ended";

    Display* display = desk_.display();
    XWindowAttributes screen{}, client{};
    XGetWindowAttributes(display, desk_.root(), &screen);
    ASSERT_TRUE(XGetWindowAttributes(display, box, &client));
    int x = 0, y = 0;
    Window child = None;
    XTranslateCoordinates(display, box, desk_.root(), 0, 0, &x, &y, &child);
    std::vector<long> frame = desk_.Property(box, "_NET_FRAME_EXTENTS", XA_CARDINAL);
    frame.resize(4);
    std::printf("box for %s: %d x %d at %d, %d\n", GetParam().name, client.width, client.height, x, y);
    // The frame's outer edges within the screen: the box's OK button sits at its bottom.
    EXPECT_GE(x - frame[0], 0);
    EXPECT_GE(y - frame[2], 0);
    EXPECT_LE(x + client.width + frame[1], screen.width);
    EXPECT_LE(y + client.height + frame[3], screen.height);
    // The icon, the text at 380 pixels at most, the margins.
    EXPECT_LE(client.width, 12 + 32 + 10 + 380 + 2 * 12);

    EXPECT_TRUE(CloseWithReturn(box));
    desk_.Pump(200);
    EXPECT_FALSE(program_->ExitStatus().has_value()) << "the program ended";
}

std::string Repeated(const std::string& piece, int times) {
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

INSTANTIATE_TEST_SUITE_P(Texts, KeybeatErrorBox,
                         testing::Values(BoxText{"Short", "x"}, BoxText{"Digits12000", Repeated("9", 12000)},
                                         BoxText{"Digits32767", Repeated("9", 32767)},
                                         BoxText{"ShortWords20000", Repeated("1 ", 20000)}),
                         [](const testing::TestParamInfo<BoxText>& info) {
                             return std::string(info.param.name);
                         });

// What Start reads is what the edit shows: a pasted text stops at a NUL, as in a Windows
// edit; a line break stays in the text and makes it no number.
struct Paste {
    const char* name;
    std::string pasted;
    std::string held;  // what the edit holds afterwards
    bool errorBox;     // on Start
};

class KeybeatPaste : public KeybeatProgram, public testing::WithParamInterface<Paste> {};

TEST_P(KeybeatPaste, StartReadsWhatTheEditShows) {
    PasteIntoEdit1(GetParam().pasted);
    EXPECT_EQ(CopyFromEdit(), GetParam().held);
    desk_.Key(XK_Tab, true);
    desk_.Key(XK_Tab, true);  // back to 開始
    desk_.Key(XK_Return);
    if (GetParam().errorBox) {
        const Window box = WaitForErrorBox();
        ASSERT_NE(box, None) << WindowList();
        EXPECT_TRUE(CloseWithReturn(box));
        return;
    }
    // "5": a press of A every 500 ms, the first 500 ms after Start.
    desk_.Activate(desk_.window());
    ASSERT_TRUE(desk_.WaitUntil([this] { return desk_.Focus() == desk_.window(); }));
    desk_.ClearKeys();
    desk_.Pump(1300);
    const int presses = desk_.RawPresses(desk_.keyA());
    EXPECT_GE(presses, 2);
    EXPECT_LE(presses, 3);
}

INSTANTIATE_TEST_SUITE_P(Texts, KeybeatPaste,
                         testing::Values(Paste{"Nul", std::string("5\0x", 3), "5", false},
                                         Paste{"LineBreak", "5\n7", "5\n7", true}),
                         [](const testing::TestParamInfo<Paste>& info) {
                             return std::string(info.param.name);
                         });

// Under every keyboard layout each press arrives with its release and types the letter where
// the layout has it; where it has no Latin letters, the physical A and B keys are pressed, as
// Windows presses them.
struct Layout {
    const char* name;
    const char* layouts;  // for setxkbmap
    KeySym a, b;          // what the presses type
};

class KeybeatLayout : public KeybeatProgram, public testing::WithParamInterface<Layout> {
protected:
    static void SetLayout(const char* layouts) {
        const std::string command = std::string("setxkbmap -layout ") + layouts;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
    void TearDown() override { SetLayout("us"); }
};

TEST_P(KeybeatLayout, PressesPairedKeysThatTypeItsLetters) {
    StartTicking("0.5", "0.5");
    SetLayout(GetParam().layouts);
    desk_.Pump(300);  // the program hears of the new layout between two ticks
    desk_.ClearKeys();
    desk_.Pump(1200);
    // Ended while ticking, so that the recording does not stop between a press and its release.
    desk_.Close(form_);
    ASSERT_TRUE(desk_.WaitUntil([&] { return program_->ExitStatus().has_value(); }));
    desk_.Pump(200);
    std::vector<unsigned> keycodes;
    for (const RawKey& k : desk_.raw())
        if (std::find(keycodes.begin(), keycodes.end(), k.keycode) == keycodes.end())
            keycodes.push_back(k.keycode);
    ExpectPairedKeys(keycodes);
    const std::vector<KeySym>& typed = desk_.typed();
    EXPECT_GE(std::count(typed.begin(), typed.end(), GetParam().a), 1);
    EXPECT_GE(std::count(typed.begin(), typed.end(), GetParam().b), 1);
    for (KeySym keysym : typed)
        EXPECT_TRUE(keysym == GetParam().a || keysym == GetParam().b)
            << "typed keysym " << std::hex << keysym;
}

INSTANTIATE_TEST_SUITE_P(Layouts, KeybeatLayout,
                         testing::Values(Layout{"us", "us", XK_a, XK_b}, Layout{"fr", "fr", XK_a, XK_b},
                                         Layout{"de", "de", XK_a, XK_b},
                                         Layout{"ru", "ru", XK_Cyrillic_ef, XK_Cyrillic_i},
                                         Layout{"us_ru", "us,ru", XK_a, XK_b}),
                         [](const testing::TestParamInfo<Layout>& info) {
                             return std::string(info.param.name);
                         });

// The program reads and writes no file of its own: started, used and closed with HOME an
// empty folder, it leaves that folder empty, and, as root, makes no /etc/fltk.
class KeybeatFiles : public KeybeatProgram {
protected:
    xdesk::Launch HowToStart() override {
        char folder[] = "/tmp/keybeat-home.XXXXXX";
        home_ = mkdtemp(folder) ? folder : "";
        etcFltkBefore_ = access("/etc/fltk", F_OK) == 0;
        return {{}, true, "", {{"HOME", home_}}};
    }
    void TearDown() override {
        if (!home_.empty()) std::system(("rm -rf '" + home_ + "'").c_str());
    }
    std::string home_;
    bool etcFltkBefore_ = false;
};

TEST_F(KeybeatFiles, LeavesAnEmptyHomeFolderEmpty) {
    ASSERT_FALSE(home_.empty());
    EnterPeriodsAndStart("x", "10");  // the error box, and the focus moving between controls
    const Window box = WaitForErrorBox();
    ASSERT_NE(box, None) << WindowList();
    EXPECT_TRUE(CloseWithReturn(box));
    desk_.Close(form_);
    std::optional<int> status;
    ASSERT_TRUE(desk_.WaitUntil([&] { return (status = program_->ExitStatus()).has_value(); }));
    EXPECT_EQ(*status, 0);
    EXPECT_EQ(FolderContents(home_), std::vector<std::string>{});
    if (geteuid() == 0 && !etcFltkBefore_) {
        EXPECT_NE(access("/etc/fltk", F_OK), 0) << "the program made /etc/fltk";
    }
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
                    Ending{"SIGINT", [](Desk&, Window, pid_t pid) { kill(pid, SIGINT); }},
                    Ending{"SIGHUP", [](Desk&, Window, pid_t pid) { kill(pid, SIGHUP); }}),
    [](const testing::TestParamInfo<Ending>& info) { return std::string(info.param.name); });

// Signals that were ignored when the program started, as in a script's background job, stay
// ignored; SIGTERM still closes it.
class KeybeatIgnoringSignals : public KeybeatProgram {
protected:
    xdesk::Launch HowToStart() override { return {{}, true, "", {}, {SIGINT, SIGHUP}}; }
};

TEST_F(KeybeatIgnoringSignals, KeepsIgnoringThem) {
    kill(program_->pid(), SIGINT);
    kill(program_->pid(), SIGHUP);
    desk_.Pump(300);
    EXPECT_FALSE(program_->ExitStatus().has_value()) << "an ignored signal ended the program";
    kill(program_->pid(), SIGTERM);
    std::optional<int> status;
    ASSERT_TRUE(desk_.WaitUntil([&] { return (status = program_->ExitStatus()).has_value(); }));
    EXPECT_EQ(*status, 0);
}

// When another client destroys the main window under the error box, the X errors that follow
// (requests about the window that is gone) are reported, not fatal, and the program ends as if
// the window had been closed: exit code 0.
class KeybeatWindowDestroyed : public KeybeatProgram {
protected:
    xdesk::Launch HowToStart() override {
        char file[] = "/tmp/keybeat-output.XXXXXX";
        const int fd = mkstemp(file);
        if (fd >= 0) close(fd);
        output_ = file;
        return {{}, true, output_};
    }
    void TearDown() override { unlink(output_.c_str()); }
    std::string output_;
};

TEST_F(KeybeatWindowDestroyed, UnderTheErrorBoxEndsTheProgramAsTheCloseBoxDoes) {
    EnterPeriodsAndStart("x", "10");
    const Window box = WaitForErrorBox();
    ASSERT_NE(box, None) << WindowList();
    XDestroyWindow(desk_.display(), form_);
    XSync(desk_.display(), False);
    std::optional<int> status;
    ASSERT_TRUE(desk_.WaitUntil([&] { return (status = program_->ExitStatus()).has_value(); }));
    EXPECT_TRUE(WIFEXITED(*status)) << "status " << *status;
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}

TEST_F(KeybeatWindowDestroyed, TheErrorBoxIsPutAwayAndTheWindowTakesInputAgain) {
    EnterPeriodsAndStart("x", "10");
    const Window box = WaitForErrorBox();
    ASSERT_NE(box, None) << WindowList();
    XDestroyWindow(desk_.display(), box);
    XSync(desk_.display(), False);
    desk_.Pump(500);
    ASSERT_FALSE(program_->ExitStatus().has_value()) << "an X error ended the program";
    // Start again, "x" still in Edit1: the window takes the keys, and a new box comes.
    desk_.Activate(form_);
    ASSERT_TRUE(desk_.WaitUntil([this] { return desk_.Focus() == form_; })) << WindowList();
    desk_.Key(XK_Return);
    const Window next = WaitForErrorBox();
    ASSERT_NE(next, None) << WindowList();
    EXPECT_TRUE(CloseWithReturn(next));
    std::ifstream in(output_);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("X error"), std::string::npos) << "no X error reported:\n" << text;
    EXPECT_FALSE(program_->ExitStatus().has_value()) << "the program ended";
}

// A connection killed while the channels tick: the program ends at once, with a message of
// its own and a non-zero exit code, no key left down.
TEST_F(KeybeatProgram, ALostConnectionEndsItWithAnErrorAndNoKeyLeftDown) {
    StartTicking("0.1", "0.1");
    ASSERT_TRUE(desk_.WaitUntil([this] { return desk_.RawPresses(desk_.keyA()) >= 5; }));
    XKillClient(desk_.display(), form_);
    XSync(desk_.display(), False);
    std::optional<int> status;
    ASSERT_TRUE(desk_.WaitUntil([&] { return (status = program_->ExitStatus()).has_value(); }, 2000));
    EXPECT_TRUE(WIFEXITED(*status)) << "status " << *status;
    EXPECT_EQ(WEXITSTATUS(*status), EXIT_FAILURE);
    desk_.Pump(100);
    ExpectPairedKeys();
}

// A program that could not start says why and says so in its exit code.
struct NoDisplay {
    const char* name;
    const char* display;  // "" for DISPLAY unset
    const char* message;
};

class KeybeatWithoutDisplay : public testing::TestWithParam<NoDisplay> {};

TEST_P(KeybeatWithoutDisplay, SaysSoAndExitsWithAnError) {
    char output[] = "/tmp/keybeat-output.XXXXXX";
    const int fd = mkstemp(output);
    ASSERT_GE(fd, 0);
    close(fd);
    std::optional<int> status;
    {
        Program program({{}, true, output, {{"DISPLAY", GetParam().display}}});
        for (int i = 0; i < 500 && !(status = program.ExitStatus()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(output);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    unlink(output);
    ASSERT_TRUE(status.has_value()) << "still running after 5 s";
    EXPECT_TRUE(WIFEXITED(*status)) << "status " << *status;
    EXPECT_EQ(WEXITSTATUS(*status), EXIT_FAILURE);
    EXPECT_NE(text.find(GetParam().message), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Start, KeybeatWithoutDisplay,
    testing::Values(NoDisplay{"Unset", "", "No X display: DISPLAY is not set."},
                    NoDisplay{"Unreachable", ":4095", "Cannot open the X display \":4095\""}),
    [](const testing::TestParamInfo<NoDisplay>& info) { return std::string(info.param.name); });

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
