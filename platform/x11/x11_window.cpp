// The windows of the X11 backend: the forms (FLTK windows), their controls, the scroll bars
// the backend draws itself, the work other threads hand over, and the message loop.
//
// A form mirrors what the portable TForm holds, as the win32 backend does: positions arrive
// in 96-DPI units and are scaled here with the X resource DPI; the scroll positions live in
// TForm, and the scroll bars only show them and report what the user asks for. Events go up
// through Dispatch, synchronously: TForm expects a resize caused by showing a scroll bar to
// arrive inside the SetScrollBar call that caused it.
//
// FLTK widgets are not X windows: only the form is. Its children are an FLTK button, input
// or box for each control, in tab order (FLTK's Tab key follows the order of the children),
// followed by the two scroll bars, which are therefore drawn over the controls.
#include "platform/x11/x11_internal.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Scrollbar.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xatom.h>
// Xlib's event-type macros that share their names with EventKind's.
#undef FocusIn
#undef FocusOut

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/sysutils.h"

namespace platform::x11 {

namespace {

constexpr int kLineStep = 8;          // scroll-bar arrows move this many units
constexpr int kScrollBarSize = 17;    // Windows' scroll-bar width at 96 DPI
constexpr int kMinClientWidth = 120;  // about Windows' smallest window, less its frame
constexpr int kMinClientHeight = 40;

// --- the application -----------------------------------------------------------------------

// X has no hidden owner window that carries a task-bar button: the form's own window is the
// one a task bar shows. The application handle is this record; its title becomes the form's
// icon name, the text X11 task bars show for an iconified window.
struct AppRecord {
    std::string title;
    bool live = false;
};
AppRecord g_app;

// --- work handed to the GUI thread --------------------------------------------------------

// Another thread queues its work and writes a byte to a pipe that FLTK's loop watches; the
// GUI thread runs the work between events and wakes the caller. The GUI thread is the one
// that made the application window; once that window is gone, queued work is dropped and
// its callers released.
struct Handover {
    std::mutex mutex;
    std::condition_variable done;
    std::vector<std::pair<std::uint64_t, const std::function<void()>*>> waiting;
    std::uint64_t queued = 0;
    std::uint64_t finished = 0;  // every ticket up to this one has run or was dropped
    bool open = false;
    int pipe[2] = {-1, -1};

    // From another thread: queues `work`, wakes the GUI thread and waits until the work has
    // run or was dropped.
    void RunAndWait(const std::function<void()>& work) {
        std::unique_lock lock(mutex);
        if (!open) return;
        const std::uint64_t ticket = ++queued;
        waiting.emplace_back(ticket, &work);
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(pipe[1], &byte, 1);
        done.wait(lock, [&] { return finished >= ticket; });
    }
};
Handover& TheHandover() {
    static Handover handover;
    return handover;
}
std::thread::id g_guiThread;

void RunHandedOverWork(int fd, void*) {
    char buffer[64];
    while (::read(fd, buffer, sizeof buffer) > 0) {}
    Handover& h = TheHandover();
    std::unique_lock lock(h.mutex);
    while (!h.waiting.empty()) {
        const auto [ticket, work] = h.waiting.front();
        h.waiting.erase(h.waiting.begin());
        lock.unlock();
        Guarded(*work);
        lock.lock();
        h.finished = ticket;
        h.done.notify_all();
    }
}

void OpenHandover() {
    Handover& h = TheHandover();
    g_guiThread = std::this_thread::get_id();
    std::lock_guard lock(h.mutex);
    if (h.pipe[0] < 0 && ::pipe2(h.pipe, O_NONBLOCK | O_CLOEXEC) == 0)
        Fl::add_fd(h.pipe[0], FL_READ, RunHandedOverWork);
    h.open = h.pipe[0] >= 0;
}

void CloseHandover() {
    Handover& h = TheHandover();
    std::lock_guard lock(h.mutex);
    h.open = false;
    h.waiting.clear();
    h.finished = h.queued;
    h.done.notify_all();
}

class FormWindow;
FormWindow* g_mainForm = nullptr;
bool g_quitPending = false;

// Every widget this backend made and has not destroyed: handles are checked against it.
std::set<const Fl_Widget*>& LiveWidgets() {
    static std::set<const Fl_Widget*> widgets;
    return widgets;
}

// What the backend keeps for a control beside its FLTK widget.
class ControlRecord {
public:
    virtual ~ControlRecord() = default;
    ControlKind kind = ControlKind::Button;
    Rect bounds;                    // client coordinates of the form, 96-DPI units
    EventTarget* target = nullptr;  // null once the portable side let go of the control
    FormWindow* form = nullptr;
    std::string text;  // as the portable side set it (the label is escaped)
};

// The contract's handles are the backend's widgets (and the application record), under a
// type of their own.
Fl_Widget* WidgetOf(NativeHandle handle) { return reinterpret_cast<Fl_Widget*>(handle); }
NativeHandle HandleOf(Fl_Widget* widget) { return reinterpret_cast<NativeHandle>(widget); }

ControlRecord* FindControl(const Fl_Widget* widget);

// FLTK asks the widget that takes the focus (FL_FOCUS) before it tells the one that loses it
// (FL_UNFOCUS), and asks again when the focus is set where it already is. Windows reports the
// loss first and nothing for no change; the control that takes the focus reports the loss
// for the one before it, which then says nothing more when its FL_UNFOCUS comes.
const Fl_Widget* g_lossReported = nullptr;

// Reports the focus moving to `taker`, a control that has just said yes to FL_FOCUS.
void ReportFocusTaken(Fl_Widget* taker, EventTarget* target) {
    Fl_Widget* previous = Fl::focus();
    if (previous == taker) return;
    if (ControlRecord* info = FindControl(previous); info && info->target) {
        g_lossReported = previous;
        Dispatch(*info->target, {EventKind::FocusOut});
    }
    if (target) Dispatch(*target, {EventKind::FocusIn});
}

// Reports that `loser` lost the focus, unless that was reported when the focus was taken.
void ReportFocusLost(const Fl_Widget* loser, EventTarget* target) {
    if (loser == g_lossReported) {
        g_lossReported = nullptr;
        return;
    }
    if (target) Dispatch(*target, {EventKind::FocusOut});
}

template <class Widget>
class Control final : public Widget, public ControlRecord {
public:
    explicit Control(const PixelRect& r) : Widget(r.x, r.y, r.w, r.h) { LiveWidgets().insert(this); }
    ~Control() override { LiveWidgets().erase(this); }

    int handle(int event) override {
        int handled = 1;  // when the guard stopped an exception
        Guarded([&] { handled = HandleFltkEvent(event); });
        return handled;
    }

private:
    int HandleFltkEvent(int event) {
        // Windows' dialog manager clicks a focused push button on Return as on Space.
        if constexpr (std::is_same_v<Widget, Fl_Button>) {
            if (event == FL_KEYBOARD && Fl::focus() == this &&
                (Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter) &&
                !(Fl::event_state() & (FL_SHIFT | FL_CTRL | FL_ALT | FL_META))) {
                this->do_callback();
                return 1;
            }
        }
        // A Windows edit takes a pasted text up to its first NUL; FLTK would take the NUL and
        // what follows, show "^@" and hand the program only what comes before it.
        if constexpr (std::is_same_v<Widget, Fl_Input>) {
            if (event == FL_PASTE && Fl::e_text && Fl::e_length > 0)
                Fl::e_length = static_cast<int>(strnlen(Fl::e_text, static_cast<std::size_t>(Fl::e_length)));
        }
        const int handled = Widget::handle(event);
        // FLTK asks a widget whether it takes the focus with FL_FOCUS: only a yes is a focus
        // change.
        if (event == FL_FOCUS && handled) ReportFocusTaken(this, target);
        if (event == FL_UNFOCUS) ReportFocusLost(this, target);
        return handled;
    }
};

ControlRecord* FindControl(const Fl_Widget* widget) {
    if (!widget || !LiveWidgets().count(widget)) return nullptr;
    return dynamic_cast<ControlRecord*>(const_cast<Fl_Widget*>(widget));
}

// --- forms ---------------------------------------------------------------------------------

// A scroll bar of the form's own. FLTK's scroll bars also answer the arrow, page, Home and
// End keys that no control took; a Windows form's scroll bars take no keys at all.
class FormScrollBar final : public Fl_Scrollbar {
public:
    FormScrollBar() : Fl_Scrollbar(0, 0, 1, 1) { clear_visible_focus(); }
    int handle(int event) override {
        return event == FL_KEYBOARD || event == FL_SHORTCUT ? 0 : Fl_Scrollbar::handle(event);
    }
};

class FormWindow final : public Fl_Double_Window {
public:
    FormWindow(const FormParams& params, FormHost& host, int dpi, const PixelRect& client);
    ~FormWindow() override;

    void Detach();
    Fl_Widget* AddControl(ControlKind kind, const Rect& bounds, const std::string& text, EventTarget& target);
    void PlaceControl(Fl_Widget& widget, ControlRecord& control, const Rect& bounds);
    Size ClientSize() const;
    void SetScrollBar(ScrollBar bar, const ScrollBarState& state);
    void Report(const Event& event);
    // The form was shown or got the keyboard: it hands the focus to its control.
    void Activated();

    int handle(int event) override;
    void resize(int x, int y, int w, int h) override;
    void draw() override;

private:
    int HandleFltkEvent(int event);
    static void OnClose(Fl_Widget* widget, void*);
    static void OnScroll(Fl_Widget* widget, void* data);
    static void OnClick(Fl_Widget* widget, void*);
    static void DrawBgrLine(void* data, int x, int y, int w, unsigned char* out);

    template <class Widget>
    Control<Widget>* NewControl(ControlKind kind, const Rect& bounds, const std::string& text,
                                EventTarget& target);
    void LayoutBars();
    void DrawSurface();
    bool BarShown(int bar) const { return bars_[bar].visible; }

    FormHost* host_;
    int dpi_;
    int font_;
    int fontSize_;
    std::string className_;
    ScrollBarState bars_[2];
    Fl_Scrollbar* scrollBars_[2] = {nullptr, nullptr};
    bool active_ = false;
};

FormWindow::FormWindow(const FormParams& params, FormHost& host, int dpi, const PixelRect& client)
    : Fl_Double_Window(client.x, client.y, client.w, client.h),
      host_(&host),
      dpi_(dpi),
      font_(FontFor(params.font)),
      fontSize_(Scale(std::abs(params.font.height), dpi)),
      className_(params.className) {
    LiveWidgets().insert(this);
    copy_label(params.caption.c_str());
    xclass(className_.c_str());
    if (g_app.live) iconlabel(g_app.title.c_str());
    callback(OnClose);
    // Children keep their places when the window is resized: TForm lays them out.
    resizable(nullptr);
    size_range(Scale(kMinClientWidth, dpi), Scale(kMinClientHeight, dpi), 0, 0);
    for (int bar = 0; bar < 2; ++bar) {
        auto* scrollBar = new FormScrollBar;
        scrollBar->type(bar == 0 ? FL_HORIZONTAL : FL_VERTICAL);
        scrollBar->linesize(Scale(kLineStep, dpi));
        scrollBar->callback(OnScroll, reinterpret_cast<void*>(static_cast<std::intptr_t>(bar)));
        scrollBar->hide();
        scrollBars_[bar] = scrollBar;
    }
    end();
}

FormWindow::~FormWindow() {
    LiveWidgets().erase(this);
    if (g_mainForm == this) g_mainForm = nullptr;
}

void FormWindow::Detach() {
    host_ = nullptr;
    for (int i = 0; i < children(); ++i)
        if (auto* control = dynamic_cast<ControlRecord*>(child(i))) control->target = nullptr;
}

Fl_Widget* FormWindow::AddControl(ControlKind kind, const Rect& bounds, const std::string& text,
                                  EventTarget& target) {
    switch (kind) {
    case ControlKind::Button: {
        auto* button = NewControl<Fl_Button>(kind, bounds, text, target);
        button->callback(OnClick);
        return button;
    }
    case ControlKind::Edit: {
        auto* input = NewControl<Fl_Input>(kind, bounds, text, target);
        input->textfont(font_);
        input->textsize(fontSize_);
        input->value(text.c_str());
        return input;
    }
    case ControlKind::Panel: {
        // A raised panel with its caption centred; it never takes the focus.
        auto* panel = NewControl<Fl_Box>(kind, bounds, text, target);
        panel->box(FL_THIN_UP_BOX);
        return panel;
    }
    }
    return nullptr;
}

template <class Widget>
Control<Widget>* FormWindow::NewControl(ControlKind kind, const Rect& bounds, const std::string& text,
                                        EventTarget& target) {
    auto* control = new Control<Widget>(ScaleRect(bounds, dpi_));
    control->kind = kind;
    control->bounds = bounds;
    control->target = &target;
    control->form = this;
    control->text = text;
    if (kind != ControlKind::Edit) control->copy_label(LabelText(text).c_str());
    control->labelfont(font_);
    control->labelsize(fontSize_);
    insert(*control, scrollBars_[0]);  // after the controls made before it, below the bars
    return control;
}

void FormWindow::PlaceControl(Fl_Widget& widget, ControlRecord& control, const Rect& bounds) {
    control.bounds = bounds;
    const PixelRect r = ScaleRect(bounds, dpi_);
    widget.resize(r.x, r.y, r.w, r.h);
    redraw();
}

Size FormWindow::ClientSize() const {
    const int width = w() - (BarShown(1) ? Scale(kScrollBarSize, dpi_) : 0);
    const int height = h() - (BarShown(0) ? Scale(kScrollBarSize, dpi_) : 0);
    return {Unscale(std::max(width, 0), dpi_), Unscale(std::max(height, 0), dpi_)};
}

void FormWindow::SetScrollBar(ScrollBar bar, const ScrollBarState& state) {
    const int index = static_cast<int>(bar);
    const bool shownBefore = bars_[index].visible;
    bars_[index] = state;
    Fl_Scrollbar* scrollBar = scrollBars_[index];
    if (state.visible) {
        const int page = std::max(Scale(state.page, dpi_), 1);
        scrollBar->value(Scale(state.position, dpi_), page, 0, std::max(Scale(state.range, dpi_), page));
        scrollBar->show();
    } else {
        scrollBar->hide();
    }
    if (state.visible == shownBefore) return;
    LayoutBars();
    redraw();
    const Size client = ClientSize();
    Report({EventKind::Resized, client.width, client.height});
}

void FormWindow::Report(const Event& event) {
    if (host_) Dispatch(*host_, event);
}

void FormWindow::Activated() {
    active_ = true;
    Report({EventKind::Activate});
}

int FormWindow::handle(int event) {
    int handled = 1;  // when the guard stopped an exception
    Guarded([&] { handled = HandleFltkEvent(event); });
    return handled;
}

int FormWindow::HandleFltkEvent(int event) {
    switch (event) {
    case FL_FOCUS:
        // The window got the keyboard (FLTK sends the window FL_FOCUS when its X window
        // gets the input focus): that is Windows' activation. FLTK's group would pass the
        // focus on to the control that had it or to the first one, at a moment of the
        // window manager's choosing; as on Windows the form keeps it until its owner hands
        // it on, when it hears of the activation. Saying yes without passing it on makes
        // FLTK give the focus to the form itself.
        if (!active_) Activated();
        return 1;
    case FL_UNFOCUS: active_ = false; return Fl_Double_Window::handle(event);
    case FL_MOUSEWHEEL:
        // The wheel scrolls the form as on Windows, wherever the pointer is over it.
        if (Fl_Double_Window::handle(event)) return 1;
        for (int bar : {1, 0})
            if (BarShown(bar) && (bar == 1 ? Fl::event_dy() : Fl::event_dx()) != 0)
                return scrollBars_[bar]->handle(event);
        return 0;
    default: return Fl_Double_Window::handle(event);
    }
}

void FormWindow::resize(int x, int y, int w, int h) {
    const bool sized = w != this->w() || h != this->h();
    Fl_Double_Window::resize(x, y, w, h);
    if (!sized) return;
    Guarded([&] {
        LayoutBars();
        const Size client = ClientSize();
        Report({EventKind::Resized, client.width, client.height});
    });
}

void FormWindow::LayoutBars() {
    const int size = Scale(kScrollBarSize, dpi_);
    const int right = w() - (BarShown(1) ? size : 0);
    const int bottom = h() - (BarShown(0) ? size : 0);
    scrollBars_[0]->resize(0, h() - size, std::max(right, 1), size);
    scrollBars_[1]->resize(w() - size, 0, size, std::max(bottom, 1));
}

// Everything goes into FLTK's back buffer first and reaches the screen in one copy, as the
// form's DoubleBuffered asks (an Fl_Double_Window always works that way).
void FormWindow::draw() {
    if (damage() & ~FL_DAMAGE_CHILD) {
        fl_color(FL_BACKGROUND_COLOR);
        fl_rectf(0, 0, w(), h());
        DrawSurface();
    }
    draw_children();
}

// The labels and pictures the portable form paints on its own surface.
void FormWindow::DrawSurface() {
    if (!host_) return;
    const std::vector<SurfaceItem> items = host_->SurfaceItems();
    fl_font(font_, fontSize_);
    fl_color(FL_FOREGROUND_COLOR);
    for (const SurfaceItem& item : items) {
        const PixelRect r = ScaleRect(item.rect, dpi_);
        if (item.kind == SurfaceItem::Kind::Text) {
            // From the top-left corner, not cut off at the rectangle, "@" shown as typed.
            fl_draw(item.text.c_str(), r.x, r.y, r.w, r.h, FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE, nullptr, 0);
        } else if (item.picture) {
            // At its natural size from the top-left corner, cut off at the rectangle.
            const int width = std::min(item.picture->Width(), r.w);
            const int height = std::min(item.picture->Height(), r.h);
            if (width <= 0 || height <= 0) continue;
            fl_draw_image(DrawBgrLine, const_cast<NativeBitmap*>(item.picture), r.x, r.y, width, height, 3);
        }
    }
}

// One span of a picture row for fl_draw_image: the bitmap holds blue, green, red.
void FormWindow::DrawBgrLine(void* data, int x, int y, int w, unsigned char* out) {
    const auto* picture = static_cast<const NativeBitmap*>(data);
    const std::uint8_t* in = picture->Row(y) + static_cast<std::size_t>(x) * 3;
    for (int i = 0; i < w; ++i, in += 3, out += 3) {
        out[0] = in[2];
        out[1] = in[1];
        out[2] = in[0];
    }
}

// FLTK calls the window's callback for the close box (WM_DELETE_WINDOW, as FL_CLOSE) and for
// Escape; only the first closes: Escape does not close a form on Windows.
void FormWindow::OnClose(Fl_Widget* widget, void*) {
    if (Fl::event() != FL_CLOSE) return;
    Guarded([&] { static_cast<FormWindow*>(widget)->Report({EventKind::CloseRequest}); });
}

void FormWindow::OnScroll(Fl_Widget* widget, void* data) {
    const int bar = static_cast<int>(reinterpret_cast<std::intptr_t>(data));
    auto* form = static_cast<FormWindow*>(widget->parent());
    Guarded([&] {
        const int position = static_cast<int>(static_cast<Fl_Scrollbar*>(widget)->value());
        form->Report({EventKind::ScrollTo, bar, Unscale(position, form->dpi_)});
    });
}

void FormWindow::OnClick(Fl_Widget* widget, void*) {
    auto* control = dynamic_cast<ControlRecord*>(widget);
    if (control && control->target) Dispatch(*control->target, {EventKind::Click});
}

FormWindow* FindForm(const Fl_Widget* widget) {
    if (!widget || !LiveWidgets().count(widget)) return nullptr;
    return dynamic_cast<FormWindow*>(const_cast<Fl_Widget*>(widget));
}

// --- the window manager's frame --------------------------------------------------------------

struct FrameExtents {
    int left = 0, right = 0, top = 0, bottom = 0;
};

// A property of 32-bit items of `type` with exactly `count` of them; empty otherwise.
std::vector<long> ReadProperty(Display* display, Window window, const char* name, Atom type,
                               unsigned long count) {
    Atom actualType = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<long> values;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, static_cast<long>(count),
                           False, type, &actualType, &format, &items, &after, &data) == Success &&
        actualType == type && format == 32 && items == count) {
        const auto* longs = reinterpret_cast<const long*>(data);  // Xlib's 32-bit format
        values.assign(longs, longs + count);
    }
    if (data) XFree(data);
    return values;
}

bool ReadFrameExtents(Display* display, Window window, FrameExtents& extents) {
    const std::vector<long> values = ReadProperty(display, window, "_NET_FRAME_EXTENTS", XA_CARDINAL, 4);
    if (values.empty()) return false;
    extents = {static_cast<int>(values[0]), static_cast<int>(values[1]), static_cast<int>(values[2]),
               static_cast<int>(values[3])};
    return true;
}

// The frame the window manager will put around a normal window, so that the form's outer
// size can be the one asked for: an EWMH window manager answers _NET_REQUEST_FRAME_EXTENTS
// for a window that was never mapped by setting _NET_FRAME_EXTENTS on it. No frame when
// there is no such window manager or it does not answer within 250 ms.
FrameExtents ExpectedFrameExtents(Display* display) {
    FrameExtents extents;
    const Window root = DefaultRootWindow(display);
    if (ReadProperty(display, root, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW, 1).empty()) return extents;

    const Window probe = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
    XEvent request{};
    request.xclient.type = ClientMessage;
    request.xclient.window = probe;
    request.xclient.message_type = XInternAtom(display, "_NET_REQUEST_FRAME_EXTENTS", False);
    request.xclient.format = 32;
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &request);
    XFlush(display);
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (ReadFrameExtents(display, probe, extents)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    XDestroyWindow(display, probe);
    return extents;
}

[[noreturn]] void WindowCreationFailed() { throw EOutOfResources("Error creating window"); }

}  // namespace

Fl_Window* MainFormWindow() { return g_mainForm; }

void RequestMainFormClose() {
    if (g_mainForm)
        g_mainForm->Report({EventKind::CloseRequest});
    else
        backend::QuitMessageLoop();
}

bool QuitRequested() { return g_quitPending; }

}  // namespace platform::x11

namespace platform::backend {

using namespace platform::x11;

NativeHandle CreateApplicationWindow(const std::string& title) {
    g_app.title = title;
    g_app.live = true;
    OpenHandover();
    return reinterpret_cast<NativeHandle>(&g_app);
}

NativeHandle CreateFormWindow(const FormParams& params, NativeHandle, FormHost& host) {
    Display* display = OpenDisplay();
    const int dpi = ScreenDpi();
    const PixelRect outer = ScaleRect(params.bounds, dpi);
    const FrameExtents frame = ExpectedFrameExtents(display);
    // FLTK asks for static gravity: the window manager keeps the client area where the
    // window asks to be and puts its frame around it. So the client area goes inside the
    // outer rectangle by the frame's extents.
    const PixelRect client{outer.x + frame.left, outer.y + frame.top,
                           std::max(outer.w - frame.left - frame.right, 1),
                           std::max(outer.h - frame.top - frame.bottom, 1)};
    FormWindow* form = nullptr;
    try {
        form = new FormWindow(params, host, dpi, client);
        SetProgramIcon(form);
    } catch (const std::bad_alloc&) {
        WindowCreationFailed();
    }
    if (!g_mainForm) g_mainForm = form;
    return HandleOf(form);
}

NativeHandle CreateControl(NativeHandle form, ControlKind kind, const Rect& rect, const std::string& text,
                           bool, EventTarget& target) {
    // Every control a form makes is a tab stop or a panel, which FLTK never gives the focus.
    FormWindow* parent = FindForm(WidgetOf(form));
    if (!parent) throw Exception("Control has no parent window");
    return HandleOf(parent->AddControl(kind, rect, text, target));
}

void DestroyWindow(NativeHandle window) {
    if (window == reinterpret_cast<NativeHandle>(&g_app)) {
        g_app.live = false;
        CloseHandover();
        return;
    }
    if (FormWindow* form = FindForm(WidgetOf(window))) {
        // The portable object is going away: what hiding sends must not reach it.
        form->Detach();
        form->hide();
        delete form;
        return;
    }
    if (ControlRecord* control = FindControl(WidgetOf(window))) {
        control->target = nullptr;
        auto* widget = WidgetOf(window);
        if (Fl::focus() == widget) Fl::focus(nullptr);
        if (control->form) {
            control->form->remove(widget);
            control->form->redraw();
        }
        delete widget;
    }
}

void SetBounds(NativeHandle control, const Rect& rect) {
    if (ControlRecord* c = FindControl(WidgetOf(control)); c && c->form)
        c->form->PlaceControl(*WidgetOf(control), *c, rect);
}

std::string GetText(NativeHandle window) {
    if (ControlRecord* control = FindControl(WidgetOf(window))) {
        if (control->kind == ControlKind::Edit) {
            const char* value = static_cast<Fl_Input*>(WidgetOf(window))->value();
            return value ? value : "";
        }
        return control->text;
    }
    if (FormWindow* form = FindForm(WidgetOf(window))) return form->label() ? form->label() : "";
    return {};
}

void SetText(NativeHandle window, const std::string& text) {
    if (ControlRecord* control = FindControl(WidgetOf(window))) {
        auto* widget = WidgetOf(window);
        control->text = text;
        if (control->kind == ControlKind::Edit)
            static_cast<Fl_Input*>(widget)->value(text.c_str());
        else
            widget->copy_label(LabelText(text).c_str());
        widget->redraw();
    } else if (FormWindow* form = FindForm(WidgetOf(window))) {
        form->copy_label(text.c_str());
    }
}

void SetFocus(NativeHandle window) {
    if (FindControl(WidgetOf(window)))
        WidgetOf(window)->take_focus();
    else if (FindForm(WidgetOf(window)))
        Fl::focus(WidgetOf(window));  // the form itself, as on Windows
}

NativeHandle GetFocus() { return HandleOf(Fl::focus()); }

Size ClientSize(NativeHandle form) {
    if (FormWindow* f = FindForm(WidgetOf(form))) return f->ClientSize();
    return {};
}

void SetScrollBar(NativeHandle form, ScrollBar bar, const ScrollBarState& state) {
    if (FormWindow* f = FindForm(WidgetOf(form))) f->SetScrollBar(bar, state);
}

void InvalidateSurface(NativeHandle form) {
    if (FormWindow* f = FindForm(WidgetOf(form))) f->redraw();
}

// X starts no program with a request for how to show its window (the entry always asks for
// the normal state), but a form asked to open minimised opens iconic, without taking the
// focus, as on Windows. Maximized opens in the normal state: nothing asks for it here.
void ShowForm(NativeHandle form, ShowState state) {
    FormWindow* f = FindForm(WidgetOf(form));
    if (!f) return;
    if (state == ShowState::Minimized) {
        f->iconize();
        // FLTK marks the window visible as it makes it; it is not until the user restores it,
        // when FLTK marks it visible again as it is mapped.
        f->clear_visible();
        return;
    }
    f->show();
    // Windows activates a window as it shows it, and the form then puts the focus on its
    // first control. The window manager gives the X focus when it likes (or never, without
    // one); the form's own focus is set now, so keys reach the right control once it does.
    f->Activated();
}

bool IsFormVisible(NativeHandle form) {
    FormWindow* f = FindForm(WidgetOf(form));
    return f && f->shown() && f->visible();
}

// --- the message loop ---------------------------------------------------------------------

bool OnGuiThread() { return g_guiThread == std::thread::id() || g_guiThread == std::this_thread::get_id(); }

void RunOnGuiThread(const std::function<void()>& work) {
    if (OnGuiThread())
        work();
    else
        TheHandover().RunAndWait(work);
}

void RunMessageLoop() {
    while (!g_quitPending)
        Fl::wait(1e20);
    g_quitPending = false;
}

void QuitMessageLoop() { g_quitPending = true; }

}  // namespace platform::backend
