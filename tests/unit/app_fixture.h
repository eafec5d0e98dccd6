// A fresh headless backend and application with the main window, for each test.
#pragma once

#include <gtest/gtest.h>

#include "platform/application.h"
#include "platform/headless/headless.h"
#include "tests/test_program.h"
#include "ui/Unit1.h"

namespace hl = platform::headless;

class AppFixture : public ::testing::Test {
protected:
    void SetUp() override {
        hl::Reset();
        test_program::StartApplication();
    }
    void TearDown() override {
        test_program::End();
        hl::Reset();
    }
    // Creates the main window; the constructor's effects are in the call log.
    void CreateMainForm() { platform::Application->CreateForm(Form1); }

    static const hl::WindowInfo& Info(platform::NativeHandle h) {
        const hl::WindowInfo* info = hl::Window(h);
        EXPECT_NE(info, nullptr);
        return *info;
    }
    static std::vector<std::string> CallLog() {
        std::vector<std::string> out;
        for (const auto& c : hl::Calls())
            out.push_back(c.ToString());
        return out;
    }
};

// The main window created, its log cleared.
class MainFormFixture : public AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        CreateMainForm();
        hl::ClearCalls();
    }
};
