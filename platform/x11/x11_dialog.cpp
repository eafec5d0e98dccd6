// The error box: a small modal window of the backend's own
// (FLTK's fl_alert has no stop icon, says "Close" and opens under the mouse).
//
// The box is an FLTK modal window: FLTK marks it transient for the program's window and
// _NET_WM_STATE_MODAL, and while it is shown gives no input to the program's other windows,
// as Windows' disabled windows take none. It runs a loop of its own, in which timers go on
// ticking. When it closes, the window manager gives the keyboard back to the form, which
// puts the focus back on its control (its activation, in x11_window.cpp).
//
// The box fits the screen's work area whatever the text: the text wraps at 380 pixels (less on
// a screen too narrow for that), inside a word when the word alone is wider, and a text too
// long for the screen's height is cut, its last line ending in "…". X window sizes are 16 bits
// on the wire, and a box sized to a long text would be refused by the server or reach beyond
// the screen with its OK button.
#include "platform/x11/x11_internal.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Return_Button.H>
#include <FL/fl_draw.H>
#include <FL/fl_utf8.h>
#include <FL/x.H>
#include <X11/Xatom.h>

#include <algorithm>
#include <cstdio>
#include <vector>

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
// Room for the window manager's frame around the box: its title bar and borders.
constexpr int kFrameAllowance = 32;

// The stop icon: a white cross on a red disc.
class StopIcon final : public Fl_Widget {
public:
    StopIcon(int x, int y, int size) : Fl_Widget(x, y, size, size) {}

    void draw() override {
        fl_color(fl_rgb_color(0xD8, 0x26, 0x26));
        fl_pie(x(), y(), w(), h(), 0, 360);
        fl_color(FL_WHITE);
        const int unit = std::max(w() / 16, 1);
        fl_line_style(FL_SOLID | FL_CAP_ROUND, 3 * unit);
        const int cx = x() + w() / 2;
        const int cy = y() + h() / 2;
        const int arm = w() / 5;
        fl_line(cx - arm, cy - arm, cx + arm, cy + arm);
        fl_line(cx - arm, cy + arm, cx + arm, cy - arm);
        fl_line_style(0);
    }
};

// The message, one line of text under the other from the top-left corner, drawn as it is
// (FLTK's labels read "@" as a symbol and inset left-aligned text by 3 pixels a side).
class MessageText final : public Fl_Widget {
public:
    MessageText(int x, int y, int w, int h, std::vector<std::string> lines, int font, int size)
        : Fl_Widget(x, y, w, h), lines_(std::move(lines)), font_(font), size_(size) {}

    void draw() override {
        fl_font(font_, size_);
        fl_color(FL_FOREGROUND_COLOR);
        const int lineHeight = fl_height();
        const int top = y() + (h() - lineHeight * static_cast<int>(lines_.size())) / 2;
        for (std::size_t i = 0; i < lines_.size(); ++i)
            fl_draw(lines_[i].data(), static_cast<int>(lines_[i].size()), x(),
                    top + lineHeight * static_cast<int>(i) + lineHeight - fl_descent());
    }

private:
    std::vector<std::string> lines_;
    int font_;
    int size_;
};

void OnOk(Fl_Widget* widget, void*) { widget->window()->hide(); }

// A dialog to the window manager, asking for no minimise or maximise box: a modal box minimised
// on its own would leave the main window taking no input, with nothing on the screen saying
// why. Set just after FLTK maps the window (FLTK 1.3 has no earlier moment); window managers
// follow a change of these properties. NOTE: openbox keeps a minimise box on every dialog
// whatever the hints say; it minimises and restores a dialog together with the window it is
// transient for, so the main window is never left waiting on a hidden box.
void MarkAsDialog(Fl_Window& box) {
    Display* display = DisplayIfOpen();
    if (!display || !box.shown()) return;
    const Window window = fl_xid(&box);
    const Atom dialog = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&dialog), 1);
    // The Motif hints: flags (functions and decorations given), functions, decorations, input
    // mode, status. Functions move and close; decorations border, title and window menu.
    constexpr long kFunctions = 1, kDecorations = 2;
    constexpr long kMove = 4, kClose = 32;
    constexpr long kBorder = 2, kTitle = 8, kMenu = 16;
    const long hints[5] = {kFunctions | kDecorations, kMove | kClose, kBorder | kTitle | kMenu, 0, 0};
    const Atom motif = XInternAtom(display, "_MOTIF_WM_HINTS", False);
    XChangeProperty(display, window, motif, motif, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(hints), 5);
}

}  // namespace

std::vector<std::string> WrapText(const std::string& text, int width, int maxLines,
                                  const std::function<int(std::string_view)>& measure) {
    std::vector<std::string> lines;
    if (text.empty() || maxLines < 1) return lines;
    bool cut = false;
    std::size_t start = 0;
    while (start <= text.size() && !cut) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view paragraph(text.data() + start, end - start);
        if (!paragraph.empty() && paragraph.back() == '\r') paragraph.remove_suffix(1);
        start = end + 1;
        if (paragraph.empty()) {
            if (static_cast<int>(lines.size()) == maxLines)
                cut = true;
            else
                lines.emplace_back();
            continue;
        }
        std::size_t at = 0;
        while (at < paragraph.size()) {
            if (static_cast<int>(lines.size()) == maxLines) {
                cut = true;
                break;
            }
            // As many characters as fit, at least one; then back to the last space among them.
            std::size_t fit = at, lastSpace = std::string_view::npos;
            int used = 0;
            while (fit < paragraph.size()) {
                const std::size_t length =
                    std::min<std::size_t>(std::max(fl_utf8len1(paragraph[fit]), 1), paragraph.size() - fit);
                const int w = measure(paragraph.substr(fit, length));
                if (used + w > width && fit > at) break;
                if (paragraph[fit] == ' ') lastSpace = fit;
                used += w;
                fit += length;
            }
            std::size_t lineEnd = fit, next = fit;
            if (fit < paragraph.size() && paragraph[fit] != ' ' && lastSpace != std::string_view::npos &&
                lastSpace > at) {
                lineEnd = lastSpace;
                next = lastSpace + 1;
            }
            std::string_view line = paragraph.substr(at, lineEnd - at);
            while (!line.empty() && line.back() == ' ')
                line.remove_suffix(1);
            lines.emplace_back(line);
            // The spaces at a break belong to no line.
            at = next;
            while (at < paragraph.size() && paragraph[at] == ' ')
                ++at;
        }
        if (end == text.size()) break;
    }
    if (cut && !lines.empty()) {
        static const std::string kEllipsis = "\u2026";
        std::string& last = lines.back();
        while (!last.empty() && measure(last + kEllipsis) > width) {
            std::size_t back = last.size() - 1;
            while (back > 0 && (static_cast<unsigned char>(last[back]) & 0xC0) == 0x80)
                --back;
            last.erase(back);
        }
        last += kEllipsis;
    }
    return lines;
}

bool ShowMessageBox(const std::string& text, const std::string& caption) {
    try {
        OpenDisplay();
    } catch (...) {
        return false;  // no display to show it on
    }
    const int dpi = ScreenDpi();
    const int font = FontFor({"MS Shell Dlg", -kFontHeight});
    const int fontSize = Scale(kFontHeight, dpi);
    const int margin = Scale(kMargin, dpi);
    const int iconSize = Scale(kIconSize, dpi);
    const int gap = Scale(kGap, dpi);
    const int buttonWidth = Scale(kButtonWidth, dpi);
    const int buttonHeight = Scale(kButtonHeight, dpi);
    const int frame = Scale(kFrameAllowance, dpi);

    // The work area of the screen the box opens on: the main window's, or the first.
    Fl_Window* owner = MainFormWindow();
    if (owner && !owner->shown()) owner = nullptr;
    int areaX = 0, areaY = 0, areaW = 0, areaH = 0;
    if (owner)
        Fl::screen_work_area(areaX, areaY, areaW, areaH, owner->x() + owner->w() / 2,
                             owner->y() + owner->h() / 2);
    else
        Fl::screen_work_area(areaX, areaY, areaW, areaH, 0);

    // The text wraps at the widest line a box may have; the box grows to hold it, up to the
    // work area's height.
    fl_font(font, fontSize);
    const int lineHeight = std::max(fl_height(), 1);
    const int chromeWidth = margin + iconSize + gap + 2 * margin + frame;
    const int chromeHeight = 3 * margin + buttonHeight + frame;
    const int wrapWidth = std::max(std::min(Scale(kMaxTextWidth, dpi), areaW - chromeWidth), 1);
    const int maxLines = std::max((areaH - chromeHeight) / lineHeight, 1);
    const std::vector<std::string> lines = WrapText(text, wrapWidth, maxLines, [](std::string_view piece) {
        return static_cast<int>(fl_width(piece.data(), static_cast<int>(piece.size())) + 0.999);
    });
    int textWidth = 0;
    for (const std::string& line : lines)
        textWidth = std::max(textWidth,
                             static_cast<int>(fl_width(line.data(), static_cast<int>(line.size())) + 0.999));
    const int textHeight = lineHeight * static_cast<int>(lines.size());
    const int bodyHeight = std::max(iconSize, textHeight);
    const int width = std::max(margin + iconSize + gap + textWidth + 2 * margin, buttonWidth + 2 * margin);
    const int height = margin + bodyHeight + margin + buttonHeight + margin;

    Fl_Double_Window box(width, height);
    box.copy_label(caption.c_str());
    new StopIcon(margin, margin, iconSize);
    new MessageText(margin + iconSize + gap, margin, textWidth, bodyHeight, lines, font, fontSize);
    auto* ok = new Fl_Return_Button((width - buttonWidth) / 2, height - margin - buttonHeight, buttonWidth,
                                    buttonHeight, "OK");
    ok->labelfont(font);
    ok->labelsize(fontSize);
    ok->callback(OnOk);
    box.end();
    // Escape and the close box hide the window: FLTK's default callback of a window.
    box.set_modal();
    // Centred on the main window (or the work area), then moved wholly into the work area,
    // below the title bar the window manager puts above it.
    int x = owner ? owner->x() + (owner->w() - width) / 2 : areaX + (areaW - width) / 2;
    int y = owner ? owner->y() + (owner->h() - height) / 2 : areaY + (areaH - height) / 2;
    x = std::max(std::min(x, areaX + areaW - width), areaX);
    y = std::max(std::min(y, areaY + areaH - height), areaY + frame);
    box.position(x, y);
    box.show();
    MarkAsDialog(box);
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
    return x11::ShowMessageBox(text, caption);
}

// X has no notice of its own for a program without a window: standard error it is.
void ReportUnshownError(const std::string& text, const std::string& caption) noexcept {
    std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
}

}  // namespace platform::backend
