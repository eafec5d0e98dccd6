#include "platform/forms.h"

#include <algorithm>

#include "platform/rules.h"
#include "platform/sysutils.h"

namespace platform {

// --- TComponent ------------------------------------------------------------------------

TComponent::TComponent(TComponent* owner) : owner_(owner) {
    if (owner_) owner_->components_.push_back(this);
}

TComponent::~TComponent() {
    DestroyComponents();
    if (owner_) std::erase(owner_->components_, this);
}

void TComponent::DestroyComponents() {
    while (!components_.empty()) {
        TComponent* last = components_.back();
        components_.pop_back();
        last->owner_ = nullptr;
        delete last;
    }
}

// --- TControl --------------------------------------------------------------------------

TControl::TControl(TForm* form) : TComponent(form), form_(form) {}

void TControl::SetBounds(const Rect& bounds) {
    if (bounds == bounds_) return;
    bounds_ = bounds;
    if (form_) form_->ControlChanged(*this);
}

void TControl::SetCaption(const std::string& caption) {
    if (caption == caption_) return;
    caption_ = caption;
    CaptionChanged();
}

void TControl::AddSurfaceItems(std::vector<SurfaceItem>&, const Rect&) const {}

void TLabel::AddSurfaceItems(std::vector<SurfaceItem>& items, const Rect& onScreen) const {
    items.push_back({SurfaceItem::Kind::Text, onScreen, Caption(), nullptr});
}

TImage::TImage(TForm* form) : TControl(form) {
    picture_.OnChange = [this] {
        if (Form()) Form()->ControlChanged(*this);
    };
}

void TImage::AddSurfaceItems(std::vector<SurfaceItem>& items, const Rect& onScreen) const {
    const TBitmap* bitmap = picture_.Bitmap();
    items.push_back({SurfaceItem::Kind::Picture, onScreen, {}, bitmap ? bitmap->Native() : nullptr});
}

// --- TWinControl -----------------------------------------------------------------------

TWinControl::TWinControl(TForm* form, ControlKind kind) : TControl(form), kind_(kind) {}

TWinControl::~TWinControl() { DestroyHandle(); }

void TWinControl::CreateHandle() {
    if (handle_ || !Form() || !Form()->Handle()) return;
    handle_ = backend::CreateControl(Form()->Handle(), kind_, Form()->ScreenRect(*this), Caption(),
                                     IsTabStop(), *this);
}

void TWinControl::DestroyHandle() {
    if (!handle_) return;
    backend::DestroyWindow(handle_);
    handle_ = nullptr;
}

void TWinControl::SetFocus() {
    if (handle_) backend::SetFocus(handle_);
}

bool TWinControl::Focused() const { return handle_ && backend::GetFocus() == handle_; }

void TWinControl::CaptionChanged() {
    if (handle_) backend::SetText(handle_, Caption());
}

void TWinControl::HandleEvent(const Event& event) {
    switch (event.kind) {
    case EventKind::Click: Click(); break;
    case EventKind::FocusIn:
        if (Form()) Form()->ControlFocused(*this);
        FocusIn();
        break;
    case EventKind::FocusOut: FocusOut(); break;
    default: break;
    }
}

void TButton::Click() {
    if (OnClick) OnClick(this);
}

std::string TEdit::Text() const { return Handle() ? backend::GetText(Handle()) : Caption(); }

// The edit switches on its input method while it has the focus, on systems with a
// double-byte locale only; leaving it brings back the layout the program started with.
void TEdit::FocusIn() {
    if (imeName_.empty() || !backend::IsDbcsSystem()) return;
    backend::LayoutHandle layout = backend::FindInputMethod(imeName_);
    if (!layout && Form()) layout = Form()->StartupLayout();
    if (layout && layout != backend::CurrentKeyboardLayout()) backend::ActivateKeyboardLayout(layout);
}

void TEdit::FocusOut() {
    if (imeName_.empty() || !backend::IsDbcsSystem() || !Form()) return;
    backend::LayoutHandle startup = Form()->StartupLayout();
    if (startup && startup != backend::CurrentKeyboardLayout()) backend::ActivateKeyboardLayout(startup);
}

// --- TTimer ----------------------------------------------------------------------------

TTimer::TTimer(TComponent* owner) : TComponent(owner) {}

TTimer::~TTimer() {
    if (timer_) backend::DisarmTimer(timer_);
}

void TTimer::SetEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    Update();
}

void TTimer::SetInterval(std::uint32_t interval) {
    if (interval == interval_) return;
    interval_ = interval;
    Update();
}

void TTimer::SetOnTimer(TNotifyEvent handler) {
    onTimer_ = std::move(handler);
    Update();
}

void TTimer::Update() {
    if (timer_) {
        backend::DisarmTimer(timer_);
        timer_ = nullptr;
    }
    if (enabled_ && interval_ != 0 && onTimer_) {
        timer_ = backend::ArmTimer(interval_, *this);
        if (!timer_) throw EOutOfResources("Not enough timers available");
    }
}

void TTimer::HandleEvent(const Event& event) {
    if (event.kind == EventKind::Timer && timer_ && onTimer_) onTimer_(this);
}

// --- TForm -----------------------------------------------------------------------------

TForm::TForm(TComponent* owner) : TComponent(owner) {}

TForm::~TForm() {
    // Timers and child windows go before the form's own window.
    DestroyComponents();
    controls_.clear();
    activeControl_ = nullptr;
    if (handle_) backend::DestroyWindow(handle_);
}

namespace {

[[noreturn]] void BadData(const std::string& message) { throw EReadError(message); }

TComponent* MakeComponent(TForm& form, const std::string& className) {
    if (className == "TButton") return new TButton(&form);
    if (className == "TEdit") return new TEdit(&form);
    if (className == "TLabel") return new TLabel(&form);
    if (className == "TPanel") return new TPanel(&form);
    if (className == "TImage") return new TImage(&form);
    if (className == "TTimer") return new TTimer(&form);
    BadData("Class " + className + " not found");
}

}  // namespace

void TForm::LoadFormData(const FormData& data, const FormBindings& bindings) {
    className_ = data.className;
    caption_ = data.caption;
    bounds_ = data.bounds;
    font_ = data.font;

    for (const ControlData& item : data.controls) {
        TComponent* component = MakeComponent(*this, item.className);
        component->SetName(item.name);

        if (auto* control = dynamic_cast<TControl*>(component)) {
            // The stored positions are relative to the stored scroll position; the form
            // opens unscrolled, so that offset is given back to every control.
            Rect r = item.bounds;
            r.left += data.horzScrollPosition;
            r.top += data.vertScrollPosition;
            control->SetBounds(r);
            control->SetCaption(item.caption);
            control->SetTabOrder(item.tabOrder);
            controls_.push_back(control);
        }
        if (auto* edit = dynamic_cast<TEdit*>(component)) edit->SetImeName(item.imeName);

        const FormBindings::FieldSetter* field = bindings.FindField(item.name);
        if (!field) BadData("Field " + item.name + " not found");
        if (!(*field)(*this, component)) BadData("Field " + item.name + " has the wrong class");

        for (const EventBinding& binding : item.events) {
            const FormBindings::Handler* found = bindings.FindMethod(binding.handler);
            if (!found) BadData("Method '" + binding.handler + "' not found");
            TNotifyEvent handler = [this, h = *found](TObject* sender) { h(*this, sender); };
            if (auto* button = dynamic_cast<TButton*>(component); button && binding.event == "OnClick")
                button->OnClick = std::move(handler);
            else if (auto* timer = dynamic_cast<TTimer*>(component); timer && binding.event == "OnTimer")
                timer->SetOnTimer(std::move(handler));  // a timer arms here, at 1000 ms
            else
                BadData("Property " + item.name + "." + binding.event + " does not exist");
        }
    }
}

void TForm::CreateHandle(NativeHandle owner) {
    if (handle_) return;
    FormParams params{className_, caption_, bounds_, font_, doubleBuffered_};
    handle_ = backend::CreateFormWindow(params, owner, *this);
    client_ = backend::ClientSize(handle_);
    // Native windows are made in tab order: that order is what the Tab key follows.
    const std::vector<TWinControl*> windowed = WindowedInTabOrder();
    for (TWinControl* w : windowed)
        w->CreateHandle();
    UpdateScrollBars();
}

void TForm::Show(ShowState state) {
    if (handle_) backend::ShowForm(handle_, state);
}

void TForm::Close() {
    if (OnClose) OnClose(this);
}

Size TForm::ScrollRange() const {
    Size range;
    for (const TControl* c : controls_) {
        range.width = std::max(range.width, c->Bounds().right());
        range.height = std::max(range.height, c->Bounds().bottom());
    }
    return range;
}

ScrollBarState TForm::BarState(ScrollBar bar, int position) const {
    const Size range = ScrollRange();
    const bool horizontal = bar == ScrollBar::Horizontal;
    const int extent = horizontal ? range.width : range.height;
    const int page = horizontal ? client_.width : client_.height;
    return {extent, page, ClampScroll(position, extent, page), extent > page};
}

void TForm::UpdateScrollBars() {
    // Showing or hiding a bar changes the client area, which reports a resize and lands
    // back here; the outer call re-reads the client size until it settles.
    if (!handle_ || updatingScrollBars_) return;
    updatingScrollBars_ = true;
    for (int pass = 0; pass < 3; ++pass) {
        const Size before = client_;
        for (ScrollBar bar : {ScrollBar::Horizontal, ScrollBar::Vertical}) {
            const ScrollBarState state = BarState(bar, scroll_[static_cast<int>(bar)]);
            scroll_[static_cast<int>(bar)] = state.position;
            backend::SetScrollBar(handle_, bar, state);
        }
        if (client_ == before) break;
    }
    updatingScrollBars_ = false;
    PlaceControls();
}

void TForm::PlaceControls() {
    for (TControl* c : controls_)
        if (auto* w = dynamic_cast<TWinControl*>(c); w && w->Handle())
            backend::SetBounds(w->Handle(), ScreenRect(*w));
    backend::InvalidateSurface(handle_);
}

void TForm::ScrollTo(ScrollBar bar, int position) {
    const ScrollBarState state = BarState(bar, position);
    int& current = scroll_[static_cast<int>(bar)];
    if (state.position == current) return;
    current = state.position;
    if (!handle_) return;
    backend::SetScrollBar(handle_, bar, state);
    PlaceControls();
}

void TForm::ScrollInView(const TControl& control) {
    ScrollTo(ScrollBar::Horizontal,
             ScrollIntoView(scroll_[0], client_.width, control.Left(), control.Width()));
    ScrollTo(ScrollBar::Vertical,
             ScrollIntoView(scroll_[1], client_.height, control.Top(), control.Height()));
}

std::vector<TWinControl*> TForm::WindowedInTabOrder() const {
    std::vector<TWinControl*> windowed;
    for (TControl* c : controls_)
        if (auto* w = dynamic_cast<TWinControl*>(c)) windowed.push_back(w);
    std::stable_sort(windowed.begin(), windowed.end(),
                     [](auto* a, auto* b) { return a->TabOrder() < b->TabOrder(); });
    return windowed;
}

std::vector<TWinControl*> TForm::TabStops() const {
    std::vector<TWinControl*> stops = WindowedInTabOrder();
    std::erase_if(stops, [](TWinControl* w) { return !w->IsTabStop(); });
    return stops;
}

void TForm::ControlFocused(TWinControl& control) {
    activeControl_ = &control;
    ScrollInView(control);
}

void TForm::ControlChanged(TControl& control) {
    if (!handle_) return;
    if (auto* w = dynamic_cast<TWinControl*>(&control); w && w->Handle())
        backend::SetBounds(w->Handle(), ScreenRect(*w));
    else
        backend::InvalidateSurface(handle_);
}

Rect TForm::ScreenRect(const TControl& control) const {
    Rect r = control.Bounds();
    r.left -= scroll_[0];
    r.top -= scroll_[1];
    return r;
}

std::vector<SurfaceItem> TForm::SurfaceItems() const {
    std::vector<SurfaceItem> items;
    for (const TControl* c : controls_)
        if (!c->IsWindowed()) c->AddSurfaceItems(items, ScreenRect(*c));
    return items;
}

void TForm::HandleEvent(const Event& event) {
    switch (event.kind) {
    case EventKind::Resized:
        client_ = {event.a, event.b};
        UpdateScrollBars();
        break;
    case EventKind::ScrollTo: ScrollTo(static_cast<ScrollBar>(event.a), event.b); break;
    case EventKind::Activate: {
        // The focus goes back to the control that had it, or at first to the first tab stop.
        TWinControl* target = activeControl_;
        if (!target) {
            auto stops = TabStops();
            if (!stops.empty()) target = stops.front();
        }
        if (target) target->SetFocus();
        break;
    }
    case EventKind::CloseRequest: Close(); break;
    case EventKind::SettingsChanged:
        if (OnSettingsChange) OnSettingsChange(this);
        break;
    default: break;
    }
}

}  // namespace platform
