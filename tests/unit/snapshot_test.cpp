// The snapshot button: the store shown in Image1 through a bitmap the size of Panel1, and
// the frame callback armed on a live capture window, here a stand-in of the tests' own.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "app_fixture.h"
#include "capture/frame.h"

namespace {

using Messages = std::vector<std::vector<std::uintptr_t>>;  // (window, message, wParam, lParam)

using Callback = std::intptr_t(PLATFORM_CALLBACK*)(platform::NativeHandle, capture::VideoHeader*);

std::array<std::uint8_t, 3> Pattern(int r, int c, std::uint8_t salt) {
    return {std::uint8_t(r ^ salt), std::uint8_t(c), std::uint8_t(salt + (r >> 8) * 16 + (c >> 8))};
}

// Fills the store so that each pixel names its own place.
void FillStore(std::uint8_t salt) {
    for (int r = 0; r < capture::kFrameRows; ++r)
        for (int c = 0; c < capture::kFrameColumns; ++c) {
            const auto p = Pattern(r, c, salt);
            std::copy(p.begin(), p.end(), FrameBuffer + r * capture::kFrameRowBytes + 3 * c);
        }
}

// A capture window as far as the snapshot can tell: it keeps the callback it is given.
struct StandInCaptureWindow {
    StandInCaptureWindow() {
        handle = hl::CreateStandIn([this](unsigned message, std::uintptr_t, std::intptr_t lParam) {
            if (message == capture::WM_CAP_SET_CALLBACK_FRAME) {
                installs += lParam != 0;
                installed = reinterpret_cast<Callback>(lParam);
                if (onInstall) onInstall();
            }
            return 1;
        });
    }

    // Hands a bottom-up frame to the installed callback, as the window does with each frame.
    std::intptr_t Deliver(std::vector<std::uint8_t>& bytes) {
        capture::VideoHeader header{};
        header.lpData = bytes.data();
        header.dwBufferLength = header.dwBytesUsed = std::uint32_t(bytes.size());
        return installed(handle, &header);
    }

    platform::NativeHandle handle = nullptr;
    Callback installed = nullptr;
    int installs = 0;
    std::function<void()> onInstall;
};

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
    static const std::uint8_t* PicturePixel(int r, int c) { return Picture()->Native()->Row(r) + 3 * c; }

    // Image1 shows store pixel (r, c) at (r, c) for what the store has, white elsewhere.
    static void ExpectPictureShowsStore(std::uint8_t salt) {
        const platform::TBitmap* picture = Picture();
        ASSERT_NE(picture, nullptr);
        ASSERT_NE(picture->Native(), nullptr);
        for (int r = 0; r < picture->Height(); ++r)
            for (int c = 0; c < picture->Width(); ++c) {
                const bool stored = r < capture::kFrameRows && c < capture::kFrameColumns;
                const std::array<std::uint8_t, 3> want =
                    stored ? Pattern(r, c, salt) : std::array<std::uint8_t, 3>{0xFF, 0xFF, 0xFF};
                ASSERT_TRUE(std::equal(want.begin(), want.end(), PicturePixel(r, c)))
                    << "picture pixel (" << r << ", " << c << ")";
            }
    }

};

std::vector<std::vector<std::uintptr_t>> SentMessages() {
    std::vector<std::vector<std::uintptr_t>> out;
    for (const auto& call : hl::CallsNamed("SendCaptureMessage")) out.push_back(call.args);
    return out;
}

TEST_F(SnapshotTest, PictureHasPanel1sSizeAndShowsStorePixelsInPlace) {
    struct Case { int width, height; };
    for (const Case& k : {Case{393, 313}, Case{320, 240}, Case{1, 1}, Case{100, 50}, Case{500, 600},
                          Case{10, 400}, Case{400, 10}}) {
        SCOPED_TRACE(testing::Message() << "panel " << k.width << " x " << k.height);
        const std::uint8_t salt = std::uint8_t(k.width + k.height);
        FillStore(salt);
        if (k.width == 393) {
            ASSERT_EQ(Form1->Panel1->Width(), 393);  // as the window opened
            ASSERT_EQ(Form1->Panel1->Height(), 313);
        } else {
            SetPanel(k.width, k.height);
        }

        Click();

        ASSERT_TRUE(hl::ErrorBoxes().empty()) << hl::ErrorBoxes().front().text;
        ASSERT_NE(Picture(), nullptr);
        EXPECT_EQ(Picture()->PixelFormat(), platform::TPixelFormat::pf24bit);
        EXPECT_EQ(Picture()->Width(), k.width);
        EXPECT_EQ(Picture()->Height(), k.height);
        ExpectPictureShowsStore(salt);
        EXPECT_EQ(hl::LiveBitmapCount(), 1) << "only Image1's own bitmap outlives the click";
    }
}

TEST_F(SnapshotTest, FirstClickShowsTheStoresBlack) {
    Click();

    for (int r = 0; r < capture::kFrameRows; ++r)
        for (int c = 0; c < capture::kFrameColumns; ++c)
            ASSERT_TRUE(std::all_of(PicturePixel(r, c), PicturePixel(r, c) + 3, [](auto b) { return b == 0; }))
                << "picture pixel (" << r << ", " << c << ")";
}

TEST_F(SnapshotTest, PanelWithoutPixelsGivesAnEmptyPictureAndNoError) {
    struct Case { int width, height; };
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
    const platform::NativeHandle dead = hl::CreateStandIn([](unsigned, std::uintptr_t, std::intptr_t) { return 0; });
    hl::DestroyStandIn(dead);
    for (platform::NativeHandle held : {platform::NativeHandle{}, dead}) {
        SCOPED_TRACE(testing::Message() << "CaptureWindow " << held);
        CaptureWindow = held;
        FillStore(0x33);
        hl::ClearCalls();

        for (int i = 0; i < 5; ++i) Click();

        EXPECT_TRUE(hl::CallsNamed("SendCaptureMessage").empty());
        EXPECT_TRUE(hl::ErrorBoxes().empty());
        for (int r = 0; r < capture::kFrameRows; ++r)
            for (int c = 0; c < capture::kFrameColumns; ++c) {
                const auto p = Pattern(r, c, 0x33);
                ASSERT_TRUE(std::equal(p.begin(), p.end(), FrameBuffer + r * capture::kFrameRowBytes + 3 * c));
            }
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
    EXPECT_EQ(SentMessages(), Messages{install});
    ASSERT_EQ(capture.installed, &FrameCallback);
    ExpectPictureShowsStore(0x11);  // no frame yet: what the store held

    // The window's next frame: a bottom-up picture of pattern 0x22, delivered after the click.
    std::vector<std::uint8_t> frame;
    for (int r = capture::kFrameRows - 1; r >= 0; --r)
        for (int c = 0; c < capture::kFrameColumns; ++c)
            for (std::uint8_t b : Pattern(r, c, 0x22)) frame.push_back(b);
    hl::ClearCalls();
    EXPECT_EQ(capture.Deliver(frame), 0);
    EXPECT_EQ(capture.installed, nullptr) << "the callback took itself off";
    ExpectPictureShowsStore(0x11);  // the picture is a copy: the store's change does not reach it

    hl::ClearCalls();
    Click();
    EXPECT_EQ(SentMessages(), Messages{install});
    EXPECT_EQ(capture.installs, 2);
    ExpectPictureShowsStore(0x22);  // upright
}

TEST_F(SnapshotTest, InstallIsSentBeforeTheStoreIsCopied) {
    StandInCaptureWindow capture;
    CaptureWindow = capture.handle;
    FillStore(0x44);
    // A store change made while the install is handled shows in this very click's picture.
    capture.onInstall = [] { FillStore(0x55); };

    Click();

    EXPECT_EQ(capture.installs, 1);
    ExpectPictureShowsStore(0x55);
}

// A bitmap that cannot be made ends the click: the old picture stays, the error is shown,
// and no bitmap of the click is left alive.
TEST_F(SnapshotTest, BitmapFailureKeepsThePictureAndReleasesTheSnapshot) {
    struct Case { const char* what; bool failOnInstall; };
    for (const Case& k : {Case{"the snapshot bitmap", false}, Case{"Image1's copy", true}}) {
        SCOPED_TRACE(k.what);
        StandInCaptureWindow capture;
        CaptureWindow = capture.handle;
        FillStore(0x66);
        Click();
        ASSERT_EQ(hl::LiveBitmapCount(), 1);
        const platform::TBitmap* before = Picture();

        FillStore(0x77);
        SetPanel(100, 80);
        if (k.failOnInstall)
            capture.onInstall = [] { hl::FailBitmaps(1); };  // the snapshot is made by then
        else
            hl::FailBitmaps(1);
        const std::size_t boxes = hl::ErrorBoxes().size();
        hl::ClearCalls();

        Click();

        ASSERT_EQ(hl::ErrorBoxes().size(), boxes + 1);
        EXPECT_EQ(hl::ErrorBoxes().back().text, "Out of system resources.");
        EXPECT_EQ(Picture(), before);
        EXPECT_EQ(Picture()->Width(), 393);
        EXPECT_EQ(Picture()->Height(), 313);
        ExpectPictureShowsStore(0x66);
        EXPECT_EQ(hl::LiveBitmapCount(), 1) << "only Image1's own bitmap";
        // A snapshot that could not be made arms nothing.
        EXPECT_EQ(SentMessages().size(), k.failOnInstall ? 1u : 0u);

        capture.onInstall = nullptr;
        hl::FailBitmaps(0);
        SetPanel(393, 313);
        hl::DestroyStandIn(capture.handle);
    }
}

}  // namespace
