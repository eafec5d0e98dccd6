// The snapshot button: the store shown in Image1 through a bitmap the size of Panel1, and
// the frame callback armed on a live capture window, here a stand-in of the tests' own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "capture/frame.h"
#include "tests/unit/capture_fixture.h"

namespace {

using capture_test::FillStore;

class SnapshotTest : public MainFormFixture {
protected:
    void SetUp() override {
        MainFormFixture::SetUp();
        std::fill(std::begin(FrameBuffer), std::end(FrameBuffer), 0);
        CaptureWindow = nullptr;
    }
    void TearDown() override {
        CaptureWindow = nullptr;
        MainFormFixture::TearDown();
    }

    static void Click() { hl::Click(Form1->Button3->Handle()); }
    static void SetPanel(int width, int height) { Form1->Panel1->SetBounds({616, 8, width, height}); }
    static const platform::TBitmap* Picture() { return Form1->Image1->Picture().Bitmap(); }

    // Image1 shows the store's pattern `salt` (or its first black) where the store has pixels.
    static void ExpectPictureShowsStore(std::optional<std::uint8_t> salt) {
        const platform::TBitmap* picture = Picture();
        ASSERT_NE(picture, nullptr);
        ASSERT_NE(picture->Native(), nullptr);
        EXPECT_TRUE(capture_test::ShowsSnapshot(*picture->Native(), salt));
    }
};

struct PanelSize {
    int width, height;
};
void PrintTo(const PanelSize& size, std::ostream* out) {
    *out << "panel " << size.width << " x " << size.height;
}

class SnapshotOfPanel : public SnapshotTest, public testing::WithParamInterface<PanelSize> {};

TEST_P(SnapshotOfPanel, HasPanel1sSizeAndShowsStorePixelsInPlace) {
    const auto [width, height] = GetParam();
    const std::uint8_t salt = std::uint8_t(width + height);
    FillStore(salt);
    if (width != Form1->Panel1->Width() || height != Form1->Panel1->Height()) SetPanel(width, height);

    Click();

    ASSERT_TRUE(hl::ErrorBoxes().empty()) << hl::ErrorBoxes().front().text;
    ASSERT_NE(Picture(), nullptr);
    EXPECT_EQ(Picture()->PixelFormat(), platform::TPixelFormat::pf24bit);
    EXPECT_EQ(Picture()->Width(), width);
    EXPECT_EQ(Picture()->Height(), height);
    ExpectPictureShowsStore(salt);
    EXPECT_EQ(hl::LiveBitmapCount(), 1) << "only Image1's own bitmap outlives the click";
}

// 393 x 313: Panel1 as the window opens.
INSTANTIATE_TEST_SUITE_P(Snapshot, SnapshotOfPanel,
                         testing::Values(PanelSize{393, 313}, PanelSize{320, 240}, PanelSize{1, 1},
                                         PanelSize{100, 50}, PanelSize{500, 600}, PanelSize{10, 400},
                                         PanelSize{400, 10}));

TEST_F(SnapshotTest, FirstClickShowsTheStoresBlack) {
    Click();

    ExpectPictureShowsStore(std::nullopt);
}

TEST_F(SnapshotTest, PanelWithoutPixelsGivesAnEmptyPictureAndNoError) {
    struct Case {
        int width, height;
    };
    for (const Case& k : {Case{0, 313}, Case{393, 0}, Case{0, 0}, Case{-4, 313}, Case{393, -4}}) {
        SCOPED_TRACE(testing::Message() << "panel " << k.width << " x " << k.height);
        SetPanel(k.width, k.height);

        Click();

        EXPECT_TRUE(hl::ErrorBoxes().empty()) << hl::ErrorBoxes().front().text;
        ASSERT_NE(Picture(), nullptr);
        EXPECT_EQ(Picture()->Native(), nullptr);
        EXPECT_EQ(hl::LiveBitmapCount(), 0);
    }
}

TEST_F(SnapshotTest, WithoutALiveCaptureWindowClicksSendNothingAndLeaveTheStore) {
    for (platform::NativeHandle held : {platform::NativeHandle{}, DeadWindow()}) {
        SCOPED_TRACE(testing::Message() << "CaptureWindow " << held);
        CaptureWindow = held;
        FillStore(0x33);
        hl::ClearCalls();

        for (int i = 0; i < 5; ++i)
            Click();

        EXPECT_TRUE(SentCaptureMessages().empty());
        EXPECT_TRUE(hl::ErrorBoxes().empty());
        EXPECT_TRUE(capture_test::StoreHolds(0x33));
        ExpectPictureShowsStore(0x33);
    }
}

// Click, frame, click: each click arms the callback once and shows the frame caught since
// the click before it.
TEST_F(SnapshotTest, LiveCaptureWindowGetsOneInstallPerClickAndItsFrameShowsNextClick) {
    StandInCaptureWindow capture;
    CaptureWindow = capture.handle;
    SetPanel(320, 240);
    FillStore(0x11);

    hl::ClearCalls();
    Click();
    const std::vector<std::uintptr_t> install = {reinterpret_cast<std::uintptr_t>(capture.handle),
                                                 capture::WM_CAP_SET_CALLBACK_FRAME, 0,
                                                 reinterpret_cast<std::uintptr_t>(&FrameCallback)};
    EXPECT_EQ(SentCaptureMessages(), SentMessages{install});
    ASSERT_EQ(capture.installed, &FrameCallback);
    ExpectPictureShowsStore(0x11);  // no frame yet: what the store held

    // The window's next frame: a bottom-up picture of pattern 0x22, delivered after the click.
    std::vector<std::uint8_t> frame =
        capture_test::BottomUpFrame(capture::kFrameColumns, capture::kFrameRows, 0x22);
    hl::ClearCalls();
    EXPECT_EQ(capture.Deliver(frame), 0);
    EXPECT_EQ(capture.installed, nullptr) << "the callback took itself off";
    ExpectPictureShowsStore(0x11);  // the picture is a copy: the store's change does not reach it

    hl::ClearCalls();
    Click();
    EXPECT_EQ(SentCaptureMessages(), SentMessages{install});
    const auto callback = reinterpret_cast<std::intptr_t>(&FrameCallback);
    EXPECT_EQ(capture.Installs(), (std::vector<std::intptr_t>{callback, 0, callback}));
    ExpectPictureShowsStore(0x22);  // upright
}

TEST_F(SnapshotTest, InstallIsSentBeforeTheStoreIsCopied) {
    StandInCaptureWindow capture;
    CaptureWindow = capture.handle;
    FillStore(0x44);
    // A store change made while the install is handled shows in this very click's picture.
    capture.onInstall = [] { FillStore(0x55); };

    Click();

    EXPECT_EQ(capture.Installs().size(), 1u);
    ExpectPictureShowsStore(0x55);
}

// A bitmap that cannot be made ends the click: the old picture stays, the error is shown,
// and no bitmap of the click is left alive.
struct FailingBitmap {
    const char* name;
    bool failOnInstall;  // Image1's copy fails, made after the install; else the snapshot itself
};
void PrintTo(const FailingBitmap& c, std::ostream* out) { *out << c.name; }

class BitmapFailure : public SnapshotTest, public testing::WithParamInterface<FailingBitmap> {};

TEST_P(BitmapFailure, KeepsThePictureAndReleasesTheSnapshot) {
    StandInCaptureWindow capture;
    CaptureWindow = capture.handle;
    FillStore(0x66);
    Click();
    ASSERT_EQ(hl::LiveBitmapCount(), 1);
    const platform::TBitmap* before = Picture();

    FillStore(0x77);
    SetPanel(100, 80);
    if (GetParam().failOnInstall)
        capture.onInstall = [] { hl::FailBitmaps(1); };  // the snapshot is made by then
    else
        hl::FailBitmaps(1);
    hl::ClearCalls();

    Click();

    ASSERT_EQ(hl::ErrorBoxes().size(), 1u);
    EXPECT_EQ(hl::ErrorBoxes().back().text, "Out of system resources.");
    EXPECT_EQ(Picture(), before);
    EXPECT_EQ(Picture()->Width(), 393);
    EXPECT_EQ(Picture()->Height(), 313);
    ExpectPictureShowsStore(0x66);
    EXPECT_EQ(hl::LiveBitmapCount(), 1) << "only Image1's own bitmap";
    // A snapshot that could not be made arms nothing.
    EXPECT_EQ(SentCaptureMessages().size(), GetParam().failOnInstall ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Snapshot, BitmapFailure,
                         testing::Values(FailingBitmap{"TheSnapshot", false},
                                         FailingBitmap{"ImagesCopy", true}),
                         [](const testing::TestParamInfo<FailingBitmap>& info) { return info.param.name; });

}  // namespace
