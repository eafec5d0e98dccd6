#include "tests/e2e/e2e_test.h"

#include <shellapi.h>

#include <cstdio>

namespace e2e {
namespace {

Options g_options;

}  // namespace

const Options& options() { return g_options; }

// Parses the command line (wide), lets GoogleTest take its flags, runs the tests.
int RunAllTests() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    testing::InitGoogleTest(&argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %ls [gtest flags] KEYBEAT_EXE OUTPUT_DIR\n", argc ? argv[0] : L"driver");
        return 2;
    }
    g_options.exe = ToWindowsPath(argv[1]);
    g_options.outDir = ToWindowsPath(argv[2]);
    LocalFree(argv);
    CreateDirectoryW(g_options.outDir.c_str(), nullptr);
    return RUN_ALL_TESTS();
}

void SaveScreenshot(const std::wstring& name) {
    std::wstring path = options().outDir + L"\\" + name;
    if (Pixels::CaptureScreen().SaveBmp(path)) std::printf("screenshot: %s\n", Narrow(path).c_str());
}

// ---------------------------------------------------------------------------------------
// KeybeatTest

void KeybeatTest::Start(int showCommand, const std::wstring& exe) {
    app_.emplace(Process::Launch(exe.empty() ? options().exe : exe, showCommand));
    ASSERT_TRUE(app_->started()) << app_->error();
    // Started minimised (SW_SHOWMINNOACTIVE, the one minimised request the program honours:
    // any other shows it normally), it has its main window but does not show it.
    const bool shown = showCommand != SW_SHOWMINNOACTIVE;
    form_ = app_->WaitTopLevel(L"TForm1", shown);
    ASSERT_NE(form_, nullptr) << "no " << (shown ? "visible " : "") << "window of class TForm1";
    owner_ = GetWindow(form_, GW_OWNER);
    // Its message loop runs once it answers; until then every question from here would wait.
    ASSERT_TRUE(Send(form_, WM_NULL)) << "the program does not answer messages";
}

void KeybeatTest::Close() {
    ASSERT_TRUE(app_ && form_);
    PostMessageW(form_, WM_CLOSE, 0, 0);
    DWORD code = 0xDEAD;
    ASSERT_TRUE(app_->WaitExit(&code)) << "still running after WM_CLOSE";
    EXPECT_EQ(code, 0u);
}

bool KeybeatTest::FindControls() {
    std::string problem;
    if (FindMainControls(form_, controls_, problem)) return true;
    ADD_FAILURE() << problem;
    return false;
}

HWND KeybeatTest::Control(const std::wstring& text) {
    HWND w = ChildByText(form_, text);
    EXPECT_NE(w, nullptr) << "no control '" << Narrow(text) << "'; the window holds:\n"
                          << DescribeChildren(form_);
    return w;
}

void KeybeatTest::TearDown() {
    if (HasFailure()) {
        const auto* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("e2e-failed-") + info->test_suite_name() + "." + info->name() + ".bmp";
        SaveScreenshot(std::wstring(name.begin(), name.end()));
    }
    app_.reset();
}

}  // namespace e2e

int main() { return e2e::RunAllTests(); }
