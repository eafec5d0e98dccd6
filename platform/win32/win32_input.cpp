// The keyboard: the layout in force, input methods found by their display name, and key
// events injected into the system's keyboard input.
#include "platform/win32/win32_internal.h"

#include <imm.h>

#include <algorithm>
#include <iterator>
#include <vector>

namespace platform::backend {

using namespace platform::win32;

LayoutHandle CurrentKeyboardLayout() { return HandleOf(::GetKeyboardLayout(0)); }

LayoutHandle FindInputMethod(const std::string& displayName) {
    const int count = ::GetKeyboardLayoutList(0, nullptr);
    if (count <= 0) return nullptr;
    std::vector<HKL> layouts(static_cast<size_t>(count));
    layouts.resize(static_cast<size_t>(::GetKeyboardLayoutList(count, layouts.data())));
    const std::wstring wanted = Widen(displayName);
    for (HKL layout : layouts) {
        wchar_t name[256];
        // Layouts that are not input methods have no description.
        const UINT length = ::ImmGetDescriptionW(layout, name, static_cast<UINT>(std::size(name)));
        if (length == 0) continue;
        if (::CompareStringW(LOCALE_USER_DEFAULT, NORM_IGNORECASE, name,
                             static_cast<int>(std::min<UINT>(length, std::size(name))), wanted.c_str(),
                             static_cast<int>(wanted.size())) == CSTR_EQUAL)
            return HandleOf(layout);
    }
    return nullptr;
}

void ActivateKeyboardLayout(LayoutHandle layout) { ::ActivateKeyboardLayout(NativeLayout(layout), 0); }

void PrepareKeyInjection(EventTarget&) {}

unsigned ScanCodeOfKey(unsigned virtualKey) { return ::MapVirtualKeyA(virtualKey, MAPVK_VK_TO_VSC); }

void InjectKeyEvent(std::uint8_t virtualKey, std::uint8_t scanCode, std::uint32_t flags) {
    // The flag word goes through whole: KEYEVENTF_EXTENDEDKEY and KEYEVENTF_KEYUP are the
    // contract's two bits, and the others reach the hooks of other programs unchanged.
    ::keybd_event(virtualKey, scanCode, flags, 0);
}

}  // namespace platform::backend
