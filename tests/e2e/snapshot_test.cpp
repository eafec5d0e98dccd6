// The snapshot as it appears on the screen: pixels of Image1 read back from the display.
#include <string>

#include "tests/e2e/e2e_test.h"

namespace e2e {
namespace {

using Snapshot = KeybeatTest;

// Image1 in the form's client area before any scrolling, and Panel1, a window whose
// position tells how far the form has scrolled since.
constexpr int kImageLeft = 232, kImageTop = 104, kImageWidth = 369, kImageHeight = 321;
constexpr int kPanelLeft = 616, kPanelTop = 96;
// The frame store is 320 x 240; the snapshot has Panel1's 393 x 313.
constexpr int kStoreWidth = 320, kStoreHeight = 240, kSnapshotHeight = 313;

TEST_F(Snapshot, Button3ShowsTheBlackStoreWithTheBackgroundBelow) {
    ASSERT_NO_FATAL_FAILURE(Start());
    HWND button3 = Control(L"Button3");
    HWND panel = Control(L"Panel1");
    ASSERT_TRUE(button3 && panel);
    ASSERT_TRUE(BringToFront(form_));
    const COLORREF face = GetSysColor(COLOR_BTNFACE);
    const COLORREF black = RGB(0, 0, 0), white = RGB(255, 255, 255);

    // Where Image1 is on the screen now; the click focuses Button3, which scrolls the form.
    auto imageOnScreen = [&] {
        const RECT p = RectIn(panel, form_);
        POINT o{kImageLeft + p.left - kPanelLeft, kImageTop + p.top - kPanelTop};
        ClientToScreen(form_, &o);
        return RECT{o.x, o.y, o.x + kImageWidth, o.y + kImageHeight};
    };

    Pixels before;
    EXPECT_TRUE(WaitFor([&] {
        before = Pixels::Capture(imageOnScreen());
        return before.FirstMismatch(0, 0, kImageWidth, kImageHeight, face).empty();
    })) << "Image1 is not empty before the first click: "
        << before.FirstMismatch(0, 0, kImageWidth, kImageHeight, face);

    ASSERT_TRUE(ClickAndWait(button3));

    Pixels after;
    auto shown = [&] {
        after = Pixels::Capture(imageOnScreen());
        return after.FirstMismatch(0, 0, kStoreWidth, kStoreHeight, black).empty() &&
               after.FirstMismatch(0, kSnapshotHeight, kImageWidth, kImageHeight, face).empty();
    };
    EXPECT_TRUE(WaitFor(shown));
    EXPECT_EQ(after.FirstMismatch(0, 0, kStoreWidth, kStoreHeight, black), "")
        << "the store's part is not black";
    EXPECT_EQ(after.FirstMismatch(0, kSnapshotHeight, kImageWidth, kImageHeight, face), "")
        << "the strip below the snapshot does not show the window's background";
    // Where the store has no pixel the snapshot keeps the bitmap's white.
    EXPECT_EQ(after.FirstMismatch(kStoreWidth, 0, kImageWidth, kSnapshotHeight, white), "")
        << "right of the store";
    EXPECT_EQ(after.FirstMismatch(0, kStoreHeight, kStoreWidth, kSnapshotHeight, white), "")
        << "below the store";

    // For people to look at: wait (briefly, and without judging) for Button3 to be drawn where
    // the click scrolled it; its left 8 pixels lie outside the client area.
    WaitFor(
        [&] {
            RECT b = RectIn(button3, form_);
            b.left = 0;
            MapWindowPoints(form_, nullptr, reinterpret_cast<POINT*>(&b), 2);
            return !Pixels::Capture(b).FirstMismatch(0, 0, b.right - b.left, b.bottom - b.top, face).empty();
        },
        2000);
    SaveScreenshot(L"e2e-screenshot.bmp");
    Close();
}

}  // namespace
}  // namespace e2e
