// The frame store, the handle of a capture window, and the one-shot frame callback.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/backend.h"

namespace capture {

constexpr int kFrameColumns = 320;
constexpr int kFrameRows = 240;
constexpr int kFrameRowBytes = kFrameColumns * 3;                 // 960
constexpr std::size_t kFrameBytes = kFrameRows * kFrameRowBytes;  // 230,400

// The frame header a capture window passes to its frame callback; laid out as Video for
// Windows' VIDEOHDR (the in-process Windows tests check that against <vfw.h>). NOTE: <vfw.h>
// makes WM_CAP_SET_CALLBACK_FRAME a macro, which rewrites the constant below wherever it is
// seen after that header.
struct VideoHeader {
    std::uint8_t* lpData;
    std::uint32_t dwBufferLength;
    std::uint32_t dwBytesUsed;
    std::uint32_t dwTimeCaptured;
    std::uintptr_t dwUser;
    std::uint32_t dwFlags;
    std::uintptr_t dwReserved[4];
};

constexpr unsigned WM_CAP_SET_CALLBACK_FRAME = 0x0405;  // WM_USER + 5

// Copies a frame of rows `width` pixels wide into the store, its first row into store row
// height - 1 and upwards from there; the grid is clipped to the store, reads stop at the
// frame's dwBytesUsed or dwBufferLength, whichever is smaller, and a null header or data
// copies nothing.
void CopyFrame(const VideoHeader* header, int width, int height);

}  // namespace capture

extern std::uint8_t FrameBuffer[capture::kFrameBytes];
extern platform::NativeHandle CaptureWindow;

// Installed on a capture window with WM_CAP_SET_CALLBACK_FRAME; copies one frame into the
// store and removes itself from the window that called.
std::intptr_t PLATFORM_CALLBACK FrameCallback(platform::NativeHandle window, capture::VideoHeader* header);
