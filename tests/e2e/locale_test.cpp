// The program under regional settings other than the test machine's: ctest runs this
// program once per setting (scripts/wine-exec applies it), and each test skips itself
// unless its setting is in force.
#include <string>

#include "tests/e2e/driver.h"

namespace e2e {
namespace {

using Locale = KeybeatTest;

std::wstring DecimalSeparator() {
  wchar_t sep[8] = L"";
  GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, sep, 8);
  return sep;
}

// Clicks Start with `text` in Edit1 and returns the error box's text, "" when none opened.
std::wstring StartWith(HWND edit1, HWND start, const Process& app, const wchar_t* text) {
  EXPECT_TRUE(SetText(edit1, text));
  EXPECT_TRUE(ClickAndSettle(start));
  if (!app.TopLevel(L"#32770")) return L"";
  MessageBoxInfo box = WaitMessageBox(app);
  if (box.ok) PostClick(box.ok);
  EXPECT_TRUE(WaitFor([&] { return !IsWindow(box.box); }));
  return box.text;
}

TEST_F(Locale, CommaAsTheDecimalSeparator) {
  if (DecimalSeparator() != L",") GTEST_SKIP() << "decimal separator '" << Narrow(DecimalSeparator()) << "'";
  ASSERT_NO_FATAL_FAILURE(Start());
  HWND start = Control(L"開始"), stop = Control(L"結束"), edit1 = ControlAt(64, 120);
  ASSERT_TRUE(start && stop && edit1);

  EXPECT_EQ(StartWith(edit1, start, *app_, L"0,7"), L"");
  EXPECT_EQ(StartWith(edit1, start, *app_, L"0.7"), L"'0.7' is not a valid floating point value.");
  ASSERT_TRUE(ClickAndWait(stop));
  Close();
}

TEST_F(Locale, TraditionalChineseCodePage) {
  if (GetACP() != 950) GTEST_SKIP() << "ANSI code page " << GetACP();
  ASSERT_NO_FATAL_FAILURE(Start());
  // The captions as stored, and the title of a window that lives on after a code page change.
  HWND start = Control(L"開始");
  EXPECT_NE(Control(L"結束"), nullptr);
  EXPECT_EQ(TextOf(form_), L"Form1");
  HWND edit1 = ControlAt(64, 120);
  ASSERT_TRUE(start && edit1);

  // A double-byte text goes through the conversion and into the error box unchanged, with
  // the period after the message's last letter.
  EXPECT_EQ(StartWith(edit1, start, *app_, L"跳跳"), L"'跳跳' is not a valid floating point value.");

  // Focusing an edit on a double-byte system looks for its input method; the edit must go
  // on taking keys whether or not one is installed.
  ASSERT_TRUE(BringToFront(form_));
  RECT r = RectIn(edit1, nullptr);
  ClickAt({(r.left + r.right) / 2, (r.top + r.bottom) / 2});
  ASSERT_TRUE(WaitFor([&] { return FocusOf(form_) == edit1; }));
  ASSERT_TRUE(Send(edit1, EM_SETSEL, 0, -1));
  PressKey('7');
  EXPECT_TRUE(WaitFor([&] { return TextOf(edit1) == L"7"; })) << "Edit1 holds '" << Narrow(TextOf(edit1)) << "'";
  Close();
}

}  // namespace
}  // namespace e2e

int main() { return e2e::RunAllTests(); }
