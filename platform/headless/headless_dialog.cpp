// The error box: recorded with what it was asked to show; a test may act while it is "open".
#include "platform/headless/headless_internal.h"

namespace platform::backend {

using namespace platform::headless;

void ShowErrorBox(const std::string& text, const std::string& caption, NativeHandle owner) {
    Record("ShowErrorBox");
    S().errorBoxes.push_back({text, caption, owner});
    if (auto action = S().whileErrorBoxOpen) action();
}

}  // namespace platform::backend

namespace platform::headless {

const std::vector<ErrorBox>& ErrorBoxes() { return S().errorBoxes; }
void WhileErrorBoxOpen(std::function<void()> action) { S().whileErrorBoxOpen = std::move(action); }

}  // namespace platform::headless
