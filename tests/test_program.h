// The application object and the main window as the program makes them, for the tests of
// every backend: made before a test (or a test program) and gone after it, so that nothing of
// one test reaches the next.
#pragma once

#include "platform/application.h"
#include "ui/Unit1.h"

namespace test_program {

// The application object alone, as the entry makes it first.
inline void StartApplication() { platform::Application = new platform::TApplication; }

// The application with its main window, Form1 (not yet shown).
inline void Start() {
    StartApplication();
    platform::Application->CreateForm(Form1);
}

// The application gone, and with it the main window, its controls and its timers.
inline void End() {
    delete platform::Application;
    platform::Application = nullptr;
    Form1 = nullptr;
}

}  // namespace test_program
