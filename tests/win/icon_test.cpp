// The program's icon on its windows: at each DPI the image drawn for that size, never another
// one scaled, chosen again when a form moves to another DPI; and icons freed with the window.
//
// The test prefix is pinned to 96 DPI. Other DPIs come in as a window meets them: a form gets
// WM_DPICHANGED, and SetWindowIcons is called with the DPI directly.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/backend.h"
#include "platform/win32/win32_icon.h"
#include "tests/win/win32_helpers.h"

namespace backend = platform::backend;
using platform::win32::SetWindowIcons;

namespace {

using win32_test::At96Dpi;
using win32_test::H;

// An image as top-down BGRA rows.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<BYTE> bgra;
};

// The colour bitmap of an icon, as GetIconInfo hands it out.
Image ImageOf(HICON icon) {
    Image image;
    ICONINFO info{};
    if (!icon || !::GetIconInfo(icon, &info)) return image;
    BITMAP bitmap{};
    if (info.hbmColor && ::GetObjectW(info.hbmColor, sizeof bitmap, &bitmap)) {
        image.width = bitmap.bmWidth;
        image.height = bitmap.bmHeight;
        BITMAPINFO format{};
        format.bmiHeader = {sizeof(BITMAPINFOHEADER), image.width, -image.height, 1, 32, BI_RGB};
        image.bgra.resize(static_cast<size_t>(image.width) * image.height * 4);
        HDC dc = ::GetDC(nullptr);
        if (!::GetDIBits(dc, info.hbmColor, 0, image.height, image.bgra.data(), &format, DIB_RGB_COLORS))
            image.bgra.clear();
        ::ReleaseDC(nullptr, dc);
    }
    if (info.hbmColor) ::DeleteObject(info.hbmColor);
    if (info.hbmMask) ::DeleteObject(info.hbmMask);
    return image;
}

// The image of `size` px in the program's icon resource, read from the resource itself: the
// group names one RT_ICON per size, each a 32-bit bitmap or, from 40 px on, a PNG. A PNG is
// decoded on its own, at its own size, so nothing is chosen or scaled.
Image StoredImage(int size) {
    HMODULE module = ::GetModuleHandleW(nullptr);
    HRSRC group = ::FindResourceW(module, L"MAINICON", RT_GROUP_ICON);
    const auto* directory =
        group ? static_cast<const BYTE*>(::LockResource(::LoadResource(module, group))) : nullptr;
    if (!directory) return {};
    WORD count = 0;
    std::memcpy(&count, directory + 4, sizeof count);
    for (WORD i = 0; i < count; ++i) {
        const BYTE* entry = directory + 6 + 14 * i;  // width, height, colours, 0, planes, bits, bytes, id
        if (entry[0] != size) continue;
        WORD id = 0;
        std::memcpy(&id, entry + 12, sizeof id);
        HRSRC resource = ::FindResourceW(module, MAKEINTRESOURCEW(id), RT_ICON);
        const auto* bits =
            resource ? static_cast<const BYTE*>(::LockResource(::LoadResource(module, resource))) : nullptr;
        if (!bits) return {};
        if (std::memcmp(bits, "\x89PNG", 4) == 0) {
            HICON decoded =
                ::CreateIconFromResourceEx(const_cast<BYTE*>(bits), ::SizeofResource(module, resource), TRUE,
                                           0x00030000, size, size, LR_DEFAULTCOLOR);
            Image image = ImageOf(decoded);
            if (decoded) ::DestroyIcon(decoded);
            return image;
        }
        BITMAPINFOHEADER header;
        std::memcpy(&header, bits, sizeof header);
        if (header.biBitCount != 32 || header.biWidth != size || header.biHeight != 2 * size) return {};
        Image image{size, size, {}};
        const size_t stride = static_cast<size_t>(size) * 4;
        for (int y = size - 1; y >= 0; --y) {  // stored bottom-up
            const BYTE* row = bits + header.biSize + stride * y;
            image.bgra.insert(image.bgra.end(), row, row + stride);
        }
        return image;
    }
    return {};
}

// Whether `icon` shows the image drawn for `size` px, pixel for pixel; a neighbouring size
// scaled to this one would differ at least at the edges.
testing::AssertionResult ShowsTheImageDrawnFor(HICON icon, int size) {
    const Image stored = StoredImage(size);
    if (stored.bgra.empty())
        return testing::AssertionFailure() << "the resource has no " << size << " px image";
    const Image shown = ImageOf(icon);
    if (shown.width != size || shown.height != size)
        return testing::AssertionFailure()
               << "the icon is " << shown.width << " x " << shown.height << " px, not " << size;
    if (shown.bgra.size() != stored.bgra.size())
        return testing::AssertionFailure() << "its pixels could not be read";
    for (size_t i = 0; i < stored.bgra.size(); i += 4)
        if (std::memcmp(&shown.bgra[i], &stored.bgra[i], 4) != 0)
            return testing::AssertionFailure() << "pixel " << (i / 4) % size << "," << (i / 4) / size
                                               << " differs from the " << size << " px image";
    return testing::AssertionSuccess();
}

HICON IconOf(HWND window, WPARAM which) {
    return reinterpret_cast<HICON>(::SendMessageW(window, WM_GETICON, which, 0));
}

bool IconAlive(HICON icon) {
    ICONINFO info{};
    if (!::GetIconInfo(icon, &info)) return false;
    if (info.hbmColor) ::DeleteObject(info.hbmColor);
    if (info.hbmMask) ::DeleteObject(info.hbmMask);
    return true;
}

class Silent : public platform::FormHost {
public:
    std::vector<platform::SurfaceItem> SurfaceItems() const override { return {}; }
    void HandleEvent(const platform::Event&) override {}
};

// The application window and a form, as the program makes them.
class IconTest : public testing::Test {
protected:
    void TearDown() override {
        if (form) backend::DestroyWindow(form);
        if (app) backend::DestroyWindow(app);
    }

    // What Windows sends when the form moves to a monitor of `dpi`.
    void MoveFormTo(int dpi) {
        RECT suggested;
        ::GetWindowRect(H(form), &suggested);
        ::SendMessageW(H(form), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&suggested));
    }

    Silent host;
    platform::NativeHandle app = backend::CreateApplicationWindow("Keybeat");
    platform::NativeHandle form = backend::CreateFormWindow(
        {"TIconForm", "Keybeat", {100, 100, 320, 200}, {"MS Sans Serif", -11}, false}, app, host);
};

TEST_F(IconTest, AtNinetySixDpiTheWindowsShowThe16And32PxImages) {
    if (!At96Dpi()) GTEST_SKIP() << "the prefix is not at 96 DPI";
    EXPECT_TRUE(ShowsTheImageDrawnFor(IconOf(H(app), ICON_SMALL), 16));
    EXPECT_TRUE(ShowsTheImageDrawnFor(IconOf(H(app), ICON_BIG), 32));
    EXPECT_TRUE(ShowsTheImageDrawnFor(IconOf(H(form), ICON_SMALL), 16));
    EXPECT_TRUE(ShowsTheImageDrawnFor(IconOf(H(form), ICON_BIG), 32));
}

TEST_F(IconTest, AFormMovedToAnotherDpiTakesThatDpisImages) {
    if (!At96Dpi()) GTEST_SKIP() << "the prefix is not at 96 DPI";
    MoveFormTo(144);
    EXPECT_TRUE(ShowsTheImageDrawnFor(IconOf(H(form), ICON_SMALL), 24));
    EXPECT_TRUE(ShowsTheImageDrawnFor(IconOf(H(form), ICON_BIG), 48));
    MoveFormTo(96);
    EXPECT_TRUE(ShowsTheImageDrawnFor(IconOf(H(form), ICON_SMALL), 16));
    EXPECT_TRUE(ShowsTheImageDrawnFor(IconOf(H(form), ICON_BIG), 32));
}

TEST_F(IconTest, EachScaleGetsTheImagesDrawnForIt) {
    struct Scale {
        int dpi, smallSize, bigSize;
    };
    for (const Scale scale :
         {Scale{96, 16, 32}, Scale{120, 20, 40}, Scale{144, 24, 48}, Scale{192, 32, 64}}) {
        SCOPED_TRACE(scale.dpi);
        SetWindowIcons(H(app), scale.dpi);
        EXPECT_TRUE(ShowsTheImageDrawnFor(IconOf(H(app), ICON_SMALL), scale.smallSize));
        EXPECT_TRUE(ShowsTheImageDrawnFor(IconOf(H(app), ICON_BIG), scale.bigSize));
    }
}

TEST_F(IconTest, IconsGoWhenReplacedAndWithTheirWindow) {
    const HICON first = IconOf(H(app), ICON_SMALL);
    ASSERT_TRUE(IconAlive(first));
    SetWindowIcons(H(app), 144);
    const HICON second = IconOf(H(app), ICON_SMALL);
    ASSERT_NE(second, first);
    EXPECT_FALSE(IconAlive(first));
    EXPECT_TRUE(IconAlive(second));
    backend::DestroyWindow(form);
    backend::DestroyWindow(app);
    form = app = nullptr;
    EXPECT_FALSE(IconAlive(second));
}

}  // namespace
