// The program's entry: initialise, create the main window, run until it closes.
#include <cstdlib>

#include "platform/application.h"
#include "ui/Unit1.h"

using platform::Application;

int ProgramMain() {
    try {
        Application->Initialize();
        Application->CreateForm(Form1);
        Application->Run();
    } catch (...) {
        // Shown once, whatever it is; the message loop is not entered again. The exit code
        // tells a launcher or a script that the program did not run to its normal close.
        platform::ShowCurrentException(platform::ErrorBoundary::Entry);
        return EXIT_FAILURE;
    }
    return EXIT_SUCCESS;
}
