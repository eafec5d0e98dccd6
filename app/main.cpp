// The program's entry: initialise, create the main window, run until it closes.
#include "platform/application.h"
#include "ui/Unit1.h"

using platform::Application;

int ProgramMain() {
    try {
        try {
            Application->Initialize();
            Application->CreateForm(Form1);
            Application->Run();
        } catch (const platform::Exception& error) {
            Application->ShowException(error);
        } catch (...) {
            // Anything outside the error family is shown as a box without text.
            try {
                throw platform::Exception("");
            } catch (const platform::Exception& error) {
                Application->ShowException(error);
            }
        }
    } catch (...) {
        // The error box itself failed; the program ends all the same.
    }
    return 0;
}
