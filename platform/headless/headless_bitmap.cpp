// Bitmaps with real pixels in memory; a test can make the next ones fail and count the live.
#include "platform/headless/headless_internal.h"
#include "platform/sysutils.h"

namespace platform::headless {
namespace {

class HeadlessBitmap final : public NativeBitmap {
public:
    HeadlessBitmap(int width, int height)
        : width_(width),
          height_(height),
          stride_((std::size_t(width) * 3 + 3) & ~std::size_t(3)),
          pixels_(stride_ * std::size_t(height)) {
        ++S().liveBitmaps;
    }
    ~HeadlessBitmap() override { --S().liveBitmaps; }
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    std::uint8_t* Row(int y) override { return pixels_.data() + std::size_t(y) * stride_; }
    const std::uint8_t* Row(int y) const override { return pixels_.data() + std::size_t(y) * stride_; }
    void* Handle() const override { return nullptr; }

private:
    int width_, height_;
    std::size_t stride_;
    std::vector<std::uint8_t> pixels_;
};

}  // namespace

void FailBitmaps(int count) { S().failBitmaps = count; }
int LiveBitmapCount() { return S().liveBitmaps; }

}  // namespace platform::headless

namespace platform::backend {

using namespace platform::headless;

std::unique_ptr<NativeBitmap> CreateBitmap(int width, int height) {
    Record("CreateBitmap", {std::uintptr_t(width), std::uintptr_t(height)});
    // As on Windows, a bitmap without pixels cannot be made.
    if (width <= 0 || height <= 0) throw EOutOfResources("Out of system resources");
    if (S().failBitmaps > 0) {
        --S().failBitmaps;
        throw EOutOfResources("Out of system resources");
    }
    return std::make_unique<HeadlessBitmap>(width, height);
}

}  // namespace platform::backend
