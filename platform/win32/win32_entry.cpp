// The process entry of the Windows program, and what the process was started with.
#include "platform/win32/win32_internal.h"

#include <commctrl.h>

// The arguments are not used: the show command comes from the start-up information, and the
// program takes no command line.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&controls);
    return platform::RunProgram();
}

namespace platform::backend {

using namespace platform::win32;

std::string ProgramPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return Narrow(path);
        }
        path.resize(path.size() * 2);  // cut off: try a larger buffer
    }
}

}  // namespace platform::backend

namespace platform::win32 {

ShowState ShowStateOf(int showCommand) {
    switch (showCommand) {
    case SW_SHOWMAXIMIZED: return ShowState::Maximized;
    case SW_SHOWMINNOACTIVE: return ShowState::Minimized;
    default: return ShowState::Normal;
    }
}

}  // namespace platform::win32

namespace platform::backend {

ShowState StartupShowState() {
    STARTUPINFOW info{};
    info.cb = sizeof(info);
    ::GetStartupInfoW(&info);
    return win32::ShowStateOf((info.dwFlags & STARTF_USESHOWWINDOW) ? info.wShowWindow : SW_SHOWNORMAL);
}

}  // namespace platform::backend
