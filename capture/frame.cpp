// The frame store and the frame callback.
//
// The callback lays the frame's rows into the store bottom row first, so a bottom-up DIB
// frame ends up top row first. The copy grid is Panel1's size, which is larger than the
// store (393 x 313 against 320 x 240) and says nothing about the frame's real length, so
// the grid is clipped to the store and every read is bounded by the frame's dwBytesUsed and
// dwBufferLength, whichever is smaller.
#include "capture/frame.h"

#include <algorithm>
#include <cstring>

#include "ui/Unit1.h"

std::uint8_t FrameBuffer[capture::kFrameBytes] = {};
platform::NativeHandle CaptureWindow = nullptr;

namespace capture {

void CopyFrame(const VideoHeader* header, int width, int height) {
    if (!header || !header->lpData) return;
    const int columns = std::clamp(width, 0, kFrameColumns);
    const int rows = std::clamp(height, 0, kFrameRows);
    const std::size_t rowBytes = std::size_t(columns) * 3;
    // A driver that claims more bytes used than its buffer holds must not make us read past
    // the buffer: both lengths bound the reads.
    const std::size_t available = std::min(header->dwBytesUsed, header->dwBufferLength);
    std::size_t source = 0;  // runs on from one row to the next
    for (int row = rows - 1; row >= 0 && source < available; --row) {
        const std::size_t n = std::min(rowBytes, (available - source) / 3 * 3);
        std::memcpy(FrameBuffer + std::size_t(row) * kFrameRowBytes, header->lpData + source, n);
        source += rowBytes;
    }
}

}  // namespace capture

std::intptr_t PLATFORM_CALLBACK FrameCallback(platform::NativeHandle window, capture::VideoHeader* header) {
    namespace os = platform::backend;
    // A capture driver may call from a thread of its own. The store, Panel1 and the snapshot
    // belong to the GUI thread, so the copy runs there while this thread waits: the frame's
    // bytes stay valid for the copy, and a snapshot never reads the store half written.
    if (!os::OnGuiThread()) {
        os::RunOnGuiThread([&] { FrameCallback(window, header); });
        return 0;
    }
    const int width = Form1 && Form1->Panel1 ? Form1->Panel1->Width() : 0;
    const int height = Form1 && Form1->Panel1 ? Form1->Panel1->Height() : 0;
    capture::CopyFrame(header, width, height);
    // One frame per installation: take the callback off the window that called.
    if (os::CaptureWindowAlive(window))
        os::SendCaptureMessage(window, capture::WM_CAP_SET_CALLBACK_FRAME, 0, 0);
    return 0;
}
