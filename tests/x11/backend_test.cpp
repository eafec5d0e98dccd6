// In-process tests of the X11 backend: the program's own window, controls, timers, error box
// and pictures, on the test display under a window manager, driven with XTest as a user
// would drive them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>

#include "platform/application.h"
#include "platform/x11/x11_internal.h"
#include "tests/test_program.h"
#include "ui/Unit1.h"

#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "drivers/x11_property.h"

// Xlib's macros that share their names with EventKind's and with the form's buttons.
#undef FocusIn
#undef FocusOut
#undef Button1
#undef Button2
#undef Button3

namespace {

using platform::Event;
using platform::EventKind;
namespace os = platform::backend;

// Runs the loop until `done` holds; false after `seconds` without (a guard against hanging,
// not a measure of speed).
bool WaitUntil(const std::function<bool()>& done, double seconds = 10) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        Fl::wait(0.02);
    }
    return true;
}

struct TickCounter final : platform::EventTarget {
    int count = 0;
    void HandleEvent(const Event& event) override {
        if (event.kind == EventKind::Timer) ++count;
    }
};

Fl_Widget* Widget(const platform::TWinControl* control) {
    return reinterpret_cast<Fl_Widget*>(control->Handle());
}

class X11Backend : public testing::Test {
public:
    void SetUp() override {
        test_program::Start();
        Form1->Show(platform::ShowState::Normal);
        form_ = static_cast<Fl_Window*>(reinterpret_cast<Fl_Widget*>(Form1->Handle()));
        ASSERT_TRUE(WaitUntil([this] { return HasXFocus(fl_xid(form_)); }));
    }

    void TearDown() override {
        test_program::End();
        Fl::wait(0);
    }

    static bool HasXFocus(Window window) {
        Window focus = None;
        int revert = 0;
        XGetInputFocus(fl_display, &focus, &revert);
        return window && focus == window;
    }

    void Key(KeySym keysym) {
        const KeyCode code = XKeysymToKeycode(fl_display, keysym);
        XTestFakeKeyEvent(fl_display, code, True, CurrentTime);
        XTestFakeKeyEvent(fl_display, code, False, CurrentTime);
        Settle();
    }

    // Presses and releases a mouse button at a point of the form's client area, in pixels:
    // 1 is the left button, 4 and 5 turn the wheel up and down.
    void Click(int x, int y, unsigned button = 1) {
        int rootX = 0, rootY = 0;
        Window child = None;
        XTranslateCoordinates(fl_display, fl_xid(form_), DefaultRootWindow(fl_display), x, y, &rootX, &rootY,
                              &child);
        XTestFakeMotionEvent(fl_display, -1, rootX, rootY, CurrentTime);
        XTestFakeButtonEvent(fl_display, button, True, CurrentTime);
        XTestFakeButtonEvent(fl_display, button, False, CurrentTime);
        Settle();
    }

    // Lets the server and FLTK handle what was sent: a round trip, then the events it brought.
    void Settle() {
        XSync(fl_display, False);
        for (int i = 0; i < 5; ++i)
            Fl::wait(0.02);
    }

    platform::Size Client() const { return os::ClientSize(Form1->Handle()); }

    unsigned long Pixel(int x, int y) {
        Fl::flush();
        XSync(fl_display, False);
        XImage* image = XGetImage(fl_display, fl_xid(form_), x, y, 1, 1, AllPlanes, ZPixmap);
        if (!image) return ~0ul;
        const unsigned long pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
        XDestroyImage(image);
        return pixel;
    }

    Fl_Window* form_ = nullptr;
};

// Where the window opens on the screen is checked from outside (program_test.cpp).
TEST_F(X11Backend, OpensUnscrolledWithBothScrollBarsAndTheFocusOnStart) {
    // Unscrolled: the buttons 24 pixels from the top; the bars take their width off the client.
    EXPECT_EQ(Widget(Form1->Button1)->y(), 24);
    EXPECT_EQ(Widget(Form1->Edit2)->y(), 56 + 88);
    EXPECT_EQ(Client(), (platform::Size{form_->w() - 17, form_->h() - 17}));
    EXPECT_EQ(Fl::focus(), Widget(Form1->Button1));
}

TEST_F(X11Backend, TabFollowsTheTabOrderAndBringsEachControlIntoView) {
    const std::vector<platform::TWinControl*> expected = {Form1->Button2, Form1->Edit1, Form1->Edit2,
                                                          Form1->Button3, Form1->Button1};
    for (platform::TWinControl* control : expected) {
        Key(XK_Tab);
        EXPECT_EQ(Fl::focus(), Widget(control)) << control->Name();
        if (control == Form1->Button3) {
            EXPECT_EQ(Form1->VertScrollPosition(), 537 - Client().height);
        }
    }
}

TEST_F(X11Backend, KeysThatNoControlTakesNeitherCloseNorScrollTheWindow) {
    int closes = 0;
    Form1->OnClose = [&](platform::TObject*) { ++closes; };
    for (KeySym key : {XK_Escape, XK_End, XK_Next}) {
        Key(key);
        EXPECT_EQ(Fl::focus(), Widget(Form1->Button1)) << XKeysymToString(key);
    }
    EXPECT_EQ(closes, 0);
    EXPECT_TRUE(os::IsFormVisible(Form1->Handle()));
    EXPECT_EQ(Form1->VertScrollPosition(), 0);
    EXPECT_EQ(Form1->HorzScrollPosition(), 0);
}

TEST_F(X11Backend, TheCloseBoxClosesTheWindow) {
    int closes = 0;
    Form1->OnClose = [&](platform::TObject*) { ++closes; };
    // What a window manager sends for the close box.
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = fl_xid(form_);
    close.xclient.message_type = XInternAtom(fl_display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(fl_display, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(fl_display, fl_xid(form_), False, NoEventMask, &close);
    EXPECT_TRUE(WaitUntil([&] { return closes == 1; }));
}

TEST_F(X11Backend, TheScrollBarsScrollAndGoWhenTheWindowIsLargeEnough) {
    const platform::Size client = Client();
    // The window manager holds a click until it has seen it: wait for what it does.
    Click(client.width + 8, client.height - 8);  // the vertical bar's lower arrow
    EXPECT_TRUE(WaitUntil([] { return Form1->VertScrollPosition() == 8; }));
    EXPECT_EQ(Widget(Form1->Button1)->y(), 24 - 8);
    Click(400, 300, 4);  // the wheel up, over no control
    EXPECT_TRUE(WaitUntil([] { return Form1->VertScrollPosition() == 0; }));

    XResizeWindow(fl_display, fl_xid(form_), 1100, 600);
    ASSERT_TRUE(WaitUntil([this] { return form_->w() == 1100 && form_->h() == 600; }));
    EXPECT_EQ(Client(), (platform::Size{1100, 600}));
    EXPECT_EQ(Form1->VertScrollPosition(), 0);
}

TEST_F(X11Backend, Button3ShowsTheFrameStoreInImage1CutOffAtItsEdges) {
    platform::Dispatch(*Form1->Button3, {EventKind::Click});
    constexpr unsigned long kBlack = 0x000000, kWhite = 0xFFFFFF, kFace = 0xF0F0F0;
    // Image1 is 369 x 321; the picture is Panel1's 393 x 313, the store's 320 x 240 black in
    // its top-left corner and white elsewhere.
    const int left = 232, top = 16 + 88;
    EXPECT_EQ(Pixel(left, top), kBlack);
    EXPECT_EQ(Pixel(left + 319, top + 239), kBlack);
    EXPECT_EQ(Pixel(left + 320, top), kWhite);
    EXPECT_EQ(Pixel(left + 368, top + 312), kWhite);
    EXPECT_EQ(Pixel(left + 369, top), kFace);  // cut off at Image1's right edge
    EXPECT_EQ(Pixel(left, top + 313), kFace);  // below the picture
}

// Looks at a box of the backend's (the error box, the Wayland notice) from inside its loop
// once it has the keyboard, lets the timers tick a while, then presses Return.
struct ErrorBoxProbe {
    X11Backend* test;
    TickCounter* ticks;
    std::string title;
    bool transientForForm = false;
    bool modal = false;
    int ticksAtOpen = -1;
    int ticksAtClose = -1;

    static void Poll(void* data) {
        auto* self = static_cast<ErrorBoxProbe*>(data);
        Fl_Window* box = Fl::modal();
        if (!box || !box->shown() || !X11Backend::HasXFocus(fl_xid(box)))
            return Fl::repeat_timeout(0.05, Poll, data);
        if (self->ticksAtOpen < 0) {
            self->ticksAtOpen = self->ticks->count;
            return Fl::repeat_timeout(0.2, Poll, data);
        }
        self->Inspect(box);
        self->test->Key(XK_Return);
    }

    void Inspect(Fl_Window* box) {
        ticksAtClose = ticks->count;
        title = box->label() ? box->label() : "";
        Window owner = None;
        XGetTransientForHint(fl_display, fl_xid(box), &owner);
        transientForForm = owner == fl_xid(test->form_);
        modal = xdesk::HasState(fl_display, fl_xid(box), "_NET_WM_STATE_MODAL");
    }
};

TEST_F(X11Backend, TheErrorBoxIsModalAndTransientAndTheTimersTickWhileItIsOpen) {
    TickCounter ticks;
    os::TimerId timer = os::ArmTimer(10, ticks);
    ASSERT_NE(timer, nullptr);
    ErrorBoxProbe probe{this, &ticks};
    Fl::add_timeout(0.05, ErrorBoxProbe::Poll, &probe);
    os::ShowErrorBox("'x' is not a valid floating point value.", "keybeat", platform::Application->Handle());
    os::DisarmTimer(timer);

    EXPECT_EQ(probe.title, "keybeat");
    EXPECT_TRUE(probe.transientForForm);
    EXPECT_TRUE(probe.modal);
    EXPECT_GT(probe.ticksAtClose, probe.ticksAtOpen);
    // The keyboard comes back to the form, and the focus to its control: the form hands it on
    // when FLTK has read the FocusIn, which may come a little after the X focus itself.
    EXPECT_TRUE(WaitUntil([this] { return HasXFocus(fl_xid(form_)); }));
    WaitUntil([] { return Fl::focus() == Widget(Form1->Button1); }, 2);
    EXPECT_EQ(Fl::focus(), Widget(Form1->Button1));
}

TEST_F(X11Backend, OnAWaylandSessionWithNoWayToPressKeysStartSaysWhatWouldHelp) {
    // The sender is chosen as the display opens: chosen again here for a Wayland session whose
    // compositor offers no virtual keyboard (there is none by that name) and with no session
    // bus for a portal. XTest, which reaches only X11 programs there, is not taken.
    ::setenv("WAYLAND_DISPLAY", "keybeat-test-no-compositor", 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/keybeat-test-bus", 1);
    platform::x11::StartKeySender(fl_display);
    struct NoRefusals final : platform::EventTarget {
        void HandleEvent(const platform::Event&) override { ADD_FAILURE() << "nothing was asked"; }
    } refusals;
    std::string error;
    try {
        os::PrepareKeyInjection(refusals);
    } catch (const platform::Exception& e) {
        error = e.Message();
    }
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    platform::x11::StartKeySender(fl_display);

    EXPECT_NE(error.find("cannot be pressed in this Wayland session"), std::string::npos) << error;
    EXPECT_NE(error.find("keybeat-uinput"), std::string::npos) << error;
}

// The error box's lines, measured in characters: a character is one unit wide.
struct WrapCase {
    const char* name;
    std::string text;
    int width, maxLines;
    std::vector<std::string> lines;
};
void PrintTo(const WrapCase& c, std::ostream* out) { *out << c.name; }

class ErrorBoxText : public testing::TestWithParam<WrapCase> {};

TEST_P(ErrorBoxText, WrapsAtSpacesBreaksLongWordsAndIsCutWithAnEllipsis) {
    const auto characters = [](std::string_view piece) {
        return static_cast<int>(
            std::count_if(piece.begin(), piece.end(), [](char c) { return (c & 0xC0) != 0x80; }));
    };
    EXPECT_EQ(platform::x11::WrapText(GetParam().text, GetParam().width, GetParam().maxLines, characters),
              GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ErrorBoxText,
    testing::Values(
        WrapCase{"Empty", "", 10, 5, {}}, WrapCase{"Fits", "short", 10, 5, {"short"}},
        WrapCase{"AtSpaces", "aaaa bbbb cccc", 10, 5, {"aaaa bbbb", "cccc"}},
        WrapCase{"SpaceAtTheBreak", "aaaaaaaaaa  bbb", 10, 5, {"aaaaaaaaaa", "bbb"}},
        WrapCase{"LongWord", "'abcdefghijklmnopqrstuvw' is", 10, 5, {"'abcdefghi", "jklmnopqrs", "tuvw' is"}},
        WrapCase{"LineBreaks", "ab\ncd\r\n\nef", 10, 5, {"ab", "cd", "", "ef"}},
        WrapCase{"CutWithAnEllipsis", std::string(30, '9'), 10, 2, {"9999999999", "999999999\u2026"}},
        WrapCase{"CutAtALineBreak", "a\nb\nc", 10, 2, {"a", "b\u2026"}},
        WrapCase{"Chinese", "跳喝水開始結束", 4, 5, {"跳喝水開", "始結束"}}),
    [](const testing::TestParamInfo<WrapCase>& info) { return std::string(info.param.name); });

}  // namespace
