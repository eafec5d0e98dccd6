// The application object: title, hidden owner window, main form, message loop, error box.
#pragma once

#include <functional>
#include <new>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/forms.h"
#include "platform/sysutils.h"

namespace platform {

class TApplication : public TComponent {
public:
    TApplication();            // takes the title from the program file and makes the hidden window
    ~TApplication() override;  // destroys the forms, which disarms their timers

    void Initialize() {}

    // Makes a form owned by the application: `ref` points at it from just before its
    // constructor runs until the application destroys it, and is reset to null then, or at
    // once if the constructor or the window fails. The first form is the main form and gets
    // its window at once.
    template <class Form>
    void CreateForm(Form*& ref) {
        void* memory = ::operator new(sizeof(Form));
        ref = static_cast<Form*>(memory);
        Form* form = nullptr;
        try {
            form = new (memory) Form(this);
        } catch (...) {
            ref = nullptr;
            ::operator delete(memory);
            throw;
        }
        try {
            FormCreated(*form);
            // When the application destroys the form at exit, `ref` must not point at it.
            formRefs_.push_back([&ref] { ref = nullptr; });
        } catch (...) {
            ref = nullptr;
            delete form;
            throw;
        }
    }

    // Shows the main form and handles messages until it closes.
    void Run();
    void Terminate();

    // The error box for `message` (text rule, title as caption, stop icon, OK).
    void ShowErrorMessage(const std::string& message);

    const std::string& Title() const { return title_; }
    NativeHandle Handle() const { return handle_; }
    TForm* MainForm() const { return mainForm_; }
    // The user's decimal separator, read at start and whenever the user changes it.
    const std::string& DecimalSeparator() const { return decimalSeparator_; }
    void ReadLocaleSettings();
    // The keyboard layout in force when the program started.
    backend::LayoutHandle StartupLayout() const { return startupLayout_; }

private:
    void FormCreated(TForm& form);

    std::string title_;
    NativeHandle handle_ = nullptr;
    TForm* mainForm_ = nullptr;
    std::string decimalSeparator_ = ".";
    backend::LayoutHandle startupLayout_ = nullptr;
    std::vector<std::function<void()>> formRefs_;  // reset each form's variable to null
};

// The one application object; the backend's process entry creates it before the program's
// entry runs and destroys it after.
extern TApplication* Application;

}  // namespace platform

// The program's entry, called by the backend with Application ready. Returns the exit code.
int ProgramMain();
