// The windows of the win32 backend: the base class with the one static window procedure,
// the hidden application window that carries the task-bar button, the forms, their child
// controls, and the message loop.
//
// A form mirrors what the portable TForm holds: positions arrive in 96-DPI units and are
// scaled here with the form's current DPI; the scroll positions live in TForm, and the scroll
// bars only show them and report what the user asks for. Events go up through Dispatch,
// synchronously: TForm expects a resize caused by showing a scroll bar to arrive inside the
// SetScrollBar call that caused it.
//
// Controls are native windows (BUTTON, EDIT) or the backend's own TPanel class. Each one is
// subclassed so that its focus changes reach its portable object, and each carries a small
// record (ControlRecord) that the form uses to route clicks and to rescale on DPI changes.
#include "platform/win32/win32_internal.h"

#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "platform/sysutils.h"
#include "platform/win32/win32_handles.h"
#include "platform/win32/win32_icon.h"
#include "platform/win32/win32_timer.h"

namespace platform::win32 {

// --- the window base -----------------------------------------------------------------------

Window* Window::FromHandle(HWND hwnd) {
    if (!hwnd) return nullptr;
    DWORD process = 0;
    ::GetWindowThreadProcessId(hwnd, &process);
    if (process != ::GetCurrentProcessId()) return nullptr;
    // The class procedure, not the window's: subclassing replaces the latter.
    if (reinterpret_cast<WNDPROC>(::GetClassLongPtrW(hwnd, GCLP_WNDPROC)) != &StaticProc) return nullptr;
    return reinterpret_cast<Window*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

void Window::RegisterWindowClass(const wchar_t* className, UINT style, HBRUSH background, bool withIcon) {
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof(existing);
    if (::GetClassInfoExW(Instance(), className, &existing)) return;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = style;
    wc.lpfnWndProc = &StaticProc;
    wc.hInstance = Instance();
    wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = background;
    wc.lpszClassName = className;
    if (withIcon) {
        // Shared icons: the system keeps them for the life of the process.
        wc.hIcon = static_cast<HICON>(
            ::LoadImageW(Instance(), L"MAINICON", IMAGE_ICON, 0, 0, LR_DEFAULTSIZE | LR_SHARED));
        wc.hIconSm = static_cast<HICON>(::LoadImageW(Instance(), L"MAINICON", IMAGE_ICON,
                                                     ::GetSystemMetrics(SM_CXSMICON),
                                                     ::GetSystemMetrics(SM_CYSMICON), LR_SHARED));
        if (!wc.hIcon) wc.hIcon = ::LoadIconW(nullptr, IDI_APPLICATION);
    }
    // A failure shows in CreateWindowExW, which reports it.
    ::RegisterClassExW(&wc);
}

HWND Window::Create(std::unique_ptr<Window> self, DWORD exStyle, const wchar_t* className,
                    const wchar_t* text, DWORD style, int x, int y, int width, int height, HWND parent) {
    // WM_NCCREATE takes the object out of `self`; if creation fails before that, `self`
    // still owns it, and if it fails after, WM_NCDESTROY deletes it.
    HWND hwnd = ::CreateWindowExW(exStyle, className, text, style, x, y, width, height, parent, nullptr,
                                  Instance(), &self);
    const DWORD error = hwnd ? 0 : ::GetLastError();
    self.reset();
    if (!hwnd) ::SetLastError(error);
    return hwnd;
}

LRESULT Window::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return Default(message, wParam, lParam);
}

LRESULT Window::Default(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::DefWindowProcW(hwnd_, message, wParam, lParam);
}

LRESULT CALLBACK Window::StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) noexcept {
    Window* self = nullptr;
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        self = static_cast<std::unique_ptr<Window>*>(create->lpCreateParams)->release();
        self->hwnd_ = hwnd;
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    } else {
        self = reinterpret_cast<Window*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    }
    if (!self) return ::DefWindowProcW(hwnd, message, wParam, lParam);

    LRESULT result = 0;
    try {
        result = self->HandleMessage(message, wParam, lParam);
    } catch (...) {
        // Events reach the program through Dispatch, which shows its errors; what is left
        // (out of memory in the backend itself) must not unwind into the window manager.
        ShowCurrentException(ErrorBoundary::Event);
        result = message == WM_NCCREATE ? FALSE : 0;
    }
    if (message == WM_NCDESTROY) {
        ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        self->hwnd_ = nullptr;
        delete self;
    }
    return result;
}

namespace {

constexpr UINT kShowMainForm = WM_APP + 1;      // to the application window
constexpr UINT kActivateMainForm = WM_APP + 2;  // to the application window
constexpr UINT kRunOnGuiThread = WM_APP + 3;    // to the application window, from other threads
constexpr UINT_PTR kControlSubclass = 1;
// Control ids start above the ids the dialog manager gives a meaning (IDOK, IDCANCEL, ...):
// IsDialogMessage sends WM_COMMAND with IDOK for Enter, which must not look like a click.
constexpr int kFirstControlId = 100;
constexpr int kLineStep = 8;  // scroll-bar arrows move this many units

class FormWindow;

// What the backend keeps for one child control; owned by the control's subclass and freed
// when the control's window goes.
struct ControlRecord {
    HWND hwnd = nullptr;
    ControlKind kind = ControlKind::Button;
    Rect bounds;                    // client coordinates of the form, 96-DPI units
    EventTarget* target = nullptr;  // null once the portable side let go of the control
    FormWindow* form = nullptr;
};

LRESULT CALLBACK ControlSubclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                     DWORD_PTR data) noexcept;

// --- the application window ------------------------------------------------------------

// Work handed to the GUI thread by other threads, by ticket, while its callers wait.
class Handover {
public:
    static LPARAM Add(const std::function<void()>& work) {
        std::lock_guard lock(mutex_);
        const LPARAM ticket = ++lastTicket_;
        waiting_[ticket] = &work;
        return ticket;
    }
    // The work under `ticket`, taken out so that it runs once; null when there is none.
    static const std::function<void()>* Take(LPARAM ticket) {
        std::lock_guard lock(mutex_);
        auto it = waiting_.find(ticket);
        if (it == waiting_.end()) return nullptr;
        const std::function<void()>* work = it->second;
        waiting_.erase(it);
        return work;
    }

private:
    static inline std::mutex mutex_;
    static inline LPARAM lastTicket_ = 0;
    static inline std::map<LPARAM, const std::function<void()>*> waiting_;
};

// A visible 0 x 0 popup at the centre of the screen: it shows nothing, but being visible,
// unowned and not a tool window, it is the window the task bar makes a button for. The main
// form is owned by it, so the form gets no button of its own, and the task bar's commands
// arrive here and are passed on to the form.
class AppWindow final : public Window {
public:
    static constexpr const wchar_t* kClassName = L"TApplication";

    static AppWindow* From(HWND hwnd) { return dynamic_cast<AppWindow*>(FromHandle(hwnd)); }

    static HWND Create(const std::string& title) {
        RegisterWindowClass(kClassName, 0, nullptr, true);
        const int x = ::GetSystemMetrics(SM_CXSCREEN) / 2;
        const int y = ::GetSystemMetrics(SM_CYSCREEN) / 2;
        HWND hwnd = Window::Create(std::make_unique<AppWindow>(), 0, kClassName, Widen(title).c_str(),
                                   WS_POPUP | WS_CAPTION | WS_CLIPSIBLINGS | WS_SYSMENU | WS_MINIMIZEBOX, x,
                                   y, 0, 0, nullptr);
        if (hwnd) {
            guiThread_ = ::GetCurrentThreadId();
            workWindow_ = hwnd;
        }
        return hwnd;
    }

    static bool OnGuiThread() {
        const DWORD gui = guiThread_;
        return gui == 0 || gui == ::GetCurrentThreadId();
    }

    // SendMessage blocks this thread until the GUI thread has run the work, and lets the GUI
    // thread take it even while it waits in a SendMessage of its own to this thread. The
    // message carries a ticket, not the work's address: any program can send any message,
    // and a forged ticket finds nothing (or runs a waiting caller's work a little early).
    static void RunOnGuiThread(const std::function<void()>& work) {
        HWND window = workWindow_;
        if (!window) return;
        const LPARAM ticket = Handover::Add(work);
        ::SendMessageW(window, kRunOnGuiThread, 0, ticket);
        Handover::Take(ticket);  // not run: the window went before it could
    }

    void FormCreated(HWND form) {
        if (!mainForm_) mainForm_ = form;
    }
    void FormDestroyed(HWND form) {
        if (mainForm_ == form) {
            mainForm_ = nullptr;
            hiddenForm_ = Hidden::No;
        }
    }

    // Starts minimised to the task-bar button; the form appears when the user restores it.
    void ShowMinimised(HWND form) {
        if (form == mainForm_) hiddenForm_ = Hidden::UntilRestored;
        ::ShowWindow(Handle(), SW_SHOWMINNOACTIVE);
    }

protected:
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        switch (message) {
        case WM_CLOSE:
            // The task bar's Close: the form decides what closing means.
            if (mainForm_) ::SendMessageW(mainForm_, WM_CLOSE, 0, 0);
            return 0;
        case WM_SIZE:
            if (wParam == SIZE_MINIMIZED) {
                if (mainForm_ && ::IsWindowVisible(mainForm_)) {
                    hiddenForm_ = Hidden::ByMinimise;
                    ::ShowWindow(mainForm_, SW_HIDE);
                }
            } else if (hiddenForm_ != Hidden::No) {
                ::PostMessageW(Handle(), kShowMainForm, 0, 0);
            }
            return 0;
        case kShowMainForm:
            if (mainForm_ && hiddenForm_ != Hidden::No && !::IsIconic(Handle())) {
                // A form hidden by minimising keeps its own state (maximised, say).
                const int command = hiddenForm_ == Hidden::UntilRestored ? SW_SHOWNORMAL : SW_SHOW;
                hiddenForm_ = Hidden::No;
                ::ShowWindow(mainForm_, command);
                ::SetForegroundWindow(mainForm_);
            }
            return 0;
        case WM_ACTIVATE:
            // Activation that lands on this invisible window (a click on the task-bar
            // button) belongs to the form. Posted: activating from inside WM_ACTIVATE
            // confuses the activation that is still under way.
            if (LOWORD(wParam) != WA_INACTIVE) ::PostMessageW(Handle(), kActivateMainForm, 0, 0);
            return Default(message, wParam, lParam);
        case kActivateMainForm:
            if (mainForm_ && ::GetActiveWindow() == Handle() && ::IsWindowVisible(mainForm_) &&
                ::IsWindowEnabled(mainForm_))
                ::SetActiveWindow(mainForm_);
            return 0;
        case WM_QUERYENDSESSION: return TRUE;
        case WM_ENDSESSION: return 0;
        case kRunOnGuiThread:
            if (const std::function<void()>* work = Handover::Take(lParam)) RunWork(*work);
            return 0;
        case WM_DESTROY:
            if (workWindow_ == Handle()) workWindow_ = nullptr;
            return Default(message, wParam, lParam);
        default: return Default(message, wParam, lParam);
        }
    }

private:
    enum class Hidden { No, UntilRestored, ByMinimise };

    static void RunWork(const std::function<void()>& work) {
        try {
            work();
        } catch (...) {
            ShowCurrentException(ErrorBoundary::Event);
        }
    }

    static inline std::atomic<DWORD> guiThread_{0};
    static inline std::atomic<HWND> workWindow_{nullptr};

    HWND mainForm_ = nullptr;
    Hidden hiddenForm_ = Hidden::No;
};

// --- the panel control ---------------------------------------------------------------

// A raised panel with its caption centred; it holds no children of its own.
class PanelWindow final : public Window {
public:
    static constexpr const wchar_t* kClassName = L"TPanel";

    static HWND Create(const std::wstring& text, DWORD style, const RECT& r, HWND parent) {
        RegisterWindowClass(kClassName, CS_HREDRAW | CS_VREDRAW, nullptr, false);
        return Window::Create(std::make_unique<PanelWindow>(), 0, kClassName, text.c_str(), style, r.left,
                              r.top, r.right - r.left, r.bottom - r.top, parent);
    }

protected:
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        switch (message) {
        case WM_SETFONT:
            font_ = reinterpret_cast<HFONT>(wParam);
            if (LOWORD(lParam)) ::InvalidateRect(Handle(), nullptr, FALSE);
            return 0;
        case WM_GETFONT: return reinterpret_cast<LRESULT>(font_);
        case WM_SETTEXT: {
            const LRESULT result = Default(message, wParam, lParam);
            ::InvalidateRect(Handle(), nullptr, FALSE);
            return result;
        }
        case WM_ERASEBKGND: return 1;
        case WM_PAINT: {
            PaintScope paint(Handle());
            Paint(paint.Dc());
            return 0;
        }
        case WM_PRINTCLIENT: Paint(reinterpret_cast<HDC>(wParam)); return 0;
        default: return Default(message, wParam, lParam);
        }
    }

private:
    void Paint(HDC dc) {
        RECT r;
        ::GetClientRect(Handle(), &r);
        ::FillRect(dc, &r, ::GetSysColorBrush(COLOR_BTNFACE));
        ::DrawEdge(dc, &r, BDR_RAISEDINNER, BF_RECT);
        const int length = ::GetWindowTextLengthW(Handle());
        std::wstring text(static_cast<size_t>(length) + 1, L'\0');
        text.resize(static_cast<size_t>(::GetWindowTextW(Handle(), text.data(), length + 1)));
        Selection font(dc, font_ ? static_cast<HGDIOBJ>(font_) : ::GetStockObject(DEFAULT_GUI_FONT));
        ::SetBkMode(dc, TRANSPARENT);
        ::SetTextColor(dc, ::GetSysColor(COLOR_BTNTEXT));
        ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
                    DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    }

    HFONT font_ = nullptr;
};

// --- forms -----------------------------------------------------------------------------

class FormWindow final : public Window {
public:
    static FormWindow* From(HWND hwnd) { return dynamic_cast<FormWindow*>(FromHandle(hwnd)); }
    static HWND Create(const FormParams& params, HWND owner, FormHost& host);

    FormWindow(const FormParams& params, FormHost& host, int dpi);

    HFONT Font() const;
    // The portable side lets go of the form: no event reaches it or its controls any more.
    void Detach();

    HWND AddControl(ControlKind kind, const Rect& bounds, const std::string& text, bool tabStop,
                    EventTarget& target);
    void ControlDestroyed(ControlRecord* control) { std::erase(controls_, control); }
    ControlRecord* FindControl(HWND hwnd) const;
    void PlaceControl(ControlRecord& control, const Rect& bounds);

    Size ClientSize() const;
    void SetScrollBar(ScrollBar bar, const ScrollBarState& state);

protected:
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    // One handler a message; each returns the message's result.
    LRESULT OnSize(WPARAM sizeType);
    LRESULT OnScroll(int bar, int code);
    LRESULT OnActivate(WPARAM wParam, LPARAM lParam);
    LRESULT OnSysCommand(WPARAM wParam, LPARAM lParam);
    LRESULT OnCommand(WPARAM wParam, LPARAM lParam);
    LRESULT OnSettingChange(WPARAM wParam, LPARAM lParam);
    LRESULT OnEndSession(bool ending);
    LRESULT OnDpiChanged(int dpi, const RECT* suggested);
    LRESULT OnNcDestroy(WPARAM wParam, LPARAM lParam);

    void Report(const Event& event);
    HWND CreateChild(DWORD exStyle, const wchar_t* className, const std::wstring& text, DWORD style,
                     const RECT& r);
    void MakeFont();
    int RequestedPosition(int bar, int code) const;
    void ApplyScrollBar(int bar);
    void Paint();
    void PaintSurface(HDC dc, const RECT& area);
    void ChangeDpi(int dpi, const RECT& suggested);

    FormHost* host_;
    int dpi_;
    FontSpec fontSpec_;
    GdiObject<HFONT> font_;
    bool doubleBuffered_;
    ScrollBarState bars_[2];
    std::vector<ControlRecord*> controls_;
    int nextId_ = kFirstControlId;
};

HWND FormWindow::Create(const FormParams& params, HWND owner, FormHost& host) {
    const std::wstring className = Widen(params.className);
    RegisterWindowClass(className.c_str(), CS_DBLCLKS, nullptr, true);
    const int dpi = SystemDpi();
    const RECT r = ScaleRect(params.bounds, dpi);
    HWND hwnd = Window::Create(std::make_unique<FormWindow>(params, host, dpi), WS_EX_CONTROLPARENT,
                               className.c_str(), Widen(params.caption).c_str(),
                               WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, r.left, r.top, r.right - r.left,
                               r.bottom - r.top, owner);
    if (!hwnd) return nullptr;
    FormWindow* form = From(hwnd);
    // Created at the system DPI; a monitor with another one gets the window rescaled.
    if (const int actual = WindowDpi(hwnd); form && actual != dpi) {
        const RECT scaled = ScaleRect(params.bounds, actual);
        form->ChangeDpi(actual, scaled);
    }
    if (AppWindow* app = AppWindow::From(owner)) app->FormCreated(hwnd);
    return hwnd;
}

FormWindow::FormWindow(const FormParams& params, FormHost& host, int dpi)
    : host_(&host), dpi_(dpi), fontSpec_(params.font), doubleBuffered_(params.doubleBuffered) {
    MakeFont();
}

HFONT FormWindow::Font() const {
    return font_ ? font_.Get() : static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
}

void FormWindow::Detach() {
    host_ = nullptr;
    for (ControlRecord* control : controls_)
        control->target = nullptr;
}

HWND FormWindow::AddControl(ControlKind kind, const Rect& bounds, const std::string& text, bool tabStop,
                            EventTarget& target) {
    DWORD style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;
    if (tabStop) style |= WS_TABSTOP;
    const RECT r = ScaleRect(bounds, dpi_);
    const std::wstring wide = Widen(text);
    HWND hwnd = nullptr;
    switch (kind) {
    case ControlKind::Button: hwnd = CreateChild(0, L"BUTTON", wide, style | BS_PUSHBUTTON, r); break;
    case ControlKind::Edit:
        hwnd = CreateChild(WS_EX_CLIENTEDGE, L"EDIT", wide, style | ES_AUTOHSCROLL, r);
        break;
    case ControlKind::Panel:
        hwnd = PanelWindow::Create(wide, style, r, Handle());
        if (hwnd) ::SetWindowLongPtrW(hwnd, GWLP_ID, nextId_++);
        break;
    }
    if (!hwnd) return nullptr;

    auto control = std::make_unique<ControlRecord>(ControlRecord{hwnd, kind, bounds, &target, this});
    if (!::SetWindowSubclass(hwnd, ControlSubclassProc, kControlSubclass,
                             reinterpret_cast<DWORD_PTR>(control.get()))) {
        ::DestroyWindow(hwnd);
        return nullptr;
    }
    controls_.push_back(control.release());
    ::SendMessageW(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(Font()), FALSE);
    return hwnd;
}

ControlRecord* FormWindow::FindControl(HWND hwnd) const {
    for (ControlRecord* control : controls_)
        if (control->hwnd == hwnd) return control;
    return nullptr;
}

void FormWindow::PlaceControl(ControlRecord& control, const Rect& bounds) {
    control.bounds = bounds;
    const RECT r = ScaleRect(bounds, dpi_);
    ::SetWindowPos(control.hwnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
}

Size FormWindow::ClientSize() const {
    RECT r;
    ::GetClientRect(Handle(), &r);
    return {Unscale(r.right, dpi_), Unscale(r.bottom, dpi_)};
}

void FormWindow::SetScrollBar(ScrollBar bar, const ScrollBarState& state) {
    bars_[static_cast<int>(bar)] = state;
    ApplyScrollBar(static_cast<int>(bar));
}

LRESULT FormWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SIZE: return OnSize(wParam);
    case WM_HSCROLL:
    case WM_VSCROLL:
        // Only the form's own bars; a scroll-bar control would name itself in lParam.
        return lParam == 0 ? OnScroll(message == WM_HSCROLL ? 0 : 1, LOWORD(wParam)) : 0;
    case WM_ACTIVATE: return OnActivate(wParam, lParam);
    case WM_CLOSE:
        // Never DefWindowProc's DestroyWindow: the portable side decides what closing means.
        Report({EventKind::CloseRequest});
        return 0;
    case WM_SYSCOMMAND: return OnSysCommand(wParam, lParam);
    case WM_COMMAND: return OnCommand(wParam, lParam);
    case WM_SETTINGCHANGE: return OnSettingChange(wParam, lParam);
    case WM_QUERYENDSESSION: return TRUE;  // never object to shutting down
    case WM_ENDSESSION: return OnEndSession(wParam != FALSE);
    case WM_ERASEBKGND: return 1;  // WM_PAINT covers every pixel
    case WM_PAINT: Paint(); return 0;
    case WM_PRINTCLIENT: {
        RECT r;
        ::GetClientRect(Handle(), &r);
        PaintSurface(reinterpret_cast<HDC>(wParam), r);
        return 0;
    }
    case WM_DPICHANGED: return OnDpiChanged(HIWORD(wParam), reinterpret_cast<const RECT*>(lParam));
    case WM_NCDESTROY: return OnNcDestroy(wParam, lParam);
    default: return Default(message, wParam, lParam);
    }
}

LRESULT FormWindow::OnSize(WPARAM sizeType) {
    if (sizeType != SIZE_MINIMIZED) {
        const Size client = ClientSize();
        Report({EventKind::Resized, client.width, client.height});
    }
    return 0;
}

LRESULT FormWindow::OnScroll(int bar, int code) {
    const int position = RequestedPosition(bar, code);
    if (position >= 0) Report({EventKind::ScrollTo, bar, position});
    return 0;
}

LRESULT FormWindow::OnActivate(WPARAM wParam, LPARAM lParam) {
    // DefWindowProc puts the focus on the form itself; the form then hands it on.
    const LRESULT result = Default(WM_ACTIVATE, wParam, lParam);
    if (LOWORD(wParam) != WA_INACTIVE && !HIWORD(wParam)) Report({EventKind::Activate});
    return result;
}

LRESULT FormWindow::OnSysCommand(WPARAM wParam, LPARAM lParam) {
    // The form has no task-bar button of its own; minimising it minimises the application to
    // its button.
    if ((wParam & 0xFFF0) == SC_MINIMIZE) {
        HWND owner = ::GetWindow(Handle(), GW_OWNER);
        if (AppWindow::From(owner)) {
            ::ShowWindow(owner, SW_MINIMIZE);
            return 0;
        }
    }
    return Default(WM_SYSCOMMAND, wParam, lParam);
}

LRESULT FormWindow::OnCommand(WPARAM wParam, LPARAM lParam) {
    if (HIWORD(wParam) == BN_CLICKED && lParam) {
        ControlRecord* control = FindControl(reinterpret_cast<HWND>(lParam));
        if (control && control->kind == ControlKind::Button && control->target)
            Dispatch(*control->target, {EventKind::Click});
    }
    return 0;
}

LRESULT FormWindow::OnSettingChange(WPARAM wParam, LPARAM lParam) {
    // Default first: what the report leads to may destroy this window.
    const LRESULT result = Default(WM_SETTINGCHANGE, wParam, lParam);
    Report({EventKind::SettingsChanged});
    return result;
}

LRESULT FormWindow::OnEndSession(bool ending) {
    // Windows may end the process any time after this returns: close now, so the timers are
    // gone and no key is pressed into a session that is ending.
    if (ending) Report({EventKind::CloseRequest});
    return 0;
}

LRESULT FormWindow::OnDpiChanged(int dpi, const RECT* suggested) {
    // Windows always suggests a rectangle; a message without one came from some other
    // program, and is not a DPI change to act on.
    if (!suggested) return 0;
    SetWindowIcons(Handle(), dpi);
    ChangeDpi(dpi, *suggested);
    return 0;
}

LRESULT FormWindow::OnNcDestroy(WPARAM wParam, LPARAM lParam) {
    if (AppWindow* app = AppWindow::From(::GetWindow(Handle(), GW_OWNER))) app->FormDestroyed(Handle());
    return Default(WM_NCDESTROY, wParam, lParam);
}

void FormWindow::Report(const Event& event) {
    if (host_) Dispatch(*host_, event);
}

HWND FormWindow::CreateChild(DWORD exStyle, const wchar_t* className, const std::wstring& text, DWORD style,
                             const RECT& r) {
    return ::CreateWindowExW(exStyle, className, text.c_str(), style, r.left, r.top, r.right - r.left,
                             r.bottom - r.top, Handle(),
                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(nextId_++)), Instance(), nullptr);
}

void FormWindow::MakeFont() {
    font_.Reset(::CreateFontW(Scale(fontSpec_.height, dpi_), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                              DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                              DEFAULT_PITCH | FF_DONTCARE, Widen(fontSpec_.name).c_str()));
}

// The position the user asks for with a scroll bar, or -1 for codes that ask nothing.
int FormWindow::RequestedPosition(int bar, int code) const {
    const ScrollBarState& state = bars_[bar];
    const int last = std::max(state.range - state.page, 0);
    int position = state.position;
    switch (code) {
    case SB_LINEUP: position -= kLineStep; break;
    case SB_LINEDOWN: position += kLineStep; break;
    case SB_PAGEUP: position -= state.page; break;
    case SB_PAGEDOWN: position += state.page; break;
    case SB_TOP: position = 0; break;
    case SB_BOTTOM: position = last; break;
    case SB_THUMBTRACK:
    case SB_THUMBPOSITION: {
        // The 32-bit track position; the message's own is cut to 16 bits.
        SCROLLINFO info{};
        info.cbSize = sizeof(info);
        info.fMask = SIF_TRACKPOS;
        if (!::GetScrollInfo(Handle(), bar == 0 ? SB_HORZ : SB_VERT, &info)) return -1;
        position = Unscale(info.nTrackPos, dpi_);
        break;
    }
    default: return -1;
    }
    return std::clamp(position, 0, last);
}

void FormWindow::ApplyScrollBar(int bar) {
    const ScrollBarState& state = bars_[bar];
    SCROLLINFO info{};
    info.cbSize = sizeof(info);
    info.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    if (state.visible) {
        info.nMax = std::max(Scale(state.range, dpi_) - 1, 0);
        info.nPage = static_cast<UINT>(std::max(Scale(state.page, dpi_), 0));
        info.nPos = Scale(state.position, dpi_);
    }
    const int which = bar == 0 ? SB_HORZ : SB_VERT;
    ::SetScrollInfo(Handle(), which, &info, TRUE);
    ::ShowScrollBar(Handle(), which, state.visible);
}

void FormWindow::Paint() {
    PaintScope paint(Handle());
    const RECT& area = paint.Area();
    const int width = area.right - area.left;
    const int height = area.bottom - area.top;
    if (width <= 0 || height <= 0) return;
    if (doubleBuffered_) {
        // Drawn off screen and copied in one BitBlt: the background is never seen alone.
        MemoryDC memory(paint.Dc());
        GdiObject<HBITMAP> buffer(::CreateCompatibleBitmap(paint.Dc(), width, height));
        if (memory && buffer) {
            Selection selected(memory.Get(), buffer.Get());
            ::SetViewportOrgEx(memory.Get(), -area.left, -area.top, nullptr);
            PaintSurface(memory.Get(), area);
            ::SetViewportOrgEx(memory.Get(), 0, 0, nullptr);
            ::BitBlt(paint.Dc(), area.left, area.top, width, height, memory.Get(), 0, 0, SRCCOPY);
            return;
        }
    }
    PaintSurface(paint.Dc(), area);
}

// The background and what the portable form draws on it: labels and pictures.
void FormWindow::PaintSurface(HDC dc, const RECT& area) {
    ::FillRect(dc, &area, ::GetSysColorBrush(COLOR_BTNFACE));
    if (!host_) return;
    const std::vector<SurfaceItem> items = host_->SurfaceItems();
    Selection font(dc, Font());
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, ::GetSysColor(COLOR_WINDOWTEXT));
    for (const SurfaceItem& item : items) {
        RECT r = ScaleRect(item.rect, dpi_);
        if (item.kind == SurfaceItem::Kind::Text) {
            const std::wstring text = Widen(item.text);
            ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
                        DT_LEFT | DT_TOP | DT_EXPANDTABS | DT_NOCLIP);
        } else if (item.picture && item.picture->Handle()) {
            // At its natural size from the top-left corner, cut off at the rectangle.
            const int width = std::min<int>(item.picture->Width(), r.right - r.left);
            const int height = std::min<int>(item.picture->Height(), r.bottom - r.top);
            if (width <= 0 || height <= 0) continue;
            MemoryDC source(dc);
            if (!source) continue;
            Selection picture(source.Get(), static_cast<HGDIOBJ>(item.picture->Handle()));
            ::BitBlt(dc, r.left, r.top, width, height, source.Get(), 0, 0, SRCCOPY);
        }
    }
}

// Moves to another DPI: the font, the controls and the scroll bars are scaled anew from
// their 96-DPI values, then the window takes the rectangle Windows suggests; its WM_SIZE
// lets the portable side lay the controls out again.
void FormWindow::ChangeDpi(int dpi, const RECT& suggested) {
    if (dpi <= 0) return;
    dpi_ = dpi;
    GdiObject<HFONT> old = std::move(font_);  // freed once no control uses it
    MakeFont();
    for (ControlRecord* control : controls_) {
        ::SendMessageW(control->hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(Font()), TRUE);
        PlaceControl(*control, control->bounds);
    }
    ApplyScrollBar(0);
    ApplyScrollBar(1);
    ::InvalidateRect(Handle(), nullptr, FALSE);
    // Last: the resize it reports is the portable side's to act on.
    ::SetWindowPos(Handle(), nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                   suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

// Reports focus changes of a control to its portable object; frees its record at the end.
LRESULT CALLBACK ControlSubclassProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                     DWORD_PTR data) noexcept {
    auto* control = reinterpret_cast<ControlRecord*>(data);
    try {
        switch (message) {
        case WM_SETFOCUS:
        case WM_KILLFOCUS: {
            // The control finishes its own handling first (caret, selection, focus frame).
            const LRESULT result = ::DefSubclassProc(hwnd, message, wParam, lParam);
            if (control->target)
                Dispatch(*control->target,
                         {message == WM_SETFOCUS ? EventKind::FocusIn : EventKind::FocusOut});
            return result;
        }
        case WM_NCDESTROY:
            ::RemoveWindowSubclass(hwnd, ControlSubclassProc, id);
            control->form->ControlDestroyed(control);
            delete control;
            return ::DefSubclassProc(hwnd, message, wParam, lParam);
        default: return ::DefSubclassProc(hwnd, message, wParam, lParam);
        }
    } catch (...) {
        // Nothing may unwind into the window manager.
        ShowCurrentException(ErrorBoundary::Event);
        return 0;
    }
}

// The record of a control made by CreateControl, found through its form.
ControlRecord* FindControl(HWND hwnd) {
    FormWindow* form = hwnd ? FormWindow::From(::GetParent(hwnd)) : nullptr;
    return form ? form->FindControl(hwnd) : nullptr;
}

[[noreturn]] void WindowCreationFailed() { throw EOutOfResources("Error creating window"); }

}  // namespace

bool IsFormWindow(HWND window) { return FormWindow::From(window) != nullptr; }

}  // namespace platform::win32

namespace platform::backend {

using namespace platform::win32;

NativeHandle CreateApplicationWindow(const std::string& title) {
    // Without it the program still runs: forms are then unowned and boxes have no owner.
    HWND hwnd = AppWindow::Create(title);
    if (hwnd) SetWindowIcons(hwnd, WindowDpi(hwnd));
    return HandleOf(hwnd);
}

NativeHandle CreateFormWindow(const FormParams& params, NativeHandle owner, FormHost& host) {
    HWND hwnd = FormWindow::Create(params, NativeWindow(owner), host);
    if (!hwnd) WindowCreationFailed();
    SetWindowIcons(hwnd, WindowDpi(hwnd));
    return HandleOf(hwnd);
}

NativeHandle CreateControl(NativeHandle form, ControlKind kind, const Rect& rect, const std::string& text,
                           bool tabStop, EventTarget& target) {
    FormWindow* parent = FormWindow::From(NativeWindow(form));
    if (!parent) throw Exception("Control has no parent window");
    HWND hwnd = parent->AddControl(kind, rect, text, tabStop, target);
    if (!hwnd) WindowCreationFailed();
    return HandleOf(hwnd);
}

void DestroyWindow(NativeHandle window) {
    HWND hwnd = NativeWindow(window);
    if (!::IsWindow(hwnd)) return;
    // The portable object is going away: whatever the destruction sends (focus changes,
    // deactivation) must not reach it.
    if (FormWindow* form = FormWindow::From(hwnd)) form->Detach();
    if (ControlRecord* control = FindControl(hwnd)) control->target = nullptr;
    ::DestroyWindow(hwnd);
}

void SetBounds(NativeHandle control, const Rect& rect) {
    if (ControlRecord* c = FindControl(NativeWindow(control))) c->form->PlaceControl(*c, rect);
}

std::string GetText(NativeHandle window) {
    HWND hwnd = NativeWindow(window);
    const int length = ::GetWindowTextLengthW(hwnd);
    if (length <= 0) return {};
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(static_cast<size_t>(::GetWindowTextW(hwnd, text.data(), length + 1)));
    return Narrow(text);
}

void SetText(NativeHandle window, const std::string& text) {
    ::SetWindowTextW(NativeWindow(window), Widen(text).c_str());
}

void SetFocus(NativeHandle window) { ::SetFocus(NativeWindow(window)); }

NativeHandle GetFocus() { return HandleOf(::GetFocus()); }

Size ClientSize(NativeHandle form) {
    if (FormWindow* f = FormWindow::From(NativeWindow(form))) return f->ClientSize();
    return {};
}

void SetScrollBar(NativeHandle form, ScrollBar bar, const ScrollBarState& state) {
    if (FormWindow* f = FormWindow::From(NativeWindow(form))) f->SetScrollBar(bar, state);
}

void InvalidateSurface(NativeHandle form) { ::InvalidateRect(NativeWindow(form), nullptr, FALSE); }

void ShowForm(NativeHandle form, ShowState state) {
    HWND hwnd = NativeWindow(form);
    HWND owner = ::GetWindow(hwnd, GW_OWNER);
    AppWindow* app = AppWindow::From(owner);
    if (state == ShowState::Minimized) {
        if (app)
            app->ShowMinimised(hwnd);
        else
            ::ShowWindow(hwnd, SW_SHOWMINNOACTIVE);
        return;
    }
    // The task-bar button comes with the application window, which never takes activation.
    if (app) ::ShowWindow(owner, SW_SHOWNA);
    ::ShowWindow(hwnd, state == ShowState::Maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
}

bool IsFormVisible(NativeHandle form) { return ::IsWindowVisible(NativeWindow(form)) != FALSE; }

// --- the message loop ---------------------------------------------------------------

bool OnGuiThread() { return AppWindow::OnGuiThread(); }

namespace {

// Once, after the windows have been painted: see PrepareTimers.
void CALLBACK PrepareWhenIdle(HWND, UINT, UINT_PTR id, DWORD) noexcept {
    ::KillTimer(nullptr, id);
    try {
        PrepareTimers();
    } catch (...) {
        // Nothing is lost: arming a timer makes whatever is missing then.
    }
}

}  // namespace

void RunOnGuiThread(const std::function<void()>& work) {
    if (AppWindow::OnGuiThread())
        work();
    else
        AppWindow::RunOnGuiThread(work);
}

void RunMessageLoop() {
    // A timer message comes only when nothing else is queued, the first paint included.
    ::SetTimer(nullptr, 0, USER_TIMER_MINIMUM, &PrepareWhenIdle);
    MSG msg;
    while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // The dialog manager gives the active form Tab, Shift+Tab and the arrow keys.
        HWND active = ::GetActiveWindow();
        if (active && IsFormWindow(active) && ::IsDialogMessageW(active, &msg)) continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageW(&msg);
    }
}

void QuitMessageLoop() { ::PostQuitMessage(0); }

}  // namespace platform::backend
