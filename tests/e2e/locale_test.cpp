// The program under regional settings other than the test machine's: ctest runs this
// program once per setting (scripts/wine-exec applies it), and each test skips itself
// unless its setting is in force.
#include <string>

#include "tests/e2e/e2e_test.h"

namespace e2e {
namespace {

using Locale = KeybeatTest;

std::wstring DecimalSeparator() {
    wchar_t sep[8] = L"";
    GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, sep, 8);
    return sep;
}

// Clicks Start with `text` in Edit1 and returns the error box's text, "" when none opened.
std::wstring StartWith(const MainControls& c, const Process& app, const wchar_t* text) {
    EXPECT_TRUE(SetText(c.edit1, text));
    EXPECT_TRUE(ClickAndSettle(c.start));
    if (!app.TopLevel(L"#32770")) return L"";
    MessageBoxInfo box = WaitMessageBox(app);
    if (box.ok) PostClick(box.ok);
    EXPECT_TRUE(WaitFor([&] { return !IsWindow(box.box); }));
    return box.text;
}

TEST_F(Locale, CommaAsTheDecimalSeparator) {
    if (DecimalSeparator() != L",")
        GTEST_SKIP() << "decimal separator '" << Narrow(DecimalSeparator()) << "'";
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_TRUE(FindControls());

    EXPECT_EQ(StartWith(controls_, *app_, L"0,7"), L"");
    EXPECT_EQ(StartWith(controls_, *app_, L"0.7"), L"'0.7' is not a valid floating point value.");
    ASSERT_TRUE(ClickAndWait(controls_.stop));
    Close();
}

TEST_F(Locale, TraditionalChineseCodePage) {
    if (GetACP() != 950) GTEST_SKIP() << "ANSI code page " << GetACP();
    ASSERT_NO_FATAL_FAILURE(Start());
    // The captions as stored (found by them), and the title of a window that lives on after a
    // code page change.
    ASSERT_TRUE(FindControls());
    EXPECT_EQ(TextOf(form_), L"Form1");

    // A double-byte text goes through the conversion and into the error box unchanged, with
    // the period after the message's last letter.
    EXPECT_EQ(StartWith(controls_, *app_, L"跳跳"), L"'跳跳' is not a valid floating point value.");

    // Focusing an edit on a double-byte system looks for its input method; the edit must go
    // on taking keys whether or not one is installed.
    const HWND edit1 = controls_.edit1;
    ASSERT_TRUE(BringToFront(form_));
    RECT r = RectIn(edit1, nullptr);
    ClickAt({(r.left + r.right) / 2, (r.top + r.bottom) / 2});
    ASSERT_TRUE(WaitFor([&] { return FocusOf(form_) == edit1; }));
    ASSERT_TRUE(Send(edit1, EM_SETSEL, 0, -1));
    PressKey('7');
    EXPECT_TRUE(WaitFor([&] { return TextOf(edit1) == L"7"; }))
        << "Edit1 holds '" << Narrow(TextOf(edit1)) << "'";
    Close();
}

}  // namespace
}  // namespace e2e
