// Bitmaps and pictures: a 24-bit bitmap with row access, and the picture a TImage shows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/backend.h"

namespace platform {

enum class TPixelFormat { pfDevice, pf24bit };

// A bitmap whose pixels live in the backend (a DIB section on Windows). Every change of
// size makes a new, white pixel store.
class TBitmap {
public:
    TBitmap() = default;
    TBitmap(const TBitmap&) = delete;
    TBitmap& operator=(const TBitmap&) = delete;

    TPixelFormat PixelFormat() const { return format_; }
    void SetPixelFormat(TPixelFormat format);
    int Width() const { return width_; }
    int Height() const { return height_; }
    void SetWidth(int width);
    void SetHeight(int height);

    // Row `row` counted from the top; EInvalidGraphicOperation outside 0..Height()-1.
    std::uint8_t* ScanLine(int row);

    // Copies size, format and pixels of `source` into this bitmap.
    void Assign(const TBitmap& source);

    const NativeBitmap* Native() const { return native_.get(); }

private:
    void Rebuild();

    TPixelFormat format_ = TPixelFormat::pfDevice;
    int width_ = 0;
    int height_ = 0;
    std::unique_ptr<NativeBitmap> native_;  // null while either side is 0
};

// The graphic an image shows; keeps a bitmap of its own.
class TPicture {
public:
    // Replaces the graphic by a copy of `bitmap` (null empties the picture).
    void Assign(const TBitmap* bitmap);
    const TBitmap* Bitmap() const { return bitmap_.get(); }

    std::function<void()> OnChange;

private:
    std::unique_ptr<TBitmap> bitmap_;
};

}  // namespace platform
