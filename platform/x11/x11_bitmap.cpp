// Bitmaps: 24-bit pixels in the program's memory, which the form draws with fl_draw_image
// (x11_window.cpp).
#include "platform/x11/x11_internal.h"

#include <new>
#include <vector>

#include "platform/sysutils.h"

namespace platform::x11 {
namespace {

// Rows follow each other without padding, blue, green, red a pixel, as on Windows.
class MemoryBitmap final : public NativeBitmap {
public:
    MemoryBitmap(int width, int height)
        : width_(width),
          height_(height),
          stride_(static_cast<std::size_t>(width) * 3),
          pixels_(stride_ * static_cast<std::size_t>(height)) {}

    int Width() const override { return width_; }
    int Height() const override { return height_; }
    std::uint8_t* Row(int y) override { return pixels_.data() + static_cast<std::size_t>(y) * stride_; }
    const std::uint8_t* Row(int y) const override {
        return pixels_.data() + static_cast<std::size_t>(y) * stride_;
    }
    void* Handle() const override { return nullptr; }  // no server-side pixmap

private:
    int width_;
    int height_;
    std::size_t stride_;
    std::vector<std::uint8_t> pixels_;
};

}  // namespace
}  // namespace platform::x11

namespace platform::backend {

std::unique_ptr<NativeBitmap> CreateBitmap(int width, int height) {
    if (width <= 0 || height <= 0) throw EOutOfResources("Out of system resources");
    try {
        return std::make_unique<x11::MemoryBitmap>(width, height);
    } catch (const std::bad_alloc&) {
        throw EOutOfResources("Out of system resources");
    } catch (const std::length_error&) {
        throw EOutOfResources("Out of system resources");
    }
}

}  // namespace platform::backend
