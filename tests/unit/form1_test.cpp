// The main window as it opens: stored layout, timers, scrolling, focus, input method, close.
#include "tests/unit/app_fixture.h"

using platform::Rect;
using platform::ScrollBar;

TEST_F(AppFixture, MainWindowLoadsItsControlsInOrderAndStopsBothTimersBeforeTheLoop) {
    CreateMainForm();
    ASSERT_NE(Form1, nullptr);

    struct Expected {
        const char* name;
        Rect shown;
        const char* text;
        int tabOrder;
    };
    const Expected table[] = {
        {"Label1", {16, 120, 12, 13}, "跳", -1},      {"Label2", {16, 144, 33, 13}, "喝水  :", -1},
        {"Image1", {232, 104, 369, 321}, "", -1},     {"Button1", {128, 24, 75, 25}, "開始", 0},
        {"Button2", {256, 24, 75, 25}, "結束", 1},    {"Edit1", {64, 120, 33, 21}, "10", 2},
        {"Edit2", {64, 144, 33, 21}, "10", 3},        {"Button3", {-8, 512, 75, 25}, "Button3", 4},
        {"Panel1", {616, 96, 393, 313}, "Panel1", 5},
    };
    const auto& controls = Form1->Controls();
    ASSERT_EQ(controls.size(), std::size(table));
    for (size_t i = 0; i < controls.size(); ++i) {
        SCOPED_TRACE(table[i].name);
        EXPECT_EQ(controls[i]->Name(), table[i].name);
        EXPECT_EQ(controls[i]->Bounds(), table[i].shown);
        EXPECT_EQ(controls[i]->Caption(), table[i].text);
        EXPECT_EQ(controls[i]->TabOrder(), table[i].tabOrder);
    }
    EXPECT_EQ(Form1->Edit1->ImeName(), "中文 (繁體) - 新注音");
    EXPECT_EQ(Form1->Edit1->Text(), "10");
    EXPECT_EQ(Form1->Edit2->Text(), "10");

    // Both timers armed at their default while loading, and were stopped right after.
    std::vector<std::string> timerCalls;
    for (const auto& c : hl::Calls())
        if (c.name == "ArmTimer" || c.name == "DisarmTimer") timerCalls.push_back(c.name);
    EXPECT_EQ(timerCalls, (std::vector<std::string>{"ArmTimer", "ArmTimer", "DisarmTimer", "DisarmTimer"}));
    EXPECT_EQ(hl::CallsNamed("ArmTimer")[0].args[0], 1000u);
    EXPECT_EQ(hl::ArmedTimerCount(), 0);
    EXPECT_FALSE(Form1->Timer1->Enabled());
    EXPECT_EQ(Form1->Timer2->Interval(), 1000u);
    EXPECT_TRUE(Form1->DoubleBuffered());

    // The native windows: the form owned by the hidden application window, children made
    // in tab order (the order the Tab key follows).
    const auto& form = Info(Form1->Handle());
    EXPECT_EQ(form.className, "TForm1");
    EXPECT_EQ(form.text, "Form1");
    EXPECT_EQ(form.rect, (Rect{334, 109, 870, 500}));
    EXPECT_EQ(form.owner, platform::Application->Handle());
    EXPECT_EQ(form.form.font.name, "MS Sans Serif");
    EXPECT_EQ(form.form.font.height, -11);
    EXPECT_TRUE(form.form.doubleBuffered);
    const auto& app = Info(platform::Application->Handle());
    EXPECT_EQ(app.className, "TApplication");
    EXPECT_EQ(app.text, "Keybeat");
    std::vector<std::string> created;
    for (auto h : hl::Windows())
        if (Info(h).owner == Form1->Handle()) created.push_back(Info(h).text);
    EXPECT_EQ(created, (std::vector<std::string>{"開始", "結束", "10", "10", "Button3", "Panel1"}));
    EXPECT_FALSE(Info(Form1->Panel1->Handle()).tabStop);
}

TEST_F(MainFormFixture, OpensUnscrolledWithBothBarsOverTheWholeArea) {
    const auto& form = Info(Form1->Handle());
    EXPECT_EQ(Form1->ScrollRange(), (platform::Size{1009, 537}));
    for (const auto& bar : form.scrollBars) {
        EXPECT_TRUE(bar.visible);
        EXPECT_EQ(bar.position, 0);
    }
    EXPECT_EQ(form.scrollBars[0].range, 1009);
    EXPECT_EQ(form.scrollBars[1].range, 537);
    EXPECT_EQ(Info(Form1->Button1->Handle()).rect, (Rect{128, 24, 75, 25}));

    // Scrolled fully down and right: Panel1's right edge and Button3's bottom edge meet the
    // client's edges; Button3's left 8 pixels stay out of reach.
    auto client = platform::backend::ClientSize(Form1->Handle());
    hl::ScrollBarMoved(Form1->Handle(), ScrollBar::Horizontal, 5000);
    hl::ScrollBarMoved(Form1->Handle(), ScrollBar::Vertical, 5000);
    EXPECT_EQ(Info(Form1->Panel1->Handle()).rect.right(), client.width);
    EXPECT_EQ(Info(Form1->Button3->Handle()).rect.bottom(), client.height);
    EXPECT_EQ(Info(Form1->Button3->Handle()).rect.left, -8 - (1009 - client.width));

    // A window enlarged past the area loses both bars and shows everything unscrolled.
    hl::ResizeClient(Form1->Handle(), 1100, 600);
    EXPECT_EQ(Info(Form1->Button3->Handle()).rect, (Rect{-8, 512, 75, 25}));
}

// Which bars a client area shows for the 1009 x 537 the controls cover. A bar takes 17 units
// from the other direction, which can make room for a bar there too: the bars settle only
// when neither changes any more.
enum class Bars { None, Horizontal, Vertical, Both };

std::ostream& operator<<(std::ostream& out, Bars bars) {
    const char* const names[] = {"no bar", "the horizontal bar", "the vertical bar", "both bars"};
    return out << names[static_cast<int>(bars)];
}

struct BarsCase {
    const char* name;
    int width, height;  // the client area without bars
    Bars fromNone;      // what shows when the bars were gone before the resize
    Bars fromBoth;      // ... and when both showed, as the window opens
};
void PrintTo(const BarsCase& c, std::ostream* out) { *out << c.width << " x " << c.height; }

class ScrollBarsSettle : public MainFormFixture, public testing::WithParamInterface<BarsCase> {
protected:
    static Bars Shown() {
        const auto& bars = Info(Form1->Handle()).scrollBars;
        const bool horizontal = bars[static_cast<int>(ScrollBar::Horizontal)].visible;
        const bool vertical = bars[static_cast<int>(ScrollBar::Vertical)].visible;
        return horizontal ? (vertical ? Bars::Both : Bars::Horizontal)
                          : (vertical ? Bars::Vertical : Bars::None);
    }
};

TEST_P(ScrollBarsSettle, ForEveryClientSize) {
    const BarsCase& c = GetParam();
    ASSERT_EQ(Shown(), Bars::Both);
    hl::ResizeClient(Form1->Handle(), c.width, c.height);
    EXPECT_EQ(Shown(), c.fromBoth) << "after both bars";

    hl::ResizeClient(Form1->Handle(), 1100, 600);
    ASSERT_EQ(Shown(), Bars::None);
    hl::ResizeClient(Form1->Handle(), c.width, c.height);
    EXPECT_EQ(Shown(), c.fromNone) << "after no bars";
}

INSTANTIATE_TEST_SUITE_P(
    MainForm, ScrollBarsSettle,
    testing::Values(BarsCase{"LargerThanTheArea", 1100, 600, Bars::None, Bars::None},
                    BarsCase{"ExactlyTheArea", 1009, 537, Bars::None, Bars::Both},
                    BarsCase{"AsTheWindowOpens", 854, 461, Bars::Both, Bars::Both},
                    // Too low: the vertical bar's 17 units then make it too narrow.
                    BarsCase{"LowAndJustWideEnough", 1015, 400, Bars::Both, Bars::Both},
                    BarsCase{"OneUnitTooLow", 1020, 536, Bars::Both, Bars::Both},
                    BarsCase{"TooLowButWideEnoughForTheBar", 1026, 530, Bars::Vertical, Bars::Vertical},
                    BarsCase{"TooLowAndOneUnitShortOfTheBar", 1025, 530, Bars::Both, Bars::Both},
                    // Too narrow: the horizontal bar's 17 units then may make it too low.
                    BarsCase{"NarrowButHighEnoughForTheBar", 900, 560, Bars::Horizontal, Bars::Horizontal},
                    BarsCase{"NarrowAndOneUnitShortOfTheBar", 1000, 553, Bars::Both, Bars::Both},
                    BarsCase{"NarrowWithExactRoomForTheBar", 1000, 554, Bars::Horizontal, Bars::Horizontal},
                    // Room for the area, but not for the area and a bar: each bar, once there, keeps the
                    // other one needed.
                    BarsCase{"RoomOnlyWithoutBars", 1020, 550, Bars::None, Bars::Both},
                    BarsCase{"OneBarsRoomMore", 1026, 554, Bars::None, Bars::None}),
    [](const testing::TestParamInfo<BarsCase>& info) { return info.param.name; });

TEST_F(MainFormFixture, FocusStartsOnStartAndAFocusedControlIsScrolledIntoView) {
    hl::Activate(Form1->Handle());
    EXPECT_EQ(platform::backend::GetFocus(), Form1->Button1->Handle());

    std::vector<std::string> tabOrder;
    for (auto* c : Form1->TabStops())
        tabOrder.push_back(c->Name());
    EXPECT_EQ(tabOrder, (std::vector<std::string>{"Button1", "Button2", "Edit1", "Edit2", "Button3"}));

    hl::Focus(Form1->Button3->Handle());
    const auto client = platform::backend::ClientSize(Form1->Handle());
    const Rect button3 = Info(Form1->Button3->Handle()).rect;
    EXPECT_EQ(button3.bottom(), client.height);
    EXPECT_EQ(button3.left, -8);  // cannot be brought into view on the left
    EXPECT_EQ(Form1->HorzScrollPosition(), 0);

    // Reactivation gives the focus back to the control that had it, not to Button1.
    hl::Focus(nullptr);
    hl::Activate(Form1->Handle());
    EXPECT_EQ(platform::backend::GetFocus(), Form1->Button3->Handle());
}

TEST_F(MainFormFixture, EditsSwitchTheInputMethodOnlyOnDoubleByteSystems) {
    const auto ime = reinterpret_cast<platform::backend::LayoutHandle>(0xE0080404);
    const auto startup = platform::Application->StartupLayout();
    hl::InstallInputMethod("中文 (繁體) - 新注音", ime);

    hl::Focus(Form1->Edit1->Handle());
    hl::Focus(Form1->Button1->Handle());
    EXPECT_TRUE(hl::CallsNamed("ActivateKeyboardLayout").empty());

    hl::SetDbcs(true);
    hl::Focus(Form1->Edit1->Handle());
    EXPECT_EQ(platform::backend::CurrentKeyboardLayout(), ime);
    hl::Focus(Form1->Edit2->Handle());  // leaving one edit for the other: back, then on again
    EXPECT_EQ(platform::backend::CurrentKeyboardLayout(), ime);
    hl::Focus(Form1->Button1->Handle());
    EXPECT_EQ(platform::backend::CurrentKeyboardLayout(), startup);
}

TEST_F(MainFormFixture, ClosingEndsTheLoopAndDestroyingStopsTheKeys) {
    Form1->Edit1->SetText("1");
    hl::Click(Form1->Button1->Handle());
    hl::Advance(250);
    ASSERT_FALSE(hl::CallsNamed("InjectKeyEvent").empty());

    hl::RequestClose(Form1->Handle());
    EXPECT_TRUE(hl::QuitRequested());

    delete platform::Application;  // what happens as the process exits
    platform::Application = nullptr;
    EXPECT_EQ(Form1, nullptr) << "nothing may reach the destroyed window through Form1";
    hl::ClearCalls();
    hl::Advance(10000);
    EXPECT_TRUE(hl::Calls().empty());
    EXPECT_TRUE(hl::Windows().empty());
}
