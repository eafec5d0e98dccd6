// The entry's guarded block: start-up failures and stray exceptions, exit code 0 always.
#include "tests/unit/app_fixture.h"

TEST_F(AppFixture, RunsUntilTheMainWindowClosesAndReturnsZero) {
    hl::SetShowCommand(3);  // started maximised
    platform::NativeHandle shown = nullptr;
    hl::ScriptMessageLoop([&] {
        shown = Form1->Handle();
        EXPECT_EQ(Info(shown).showCommand, 3);
        hl::RequestClose(shown);
    });
    EXPECT_EQ(ProgramMain(), 0);
    EXPECT_TRUE(hl::QuitRequested());
    EXPECT_TRUE(hl::ErrorBoxes().empty());
}

TEST_F(AppFixture, StartUpFailureIsShownOnceAndEndsTheProgram) {
    struct Case { const char* what; std::function<void()> arrange; const char* text; };
    const Case cases[] = {
        {"no window", [] { hl::FailWindowCreation(true); }, "Error creating window."},
        {"no timer while loading", [] { hl::RefuseTimers(true); }, "Not enough timers available."},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        c.arrange();
        bool looped = false;
        hl::ScriptMessageLoop([&] { looped = true; });
        EXPECT_EQ(ProgramMain(), 0) << c.what;
        EXPECT_FALSE(looped) << c.what;
        EXPECT_EQ(Form1, nullptr) << c.what;
        ASSERT_EQ(hl::ErrorBoxes().size(), 1u) << c.what;
        EXPECT_EQ(hl::ErrorBoxes()[0].text, c.text);
        EXPECT_EQ(hl::ErrorBoxes()[0].caption, "Keybeat");
    }
}

TEST_F(AppFixture, AStrayExceptionAtTheEntryGivesABoxWithoutText) {
    TearDown();  // the title is taken when the application object is made
    hl::SetProgramPath("D:\\bin\\MY.TOOL.EXE");
    platform::Application = new platform::TApplication;
    hl::ScriptMessageLoop([] { throw std::bad_alloc(); });
    EXPECT_EQ(ProgramMain(), 0);
    ASSERT_EQ(hl::ErrorBoxes().size(), 1u);
    EXPECT_EQ(hl::ErrorBoxes()[0].text, "");
    EXPECT_EQ(hl::ErrorBoxes()[0].caption, "My");
}
