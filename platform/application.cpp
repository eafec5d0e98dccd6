#include "platform/application.h"

#include <cstdlib>

#include "platform/rules.h"

namespace platform {

TApplication* Application = nullptr;

namespace {

// An error that cannot be shown in its box still reaches the user some other way.
void ShowErrorText(const std::string& text, const std::string& caption, NativeHandle owner) {
    if (!backend::ShowErrorBox(text, caption, owner)) backend::ReportUnshownError(text, caption);
}

}  // namespace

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
    for (const auto& reset : formRefs_)
        reset();
    if (handle_) backend::DestroyWindow(handle_);
}

void TApplication::ReadLocaleSettings() { decimalSeparator_ = backend::DecimalSeparator(); }

void TApplication::FormCreated(TForm& form) {
    form.SetStartupLayout(startupLayout_);
    form.OnSettingsChange = [this](TObject*) { ReadLocaleSettings(); };
    if (mainForm_) return;
    form.CreateHandle(handle_);
    form.OnClose = [this](TObject*) { Terminate(); };
    mainForm_ = &form;
}

void TApplication::Run() {
    if (!mainForm_) return;
    mainForm_->Show(backend::StartupShowState());
    backend::RunMessageLoop();
}

void TApplication::Terminate() { backend::QuitMessageLoop(); }

void TApplication::ShowErrorMessage(const std::string& message) {
    ShowErrorText(ErrorBoxText(message), title_, handle_);
}

void ShowCurrentException(ErrorBoundary where) noexcept {
    try {
        const std::optional<std::string> message = ErrorBoxMessage(std::current_exception(), where);
        if (!message) return;
        if (Application)
            Application->ShowErrorMessage(*message);
        else  // before the application object, or after it: a box of its own, unowned
            ShowErrorText(ErrorBoxText(*message), ApplicationTitle(backend::ProgramPath()), nullptr);
    } catch (...) {
        // The error box itself failed; nothing is left to report it with.
    }
}

void Dispatch(EventTarget& target, const Event& event) noexcept {
    try {
        target.HandleEvent(event);
    } catch (...) {
        ShowCurrentException(ErrorBoundary::Event);
    }
}

int RunProgram() noexcept {
    int exitCode = EXIT_FAILURE;
    try {
        Application = new TApplication;
        exitCode = ProgramMain();
    } catch (...) {
        // ProgramMain guards itself; this is for the application object's constructor.
        ShowCurrentException(ErrorBoundary::Entry);
    }
    delete Application;
    Application = nullptr;
    return exitCode;
}

}  // namespace platform
