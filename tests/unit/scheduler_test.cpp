// Start, Stop and the ticks on the manual clock.
#include "keys/scheduler.h"
#include "tests/unit/app_fixture.h"

namespace {

class Scheduler : public MainFormFixture {
protected:
    void Start(const std::string& jump, const std::string& drink) {
        Form1->Edit1->SetText(jump);
        Form1->Edit2->SetText(drink);
        hl::Click(Form1->Button1->Handle());
    }
    void Stop() { hl::Click(Form1->Button2->Handle()); }

    // Times of the key-downs of `vk` since the log was last cleared.
    static std::vector<std::uint64_t> Presses(std::uint8_t vk, const std::vector<std::uint64_t>& at) {
        std::vector<std::uint64_t> out;
        size_t i = 0;
        for (const auto& c : hl::Calls()) {
            if (c.name != "InjectKeyEvent") continue;
            if (c.args[0] == vk && c.args[2] == 0x0201) out.push_back(at[i]);
            ++i;
        }
        return out;
    }
    // Advances the clock 1 ms at a time, noting when each key event happened.
    std::vector<std::uint64_t> Run(std::uint64_t ms) {
        for (std::uint64_t t = 0; t < ms; ++t) {
            hl::Advance(1);
            while (stamps.size() < hl::CallsNamed("InjectKeyEvent").size())
                stamps.push_back(hl::Now());
        }
        return stamps;
    }
    std::vector<std::uint64_t> stamps;
};

constexpr std::uint8_t A = 0x41, B = 0x42;

}  // namespace

TEST_F(Scheduler, ATickIsExactlyFourCallsWithTheChannelsKey) {
    Start("1", "2");
    hl::ClearCalls();
    hl::Advance(200);  // the jump tick at 100, then at 200 both: jump armed first, ticks first
    EXPECT_EQ(CallLog(), (std::vector<std::string>{
                             "ScanCodeOfKey(0x41)",
                             "InjectKeyEvent(0x41, 0x1e, 0x201)",
                             "ScanCodeOfKey(0x41)",
                             "InjectKeyEvent(0x41, 0x1e, 0x202)",
                             "ScanCodeOfKey(0x41)",
                             "InjectKeyEvent(0x41, 0x1e, 0x201)",
                             "ScanCodeOfKey(0x41)",
                             "InjectKeyEvent(0x41, 0x1e, 0x202)",
                             "ScanCodeOfKey(0x42)",
                             "InjectKeyEvent(0x42, 0x30, 0x201)",
                             "ScanCodeOfKey(0x42)",
                             "InjectKeyEvent(0x42, 0x30, 0x202)",
                         }));
}

TEST_F(Scheduler, StartConvertsBothPeriodsAndArmsBothTimers) {
    Start("5", "30");
    EXPECT_EQ(JumpPeriod, 5.0f);
    EXPECT_EQ(DrinkPeriod, 30.0f);
    EXPECT_EQ(Form1->Timer1->Interval(), 500u);
    EXPECT_EQ(Form1->Timer2->Interval(), 3000u);
    auto at = Run(3000);
    EXPECT_EQ(Presses(A, at), (std::vector<std::uint64_t>{500, 1000, 1500, 2000, 2500, 3000}));
    EXPECT_EQ(Presses(B, at), (std::vector<std::uint64_t>{3000}));
}

TEST_F(Scheduler, DefaultTextsPressOnceASecondFromOneSecondAfterTheClick) {
    hl::Advance(700);  // time passes before the click; nothing is pressed
    EXPECT_TRUE(hl::CallsNamed("InjectKeyEvent").empty());
    hl::Click(Form1->Button1->Handle());
    auto at = Run(2000);
    EXPECT_EQ(Presses(A, at), (std::vector<std::uint64_t>{1700, 2700}));
    EXPECT_EQ(Presses(B, at), (std::vector<std::uint64_t>{1700, 2700}));
}

// The channel table of Start: what each channel does after a click, from each state.
TEST_F(Scheduler, StartMovesEachChannelByItsTimersRules) {
    // ticking, equal interval: the click changes nothing, the phase is kept
    Start("10", "10");
    Run(400);
    Start("10", "10");
    auto at = Run(700);
    EXPECT_EQ(Presses(A, at), (std::vector<std::uint64_t>{1000}));

    // ticking, only Edit2 changed: drink restarts, jump keeps its phase
    Start("10", "5");  // at 1100
    at = Run(1000);
    EXPECT_EQ(Presses(A, at), (std::vector<std::uint64_t>{1000, 2000}));
    EXPECT_EQ(Presses(B, at), (std::vector<std::uint64_t>{1000, 1600, 2100}));

    // ticking -> 0: silent with Enabled true; silent -> same 0: still silent
    Start("0", "5");
    Start("0", "5");
    stamps.clear();
    hl::ClearCalls();
    at = Run(1000);
    EXPECT_TRUE(Presses(A, at).empty());
    EXPECT_TRUE(Form1->Timer1->Enabled());
    EXPECT_FALSE(Form1->Timer1->Armed());

    // silent -> not 0: ticking one new interval after the click
    Start("1", "5");  // at 3100
    stamps.clear();
    hl::ClearCalls();
    at = Run(250);
    EXPECT_EQ(Presses(A, at), (std::vector<std::uint64_t>{3200, 3300}));
}

TEST_F(Scheduler, StopThenStartRestartsBothAndStopWhileStoppedDoesNothing) {
    Stop();
    EXPECT_TRUE(hl::Calls().empty());
    Start("10", "20");
    Run(1500);
    Stop();
    Run(3000);
    EXPECT_EQ(hl::CallsNamed("InjectKeyEvent").size(), 2u);  // only the press and release at 1000
    hl::Click(Form1->Button1->Handle());                     // unchanged texts, at 4500
    stamps.clear();
    hl::ClearCalls();
    auto at = Run(2000);
    EXPECT_EQ(Presses(A, at), (std::vector<std::uint64_t>{5500, 6500}));
    EXPECT_EQ(Presses(B, at), (std::vector<std::uint64_t>{6500}));
}

struct BadText {
    const char* name;
    const char* jump;
    const char* drink;
    const char* box;
    float jumpPeriod;
};
void PrintTo(const BadText& c, std::ostream* out) { *out << '"' << c.jump << "\", \"" << c.drink << '"'; }

class ABadText : public Scheduler, public testing::WithParamInterface<BadText> {};

TEST_P(ABadText, IsReportedAndTheChannelsGoOnAsTheyWere) {
    const BadText& c = GetParam();
    Start("10", "10");
    Run(500);
    hl::ClearCalls();
    Start(c.jump, c.drink);
    ASSERT_EQ(hl::ErrorBoxes().size(), 1u);
    EXPECT_EQ(hl::ErrorBoxes()[0].text, c.box);
    EXPECT_EQ(JumpPeriod, c.jumpPeriod);
    EXPECT_TRUE(hl::CallsNamed("ArmTimer").empty());
    EXPECT_TRUE(hl::CallsNamed("DisarmTimer").empty());
    stamps.clear();
    hl::ClearCalls();
    auto at = Run(600);
    EXPECT_EQ(Presses(A, at), (std::vector<std::uint64_t>{1000}));
    EXPECT_EQ(Presses(B, at), (std::vector<std::uint64_t>{1000}));
}

INSTANTIATE_TEST_SUITE_P(
    Scheduler, ABadText,
    testing::Values(BadText{"InEdit2AfterEdit1WasTaken", "2", "abc",
                            "'abc' is not a valid floating point value.", 2.0f},
                    BadText{"InEdit1", " 1x", "2", "' 1x' is not a valid floating point value.", 10.0f},
                    BadText{"Edit1sOverflowFirst", "1e39", "abc", "Floating point overflow.", 10.0f},
                    BadText{"EmptyEdit1", "", "1", "'' is not a valid floating point value.", 10.0f}),
    [](const testing::TestParamInfo<BadText>& info) { return info.param.name; });

TEST_F(Scheduler, WhenKeysCannotBeInjectedStartSaysSoAndArmsNothing) {
    hl::RefuseKeyInjection("This display cannot take key presses");
    Start("1", "2");
    ASSERT_EQ(hl::ErrorBoxes().size(), 1u);
    EXPECT_EQ(hl::ErrorBoxes()[0].text, "This display cannot take key presses.");
    EXPECT_TRUE(hl::CallsNamed("ArmTimer").empty());
    EXPECT_EQ(JumpPeriod, 1.0f);  // the texts were read first
    Run(3000);
    EXPECT_TRUE(hl::CallsNamed("InjectKeyEvent").empty());
}

TEST_F(Scheduler, WhenThePlatformRefusesATimerTheRestOfStartIsNotDone) {
    Start("10", "10");
    hl::RefuseTimers(true);
    Start("5", "5");  // Timer1's new interval cannot be armed: Timer2 is not touched
    ASSERT_EQ(hl::ErrorBoxes().size(), 1u);
    EXPECT_EQ(hl::ErrorBoxes()[0].text, "Not enough timers available.");
    EXPECT_EQ(Form1->Timer1->Interval(), 500u);
    EXPECT_FALSE(Form1->Timer1->Armed());
    EXPECT_EQ(Form1->Timer2->Interval(), 1000u);
    EXPECT_TRUE(Form1->Timer2->Armed());

    hl::RefuseTimers(false);
    Start("5", "5");  // same values held: no new attempt, Timer1 stays silent...
    EXPECT_FALSE(Form1->Timer1->Armed());
    EXPECT_EQ(Form1->Timer2->Interval(), 500u);
    Stop();  // ...until Stop and Start arm it anew
    Start("5", "5");
    EXPECT_TRUE(Form1->Timer1->Armed());
}

TEST_F(Scheduler, AfterAStallEachChannelPressesOnceThenKeepsItsRhythm) {
    Start("1", "2");
    Run(200);
    hl::Stall(2000);
    stamps.clear();
    hl::ClearCalls();
    auto at = Run(200);
    EXPECT_EQ(Presses(A, at), (std::vector<std::uint64_t>{2201, 2300, 2400}));
    EXPECT_EQ(Presses(B, at), (std::vector<std::uint64_t>{2201, 2400}));
}

TEST_F(Scheduler, KeysGoOnWhileTheErrorBoxIsOpen) {
    Start("1", "2");
    hl::WhileErrorBoxOpen([] { hl::Advance(1000); });
    hl::ClearCalls();
    Start("1", "oops");
    EXPECT_EQ(hl::CallsNamed("InjectKeyEvent").size(), 2u * (10 + 5));
}

TEST_F(Scheduler, TheDecimalSeparatorIsReadAgainWhenWindowsAnnouncesAChange) {
    Start("0.7", "1");
    EXPECT_EQ(Form1->Timer1->Interval(), 69u);
    hl::SetDecimalSeparator(",");
    Start("0,7", "1");
    EXPECT_EQ(hl::ErrorBoxes().size(), 1u);  // not read yet
    hl::SettingsChanged(Form1->Handle());
    Start("0,9", "1");
    EXPECT_EQ(Form1->Timer1->Interval(), 89u);
    Start("0.7", "1");
    EXPECT_EQ(hl::ErrorBoxes().back().text, "'0.7' is not a valid floating point value.");
}

TEST_F(Scheduler, TicksTypeIntoTheProgramsOwnEditOnlyThroughWindows) {
    // A tick addresses no window: the keys go to Windows' input, never straight to a control.
    Start("1", "1");
    hl::Focus(Form1->Edit1->Handle());
    Run(300);
    EXPECT_EQ(Form1->Edit1->Text(), "1");
    EXPECT_EQ(hl::CallsNamed("InjectKeyEvent").size(), 12u);
}

// A desktop that asks the user (the Linux portal) answers after Start has armed the channels.
TEST_F(Scheduler, WhenTheDesktopRefusesLaterBothChannelsStopBeforeTheBoxAndStartAsksAgain) {
    EXPECT_FALSE(hl::DenyAskedKeys("nobody asked"));
    Start("1", "2");
    Run(250);
    bool armedWhileBoxOpen = true;
    hl::WhileErrorBoxOpen([&] { armedWhileBoxOpen = Form1->Timer1->Armed() || Form1->Timer2->Armed(); });
    ASSERT_TRUE(hl::DenyAskedKeys("The desktop did not allow Keybeat to press keys."));
    EXPECT_FALSE(armedWhileBoxOpen);
    ASSERT_EQ(hl::ErrorBoxes().size(), 1u);
    EXPECT_EQ(hl::ErrorBoxes()[0].text, "The desktop did not allow Keybeat to press keys.");
    hl::ClearCalls();
    Run(1000);
    EXPECT_TRUE(hl::CallsNamed("InjectKeyEvent").empty());

    Start("1", "2");
    EXPECT_EQ(hl::CallsNamed("PrepareKeyInjection").size(), 1u);
    EXPECT_TRUE(Form1->Timer1->Armed());
    EXPECT_TRUE(Form1->Timer2->Armed());
}
