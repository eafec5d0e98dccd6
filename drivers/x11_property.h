// A window's properties read from outside the program that owns it, for the X11 drivers and
// tests: one request each, nothing kept. A window that is gone, or a property of another type,
// reads as empty.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <string>
#include <vector>

namespace xdesk {

// Hands `use` the property's items (format 8, 16 or 32 as stored; 32-bit items arrive as
// longs) and frees them after; with `remove`, the property goes with the read (as a selection's
// reply should). `use` is not called when there is nothing to read.
template <class Use>
void WithProperty(Display* display, Window window, Atom property, Atom type, long length, bool remove,
                  Use use) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, length, remove ? True : False, type, &actual,
                           &format, &count, &after, &data) == Success &&
        data)
        use(format, count, data);
    if (data) XFree(data);
}

template <class Use>
void WithProperty(Display* display, Window window, const char* name, Atom type, long length, Use use) {
    WithProperty(display, window, XInternAtom(display, name, False), type, length, false, use);
}

// The 32-bit items of a property (atoms, windows, cardinals), at most `length` of them.
inline std::vector<long> ReadProperty(Display* display, Window window, const char* name, Atom type,
                                      long length = 16) {
    std::vector<long> values;
    WithProperty(display, window, name, type, length,
                 [&](int format, unsigned long count, unsigned char* data) {
                     if (format == 32)
                         values.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
                 });
    return values;
}

// A UTF-8 text property, as _NET_WM_NAME.
inline std::string ReadTextProperty(Display* display, Window window, const char* name) {
    std::string text;
    WithProperty(display, window, name, XInternAtom(display, "UTF8_STRING", False), 256,
                 [&](int, unsigned long count, unsigned char* data) {
                     text.assign(reinterpret_cast<char*>(data), count);
                 });
    return text;
}

// Whether the window manager's state of `window` holds `state` (as "_NET_WM_STATE_MODAL").
inline bool HasState(Display* display, Window window, const char* state) {
    const long wanted = static_cast<long>(XInternAtom(display, state, False));
    const std::vector<long> states = ReadProperty(display, window, "_NET_WM_STATE", XA_ATOM);
    return std::find(states.begin(), states.end(), wanted) != states.end();
}

}  // namespace xdesk
