// The main window as a user and the window manager see it: placement, owner, controls,
// scrolling, focus, the error box, the show command and the exit code.
#include <string>

#include "tests/e2e/e2e_test.h"

namespace e2e {
namespace {

using MainWindow = KeybeatTest;

struct ControlSpot {
    const wchar_t* text;
    RECT rect;  // in the form's client area, unscrolled
};

// The windowed controls; the labels and the image are drawn by the form itself.
constexpr ControlSpot kControls[] = {
    {L"開始", {128, 24, 128 + 75, 24 + 25}},     {L"結束", {256, 24, 256 + 75, 24 + 25}},
    {L"10", {64, 120, 64 + 33, 120 + 21}},       {L"10", {64, 144, 64 + 33, 144 + 21}},
    {L"Panel1", {616, 96, 616 + 393, 96 + 313}}, {L"Button3", {-8, 512, -8 + 75, 512 + 25}},
};

std::string Describe(const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) +
           "x" + std::to_string(r.bottom - r.top);
}

TEST_F(MainWindow, OpensAsLaidOut) {
    ASSERT_NO_FATAL_FAILURE(Start());

    EXPECT_EQ(TextOf(form_), L"Form1");
    RECT frame{};
    GetWindowRect(form_, &frame);
    EXPECT_EQ(Describe(frame), "334,109 870x500");

    ASSERT_NE(owner_, nullptr) << "the main window has no owner";
    EXPECT_EQ(ClassOf(owner_), L"TApplication");
    EXPECT_EQ(TextOf(owner_), L"Keybeat");

    for (const ControlSpot& c : kControls) {
        bool found = false;
        for (HWND w : Children(form_)) {
            const RECT r = RectIn(w, form_);
            if (TextOf(w) == c.text && EqualRect(&c.rect, &r) && IsWindowVisible(w)) found = true;
        }
        EXPECT_TRUE(found) << "no control '" << Narrow(c.text) << "' at " << Describe(c.rect)
                           << "; the window holds:\n"
                           << DescribeChildren(form_);
    }

    // The controls reach beyond the client area both ways (1009 x 537).
    EXPECT_TRUE(StyleOf(form_) & WS_HSCROLL) << "no horizontal scroll bar";
    EXPECT_TRUE(StyleOf(form_) & WS_VSCROLL) << "no vertical scroll bar";

    HWND start = Control(L"開始");
    EXPECT_TRUE(WaitFor([&] { return FocusOf(form_) == start; }))
        << "focus on '" << Narrow(TextOf(FocusOf(form_))) << "', not on the start button";

    Close();
}

TEST_F(MainWindow, TabCyclesTheControlsAndScrollsButton3IntoView) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(FindControls());
    const HWND start = controls_.start;
    ASSERT_TRUE(WaitFor([&] { return FocusOf(form_) == start; }));
    ASSERT_TRUE(BringToFront(form_));

    const HWND order[] = {controls_.stop, controls_.edit1, controls_.edit2, Control(L"Button3")};
    for (HWND next : order) {
        ASSERT_NE(next, nullptr);
        PressKey(VK_TAB);
        ASSERT_TRUE(WaitFor([&] { return FocusOf(form_) == next; }))
            << "Tab went to '" << Narrow(TextOf(FocusOf(form_))) << "' instead of '" << Narrow(TextOf(next))
            << "'";
    }

    // Just far enough down for Button3's bottom edge to meet the client area's bottom; its
    // left 8 pixels stay cut off.
    RECT client{};
    GetClientRect(form_, &client);
    HWND button3 = order[3];
    EXPECT_TRUE(WaitFor([&] { return RectIn(button3, form_).bottom == client.bottom; }))
        << "Button3 at " << Describe(RectIn(button3, form_)) << ", client area " << Describe(client);
    EXPECT_EQ(RectIn(button3, form_).left, -8);
    const int scrolled = 537 - client.bottom;
    EXPECT_EQ(RectIn(start, form_).top, 24 - scrolled) << "the other controls did not scroll with Button3";

    Close();
}

TEST_F(MainWindow, ErrorBoxShowsTheMessageAndGivesTheWindowBack) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(FindControls());
    const HWND start = controls_.start;
    ASSERT_TRUE(SetText(controls_.edit1, L"abc"));
    PostClick(start);

    MessageBoxInfo box = WaitMessageBox(*app_);
    ASSERT_NE(box.box, nullptr) << "no error box";
    EXPECT_EQ(box.text, L"'abc' is not a valid floating point value.");
    EXPECT_EQ(box.caption, L"Keybeat");
    EXPECT_EQ(box.owner, owner_) << "owned by " << Narrow(ClassOf(box.owner));
    EXPECT_TRUE(box.icon) << "no icon";
    // One button, OK (its text follows the system's language).
    EXPECT_EQ(box.buttons.size(), 1u);
    EXPECT_NE(box.ok, nullptr) << "no OK button";
    EXPECT_FALSE(IsWindowEnabled(form_)) << "the main window takes input while the box is open";

    ASSERT_NE(box.ok, nullptr);
    PostClick(box.ok);
    ASSERT_TRUE(WaitFor([&] { return !IsWindow(box.box); })) << "the box did not close";
    EXPECT_TRUE(WaitFor([&] { return IsWindowEnabled(form_) != FALSE; }));
    EXPECT_TRUE(WaitFor([&] { return FocusOf(form_) == start; }))
        << "focus on '" << Narrow(TextOf(FocusOf(form_))) << "' after the box, not back on the start button";

    Close();
}

// Every way a user closes the window ends the program with exit code 0.
TEST_F(MainWindow, ClosesEveryWayAUserCan) {
    struct Way {
        const char* name;
        void (*close)(HWND form, HWND owner);
    };
    const Way ways[] = {
        {"Alt+F4",
         [](HWND form, HWND) {
             ASSERT_TRUE(BringToFront(form));
             INPUT in[4]{};
             for (auto& i : in)
                 i.type = INPUT_KEYBOARD;
             in[0].ki.wVk = in[3].ki.wVk = VK_MENU;
             in[1].ki.wVk = in[2].ki.wVk = VK_F4;
             in[2].ki.dwFlags = in[3].ki.dwFlags = KEYEVENTF_KEYUP;
             SendInput(4, in, sizeof(INPUT));
         }},
        {"the window's system menu", [](HWND form, HWND) { PostMessageW(form, WM_SYSCOMMAND, SC_CLOSE, 0); }},
        {"the task-bar button's menu",
         [](HWND, HWND owner) { PostMessageW(owner, WM_SYSCOMMAND, SC_CLOSE, 0); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        ASSERT_NO_FATAL_FAILURE(Start());
        ASSERT_NE(owner_, nullptr);
        way.close(form_, owner_);
        DWORD code = 0xDEAD;
        EXPECT_TRUE(app_->WaitExit(&code)) << "still running";
        EXPECT_EQ(code, 0u);
        app_.reset();
    }
}

TEST_F(MainWindow, OpensMaximisedWhenStartedSo) {
    ASSERT_NO_FATAL_FAILURE(Start(SW_SHOWMAXIMIZED));
    EXPECT_TRUE(WaitFor([&] { return IsZoomed(form_) != FALSE; })) << "not maximised";
    Close();
}

TEST_F(MainWindow, StartsAsATaskBarButtonWhenStartedMinimised) {
    ASSERT_NO_FATAL_FAILURE(Start(SW_SHOWMINNOACTIVE));
    ASSERT_NE(owner_, nullptr);
    EXPECT_EQ(ClassOf(owner_), L"TApplication");
    // Once the program answers a message its loop is running, so the show command is done.
    ASSERT_TRUE(Send(form_, WM_NULL));
    EXPECT_TRUE(!IsWindowVisible(form_) || IsIconic(form_)) << "the main window is shown";
    EXPECT_EQ(TextOf(owner_), L"Keybeat");
    Close();
}

TEST_F(MainWindow, TitleComesFromTheProgramFileName) {
    // The copy goes beside this program, inside the build tree.
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring copy(self, n);
    copy = copy.substr(0, copy.find_last_of(L'\\') + 1) + L"MY.TOOL.EXE";
    ASSERT_TRUE(CopyFileW(options().exe.c_str(), copy.c_str(), FALSE)) << "error " << GetLastError();
    ASSERT_NO_FATAL_FAILURE(Start(SW_SHOWNORMAL, copy));
    ASSERT_NE(owner_, nullptr);
    EXPECT_EQ(TextOf(owner_), L"My");
    EXPECT_EQ(TextOf(form_), L"Form1");
    Close();
}

}  // namespace
}  // namespace e2e
