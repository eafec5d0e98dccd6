// Components, controls, the timer and the form: the portable half of the class library.
//
// The objects here hold the state (captions, positions in 96-DPI units, scroll positions,
// timer settings) and the rules; a backend only mirrors them into native windows.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/form_data.h"
#include "platform/graphics.h"

namespace platform {

class TObject {
public:
    virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* sender)>;

class TComponent : public TObject {
public:
    explicit TComponent(TComponent* owner);
    ~TComponent() override;
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return owner_; }
    const std::string& Name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }

    // Owned components, in creation order; destroyed in reverse order with their owner.
    const std::vector<TComponent*>& Components() const { return components_; }

protected:
    // Destroys the owned components, last created first.
    void DestroyComponents();

private:
    TComponent* owner_;
    std::string name_;
    std::vector<TComponent*> components_;
};

class TForm;

// A visible control on a form. Windowed kinds get a native window; the others are painted
// by the form on its own surface.
class TControl : public TComponent {
public:
    explicit TControl(TForm* form);

    TForm* Form() const { return form_; }
    // Position in the scrollable area of the form (not shifted by scrolling), 96-DPI units.
    const Rect& Bounds() const { return bounds_; }
    int Left() const { return bounds_.left; }
    int Top() const { return bounds_.top; }
    int Width() const { return bounds_.width; }
    int Height() const { return bounds_.height; }
    void SetBounds(const Rect& bounds);

    const std::string& Caption() const { return caption_; }
    void SetCaption(const std::string& caption);

    int TabOrder() const { return tabOrder_; }
    void SetTabOrder(int order) { tabOrder_ = order; }

    virtual bool IsWindowed() const { return false; }
    virtual bool IsTabStop() const { return false; }
    // What the form paints for this control, if anything.
    virtual void AddSurfaceItems(std::vector<SurfaceItem>& items, const Rect& onScreen) const;

protected:
    virtual void CaptionChanged() {}

private:
    TForm* form_;
    Rect bounds_;
    std::string caption_;
    int tabOrder_ = -1;
};

class TLabel : public TControl {
public:
    using TControl::TControl;
    void AddSurfaceItems(std::vector<SurfaceItem>& items, const Rect& onScreen) const override;
};

class TImage : public TControl {
public:
    explicit TImage(TForm* form);
    TPicture& Picture() { return picture_; }
    const TPicture& Picture() const { return picture_; }
    void AddSurfaceItems(std::vector<SurfaceItem>& items, const Rect& onScreen) const override;

private:
    TPicture picture_;
};

// A control with a native window of its own.
class TWinControl : public TControl, public EventTarget {
public:
    TWinControl(TForm* form, ControlKind kind);
    ~TWinControl() override;

    bool IsWindowed() const override { return true; }
    NativeHandle Handle() const { return handle_; }
    ControlKind Kind() const { return kind_; }

    void CreateHandle();  // called by the form once its own window exists
    void DestroyHandle();
    void SetFocus();
    bool Focused() const;

    void HandleEvent(const Event& event) override;

protected:
    void CaptionChanged() override;
    virtual void Click() {}
    virtual void FocusIn() {}
    virtual void FocusOut() {}

private:
    ControlKind kind_;
    NativeHandle handle_ = nullptr;
};

class TButton : public TWinControl {
public:
    explicit TButton(TForm* form) : TWinControl(form, ControlKind::Button) {}
    bool IsTabStop() const override { return true; }
    TNotifyEvent OnClick;
    void Click() override;
};

class TEdit : public TWinControl {
public:
    explicit TEdit(TForm* form) : TWinControl(form, ControlKind::Edit) {}
    bool IsTabStop() const override { return true; }

    // The current contents (the native control's while it exists).
    std::string Text() const;
    void SetText(const std::string& text) { SetCaption(text); }

    const std::string& ImeName() const { return imeName_; }
    void SetImeName(std::string name) { imeName_ = std::move(name); }

protected:
    void FocusIn() override;
    void FocusOut() override;

private:
    std::string imeName_;
};

class TPanel : public TWinControl {
public:
    explicit TPanel(TForm* form) : TWinControl(form, ControlKind::Panel) {}
};

// A message timer. It ticks while Enabled, Interval != 0 and OnTimer is set. Assigning a
// value equal to the one held does nothing at all (a ticking timer keeps its phase);
// a different value is stored, the timer disarmed and, if it may tick, armed anew one whole
// interval later. When the platform has no timer to give: EOutOfResources, value kept.
class TTimer : public TComponent, public EventTarget {
public:
    explicit TTimer(TComponent* owner);
    ~TTimer() override;

    bool Enabled() const { return enabled_; }
    void SetEnabled(bool enabled);
    std::uint32_t Interval() const { return interval_; }
    void SetInterval(std::uint32_t interval);
    const TNotifyEvent& OnTimer() const { return onTimer_; }
    void SetOnTimer(TNotifyEvent handler);

    bool Armed() const { return timer_ != nullptr; }
    void HandleEvent(const Event& event) override;

private:
    void Update();

    bool enabled_ = true;
    std::uint32_t interval_ = 1000;
    TNotifyEvent onTimer_;
    backend::TimerId timer_ = nullptr;
};

// A top-level window that loads its controls from stored form data, scrolls them when they
// reach beyond its client area, and keeps the keyboard focus on a control.
class TForm : public TComponent, public FormHost {
public:
    explicit TForm(TComponent* owner);
    ~TForm() override;

    // Creates the controls and wires their events from `data`, binding fields and handlers
    // through `bindings`. An unknown class, field or handler name raises EReadError.
    void LoadFormData(const FormData& data, const FormBindings& bindings);

    void CreateHandle(NativeHandle owner);  // the native window and its child windows
    NativeHandle Handle() const { return handle_; }

    const std::string& Caption() const { return caption_; }
    const Rect& BoundsRect() const { return bounds_; }
    bool DoubleBuffered() const { return doubleBuffered_; }
    void SetDoubleBuffered(bool value) { doubleBuffered_ = value; }

    void Show(ShowState state);
    void Close();

    // What the form needs of the application that owns it, handed down when it is created
    // (a form knows nothing of the application object itself).
    TNotifyEvent OnClose;           // closing the main form ends the program
    TNotifyEvent OnSettingsChange;  // the system's settings changed: read them again
    // The keyboard layout in force when the program started, which edits with an input
    // method go back to; null when nobody said.
    backend::LayoutHandle StartupLayout() const { return startupLayout_; }
    void SetStartupLayout(backend::LayoutHandle layout) { startupLayout_ = layout; }

    // Scrolling, in 96-DPI units of the scrollable area.
    int HorzScrollPosition() const { return scroll_[0]; }
    int VertScrollPosition() const { return scroll_[1]; }
    Size ScrollRange() const;
    void ScrollTo(ScrollBar bar, int position);
    void ScrollInView(const TControl& control);

    // Child controls in tab order, tab stops only.
    std::vector<TWinControl*> TabStops() const;
    const std::vector<TControl*>& Controls() const { return controls_; }

    // Called by controls.
    void ControlFocused(TWinControl& control);
    void ControlChanged(TControl& control);
    Rect ScreenRect(const TControl& control) const;  // bounds shifted by scrolling

    // FormHost
    std::vector<SurfaceItem> SurfaceItems() const override;
    void HandleEvent(const Event& event) override;

private:
    // A bar's range, page and visibility for the current client size, `position` clamped.
    ScrollBarState BarState(ScrollBar bar, int position) const;
    void UpdateScrollBars();
    void PlaceControls();
    std::vector<TWinControl*> WindowedInTabOrder() const;

    std::string className_;
    std::string caption_;
    Rect bounds_;
    FontSpec font_;
    bool doubleBuffered_ = false;
    NativeHandle handle_ = nullptr;
    std::vector<TControl*> controls_;  // creation order
    int scroll_[2] = {0, 0};
    Size client_;
    TWinControl* activeControl_ = nullptr;  // the control that last had the focus
    backend::LayoutHandle startupLayout_ = nullptr;
    bool updatingScrollBars_ = false;
};

}  // namespace platform
