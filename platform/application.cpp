#include "platform/application.h"

#include "platform/rules.h"

namespace platform {

TApplication* Application = nullptr;

TApplication::TApplication() : TComponent(nullptr) {
    title_ = ApplicationTitle(backend::ProgramPath());
    startupLayout_ = backend::CurrentKeyboardLayout();
    ReadLocaleSettings();
    handle_ = backend::CreateApplicationWindow(title_);
}

TApplication::~TApplication() {
    // Forms first: they disarm their timers and close their windows while the hidden
    // owner window still exists.
    DestroyComponents();
    mainForm_ = nullptr;
    if (handle_) backend::DestroyWindow(handle_);
}

void TApplication::ReadLocaleSettings() {
    decimalSeparator_ = backend::DecimalSeparator();
}

void TApplication::FormCreated(TForm& form) {
    if (mainForm_) return;
    form.CreateHandle(handle_);
    form.OnClose = [this](TObject*) { Terminate(); };
    mainForm_ = &form;
}

void TApplication::Run() {
    if (!mainForm_) return;
    mainForm_->Show(backend::StartupShowCommand());
    backend::RunMessageLoop();
}

void TApplication::Terminate() {
    backend::QuitMessageLoop();
}

void TApplication::ShowException(const Exception& error) {
    backend::ShowErrorBox(ErrorBoxText(error.Message()), title_, handle_);
}

void ShowCurrentException() noexcept {
    try {
        try {
            throw;
        } catch (const EAbort&) {
            // Dropped without a box.
        } catch (const Exception& error) {
            if (Application) Application->ShowException(error);
        } catch (...) {
            if (Application) Application->ShowException(Exception(""));
        }
    } catch (...) {
        // The error box itself failed; nothing is left to report it with.
    }
}

void Dispatch(EventTarget& target, const Event& event) noexcept {
    try {
        target.HandleEvent(event);
    } catch (...) {
        ShowCurrentException();
    }
}

}  // namespace platform
