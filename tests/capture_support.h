// What the capture tests share on either backend: pictures whose pixels name their place,
// frames as a capture window hands them over, the pictures a snapshot should show, and what a
// capture window does with the messages the program sends it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "capture/frame.h"

namespace capture_test {

using Pixel = std::array<std::uint8_t, 3>;  // blue, green, red

// A pixel that names its place, picture row r and column c; `salt` tells pictures apart.
inline Pixel Pattern(int r, int c, std::uint8_t salt) {
    return {std::uint8_t(r ^ salt), std::uint8_t(c), std::uint8_t(salt + (r >> 8) * 16 + (c >> 8))};
}

// A `width` x `height` picture of pattern `salt` as a capture window hands it over:
// bottom-up, the picture's last row first.
inline std::vector<std::uint8_t> BottomUpFrame(int width, int height, std::uint8_t salt) {
    std::vector<std::uint8_t> frame;
    frame.reserve(std::size_t(width) * std::size_t(height) * 3);
    for (int r = height - 1; r >= 0; --r)
        for (int c = 0; c < width; ++c)
            for (std::uint8_t b : Pattern(r, c, salt))
                frame.push_back(b);
    return frame;
}

inline std::uint8_t* StorePixel(int r, int c) { return FrameBuffer + r * capture::kFrameRowBytes + 3 * c; }

// Writes pattern `salt` into the frame store, every pixel at its own place.
inline void FillStore(std::uint8_t salt) {
    for (int r = 0; r < capture::kFrameRows; ++r)
        for (int c = 0; c < capture::kFrameColumns; ++c) {
            const Pixel p = Pattern(r, c, salt);
            std::copy(p.begin(), p.end(), StorePixel(r, c));
        }
}

// What a snapshot shows at picture row r, column c when the store holds pattern `salt`, or,
// without one, the store's first black: the store's pixel inside its 320 x 240, white beyond.
inline Pixel SnapshotPixel(int r, int c, std::optional<std::uint8_t> salt) {
    if (r >= capture::kFrameRows || c >= capture::kFrameColumns) return {0xFF, 0xFF, 0xFF};
    return salt ? Pattern(r, c, *salt) : Pixel{0, 0, 0};
}

// `bitmap` shows the snapshot of the store: SnapshotPixel at every pixel, rows from the top.
inline testing::AssertionResult ShowsSnapshot(const platform::NativeBitmap& bitmap,
                                              std::optional<std::uint8_t> salt) {
    for (int r = 0; r < bitmap.Height(); ++r)
        for (int c = 0; c < bitmap.Width(); ++c) {
            const Pixel want = SnapshotPixel(r, c, salt);
            if (!std::equal(want.begin(), want.end(), bitmap.Row(r) + 3 * c))
                return testing::AssertionFailure() << "picture pixel (" << r << ", " << c << ") differs";
        }
    return testing::AssertionSuccess();
}

// The store holds pattern `salt` everywhere.
inline testing::AssertionResult StoreHolds(std::uint8_t salt) {
    for (int r = 0; r < capture::kFrameRows; ++r)
        for (int c = 0; c < capture::kFrameColumns; ++c) {
            const Pixel want = Pattern(r, c, salt);
            if (!std::equal(want.begin(), want.end(), StorePixel(r, c)))
                return testing::AssertionFailure() << "store pixel (" << r << ", " << c << ") differs";
        }
    return testing::AssertionSuccess();
}

// The frame callback as a capture window holds it.
using InstalledCallback = std::intptr_t(PLATFORM_CALLBACK*)(platform::NativeHandle, capture::VideoHeader*);

// A capture window as far as the program can tell, whichever window carries it (a headless
// stand-in or a real window): it logs the messages it is sent, keeps the callback that
// WM_CAP_SET_CALLBACK_FRAME installs and hands frames to it.
class CaptureWindowModel {
public:
    struct Message {
        unsigned message;
        std::uintptr_t wParam;
        std::intptr_t lParam;
        bool operator==(const Message&) const = default;
    };

    // One message sent to the window; returns the window's answer.
    std::intptr_t Receive(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
        received.push_back({message, wParam, lParam});
        if (message != capture::WM_CAP_SET_CALLBACK_FRAME) return 0;
        installed = reinterpret_cast<InstalledCallback>(lParam);
        if (installed && onInstall) onInstall();
        return 1;
    }

    // The lParam of every WM_CAP_SET_CALLBACK_FRAME received: a callback, or 0 to take it off.
    std::vector<std::intptr_t> Installs() const {
        std::vector<std::intptr_t> out;
        for (const Message& m : received)
            if (m.message == capture::WM_CAP_SET_CALLBACK_FRAME) out.push_back(m.lParam);
        return out;
    }

    // Hands `frame` to the installed callback, as the window does with each frame it captures.
    std::intptr_t Deliver(std::vector<std::uint8_t>& frame) {
        constexpr std::uint32_t kDoneKeyFrame = 0x1 | 0x8;  // VHDR_DONE | VHDR_KEYFRAME
        capture::VideoHeader header{};
        header.lpData = frame.data();
        header.dwBufferLength = header.dwBytesUsed = std::uint32_t(frame.size());
        header.dwFlags = kDoneKeyFrame;
        return installed(handle, &header);
    }

    platform::NativeHandle handle = nullptr;  // the window that carries it
    InstalledCallback installed = nullptr;
    std::vector<Message> received;
    std::function<void()> onInstall;  // runs when a callback is installed, before the answer
};

inline void PrintTo(const CaptureWindowModel::Message& m, std::ostream* out) {
    *out << "(" << std::hex << "0x" << m.message << ", 0x" << m.wParam << ", 0x" << m.lParam << std::dec
         << ")";
}

}  // namespace capture_test
