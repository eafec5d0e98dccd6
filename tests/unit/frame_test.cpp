// The frame store and the frame callback, driven the way a capture window drives them.
//
// Frames are heap blocks of exactly their length, so AddressSanitizer (native build) reports
// any read past a frame; the store is a global array, whose redzones catch any write past it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "capture/frame.h"
#include "tests/unit/capture_fixture.h"

namespace {

using capture_test::Pattern;
using capture_test::StorePixel;

// Taken while the program starts, before any test can have written the store.
const bool kStoreZeroAtStart =
    std::all_of(std::begin(FrameBuffer), std::end(FrameBuffer), [](std::uint8_t b) { return b == 0; });

constexpr std::uint8_t kUntouched = 0x5A;
constexpr std::uint8_t kSalt = 0x80;

// A frame as a capture window hands it over: its bytes in a block of their own.
struct Frame {
    explicit Frame(std::size_t length) : bytes(new std::uint8_t[length]), length(length) {
        header.lpData = bytes.get();
        header.dwBufferLength = std::uint32_t(length);
        header.dwBytesUsed = std::uint32_t(length);
    }
    explicit Frame(const std::vector<std::uint8_t>& content) : Frame(content.size()) {
        std::copy(content.begin(), content.end(), bytes.get());
    }
    std::uint8_t& operator[](std::size_t i) { return bytes[i]; }

    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t length;
    capture::VideoHeader header{};
};

class FrameCallbackTest : public MainFormFixture {
protected:
    void SetUp() override {
        MainFormFixture::SetUp();
        std::fill(std::begin(FrameBuffer), std::end(FrameBuffer), kUntouched);
        capture_ = std::make_unique<StandInCaptureWindow>();
        window_ = capture_->handle;
    }
    void TearDown() override {
        capture_.reset();
        MainFormFixture::TearDown();
    }

    void SetPanel(int width, int height) { Form1->Panel1->SetBounds({616, 8, width, height}); }

    std::intptr_t Deliver(capture::VideoHeader* header) { return Deliver(window_, header); }
    std::intptr_t Deliver(platform::NativeHandle window, capture::VideoHeader* header) {
        hl::ClearCalls();
        return FrameCallback(window, header);
    }

    // The store as the copy leaves it: frame row i in store row min(H, 240) - 1 - i, the grid
    // clipped to the store, and only the whole pixels that the frame's length holds.
    static std::vector<std::uint8_t> Expected(int width, int height, const std::uint8_t* data,
                                              std::size_t length) {
        std::vector<std::uint8_t> store(capture::kFrameBytes, kUntouched);
        const int columns = std::clamp(width, 0, capture::kFrameColumns);
        const int rows = std::clamp(height, 0, capture::kFrameRows);
        for (int i = 0; i < rows; ++i)
            for (int c = 0; c < columns; ++c) {
                const std::size_t from = (std::size_t(i) * columns + c) * 3;
                if (from + 3 > length) continue;
                std::copy_n(data + from, 3, store.begin() + (rows - 1 - i) * capture::kFrameRowBytes + 3 * c);
            }
        return store;
    }

    static void ExpectStore(const std::vector<std::uint8_t>& expected) {
        const auto mismatch = std::mismatch(expected.begin(), expected.end(), std::begin(FrameBuffer));
        if (mismatch.first != expected.end()) {
            const auto at = mismatch.first - expected.begin();
            ADD_FAILURE() << "store byte " << at << " (row " << at / capture::kFrameRowBytes << ", column "
                          << at % capture::kFrameRowBytes / 3 << ") is " << int(*mismatch.second)
                          << ", expected " << int(*mismatch.first);
        }
    }

    static void ExpectStoreUntouched() {
        ExpectStore(std::vector<std::uint8_t>(capture::kFrameBytes, kUntouched));
    }

    std::vector<std::uintptr_t> Uninstall(platform::NativeHandle window) const {
        return {reinterpret_cast<std::uintptr_t>(window), capture::WM_CAP_SET_CALLBACK_FRAME, 0, 0};
    }

    std::unique_ptr<StandInCaptureWindow> capture_;
    platform::NativeHandle window_ = nullptr;
};

TEST(FrameStore, HoldsZerosAtStart) {
    EXPECT_TRUE(kStoreZeroAtStart);
    EXPECT_EQ(sizeof FrameBuffer, 230400u);
}

TEST_F(FrameCallbackTest, TwoByTwoFrameLandsBottomRowFirstAndNothingElseChanges) {
    SetPanel(2, 2);
    Frame frame(12);
    const std::uint8_t bytes[12] = {0xA0, 0xA1, 0xA2, 0xB0, 0xB1, 0xB2, 0xC0, 0xC1, 0xC2, 0xD0, 0xD1, 0xD2};
    std::copy(std::begin(bytes), std::end(bytes), frame.bytes.get());

    EXPECT_EQ(Deliver(&frame.header), 0);

    std::vector<std::uint8_t> expected(capture::kFrameBytes, kUntouched);
    std::copy(bytes, bytes + 6, expected.begin() + 960);  // store row 1: a, b
    std::copy(bytes + 6, bytes + 12, expected.begin());   // store row 0: c, d
    ExpectStore(expected);
}

TEST_F(FrameCallbackTest, BottomUpFrameLandsUprightAndWhole) {
    // The stored Panel1 (393 x 313) is larger than the store: a 320 x 240 frame fills it.
    struct Case {
        int panelWidth, panelHeight, frameWidth, frameHeight;
    };
    for (const Case& k : {Case{393, 313, 320, 240}, Case{320, 240, 320, 240}, Case{7, 5, 7, 5},
                          Case{320, 1, 320, 1}, Case{1, 240, 1, 240}, Case{2000, 2000, 320, 240}}) {
        SCOPED_TRACE(testing::Message() << "panel " << k.panelWidth << " x " << k.panelHeight);
        std::fill(std::begin(FrameBuffer), std::end(FrameBuffer), kUntouched);
        if (k.panelWidth == 393) {
            ASSERT_EQ(Form1->Panel1->Width(), 393);  // as the window opened
            ASSERT_EQ(Form1->Panel1->Height(), 313);
        } else {
            SetPanel(k.panelWidth, k.panelHeight);
        }
        Frame frame(capture_test::BottomUpFrame(k.frameWidth, k.frameHeight, kSalt));

        EXPECT_EQ(Deliver(&frame.header), 0);

        for (int r = 0; r < capture::kFrameRows; ++r)
            for (int c = 0; c < capture::kFrameColumns; ++c) {
                const bool inside = r < k.frameHeight && c < k.frameWidth;
                const capture_test::Pixel want =
                    inside ? Pattern(r, c, kSalt) : capture_test::Pixel{kUntouched, kUntouched, kUntouched};
                ASSERT_TRUE(std::equal(want.begin(), want.end(), StorePixel(r, c)))
                    << "store pixel (" << r << ", " << c << ")";
            }
    }
}

TEST_F(FrameCallbackTest, ReadsStopAtTheSmallerOfTheBytesUsedAndTheBuffersLength) {
    // The buffer is a block of exactly its length: a read past it is an ASan report.
    struct Case {
        const char* what;
        std::size_t buffer;
        std::size_t used;
    };
    const Case cases[] = {
        {"claims more than its buffer holds", 960, 960 + 960},
        {"claims less than its buffer holds", 1920, 962},
        {"claims a length beyond any frame", 9, 0xFFFFFFFF},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::fill(std::begin(FrameBuffer), std::end(FrameBuffer), kUntouched);
        SetPanel(320, 240);
        Frame frame(k.buffer);
        for (std::size_t i = 0; i < k.buffer; ++i)
            frame[i] = std::uint8_t(i * 7 + 1);
        frame.header.dwBytesUsed = std::uint32_t(k.used);

        EXPECT_EQ(Deliver(&frame.header), 0);

        ExpectStore(Expected(320, 240, frame.bytes.get(), std::min(k.buffer, k.used)));
    }
}

TEST_F(FrameCallbackTest, AFrameAfterTheWindowWentCopiesNothing) {
    Frame frame(capture_test::BottomUpFrame(320, 240, kSalt));
    delete platform::Application;  // the process is ending; the capture driver is late
    platform::Application = nullptr;

    EXPECT_EQ(Deliver(&frame.header), 0);

    ExpectStoreUntouched();
    EXPECT_EQ(SentCaptureMessages(), SentMessages{Uninstall(window_)});
}

TEST_F(FrameCallbackTest, AFrameFromTheDriversOwnThreadIsCopiedOnTheGuiThread) {
    SetPanel(2, 2);
    Frame frame(12);
    for (std::size_t i = 0; i < 12; ++i)
        frame[i] = std::uint8_t(0x10 + i);
    std::thread::id uninstalledOn;
    const platform::NativeHandle window = hl::CreateStandIn([&](unsigned, std::uintptr_t, std::intptr_t) {
        uninstalledOn = std::this_thread::get_id();
        return 0;
    });
    hl::ClearCalls();

    std::atomic<bool> returned = false;
    std::intptr_t result = -1;
    std::thread driver([&] {
        result = FrameCallback(window, &frame.header);
        returned = true;
    });
    // The GUI thread's loop: the copy waits for it, and the driver waits for the copy.
    while (!returned)
        hl::RunHandedOverWork();
    driver.join();

    EXPECT_EQ(result, 0);
    ExpectStore(Expected(2, 2, frame.bytes.get(), 12));
    EXPECT_EQ(SentCaptureMessages(), SentMessages{Uninstall(window)});
    EXPECT_EQ(uninstalledOn, std::this_thread::get_id());
    hl::DestroyStandIn(window);
}

TEST_F(FrameCallbackTest, UninstallsItselfOnceFromTheWindowThatCalled) {
    const StandInCaptureWindow other;
    const platform::NativeHandle dead = DeadWindow();
    Frame frame(12);
    std::fill_n(frame.bytes.get(), 12, 7);

    for (platform::NativeHandle held : {platform::NativeHandle{}, other.handle, window_, dead}) {
        SCOPED_TRACE(testing::Message() << "CaptureWindow " << held);
        CaptureWindow = held;
        capture_->received.clear();

        EXPECT_EQ(Deliver(&frame.header), 0);

        EXPECT_EQ(SentCaptureMessages(), SentMessages{Uninstall(window_)});
        EXPECT_EQ(capture_->received,
                  (std::vector<capture_test::CaptureWindowModel::Message>{{0x0405, 0, 0}}));
    }
    EXPECT_TRUE(other.received.empty());
    CaptureWindow = nullptr;
}

TEST_F(FrameCallbackTest, CallerThatIsNoLongerAWindowStillGetsItsFrameCopiedAndNoMessage) {
    SetPanel(2, 2);
    Frame frame(12);
    for (std::size_t i = 0; i < 12; ++i)
        frame[i] = std::uint8_t(i + 1);
    capture_.reset();

    EXPECT_EQ(Deliver(&frame.header), 0);

    EXPECT_TRUE(SentCaptureMessages().empty());
    ExpectStore(Expected(2, 2, frame.bytes.get(), 12));
    EXPECT_EQ(StorePixel(1, 0)[0], 1);  // the frame's first pixel, bytes in their order
    EXPECT_EQ(StorePixel(1, 0)[2], 3);
}

TEST_F(FrameCallbackTest, NothingToCopyStillUninstalls) {
    Frame frame(capture::kFrameBytes);
    std::fill_n(frame.bytes.get(), frame.length, 1);
    capture::VideoHeader noData = frame.header;
    noData.lpData = nullptr;

    struct Case {
        const char* what;
        int width, height;
        capture::VideoHeader* header;
    };
    for (const Case& k :
         {Case{"zero-width panel", 0, 240, &frame.header}, Case{"zero-height panel", 320, 0, &frame.header},
          Case{"zero-size panel", 0, 0, &frame.header}, Case{"negative width", -5, 100, &frame.header},
          Case{"negative height", 100, -5, &frame.header}, Case{"null header", 320, 240, nullptr},
          Case{"null lpData", 320, 240, &noData}}) {
        SCOPED_TRACE(k.what);
        SetPanel(k.width, k.height);

        EXPECT_EQ(Deliver(k.header), 0);

        ExpectStoreUntouched();
        EXPECT_EQ(SentCaptureMessages(), SentMessages{Uninstall(window_)});
    }
}

TEST_F(FrameCallbackTest, WithoutTheMainWindowNothingIsCopied) {
    Frame frame(capture::kFrameBytes);
    std::fill_n(frame.bytes.get(), frame.length, 1);
    TForm1* const form = Form1;
    Form1 = nullptr;

    EXPECT_EQ(Deliver(&frame.header), 0);

    Form1 = form;
    ExpectStoreUntouched();
    EXPECT_EQ(SentCaptureMessages(), SentMessages{Uninstall(window_)});
}

// Panels of every size against frames of every length: the copy stays inside the store and
// inside the frame (AddressSanitizer), and writes exactly the pixels the frame holds.
TEST_F(FrameCallbackTest, OutOfSizePanelsAndShortFramesStayInBounds) {
    struct Case {
        int width, height;
        std::size_t length;
    };
    const std::size_t store = capture::kFrameBytes;
    for (const Case& k :
         {Case{393, 313, 0}, Case{393, 313, 1}, Case{393, 313, 2}, Case{393, 313, 3}, Case{393, 313, 959},
          Case{393, 313, 961}, Case{393, 313, store - 1}, Case{393, 313, store},
          Case{393, 313, 393 * 313 * 3}, Case{2000, 2000, 2000 * 2000 * 3}, Case{2000, 2000, 100000},
          Case{321, 241, store + 1}, Case{1, 1, 2}, Case{1, 1, 3}, Case{319, 239, 319 * 239 * 3 - 4},
          Case{1, 2000, 720}, Case{2000, 1, 5000}, Case{100000, 100000, 4096}}) {
        SCOPED_TRACE(testing::Message()
                     << "panel " << k.width << " x " << k.height << ", frame " << k.length << " bytes");
        std::fill(std::begin(FrameBuffer), std::end(FrameBuffer), kUntouched);
        SetPanel(k.width, k.height);
        Frame frame(k.length);
        for (std::size_t i = 0; i < k.length; ++i)
            frame[i] = std::uint8_t(i * 7 + i / 251);

        EXPECT_EQ(Deliver(&frame.header), 0);

        ExpectStore(Expected(k.width, k.height, frame.bytes.get(), k.length));
    }
}

TEST_F(FrameCallbackTest, ReadsStopAtBytesUsedNotAtTheBufferLength) {
    SetPanel(320, 240);
    Frame frame(capture::kFrameBytes);
    std::fill_n(frame.bytes.get(), frame.length, 9);
    frame.header.dwBytesUsed = 960 * 3;  // three rows captured into a whole-frame buffer

    EXPECT_EQ(Deliver(&frame.header), 0);

    ExpectStore(Expected(320, 240, frame.bytes.get(), 960 * 3));
}

}  // namespace
