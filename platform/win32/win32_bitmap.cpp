// Bitmaps: top-down 24-bit DIB sections, which GDI can draw and the program can write
// row by row.
#include "platform/win32/win32_handles.h"
#include "platform/win32/win32_internal.h"

#include "platform/sysutils.h"

namespace platform::win32 {
namespace {

// A top-down 24-bit DIB section; rows are padded to 4 bytes as GDI wants them.
class DibBitmap final : public NativeBitmap {
public:
    DibBitmap(GdiObject<HBITMAP> bitmap, std::uint8_t* bits, int width, int height)
        : bitmap_(std::move(bitmap)),
          bits_(bits),
          width_(width),
          height_(height),
          stride_((static_cast<size_t>(width) * 3 + 3) & ~size_t(3)) {}

    int Width() const override { return width_; }
    int Height() const override { return height_; }
    std::uint8_t* Row(int y) override { return bits_ + static_cast<size_t>(y) * stride_; }
    const std::uint8_t* Row(int y) const override { return bits_ + static_cast<size_t>(y) * stride_; }
    void* Handle() const override { return bitmap_.Get(); }

private:
    GdiObject<HBITMAP> bitmap_;
    std::uint8_t* bits_;
    int width_;
    int height_;
    size_t stride_;
};

}  // namespace
}  // namespace platform::win32

namespace platform::backend {

using namespace platform::win32;

std::unique_ptr<NativeBitmap> CreateBitmap(int width, int height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // negative: rows run from the top
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    ::SetLastError(0);
    GdiObject<HBITMAP> bitmap(width > 0 && height > 0
                                  ? ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0)
                                  : nullptr);
    if (!bitmap || !bits) {
        const DWORD error = ::GetLastError();
        std::string message = error ? SystemErrorText(error) : std::string();
        throw EOutOfResources(message.empty() ? "Out of system resources" : message);
    }
    return std::make_unique<DibBitmap>(std::move(bitmap), static_cast<std::uint8_t*>(bits), width, height);
}

}  // namespace platform::backend
