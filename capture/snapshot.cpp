// The snapshot: the frame store shown in Image1 through a bitmap the size of Panel1.
#include <algorithm>
#include <cstring>
#include <memory>

#include "capture/frame.h"
#include "ui/Unit1.h"

void TForm1::Button3Click(TObject*) {
    namespace os = platform::backend;
    auto bitmap = std::make_unique<platform::TBitmap>();  // released on every path out
    bitmap->SetPixelFormat(platform::TPixelFormat::pf24bit);
    bitmap->SetWidth(Panel1->Width());
    bitmap->SetHeight(Panel1->Height());

    // Arm the callback for the next frame; this click shows what the store holds now.
    if (os::CaptureWindowAlive(CaptureWindow))
        os::SendCaptureMessage(CaptureWindow, capture::WM_CAP_SET_CALLBACK_FRAME, 0,
                               reinterpret_cast<std::intptr_t>(&FrameCallback));

    // Where the store has no pixel for the bitmap, the bitmap stays white. A panel with no
    // width gives a bitmap without pixels, whose scan lines must not be asked for at all.
    const int columns = std::clamp(bitmap->Width(), 0, capture::kFrameColumns);
    const int rows = columns > 0 ? std::clamp(bitmap->Height(), 0, capture::kFrameRows) : 0;
    const std::size_t rowBytes = std::size_t(columns) * 3;
    for (int r = 0; r < rows; ++r)
        std::memcpy(bitmap->ScanLine(r), FrameBuffer + std::size_t(r) * capture::kFrameRowBytes, rowBytes);

    Image1->Picture().Assign(bitmap.get());
}
