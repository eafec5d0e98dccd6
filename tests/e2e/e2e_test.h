// What the end-to-end test programs share: the program under test from their command line,
// and the fixture that starts it. Each test program is run as
// `e2e_NAME.exe [gtest flags] KEYBEAT_EXE OUTPUT_DIR`; the driving itself is drivers/win32_desk.h.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "drivers/win32_desk.h"

namespace e2e {

using namespace windesk;

// The program under test and where test output (screenshots, copies) may go.
struct Options {
    std::wstring exe;
    std::wstring outDir;
};
const Options& options();

// Saves the whole virtual desktop to OUTPUT_DIR\name for people to look at.
void SaveScreenshot(const std::wstring& name);

// A test that starts Keybeat.exe. A test that fails leaves a screenshot behind, and a copy
// still running is ended when the test ends.
class KeybeatTest : public testing::Test {
protected:
    // Starts the program and waits for its main window (shown, unless the show command
    // hides it) and the window's owner.
    void Start(int showCommand = SW_SHOWNORMAL, const std::wstring& exe = {});
    // Closes the main window as its close box does and expects the process to end with 0.
    void Close();
    // Fills controls_ from the main window; false, and a failure, when one is missing.
    bool FindControls();
    // The control of the main window with this text; fails the test when there is none.
    HWND Control(const std::wstring& text);
    void TearDown() override;

    std::optional<Process> app_;
    HWND form_ = nullptr;
    HWND owner_ = nullptr;
    MainControls controls_;
};

}  // namespace e2e
