// The frame snapshot in the real program on the win32 backend, against a capture window of
// this test's own: a real window class that keeps the frame callback it is given by
// WM_CAP_SET_CALLBACK_FRAME and hands frames to it the way a Video for Windows capture
// window does, in a header laid out as VIDEOHDR (checked below). Button3 is clicked through
// its native window (BM_CLICK), and the picture is read back both through Image1's bitmap and
// from the HBITMAP with GDI.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <thread>
#include <vector>

#include "capture/frame.h"
#include "platform/application.h"
#include "tests/capture_support.h"
#include "tests/test_program.h"
#include "ui/Unit1.h"

// NOTE: <vfw.h> makes WM_CAP_SET_CALLBACK_FRAME a macro, which would rewrite the program's
// constant of that name; take the program's value before it comes in.
constexpr unsigned kProgramsInstallMessage = capture::WM_CAP_SET_CALLBACK_FRAME;

#include <windows.h>

#include <psapi.h>
#include <vfw.h>

#include "tests/win/win32_helpers.h"

// A capture window hands the callback a VIDEOHDR and calls it as a CAPVIDEOCALLBACK.
static_assert(kProgramsInstallMessage == WM_CAP_SET_CALLBACK_FRAME);
static_assert(sizeof(capture::VideoHeader) == sizeof(VIDEOHDR));
static_assert(alignof(capture::VideoHeader) == alignof(VIDEOHDR));
static_assert(offsetof(capture::VideoHeader, lpData) == offsetof(VIDEOHDR, lpData));
static_assert(offsetof(capture::VideoHeader, dwBufferLength) == offsetof(VIDEOHDR, dwBufferLength));
static_assert(offsetof(capture::VideoHeader, dwBytesUsed) == offsetof(VIDEOHDR, dwBytesUsed));
static_assert(offsetof(capture::VideoHeader, dwTimeCaptured) == offsetof(VIDEOHDR, dwTimeCaptured));
static_assert(offsetof(capture::VideoHeader, dwUser) == offsetof(VIDEOHDR, dwUser));
static_assert(offsetof(capture::VideoHeader, dwFlags) == offsetof(VIDEOHDR, dwFlags));
static_assert(offsetof(capture::VideoHeader, dwReserved) == offsetof(VIDEOHDR, dwReserved));
static_assert(sizeof(platform::NativeHandle) == sizeof(HWND));
static_assert(sizeof(std::intptr_t) == sizeof(LRESULT));

namespace {

constexpr wchar_t kStandInClass[] = L"KeybeatTestCaptureWindow";

using capture_test::BottomUpFrame;
using win32_test::H;
using win32_test::HandleWaitingMessages;

// The capture window on a real window of this test's own class.
class StandInCaptureWindow : public capture_test::CaptureWindowModel {
public:
    StandInCaptureWindow() {
        handle = reinterpret_cast<platform::NativeHandle>(
            ::CreateWindowExW(0, kStandInClass, L"capture", WS_OVERLAPPED, 0, 0, 160, 120, nullptr, nullptr,
                              ::GetModuleHandleW(nullptr), this));
    }
    ~StandInCaptureWindow() {
        if (handle) ::DestroyWindow(Handle());
    }
    StandInCaptureWindow(const StandInCaptureWindow&) = delete;
    StandInCaptureWindow& operator=(const StandInCaptureWindow&) = delete;

    HWND Handle() const { return reinterpret_cast<HWND>(handle); }

    std::vector<bool> fromOtherThread;  // for each message received: sent by another thread

    // A window that has a frame ready hands it over while it handles the install itself.
    void DeliverOnInstall(std::vector<std::uint8_t> frame) {
        onInstall = [this, frame]() mutable { Deliver(frame); };
    }

    static void Register() {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = &StandInCaptureWindow::Procedure;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = kStandInClass;
        ::RegisterClassExW(&wc);
    }

private:
    // What the program sends (WM_USER and up) goes to the model.
    static LRESULT CALLBACK Procedure(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_NCCREATE)
            ::SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                                LONG_PTR(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
        auto* self = reinterpret_cast<StandInCaptureWindow*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self && message >= WM_USER) {
            // Sent to before CreateWindowExW returned.
            if (!self->handle) self->handle = reinterpret_cast<platform::NativeHandle>(hwnd);
            self->fromOtherThread.push_back(::InSendMessage() != FALSE);
            return self->Receive(message, wParam, lParam);
        }
        if (message == WM_NCDESTROY) ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        return ::DefWindowProcW(hwnd, message, wParam, lParam);
    }
};

// A click on "Button3" as the user makes it: through the button's own window.
void ClickButton3() {
    ::SendMessageW(H(Form1->Button3->Handle()), BM_CLICK, 0, 0);
    HandleWaitingMessages();
}

const platform::TBitmap* Picture() { return Form1->Image1->Picture().Bitmap(); }
HBITMAP PictureHandle() {
    const platform::TBitmap* picture = Picture();
    return picture && picture->Native() ? static_cast<HBITMAP>(picture->Native()->Handle()) : nullptr;
}

// The picture's pixels as GDI has them, top row first, rows 4-byte aligned.
std::vector<std::uint8_t> ReadWithGdi(HBITMAP bitmap, int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    std::vector<std::uint8_t> pixels(std::size_t((width * 3 + 3) & ~3) * height);
    HDC dc = ::GetDC(nullptr);
    const int rows = ::GetDIBits(dc, bitmap, 0, UINT(height), pixels.data(), &info, DIB_RGB_COLORS);
    ::ReleaseDC(nullptr, dc);
    EXPECT_EQ(rows, height);
    return pixels;
}

// Image1 shows store pattern `salt` (without one, the store's first black) where the store
// has pixels, white elsewhere: checked in the bitmap's rows and in what GDI reads from its
// HBITMAP.
void ExpectPicture(int width, int height, std::optional<std::uint8_t> salt) {
    const platform::TBitmap* picture = Picture();
    ASSERT_NE(picture, nullptr);
    ASSERT_NE(picture->Native(), nullptr);
    ASSERT_EQ(picture->Width(), width);
    ASSERT_EQ(picture->Height(), height);
    EXPECT_TRUE(capture_test::ShowsSnapshot(*picture->Native(), salt)) << "in the bitmap's rows";
    const std::vector<std::uint8_t> gdi = ReadWithGdi(PictureHandle(), width, height);
    const std::size_t stride = std::size_t((width * 3 + 3) & ~3);
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            const capture_test::Pixel want = capture_test::SnapshotPixel(r, c, salt);
            ASSERT_TRUE(std::equal(want.begin(), want.end(), gdi.data() + r * stride + 3 * c))
                << "GDI pixel (" << r << ", " << c << ")";
        }
}

// Private bytes of this process (what Wine reports as PagefileUsage).
std::size_t PrivateBytes() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof(counters));
    return counters.PagefileUsage;
}

// Live GDI bitmaps of this process. Windows counts GDI objects itself; Wine answers 0 there,
// but looks a handle up by its table index when its upper word is 0, so under Wine the table
// can be walked. -1 when neither works.
int LiveGdiBitmaps() {
    if (const DWORD objects = ::GetGuiResources(::GetCurrentProcess(), GR_GDIOBJECTS)) return int(objects);
    HBITMAP probe = ::CreateBitmap(1, 1, 1, 1, nullptr);
    const bool walkable =
        ::GetObjectType(reinterpret_cast<HGDIOBJ>(std::uintptr_t(probe) & 0xFFFF)) == OBJ_BITMAP;
    ::DeleteObject(probe);
    if (!walkable) return -1;
    int count = 0;
    for (std::uintptr_t index = 1; index <= 0xFFFF; ++index)
        count += ::GetObjectType(reinterpret_cast<HGDIOBJ>(index)) == OBJ_BITMAP;
    return count;
}

class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::fill(std::begin(FrameBuffer), std::end(FrameBuffer), 0);
        CaptureWindow = nullptr;
        Form1->Panel1->SetBounds({616, 8, 393, 313});  // as the window opened
    }
    void TearDown() override { CaptureWindow = nullptr; }
};

// Click, frame, click: the first click arms the callback and shows the black store, the
// frame lands in the store, the second click shows it upright and arms the callback again.
TEST_F(CaptureTest, ClickFrameClickShowsTheFrameUpright) {
    StandInCaptureWindow camera;
    ASSERT_NE(camera.Handle(), nullptr);
    CaptureWindow = camera.handle;
    const LPARAM callback = reinterpret_cast<LPARAM>(&FrameCallback);

    ClickButton3();
    EXPECT_EQ(camera.Installs(), std::vector<LPARAM>{callback});
    ExpectPicture(393, 313, std::nullopt);

    std::vector<std::uint8_t> frame = BottomUpFrame(capture::kFrameColumns, capture::kFrameRows, 0x5C);
    camera.received.clear();
    ASSERT_NE(camera.installed, nullptr);
    EXPECT_EQ(camera.Deliver(frame), 0);
    EXPECT_EQ(camera.Installs(), std::vector<LPARAM>{0}) << "one frame, then the callback takes itself off";
    ExpectPicture(393, 313, std::nullopt);  // Image1 keeps its own copy

    camera.received.clear();
    ClickButton3();
    EXPECT_EQ(camera.Installs(), std::vector<LPARAM>{callback});
    ExpectPicture(393, 313, 0x5C);
}

// A window that hands its frame over while it handles the install: the same click shows that
// frame, so the install came before the store was copied.
TEST_F(CaptureTest, InstallIsSentBeforeTheStoreIsCopied) {
    StandInCaptureWindow camera;
    camera.DeliverOnInstall(BottomUpFrame(capture::kFrameColumns, capture::kFrameRows, 0x3A));
    CaptureWindow = camera.handle;
    Form1->Panel1->SetBounds({616, 8, 320, 240});

    ClickButton3();

    EXPECT_EQ(camera.Installs(), (std::vector<LPARAM>{reinterpret_cast<LPARAM>(&FrameCallback), 0}));
    ExpectPicture(320, 240, 0x3A);
}

// A driver's capture window may live on a thread of its own and call back from there: the
// copy is handed to the GUI thread, and the next click shows the frame.
TEST_F(CaptureTest, AFrameFromTheDriversOwnThreadIsCopiedAndShown) {
    std::atomic<HWND> cameraWindow = nullptr;
    std::atomic<bool> delivered = false;
    LRESULT result = -1;
    std::vector<std::intptr_t> installs;
    std::vector<bool> fromOtherThread;
    std::thread driver([&] {
        StandInCaptureWindow camera;
        cameraWindow = camera.Handle();
        // Until the click installs the callback (sent messages are taken while peeking).
        for (int i = 0; i < 10000 && !camera.installed; ++i) {
            HandleWaitingMessages();
            ::Sleep(1);
        }
        if (camera.installed) {
            std::vector<std::uint8_t> frame =
                BottomUpFrame(capture::kFrameColumns, capture::kFrameRows, 0x6B);
            result = camera.Deliver(frame);
        }
        installs = camera.Installs();
        fromOtherThread = camera.fromOtherThread;
        delivered = true;
    });
    for (int i = 0; i < 10000 && !cameraWindow; ++i)
        ::Sleep(1);
    CaptureWindow = reinterpret_cast<platform::NativeHandle>(cameraWindow.load());

    ClickButton3();
    for (int i = 0; i < 10000 && !delivered; ++i) {
        HandleWaitingMessages();  // the GUI thread's loop takes the handed-over copy
        ::Sleep(1);
    }
    driver.join();

    const auto callback = reinterpret_cast<std::intptr_t>(&FrameCallback);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(installs, (std::vector<std::intptr_t>{callback, 0}));
    EXPECT_EQ(fromOtherThread, (std::vector<bool>{true, true})) << "both sent from the GUI thread";
    CaptureWindow = nullptr;
    ClickButton3();
    ExpectPicture(393, 313, 0x6B);
}

TEST_F(CaptureTest, WithoutALiveCaptureWindowClicksShowTheStore) {
    std::vector<std::uint8_t> frame = BottomUpFrame(capture::kFrameColumns, capture::kFrameRows, 0x21);
    capture::VideoHeader header{};
    header.lpData = frame.data();
    header.dwBufferLength = header.dwBytesUsed = DWORD(frame.size());
    capture::CopyFrame(&header, 320, 240);
    HWND dead;
    {
        StandInCaptureWindow gone;
        dead = gone.Handle();
    }
    for (HWND held : {HWND{}, dead}) {
        CaptureWindow = reinterpret_cast<platform::NativeHandle>(held);
        for (int i = 0; i < 3; ++i)
            ClickButton3();
        ExpectPicture(393, 313, 0x21);
    }
}

// 1,000 clicks against a live capture window: every bitmap the clicks replace is gone, the
// number of live GDI bitmaps is what it was, and the process's private memory stays flat.
TEST_F(CaptureTest, ThousandClicksLeaveNoGdiObjectAndNoMemoryBehind) {
    StandInCaptureWindow camera;
    CaptureWindow = camera.handle;
    for (int i = 0; i < 50; ++i)
        ClickButton3();  // heaps and caches settle
    camera.received.clear();

    const int bitmapsBefore = LiveGdiBitmaps();
    const std::size_t memoryBefore = PrivateBytes();
    int stillAlive = 0;
    for (int i = 0; i < 1000; ++i) {
        const HBITMAP replaced = PictureHandle();
        ClickButton3();
        if (replaced == PictureHandle() || ::GetObjectType(replaced) != 0) ++stillAlive;
    }
    const std::size_t memoryAfter = PrivateBytes();
    const int bitmapsAfter = LiveGdiBitmaps();

    std::printf("1000 clicks: private bytes %zu -> %zu (%+lld), live GDI bitmaps %d -> %d\n", memoryBefore,
                memoryAfter, static_cast<long long>(memoryAfter) - static_cast<long long>(memoryBefore),
                bitmapsBefore, bitmapsAfter);
    EXPECT_EQ(camera.Installs().size(), 1000u);
    EXPECT_EQ(stillAlive, 0) << "pictures replaced by a click whose handle still names an object";
    EXPECT_EQ(bitmapsAfter, bitmapsBefore);
    // One leaked snapshot alone is 370 KB; allow the heap a little slack, not one of them.
    EXPECT_LT(static_cast<long long>(memoryAfter) - static_cast<long long>(memoryBefore), 256 * 1024);
}

// The application and its main window for the whole run, as the program makes them.
class ProgramEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        StandInCaptureWindow::Register();
        test_program::Start();
        Form1->Show(platform::ShowState::Normal);
        HandleWaitingMessages();
    }
    void TearDown() override { test_program::End(); }
};

[[maybe_unused]] ::testing::Environment* const kProgram =
    ::testing::AddGlobalTestEnvironment(new ProgramEnvironment);

}  // namespace
