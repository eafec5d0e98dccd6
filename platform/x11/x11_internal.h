// The X11 backend, the Linux program's: FLTK 1.3 windows and controls on an X display,
// timerfd timers, XTest for the keys.
//
// What it does not do, where the contract leaves room: no start-up show state (X starts no
// program with one: always the normal state, though ShowForm honours Minimized); no input
// methods (no layout to find or activate: the layout calls answer null and do nothing); no
// capture window (none is ever alive); no end of session (SIGTERM and SIGINT close the main
// form as its close box does, see x11_entry.cpp). The application window is a record, not an
// X window: the form's own window is the one a task bar shows.
//
// This header: what the files of the backend share: the display connection, DPI scaling, the
// font, the error guard, and the few facts one topic needs from another (the main form, the
// end of the loop).
//
// The backend is built on FLTK 1.3: its windows, buttons, edits and scroll bars are FLTK's,
// drawn by FLTK inside the top-level X window of each form. FLTK speaks UTF-8, as the
// contract does, so text crosses this edge unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/backend.h"

// NOTE: <X11/Xlib.h> stays out of this header: it defines FocusIn and FocusOut as macros,
// which would rewrite EventKind's names. Files that need Xlib include it themselves.
typedef struct _XDisplay Display;
class Fl_Window;

namespace platform::x11 {

// --- the display -------------------------------------------------------------------------
// The program's one connection, opened on first use and handed to FLTK. Throws an Exception
// saying so when no X display can be opened.
Display* OpenDisplay();
// The connection when it is open, null otherwise (never opens one).
Display* DisplayIfOpen();

// --- errors ------------------------------------------------------------------------------
// The last-resort guard around the backend's own work in an FLTK handler or callback: what
// `work` throws is shown in the error box and goes no further, since it must not unwind
// through FLTK. Events reach the program through Dispatch, which has a guard of its own; this
// one stops what is left (out of memory in the backend itself).
template <class Work>
void Guarded(Work&& work) noexcept {
    try {
        std::forward<Work>(work)();
    } catch (...) {
        ShowCurrentException(ErrorBoundary::Event);
    }
}

// --- keys ---------------------------------------------------------------------------------
// Chooses the key sender for the session and makes it (a virtual keyboard device, on a
// Wayland session), once, as the display opens: a device must exist well before its first key.
void StartKeySender(Display* display);
// Sends the key events injected while an event was handled. InjectKeyEvent leaves them in
// Xlib's buffer, so that a tick's press and release reach the server in one write (each write
// wakes the server, and was a third of the program's time a tick); FLTK's loop also sends
// whatever is left before it waits.
void SendInjectedKeys();

// --- DPI -----------------------------------------------------------------------------------
// The X resource Xft.dpi, 96 when unset or unreadable. Read once.
int ScreenDpi();
// Rounds half away from zero, as Windows' MulDiv does.
int Scale(int value, int dpi);
int Unscale(int value, int dpi);
struct PixelRect {
    int x = 0, y = 0, w = 0, h = 0;
};
// Scales the edges rather than the size, so neighbouring rectangles stay neighbours.
PixelRect ScaleRect(const Rect& rect, int dpi);

// --- text ----------------------------------------------------------------------------------
// The FLTK font for a FontSpec: the named family when the system has it, otherwise the
// family fontconfig picks for it among fonts that have Traditional Chinese glyphs (the
// captions are Chinese; "MS Sans Serif" is not a Linux font). Returns an Fl_Font.
int FontFor(const FontSpec& wanted);
// FLTK reads "@" in a label as the start of a symbol; this doubles it so it shows as typed.
std::string LabelText(const std::string& text);

// --- windows -------------------------------------------------------------------------------
// The first form made and not yet destroyed, which the error box is transient for.
Fl_Window* MainFormWindow();
// Asks the main form to close, as its close box does (a signal or a session ending).
void RequestMainFormClose();
// True once QuitMessageLoop was called: nothing more is delivered, no key is pressed.
bool QuitRequested();

// --- the icon ------------------------------------------------------------------------------
// Gives `window` the program's icon (_NET_WM_ICON); before it is shown.
void SetProgramIcon(Fl_Window* window);

// --- dialogs -------------------------------------------------------------------------------
// A modal box of the backend's own, transient for the main form: the stop icon, `text`, one
// OK button that Return and Escape also press. Runs a nested loop; timers go on ticking.
// False when there is no display to show it on.
bool ShowMessageBox(const std::string& text, const std::string& caption);
// The box's text in lines no wider than `width`, as `measure` gives the width of a piece of
// UTF-8 text: broken at its line breaks, then at the last space that fits, and inside a word
// only where the word alone is wider. At most `maxLines`; a text cut there ends in "…".
std::vector<std::string> WrapText(const std::string& text, int width, int maxLines,
                                  const std::function<int(std::string_view)>& measure);

}  // namespace platform::x11
