// What the files of the X11 backend share, in one place: the display connection, DPI
// scaling, the font and the label text.
#include "platform/x11/x11_internal.h"

#include <FL/Fl.H>
#include <FL/x.H>
#include <fontconfig/fontconfig.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>

#include "platform/sysutils.h"

namespace platform::x11 {

// --- the display ---------------------------------------------------------------------------

namespace {

Display* g_display = nullptr;
int g_dpi = 96;

// NOTE: FLTK 1.3 reads its options (Fl::option) from /etc/fltk/fltk.org/fltk.prefs and
// ~/.fltk/fltk.org/fltk.prefs the first time one is asked for (a button taking the focus asks)
// and writes both files back, making their folders; the program reads and writes no files.
// FLTK has no switch for it, and setting an option does not help: Fl::option(option, value)
// reads the files first. FLTK skips them once it holds its options as read, which two private
// members record; an explicit instantiation of a template is the one place where C++ lets a
// program name private members. The options get FLTK 1.3's own defaults.
void UseFltkDefaultOptions();

template <unsigned char* OptionsRead, unsigned char* Options>
struct FltkOptionsPreset {
    friend void UseFltkDefaultOptions() {
        Options[Fl::OPTION_ARROW_FOCUS] = 0;
        Options[Fl::OPTION_VISIBLE_FOCUS] = 1;
        Options[Fl::OPTION_DND_TEXT] = 1;
        Options[Fl::OPTION_SHOW_TOOLTIPS] = 1;
        Options[Fl::OPTION_FNFC_USES_GTK] = 1;
        *OptionsRead = 1;
    }
};
template struct FltkOptionsPreset<&Fl::options_read_, Fl::options_>;

int ReadDpi(Display* display) {
    const char* value = XGetDefault(display, "Xft", "dpi");
    if (!value) return 96;
    double dpi = 0;
    const char* end = value + std::strlen(value);
    if (std::from_chars(value, end, dpi).ec != std::errc() || dpi < 48 || dpi > 960) return 96;
    return static_cast<int>(dpi + 0.5);
}

}  // namespace

Display* OpenDisplay() {
    if (g_display) return g_display;
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name) throw Exception("No X display: DISPLAY is not set");
        throw Exception(std::string("Cannot open the X display \"") + name + "\"");
    }
    // FLTK takes the connection over; its own fl_open_display would end the process when
    // there is no display, before the error box could say why.
    UseFltkDefaultOptions();
    fl_open_display(display);
    g_display = display;
    g_dpi = ReadDpi(display);
    Fl::background(0xF0, 0xF0, 0xF0);  // the button face of Windows
    Fl::visible_focus(1);
    StartKeySender(display);
    return display;
}

Display* DisplayIfOpen() { return g_display; }

int ScreenDpi() { return g_dpi; }

int Scale(int value, int dpi) {
    const long long product = static_cast<long long>(value) * dpi;
    return static_cast<int>((product >= 0 ? product + 48 : product - 48) / 96);
}

int Unscale(int value, int dpi) {
    const long long product = static_cast<long long>(value) * 96;
    const long long half = dpi / 2;
    return static_cast<int>((product >= 0 ? product + half : product - half) / dpi);
}

PixelRect ScaleRect(const Rect& rect, int dpi) {
    const int left = Scale(rect.left, dpi);
    const int top = Scale(rect.top, dpi);
    return {left, top, Scale(rect.right(), dpi) - left, Scale(rect.bottom(), dpi) - top};
}

// --- text ----------------------------------------------------------------------------------

int FontFor(const FontSpec& wanted) {
    static std::map<std::string, int> fonts;
    static std::deque<std::string> names;  // FLTK keeps the name pointers
    if (auto it = fonts.find(wanted.name); it != fonts.end()) return it->second;

    std::string family = wanted.name;
    if (FcInit()) {
        FcPattern* pattern = FcPatternCreate();
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(wanted.name.c_str()));
        FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>("zh-tw"));
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        if (FcPattern* match = FcFontMatch(nullptr, pattern, &result)) {
            FcChar8* matched = nullptr;
            if (FcPatternGetString(match, FC_FAMILY, 0, &matched) == FcResultMatch)
                family = reinterpret_cast<const char*>(matched);
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pattern);
    }
    const int font = FL_FREE_FONT + static_cast<int>(fonts.size());
    names.push_back(" " + family);  // the leading space: regular, not bold or italic
    Fl::set_font(static_cast<Fl_Font>(font), names.back().c_str());
    fonts[wanted.name] = font;
    return font;
}

std::string LabelText(const std::string& text) {
    std::string label;
    label.reserve(text.size());
    for (char c : text) {
        label += c;
        if (c == '@') label += '@';
    }
    return label;
}

}  // namespace platform::x11
