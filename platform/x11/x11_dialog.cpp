// The error box, and the backend's other message box: a small modal window of its own
// (FLTK's fl_alert has no stop icon, says "Close" and opens under the mouse).
//
// The box is an FLTK modal window: FLTK marks it transient for the program's window and
// _NET_WM_STATE_MODAL, and while it is shown gives no input to the program's other windows,
// as Windows' disabled windows take none. It runs a loop of its own, in which timers go on
// ticking. When it closes, the window manager gives the keyboard back to the form, which
// puts the focus back on its control (its activation, in x11_window.cpp).
#include "platform/x11/x11_internal.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Return_Button.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <cstdio>

namespace platform::x11 {
namespace {

// Windows' message-box metrics at 96 DPI.
constexpr int kMargin = 12;
constexpr int kIconSize = 32;
constexpr int kGap = 10;  // between the icon and the text
constexpr int kMaxTextWidth = 380;
constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 23;
constexpr int kFontHeight = 12;  // 9 points

// The stop icon (a white cross on a red disc) or the information icon (a white "i" on blue).
class IconBox final : public Fl_Widget {
public:
    IconBox(int x, int y, int size, BoxIcon icon) : Fl_Widget(x, y, size, size), icon_(icon) {}

    void draw() override {
        const bool stop = icon_ == BoxIcon::Stop;
        fl_color(stop ? fl_rgb_color(0xD8, 0x26, 0x26) : fl_rgb_color(0x1E, 0x64, 0xC8));
        fl_pie(x(), y(), w(), h(), 0, 360);
        fl_color(FL_WHITE);
        const int unit = std::max(w() / 16, 1);
        fl_line_style(FL_SOLID | FL_CAP_ROUND, 3 * unit);
        const int cx = x() + w() / 2;
        const int cy = y() + h() / 2;
        const int arm = w() / 5;
        if (stop) {
            fl_line(cx - arm, cy - arm, cx + arm, cy + arm);
            fl_line(cx - arm, cy + arm, cx + arm, cy - arm);
        } else {
            fl_line(cx, cy - unit, cx, cy + arm + unit);
            fl_pie(cx - 2 * unit, cy - arm - 4 * unit, 4 * unit, 4 * unit, 0, 360);
        }
        fl_line_style(0);
    }

private:
    BoxIcon icon_;
};

void OnOk(Fl_Widget* widget, void*) { widget->window()->hide(); }

}  // namespace

bool ShowMessageBox(const std::string& text, const std::string& caption, BoxIcon icon) {
    try {
        OpenDisplay();
    } catch (...) {
        return false;  // no display to show it on
    }
    const int dpi = ScreenDpi();
    const int font = FontFor({"MS Shell Dlg", -kFontHeight});
    const int fontSize = Scale(kFontHeight, dpi);
    const std::string label = LabelText(text);

    // The text wraps at the widest line a box may have; the box grows to hold it.
    int textWidth = Scale(kMaxTextWidth, dpi);
    int textHeight = 0;
    fl_font(font, fontSize);
    if (!label.empty()) fl_measure(label.c_str(), textWidth, textHeight, 0);
    const int margin = Scale(kMargin, dpi);
    const int iconSize = Scale(kIconSize, dpi);
    const int gap = Scale(kGap, dpi);
    const int buttonWidth = Scale(kButtonWidth, dpi);
    const int buttonHeight = Scale(kButtonHeight, dpi);
    const int bodyHeight = std::max(iconSize, textHeight);
    const int width = std::max(margin + iconSize + gap + textWidth + 2 * margin, buttonWidth + 2 * margin);
    const int height = margin + bodyHeight + margin + buttonHeight + margin;

    Fl_Double_Window box(width, height);
    box.copy_label(caption.c_str());
    new IconBox(margin, margin, iconSize, icon);
    auto* message = new Fl_Box(margin + iconSize + gap, margin, textWidth, bodyHeight);
    message->copy_label(label.c_str());
    message->labelfont(font);
    message->labelsize(fontSize);
    message->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
    auto* ok = new Fl_Return_Button((width - buttonWidth) / 2, height - margin - buttonHeight, buttonWidth,
                                    buttonHeight, "OK");
    ok->labelfont(font);
    ok->labelsize(fontSize);
    ok->callback(OnOk);
    box.end();
    // Escape and the close box hide the window: FLTK's default callback of a window.
    box.set_modal();
    if (Fl_Window* owner = MainFormWindow(); owner && owner->shown())
        box.position(owner->x() + (owner->w() - width) / 2, owner->y() + (owner->h() - height) / 2);
    else
        box.position((Fl::w() - width) / 2, (Fl::h() - height) / 2);
    box.show();
    ok->take_focus();

    // A nested loop: ticks and repainting go on meanwhile. It also ends when the program is
    // told to close (a signal, the session ending).
    while (box.shown() && !QuitRequested())
        Fl::wait(1e20);
    box.hide();
    return true;
}

}  // namespace platform::x11

namespace platform::backend {

bool ShowErrorBox(const std::string& text, const std::string& caption, NativeHandle) {
    return x11::ShowMessageBox(text, caption, x11::BoxIcon::Stop);
}

// X has no notice of its own for a program without a window: standard error it is.
void ReportUnshownError(const std::string& text, const std::string& caption) noexcept {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

}  // namespace platform::backend
