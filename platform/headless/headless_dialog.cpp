// The error box: recorded with what it was asked to show; a test may act while it is "open".
#include "platform/headless/headless_internal.h"

namespace platform::backend {

using namespace platform::headless;

bool ShowErrorBox(const std::string& text, const std::string& caption, NativeHandle owner) {
    Record("ShowErrorBox");
    if (S().failErrorBoxes > 0) {
        --S().failErrorBoxes;
        return false;
    }
    S().errorBoxes.push_back({text, caption, owner});
    if (auto action = S().whileErrorBoxOpen) action();
    return true;
}

void ReportUnshownError(const std::string& text, const std::string& caption) noexcept {
    Record("ReportUnshownError");
    S().unshownErrors.push_back({text, caption, nullptr});
}

}  // namespace platform::backend

namespace platform::headless {

const std::vector<ErrorBox>& ErrorBoxes() { return S().errorBoxes; }
void FailErrorBoxes(int count) { S().failErrorBoxes = count; }
const std::vector<ErrorBox>& UnshownErrors() { return S().unshownErrors; }
void WhileErrorBoxOpen(std::function<void()> action) { S().whileErrorBoxOpen = std::move(action); }

}  // namespace platform::headless
