// The keyboard: layouts and input methods the test installed, and key events recorded.
#include <cctype>

#include "platform/headless/headless_internal.h"
#include "platform/sysutils.h"

namespace platform::backend {

using namespace platform::headless;

LayoutHandle CurrentKeyboardLayout() { return H<LayoutHandle>(S().currentLayout); }

LayoutHandle FindInputMethod(const std::string& displayName) {
    auto lower = [](std::string s) {
        for (char& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    for (const auto& [name, layout] : S().inputMethods)
        if (lower(name) == lower(displayName)) return H<LayoutHandle>(layout);
    return nullptr;
}

void ActivateKeyboardLayout(LayoutHandle layout) {
    Record("ActivateKeyboardLayout", {Id(layout)});
    S().currentLayout = Id(layout);
}

void PrepareKeyInjection(EventTarget& refusals) {
    Record("PrepareKeyInjection");
    if (!S().keyInjectionError.empty()) throw Exception(S().keyInjectionError);
    S().keyRefusals = &refusals;
}

unsigned ScanCodeOfKey(unsigned virtualKey) {
    Record("ScanCodeOfKey", {virtualKey});
    switch (virtualKey) {  // the US layout's scan codes
    case 0x41: return 0x1E;
    case 0x42: return 0x30;
    default: return 0;
    }
}

void InjectKeyEvent(std::uint8_t virtualKey, std::uint8_t scanCode, std::uint32_t flags) {
    Record("InjectKeyEvent", {virtualKey, scanCode, flags});
}

}  // namespace platform::backend

namespace platform::headless {

void RefuseKeyInjection(std::string message) { S().keyInjectionError = std::move(message); }

bool DenyAskedKeys(const std::string& message) {
    if (!S().keyRefusals) return false;
    Dispatch(*S().keyRefusals, {EventKind::KeysRefused});
    backend::ShowErrorBox(message, "Keybeat", nullptr);
    return true;
}

void InstallInputMethod(const std::string& displayName, backend::LayoutHandle layout) {
    S().inputMethods[displayName] = Id(layout);
}

}  // namespace platform::headless
