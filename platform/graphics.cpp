#include "platform/graphics.h"

#include <cstring>

#include "platform/sysutils.h"

namespace platform {

void TBitmap::SetPixelFormat(TPixelFormat format) {
    if (format == format_) return;
    format_ = format;
    Rebuild();
}

void TBitmap::SetWidth(int width) {
    if (width == width_) return;
    width_ = width;
    Rebuild();
}

void TBitmap::SetHeight(int height) {
    if (height == height_) return;
    height_ = height;
    Rebuild();
}

void TBitmap::Rebuild() {
    native_.reset();
    if (width_ <= 0 || height_ <= 0) return;
    native_ = backend::CreateBitmap(width_, height_);
    for (int y = 0; y < height_; ++y)
        std::memset(native_->Row(y), 0xFF, size_t(width_) * 3);
}

std::uint8_t* TBitmap::ScanLine(int row) {
    if (!native_ || row < 0 || row >= height_) throw EInvalidGraphicOperation("Scan line index out of range");
    return native_->Row(row);
}

void TBitmap::Assign(const TBitmap& source) {
    std::unique_ptr<NativeBitmap> copy;
    if (source.native_) {
        copy = backend::CreateBitmap(source.width_, source.height_);
        for (int y = 0; y < source.height_; ++y)
            std::memcpy(copy->Row(y), source.native_->Row(y), size_t(source.width_) * 3);
    }
    native_ = std::move(copy);
    format_ = source.format_;
    width_ = source.width_;
    height_ = source.height_;
}

void TPicture::Assign(const TBitmap* bitmap) {
    std::unique_ptr<TBitmap> copy;
    if (bitmap) {
        copy = std::make_unique<TBitmap>();
        copy->Assign(*bitmap);  // may throw: the old picture stays
    }
    bitmap_ = std::move(copy);
    if (OnChange) OnChange();
}

}  // namespace platform
