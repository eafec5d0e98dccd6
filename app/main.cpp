// The program's entry: initialise, create the main window, run until it closes.
#include "platform/application.h"
#include "ui/Unit1.h"

using platform::Application;

int ProgramMain() {
    try {
        Application->Initialize();
        Application->CreateForm(Form1);
        Application->Run();
    } catch (...) {
        // Shown once, whatever it is; the message loop is not entered again.
        platform::ShowCurrentException(platform::ErrorBoundary::Entry);
    }
    return 0;
}
