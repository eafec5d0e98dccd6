// The win32 backend against real Windows (Wine): the windows it makes, the events it
// reports, painting, timers, the error box and bitmaps.
#include <windows.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/sysutils.h"
#include "platform/win32/win32_internal.h"
#include "tests/expect_error.h"
#include "tests/win/win32_helpers.h"

namespace backend = platform::backend;
using platform::ControlKind;
using platform::Event;
using platform::EventKind;
using platform::Rect;
using platform::ScrollBar;
using platform::SurfaceItem;
using win32_test::At96Dpi;
using win32_test::H;
using win32_test::PumpUntil;

namespace {

// Records every event it gets.
class Recorder : public platform::EventTarget {
public:
    void HandleEvent(const Event& event) override {
        events.push_back(event);
        if (onEvent) onEvent(event);
    }
    int Count(EventKind kind) const {
        int n = 0;
        for (const Event& e : events)
            n += e.kind == kind;
        return n;
    }
    std::vector<Event> events;
    std::function<void(const Event&)> onEvent;
};

class FakeHost : public platform::FormHost {
public:
    std::vector<SurfaceItem> SurfaceItems() const override { return items; }
    void HandleEvent(const Event& event) override { recorder.HandleEvent(event); }
    std::vector<SurfaceItem> items;
    Recorder recorder;
};

// Handles everything queued now, through the backend's own loop (and so its dialog keys).
void Pump() {
    backend::QuitMessageLoop();
    backend::RunMessageLoop();
}

std::wstring ClassOf(HWND hwnd) {
    wchar_t name[256] = {};
    ::GetClassNameW(hwnd, name, 256);
    return name;
}

std::wstring TextOf(HWND hwnd) {
    wchar_t text[512] = {};
    ::GetWindowTextW(hwnd, text, 512);
    return text;
}

RECT RectInClient(HWND child, HWND parent) {
    RECT r;
    ::GetWindowRect(child, &r);
    ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

// The main window's geometry and a few of its controls, in 96-DPI units.
class FormTest : public testing::Test {
protected:
    void SetUp() override {
        app = backend::CreateApplicationWindow("Keybeat");
        ASSERT_NE(app, nullptr);
        platform::FormParams params{"TForm1", "Form1", {334, 109, 870, 500}, {"MS Sans Serif", -11}, true};
        form = backend::CreateFormWindow(params, app, host);
        button1 =
            backend::CreateControl(form, ControlKind::Button, {128, 24, 75, 25}, "開始", true, button1Events);
        button2 =
            backend::CreateControl(form, ControlKind::Button, {256, 24, 75, 25}, "結束", true, button2Events);
        edit = backend::CreateControl(form, ControlKind::Edit, {64, 120, 33, 21}, "10", true, editEvents);
        panel = backend::CreateControl(form, ControlKind::Panel, {616, 96, 393, 313}, "Panel1", false,
                                       panelEvents);
        host.recorder.events.clear();
    }

    void TearDown() override {
        if (form) backend::DestroyWindow(form);
        if (app) backend::DestroyWindow(app);
        Pump();
    }

    // Shows the form in front, as the user would see it.
    void ShowInFront() {
        backend::ShowForm(form, platform::ShowState::Normal);
        ::SetForegroundWindow(H(form));
        Pump();
    }

    FakeHost host;
    Recorder button1Events, button2Events, editEvents, panelEvents;
    platform::NativeHandle app = nullptr, form = nullptr;
    platform::NativeHandle button1 = nullptr, button2 = nullptr, edit = nullptr, panel = nullptr;
};

// --- windows and controls --------------------------------------------------------------

TEST_F(FormTest, ApplicationWindowOwnsTheFormAndCarriesTheTaskBarButton) {
    ShowInFront();
    EXPECT_EQ(ClassOf(H(app)), L"TApplication");
    EXPECT_EQ(TextOf(H(app)), L"Keybeat");
    EXPECT_EQ(::GetWindow(H(app), GW_OWNER), nullptr);
    EXPECT_TRUE(::IsWindowVisible(H(app)));
    EXPECT_FALSE(::GetWindowLongW(H(app), GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
    RECT r;
    ::GetWindowRect(H(app), &r);
    EXPECT_EQ(r.right - r.left, 0);
    EXPECT_EQ(r.bottom - r.top, 0);

    EXPECT_EQ(ClassOf(H(form)), L"TForm1");
    EXPECT_EQ(TextOf(H(form)), L"Form1");
    EXPECT_EQ(::GetWindow(H(form), GW_OWNER), H(app));
    const LONG style = ::GetWindowLongW(H(form), GWL_STYLE);
    EXPECT_EQ(style & WS_OVERLAPPEDWINDOW, WS_OVERLAPPEDWINDOW);
    const LONG exStyle = ::GetWindowLongW(H(form), GWL_EXSTYLE);
    EXPECT_TRUE(exStyle & WS_EX_CONTROLPARENT);
    EXPECT_FALSE(exStyle & WS_EX_APPWINDOW);
}

TEST_F(FormTest, OpensAtItsStoredRectangle) {
    if (!At96Dpi()) GTEST_SKIP() << "the figures are those of 96 DPI";
    RECT r;
    ::GetWindowRect(H(form), &r);
    EXPECT_EQ(r.left, 334);
    EXPECT_EQ(r.top, 109);
    EXPECT_EQ(r.right - r.left, 870);
    EXPECT_EQ(r.bottom - r.top, 500);
}

TEST_F(FormTest, ControlsAreNativeWindowsAtTheirPositions) {
    if (!At96Dpi()) GTEST_SKIP() << "the figures are those of 96 DPI";
    struct Case {
        platform::NativeHandle* control;
        const wchar_t* className;
        const wchar_t* text;
        RECT rect;
        bool tabStop;
        LONG exStyle;
    };
    const Case cases[] = {
        {&button1, L"Button", L"開始", {128, 24, 203, 49}, true, 0},
        {&button2, L"Button", L"結束", {256, 24, 331, 49}, true, 0},
        {&edit, L"Edit", L"10", {64, 120, 97, 141}, true, WS_EX_CLIENTEDGE},
        {&panel, L"TPanel", L"Panel1", {616, 96, 1009, 409}, false, 0},
    };
    for (const Case& c : cases) {
        HWND hwnd = H(*c.control);
        SCOPED_TRACE(testing::Message() << "control " << platform::backend::GetText(*c.control));
        EXPECT_EQ(::GetParent(hwnd), H(form));
        EXPECT_EQ(_wcsicmp(ClassOf(hwnd).c_str(), c.className), 0) << ClassOf(hwnd).c_str();
        EXPECT_EQ(TextOf(hwnd), c.text);
        const RECT r = RectInClient(hwnd, H(form));
        EXPECT_EQ(r.left, c.rect.left);
        EXPECT_EQ(r.top, c.rect.top);
        EXPECT_EQ(r.right, c.rect.right);
        EXPECT_EQ(r.bottom, c.rect.bottom);
        EXPECT_EQ((::GetWindowLongW(hwnd, GWL_STYLE) & WS_TABSTOP) != 0, c.tabStop);
        EXPECT_EQ(::GetWindowLongW(hwnd, GWL_EXSTYLE) & WS_EX_CLIENTEDGE, c.exStyle);
        // Every control takes the form's font.
        EXPECT_NE(::SendMessageW(hwnd, WM_GETFONT, 0, 0), 0);
    }
    EXPECT_EQ(::GetWindowLongW(H(edit), GWL_STYLE) & ES_AUTOHSCROLL, ES_AUTOHSCROLL);

    backend::SetBounds(button2, {-8, 512, 75, 25});
    const RECT moved = RectInClient(H(button2), H(form));
    EXPECT_EQ(moved.left, -8);
    EXPECT_EQ(moved.top, 512);
}

TEST_F(FormTest, TabCyclesTheTabStopsInCreationOrder) {
    ShowInFront();
    backend::SetFocus(button1);
    const platform::NativeHandle order[] = {button2, edit, button1, button2};
    for (platform::NativeHandle expected : order) {
        ::PostMessageW(::GetFocus(), WM_KEYDOWN, VK_TAB, 0);
        Pump();
        EXPECT_EQ(backend::GetFocus(), expected) << backend::GetText(backend::GetFocus());
    }
}

TEST_F(FormTest, TextRoundTripsAsUtf8) {
    for (const std::string text : {"", "10", "喝水  :", "中文 (繁體) - 新注音"}) {
        backend::SetText(edit, text);
        EXPECT_EQ(backend::GetText(edit), text);
    }
    backend::SetText(edit, "跳");
    EXPECT_EQ(TextOf(H(edit)), L"跳");
}

// --- events ----------------------------------------------------------------------------

TEST_F(FormTest, ReportsClicksFocusAndRequests) {
    ShowInFront();
    ::SendMessageW(H(button2), BM_CLICK, 0, 0);
    Pump();
    EXPECT_EQ(button2Events.Count(EventKind::Click), 1);
    EXPECT_EQ(button1Events.Count(EventKind::Click), 0);

    backend::SetFocus(edit);
    backend::SetFocus(button1);
    EXPECT_EQ(editEvents.Count(EventKind::FocusIn), 1);
    EXPECT_EQ(editEvents.Count(EventKind::FocusOut), 1);
    EXPECT_GE(button1Events.Count(EventKind::FocusIn), 1);

    // Enter goes to the form as WM_COMMAND IDOK; no control may take it for a click.
    backend::SetFocus(edit);
    ::PostMessageW(H(edit), WM_KEYDOWN, VK_RETURN, 0);
    ::PostMessageW(H(edit), WM_CHAR, VK_RETURN, 0);
    Pump();
    EXPECT_EQ(button1Events.Count(EventKind::Click) + button2Events.Count(EventKind::Click), 1);

    ::SendMessageW(H(form), WM_CLOSE, 0, 0);
    EXPECT_EQ(host.recorder.Count(EventKind::CloseRequest), 1);
    EXPECT_TRUE(::IsWindow(H(form))) << "closing is the portable side's decision";

    ::SendMessageW(H(form), WM_SETTINGCHANGE, 0, 0);
    EXPECT_EQ(host.recorder.Count(EventKind::SettingsChanged), 1);

    // The task bar's Close on the application window reaches the form.
    ::SendMessageW(H(app), WM_CLOSE, 0, 0);
    EXPECT_EQ(host.recorder.Count(EventKind::CloseRequest), 2);
    EXPECT_TRUE(::IsWindow(H(app)));
}

TEST_F(FormTest, ActivationIsReported) {
    ShowInFront();
    EXPECT_GE(host.recorder.Count(EventKind::Activate), 1);
}

TEST_F(FormTest, ScrollBarsTranslateRequestsIntoPositions) {
    backend::SetScrollBar(form, ScrollBar::Vertical, {537, 400, 50, true});
    backend::SetScrollBar(form, ScrollBar::Horizontal, {1009, 800, 100, true});
    struct Case {
        UINT message;
        int code;
        int bar;
        int position;  // -1: no request
    };
    const Case cases[] = {
        {WM_VSCROLL, SB_LINEUP, 1, 42},    {WM_VSCROLL, SB_LINEDOWN, 1, 58},
        {WM_VSCROLL, SB_PAGEUP, 1, 0},     {WM_VSCROLL, SB_PAGEDOWN, 1, 137},
        {WM_VSCROLL, SB_TOP, 1, 0},        {WM_VSCROLL, SB_BOTTOM, 1, 137},
        {WM_VSCROLL, SB_ENDSCROLL, 1, -1}, {WM_HSCROLL, SB_LINEDOWN, 0, 108},
        {WM_HSCROLL, SB_PAGEDOWN, 0, 209}, {WM_HSCROLL, SB_BOTTOM, 0, 209},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bar " << c.bar << " code " << c.code);
        host.recorder.events.clear();
        ::SendMessageW(H(form), c.message, MAKEWPARAM(c.code, 0), 0);
        if (c.position < 0) {
            EXPECT_EQ(host.recorder.Count(EventKind::ScrollTo), 0);
            continue;
        }
        ASSERT_EQ(host.recorder.Count(EventKind::ScrollTo), 1);
        EXPECT_EQ(host.recorder.events.back().a, c.bar);
        EXPECT_EQ(host.recorder.events.back().b, c.position);
    }
}

TEST_F(FormTest, ShowingABarReportsTheSmallerClientAreaAtOnce) {
    backend::SetScrollBar(form, ScrollBar::Vertical, {0, 0, 0, false});
    EXPECT_FALSE(::GetWindowLongW(H(form), GWL_STYLE) & WS_VSCROLL);
    const platform::Size before = backend::ClientSize(form);
    host.recorder.events.clear();

    backend::SetScrollBar(form, ScrollBar::Vertical, {2000, before.height, 0, true});
    EXPECT_TRUE(::GetWindowLongW(H(form), GWL_STYLE) & WS_VSCROLL);
    // The form re-reads its client size inside the call that showed the bar.
    ASSERT_GE(host.recorder.Count(EventKind::Resized), 1);
    const platform::Size after = backend::ClientSize(form);
    EXPECT_LT(after.width, before.width);
    EXPECT_EQ(host.recorder.events.back().a, after.width);

    backend::SetScrollBar(form, ScrollBar::Vertical, {2000, after.height, 0, false});
    EXPECT_FALSE(::GetWindowLongW(H(form), GWL_STYLE) & WS_VSCROLL);
    EXPECT_EQ(backend::ClientSize(form).width, before.width);
}

struct ShowCase {
    const char* name;
    platform::ShowState state;
    bool formVisible, zoomed, appIconic;
};
void PrintTo(const ShowCase& c, std::ostream* out) { *out << c.name; }

class ShowCommand : public FormTest, public testing::WithParamInterface<ShowCase> {};

TEST_P(ShowCommand, DecidesHowTheFormAndItsTaskBarButtonAppear) {
    const ShowCase& c = GetParam();
    backend::ShowForm(form, c.state);
    Pump();
    EXPECT_EQ(backend::IsFormVisible(form), c.formVisible);
    EXPECT_EQ(::IsZoomed(H(form)) != FALSE, c.zoomed);
    EXPECT_EQ(::IsIconic(H(app)) != FALSE, c.appIconic);
    EXPECT_TRUE(::IsWindowVisible(H(app))) << "the task-bar button is always there";
}

INSTANTIATE_TEST_SUITE_P(
    FormTest, ShowCommand,
    testing::Values(ShowCase{"Normal", platform::ShowState::Normal, true, false, false},
                    ShowCase{"Maximized", platform::ShowState::Maximized, true, true, false},
                    ShowCase{"Minimized", platform::ShowState::Minimized, false, false, true}),
    [](const testing::TestParamInfo<ShowCase>& info) { return info.param.name; });

// What a shortcut set to run maximised or minimised starts the process with; every other
// command opens the window in its normal state.
TEST(ShowStateOf, MapsTheShowCommandTheProcessWasStartedWith) {
    const struct {
        int command;
        platform::ShowState state;
    } cases[] = {
        {SW_SHOWNORMAL, platform::ShowState::Normal},
        {SW_SHOWMAXIMIZED, platform::ShowState::Maximized},
        {SW_SHOWMINNOACTIVE, platform::ShowState::Minimized},
        {SW_SHOWDEFAULT, platform::ShowState::Normal},
        {SW_SHOWMINIMIZED, platform::ShowState::Normal},
        {SW_MINIMIZE, platform::ShowState::Normal},
        {SW_HIDE, platform::ShowState::Normal},
        {SW_SHOW, platform::ShowState::Normal},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::win32::ShowStateOf(c.command), c.state) << "show command " << c.command;
}

TEST_F(FormTest, AFormStartedMinimisedComesWithItsTaskBarButton) {
    backend::ShowForm(form, platform::ShowState::Minimized);
    Pump();
    ASSERT_FALSE(backend::IsFormVisible(form));
    ::SendMessageW(H(app), WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_TRUE(PumpUntil([&] { return backend::IsFormVisible(form); }));

    // Minimising the form minimises the application to its button, and back.
    ::SendMessageW(H(form), WM_SYSCOMMAND, SC_MINIMIZE, 0);
    Pump();
    EXPECT_TRUE(::IsIconic(H(app)));
    EXPECT_FALSE(backend::IsFormVisible(form));
    ::SendMessageW(H(app), WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_TRUE(PumpUntil([&] { return backend::IsFormVisible(form); }));
}

TEST_F(FormTest, NoEventReachesAWindowThatWasLetGo) {
    ShowInFront();
    backend::SetFocus(edit);
    editEvents.events.clear();
    backend::DestroyWindow(edit);  // destroying the focus sends WM_KILLFOCUS
    EXPECT_FALSE(::IsWindow(H(edit)));
    EXPECT_TRUE(editEvents.events.empty());

    backend::DestroyWindow(form);
    EXPECT_FALSE(::IsWindow(H(button1)));
    form = nullptr;
    EXPECT_EQ(host.recorder.Count(EventKind::CloseRequest), 0);
}

TEST_F(FormTest, MovingToAnotherDpiScalesFromThe96DpiValues) {
    if (!At96Dpi()) GTEST_SKIP() << "the figures are those of 96 DPI";
    // What Windows sends when the window is dragged onto a 150 % monitor.
    RECT suggested{501, 164, 501 + 1305, 164 + 750};
    ::SendMessageW(H(form), WM_DPICHANGED, MAKEWPARAM(144, 144), reinterpret_cast<LPARAM>(&suggested));

    RECT outer;
    ::GetWindowRect(H(form), &outer);
    EXPECT_EQ(outer.left, 501);
    EXPECT_EQ(outer.top, 164);
    const RECT button = RectInClient(H(button1), H(form));
    EXPECT_EQ(button.left, 192);
    EXPECT_EQ(button.top, 36);
    EXPECT_EQ(button.right, 305);  // the edges are scaled: 203 * 1.5, rounded
    EXPECT_EQ(button.bottom, 74);

    LOGFONTW font{};
    ::GetObjectW(reinterpret_cast<HFONT>(::SendMessageW(H(edit), WM_GETFONT, 0, 0)), sizeof(font), &font);
    EXPECT_EQ(font.lfHeight, -17);

    // From now on the 96-DPI units of the portable side are scaled by 1.5 both ways.
    backend::SetBounds(button2, {10, 20, 30, 40});
    const RECT moved = RectInClient(H(button2), H(form));
    EXPECT_EQ(moved.left, 15);
    EXPECT_EQ(moved.top, 30);
    RECT client;
    ::GetClientRect(H(form), &client);
    EXPECT_EQ(backend::ClientSize(form).width, MulDiv(client.right, 96, 144));
    ASSERT_GE(host.recorder.Count(EventKind::Resized), 1);
    EXPECT_EQ(host.recorder.events.back().a, backend::ClientSize(form).width);
}

TEST_F(FormTest, ADpiChangeWithoutARectangleIsIgnored) {
    // Any program can send one; Windows itself never does.
    RECT before;
    ::GetWindowRect(H(form), &before);
    const RECT buttonBefore = RectInClient(H(button1), H(form));
    ::SendMessageW(H(form), WM_DPICHANGED, MAKEWPARAM(144, 144), 0);
    RECT after;
    ::GetWindowRect(H(form), &after);
    EXPECT_TRUE(::EqualRect(&before, &after));
    const RECT buttonAfter = RectInClient(H(button1), H(form));
    EXPECT_TRUE(::EqualRect(&buttonBefore, &buttonAfter));
}

// --- painting --------------------------------------------------------------------------

TEST_F(FormTest, PaintsLabelsAndPicturesOnTheBackground) {
    if (!At96Dpi()) GTEST_SKIP() << "the figures are those of 96 DPI";
    // A 4 x 3 red picture in a rectangle 6 wide and only 2 high.
    auto picture = backend::CreateBitmap(4, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            picture->Row(y)[x * 3 + 0] = 0x00;
            picture->Row(y)[x * 3 + 1] = 0x00;
            picture->Row(y)[x * 3 + 2] = 0xFF;
        }
    host.items = {
        {SurfaceItem::Kind::Picture, {10, 10, 6, 2}, {}, picture.get()},
        {SurfaceItem::Kind::Picture, {40, 10, 5, 5}, {}, nullptr},
        {SurfaceItem::Kind::Text, {60, 10, 40, 13}, "跳", nullptr},
    };

    RECT client;
    ::GetClientRect(H(form), &client);
    HDC screen = ::GetDC(nullptr);
    HDC dc = ::CreateCompatibleDC(screen);
    HBITMAP target = ::CreateCompatibleBitmap(screen, client.right, client.bottom);
    ::ReleaseDC(nullptr, screen);
    HGDIOBJ old = ::SelectObject(dc, target);
    ::SendMessageW(H(form), WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc), PRF_CLIENT);

    const COLORREF face = ::GetNearestColor(dc, ::GetSysColor(COLOR_BTNFACE));
    const COLORREF red = ::GetNearestColor(dc, RGB(0xFF, 0, 0));
    EXPECT_EQ(::GetPixel(dc, 0, 0), face);
    EXPECT_EQ(::GetPixel(dc, 10, 10), red);
    EXPECT_EQ(::GetPixel(dc, 13, 11), red);
    EXPECT_EQ(::GetPixel(dc, 14, 10), face) << "right of the picture: background";
    EXPECT_EQ(::GetPixel(dc, 10, 12), face) << "the picture is cut off at the rectangle";
    EXPECT_EQ(::GetPixel(dc, 42, 12), face) << "an empty picture leaves the background";
    bool textDrawn = false;
    for (int y = 10; y < 23 && !textDrawn; ++y)
        for (int x = 60; x < 75 && !textDrawn; ++x)
            textDrawn = ::GetPixel(dc, x, y) != face;
    EXPECT_TRUE(textDrawn);

    ::SelectObject(dc, old);
    ::DeleteObject(target);
    ::DeleteDC(dc);
}

// --- the error box ---------------------------------------------------------------------

struct BoxSeen {
    HWND box = nullptr;
    HWND owner = nullptr;
    std::wstring caption;
    bool textFound = false;
    bool formEnabled = true;
};

HWND FindMessageBox() {
    HWND found = nullptr;
    ::EnumThreadWindows(
        ::GetCurrentThreadId(),
        [](HWND hwnd, LPARAM data) -> BOOL {
            if (ClassOf(hwnd) == L"#32770" && ::IsWindowVisible(hwnd)) {
                *reinterpret_cast<HWND*>(data) = hwnd;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

TEST_F(FormTest, ErrorBoxDisablesTheProgramWhileTimersTick) {
    ShowInFront();
    backend::SetFocus(edit);
    ASSERT_EQ(::GetActiveWindow(), H(form));

    // The timer plays the user: it looks at the open box, then presses OK.
    BoxSeen seen;
    Recorder ticks;
    ticks.onEvent = [&](const Event&) {
        HWND box = FindMessageBox();
        if (!box) return;
        seen.box = box;
        seen.owner = ::GetWindow(box, GW_OWNER);
        seen.caption = TextOf(box);
        for (HWND c = ::GetWindow(box, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT))
            seen.textFound |= TextOf(c) == L"'abc' is not a valid floating point value.";
        seen.formEnabled = ::IsWindowEnabled(H(form));
        if (ticks.events.size() >= 3) ::PostMessageW(box, WM_COMMAND, IDOK, 0);
    };
    backend::TimerId timer = backend::ArmTimer(10, ticks);
    EXPECT_TRUE(backend::ShowErrorBox("'abc' is not a valid floating point value.", "Keybeat", app));
    backend::DisarmTimer(timer);

    EXPECT_GE(ticks.events.size(), 3u) << "the box's own loop keeps timers going";
    ASSERT_NE(seen.box, nullptr);
    EXPECT_EQ(seen.owner, H(app));
    EXPECT_EQ(seen.caption, L"Keybeat");
    EXPECT_TRUE(seen.textFound);
    EXPECT_FALSE(seen.formEnabled);

    EXPECT_TRUE(::IsWindowEnabled(H(form)));
    EXPECT_TRUE(::IsWindowEnabled(H(app)));
    EXPECT_EQ(::GetActiveWindow(), H(form));
    EXPECT_EQ(::GetFocus(), H(edit));
}

// --- bitmaps ---------------------------------------------------------------------------

TEST(BitmapTest, TopDown24BitDibSectionWithAlignedRows) {
    for (int width : {1, 4, 5, 320}) {
        SCOPED_TRACE(testing::Message() << "width " << width);
        auto bitmap = backend::CreateBitmap(width, 3);
        ASSERT_NE(bitmap->Handle(), nullptr);
        EXPECT_EQ(bitmap->Width(), width);
        EXPECT_EQ(bitmap->Height(), 3);
        DIBSECTION dib{};
        ASSERT_EQ(::GetObjectW(static_cast<HBITMAP>(bitmap->Handle()), sizeof(dib), &dib), sizeof(dib));
        EXPECT_EQ(dib.dsBm.bmBitsPixel, 24);
        EXPECT_EQ(dib.dsBm.bmWidth, width);
        EXPECT_EQ(dib.dsBm.bmHeight, 3);
        EXPECT_EQ(bitmap->Row(1) - bitmap->Row(0), dib.dsBm.bmWidthBytes);
        EXPECT_EQ(dib.dsBm.bmWidthBytes % 4, 0);
        EXPECT_EQ(bitmap->Row(0), dib.dsBm.bmBits) << "row 0 is the top row";
    }

    // The owner releases the GDI object with it.
    HGDIOBJ handle;
    {
        auto bitmap = backend::CreateBitmap(8, 8);
        handle = static_cast<HGDIOBJ>(bitmap->Handle());
        EXPECT_EQ(::GetObjectType(handle), static_cast<DWORD>(OBJ_BITMAP));
    }
    EXPECT_EQ(::GetObjectType(handle), 0u);
}

TEST(BitmapTest, FailureIsOutOfResourcesWithATextWithoutPeriod) {
    // The system's own text where it has one: the error box adds the period.
    const auto sentenceWithoutPeriod = [](const std::string& message) {
        return !message.empty() && message.back() != '.';
    };
    for (auto [width, height] : {std::pair{200000, 200000}, std::pair{0, 10}, std::pair{10, -1}}) {
        SCOPED_TRACE(testing::Message() << width << " x " << height);
        ExpectError<platform::EOutOfResources>([&] { backend::CreateBitmap(width, height); },
                                               sentenceWithoutPeriod);
    }
}

// --- process facts ---------------------------------------------------------------------

TEST(ProcessTest, FactsFromTheSystem) {
    const std::string path = backend::ProgramPath();
    EXPECT_NE(path.find("win32_backend_tests"), std::string::npos) << path;
    EXPECT_EQ(backend::DecimalSeparator().size(), 1u);
    EXPECT_EQ(backend::CurrentKeyboardLayout(), static_cast<void*>(::GetKeyboardLayout(0)));
    EXPECT_EQ(backend::FindInputMethod("no such input method"), nullptr);
}

}  // namespace
