// The entry's guarded block: start-up failures and stray exceptions, and the exit code: 0 after
// a normal close, EXIT_FAILURE when an error reached the entry and ended the program.
#include <cstdlib>

#include "tests/unit/app_fixture.h"

TEST_F(AppFixture, RunsUntilTheMainWindowClosesAndReturnsZero) {
    hl::SetStartupShowState(platform::ShowState::Maximized);
    platform::NativeHandle shown = nullptr;
    hl::ScriptMessageLoop([&] {
        shown = Form1->Handle();
        EXPECT_EQ(Info(shown).shown, platform::ShowState::Maximized);
        hl::RequestClose(shown);
    });
    EXPECT_EQ(ProgramMain(), 0);
    EXPECT_TRUE(hl::QuitRequested());
    EXPECT_TRUE(hl::ErrorBoxes().empty());
}

struct StartUpFailureCase {
    const char* name;
    void (*arrange)();
    const char* text;
};
void PrintTo(const StartUpFailureCase& c, std::ostream* out) { *out << c.name; }

class StartUpFailure : public AppFixture, public testing::WithParamInterface<StartUpFailureCase> {};

TEST_P(StartUpFailure, IsShownOnceAndEndsTheProgram) {
    GetParam().arrange();
    bool looped = false;
    hl::ScriptMessageLoop([&] { looped = true; });
    EXPECT_EQ(ProgramMain(), EXIT_FAILURE);
    EXPECT_FALSE(looped);
    EXPECT_EQ(Form1, nullptr);
    ASSERT_EQ(hl::ErrorBoxes().size(), 1u);
    EXPECT_EQ(hl::ErrorBoxes()[0].text, GetParam().text);
    EXPECT_EQ(hl::ErrorBoxes()[0].caption, "Keybeat");
}

INSTANTIATE_TEST_SUITE_P(
    Entry, StartUpFailure,
    testing::Values(StartUpFailureCase{"NoWindow", [] { hl::FailWindowCreation(true); },
                                       "Error creating window."},
                    StartUpFailureCase{"NoTimerWhileLoading", [] { hl::RefuseTimers(true); },
                                       "Not enough timers available."}),
    [](const testing::TestParamInfo<StartUpFailureCase>& info) { return info.param.name; });

TEST_F(AppFixture, AStrayExceptionAtTheEntryGivesABoxWithoutText) {
    TearDown();  // the title is taken when the application object is made
    hl::SetProgramPath("D:\\bin\\MY.TOOL.EXE");
    platform::Application = new platform::TApplication;
    hl::ScriptMessageLoop([] { throw std::bad_alloc(); });
    EXPECT_EQ(ProgramMain(), EXIT_FAILURE);
    ASSERT_EQ(hl::ErrorBoxes().size(), 1u);
    EXPECT_EQ(hl::ErrorBoxes()[0].text, "");
    EXPECT_EQ(hl::ErrorBoxes()[0].caption, "My");
}

// The process entry's work as every backend's entry calls it: the application object exists
// exactly while ProgramMain runs, and the exit code says whether the program ran to its close.
class RunProgram : public testing::TestWithParam<StartUpFailureCase> {
protected:
    void SetUp() override { hl::Reset(); }
    void TearDown() override {
        Form1 = nullptr;  // destroyed with the application object
        hl::Reset();
    }
};

TEST_P(RunProgram, RunsTheProgramWithTheApplicationObjectAndLeavesNothingBehind) {
    if (GetParam().arrange) GetParam().arrange();
    bool applicationDuringRun = false;
    hl::ScriptMessageLoop([&] {
        applicationDuringRun = platform::Application != nullptr;
        hl::RequestClose(Form1->Handle());
    });
    ASSERT_EQ(platform::Application, nullptr);

    EXPECT_EQ(platform::RunProgram(), GetParam().arrange ? EXIT_FAILURE : EXIT_SUCCESS);

    EXPECT_EQ(applicationDuringRun, GetParam().arrange == nullptr);
    EXPECT_EQ(platform::Application, nullptr);
    EXPECT_TRUE(hl::Windows().empty());
    EXPECT_EQ(hl::ArmedTimerCount(), 0);
    std::vector<std::string> boxes;
    for (const auto& box : hl::ErrorBoxes())
        boxes.push_back(box.text);
    EXPECT_EQ(boxes,
              GetParam().arrange ? std::vector<std::string>{GetParam().text} : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Entry, RunProgram,
                         testing::Values(StartUpFailureCase{"UntilTheMainWindowCloses", nullptr, ""},
                                         StartUpFailureCase{"NoWindow", [] { hl::FailWindowCreation(true); },
                                                            "Error creating window."}),
                         [](const testing::TestParamInfo<StartUpFailureCase>& info) {
                             return info.param.name;
                         });
