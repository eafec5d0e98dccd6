// The process entry of the Windows program: the application object around ProgramMain.
#include <windows.h>
#include <commctrl.h>

#include "platform/application.h"
#include "platform/rules.h"

namespace {

// The application object could not be made, so there is no error box of its own to use.
void ReportStartupFailure() noexcept {
    try {
        std::string message;
        try {
            throw;
        } catch (const platform::Exception& error) {
            message = error.Message();
        } catch (...) {
        }
        platform::backend::ShowErrorBox(platform::ErrorBoxText(message),
                                        platform::ApplicationTitle(platform::backend::ProgramPath()),
                                        nullptr);
    } catch (...) {
    }
}

}  // namespace

// The arguments are not used: the show command comes from the start-up information, and the
// program takes no command line.
int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_STANDARD_CLASSES | ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&controls);
    try {
        platform::Application = new platform::TApplication;
        ProgramMain();
    } catch (...) {
        // ProgramMain guards itself; this is for the application object's constructor.
        if (platform::Application)
            platform::ShowCurrentException();
        else
            ReportStartupFailure();
    }
    // Destroys the forms, their controls and their timers: no tick after this.
    delete platform::Application;
    platform::Application = nullptr;
    return 0;
}
