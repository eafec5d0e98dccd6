// The frame copy against any panel size and any frame a capture window might hand over.
//
// Input: width and height (two bytes each, taken modulo 2001), a flag byte (1: no header,
// 2: no data, 4: the caller is a window, 8: dwBytesUsed above the buffer's length), the frame's
// length (four bytes, modulo twice the store's size) and the frame's bytes (repeated to the
// length). The frame lives in a heap block of exactly its length and the store is a global
// array, so AddressSanitizer stops any byte read or written outside either. The store must
// then hold exactly what a plain pixel-by-pixel model of the copy says, and the callback
// must answer 0 and take itself off the caller only while that is a window.
//
// Only capture/frame.cpp is compiled: the main window is absent here (the callback then has
// no grid to copy), and the two capture-window calls it makes are answered below.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "capture/frame.h"
#include "ui/Unit1.h"

TForm1* Form1 = nullptr;

namespace {

bool callerIsWindow = false;
int uninstalls = 0;
int otherMessages = 0;
const platform::NativeHandle kCaller = reinterpret_cast<platform::NativeHandle>(0x4711);

[[noreturn]] void Fail(const char* what, int width, int height, unsigned flags, std::size_t length) {
    std::fprintf(stderr, "FAILED: %s (panel %d x %d, flags %#x, frame %zu bytes)\n", what, width, height,
                 flags, length);
    std::abort();
}

}  // namespace

namespace platform::backend {
bool OnGuiThread() { return true; }
void RunOnGuiThread(const std::function<void()>& work) { work(); }
bool CaptureWindowAlive(NativeHandle window) { return window == kCaller && callerIsWindow; }
void SendCaptureMessage(NativeHandle window, unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    if (window == kCaller && message == capture::WM_CAP_SET_CALLBACK_FRAME && wParam == 0 && lParam == 0)
        ++uninstalls;
    else
        ++otherMessages;
}
}  // namespace platform::backend

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 9) return 0;
    const int width = (data[0] | data[1] << 8) % 2001;
    const int height = (data[2] | data[3] << 8) % 2001;
    const unsigned flags = data[4];
    const std::size_t length = (std::size_t(data[5]) | std::size_t(data[6]) << 8 |
                                std::size_t(data[7]) << 16 | std::size_t(data[8]) << 24) %
                               (2 * capture::kFrameBytes + 1);
    const std::uint8_t* content = data + 9;
    const std::size_t contentSize = size - 9;

    std::unique_ptr<std::uint8_t[]> frame(new std::uint8_t[length]);
    if (contentSize == 0)
        for (std::size_t i = 0; i < length; ++i)
            frame[i] = std::uint8_t(i * 31 + i / 977);
    else
        for (std::size_t at = 0; at < length; at += contentSize)
            std::memcpy(&frame[at], content, std::min(contentSize, length - at));

    capture::VideoHeader header{};
    header.lpData = (flags & 2) ? nullptr : frame.get();
    header.dwBufferLength = std::uint32_t(length);
    // Flag 8: a driver that claims more bytes used than its buffer holds.
    header.dwBytesUsed = std::uint32_t((flags & 8) ? length + 1 + (flags >> 4) * 960 : length);
    const capture::VideoHeader* given = (flags & 1) ? nullptr : &header;

    // The store before and after, against a model of the copy: frame row i into store row
    // rows - 1 - i of the grid clipped to the store, whole pixels of the frame only.
    const std::uint8_t fill = std::uint8_t(flags >> 4 | 0x40);
    std::memset(FrameBuffer, fill, capture::kFrameBytes);
    static std::vector<std::uint8_t> expected(capture::kFrameBytes);
    std::fill(expected.begin(), expected.end(), fill);
    if (given && given->lpData) {
        const int columns = std::min(width, capture::kFrameColumns);
        const int rows = std::min(height, capture::kFrameRows);
        for (int i = 0; i < rows; ++i)
            for (int c = 0; c < columns; ++c) {
                const std::size_t from = (std::size_t(i) * columns + c) * 3;
                if (from + 3 <= length)
                    std::memcpy(&expected[std::size_t(rows - 1 - i) * capture::kFrameRowBytes + 3 * c],
                                &frame[from], 3);
            }
    }

    capture::CopyFrame(given, width, height);
    if (std::memcmp(expected.data(), FrameBuffer, capture::kFrameBytes) != 0)
        Fail("the store differs from the model", width, height, flags, length);

    // Through the callback, the way a capture window calls it.
    callerIsWindow = flags & 4;
    uninstalls = otherMessages = 0;
    if (FrameCallback(kCaller, (flags & 1) ? nullptr : &header) != 0)
        Fail("the callback's result is not 0", width, height, flags, length);
    if (uninstalls != (callerIsWindow ? 1 : 0) || otherMessages != 0)
        Fail("the callback did not take itself off exactly once", width, height, flags, length);
    if (std::memcmp(expected.data(), FrameBuffer, capture::kFrameBytes) != 0)
        Fail("the callback without a main window changed the store", width, height, flags, length);
    return 0;
}
