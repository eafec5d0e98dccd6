// The program's X windows as a driver finds them on a Wayland session's Xwayland: by walking
// the tree, since weston's window manager keeps no _NET_CLIENT_LIST. Shared by the Wayland
// end-to-end tests.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>
#include <vector>

#include "drivers/x11_desk.h"

namespace wlx {

// The windows of X clients with a WM_CLASS, children of the root or of a window manager's
// frame. A frame may carry a class of its own: mutter 48 draws its frames in a client of its
// own ("mutter-x11-frames").
inline std::vector<Window> ClientWindows(xdesk::Desk& desk) {
    std::vector<Window> found;
    auto walk = [&](auto& self, Window parent, int depth) -> void {
        Window root = None, up = None, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(desk.display(), parent, &root, &up, &children, &count)) return;
        for (unsigned i = 0; i < count; ++i) {
            if (!desk.ClassOf(children[i]).empty()) found.push_back(children[i]);
            if (depth < 2) self(self, children[i], depth + 1);
        }
        if (children) XFree(children);
    };
    walk(walk, desk.root(), 0);
    return found;
}

inline bool IsMapped(xdesk::Desk& desk, Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(desk.display(), window, &attributes) && attributes.map_state == IsViewable;
}

// The mapped window of WM_CLASS `cls`, or None.
inline Window Viewable(xdesk::Desk& desk, const std::string& cls) {
    Window found = None;
    for (Window w : ClientWindows(desk))
        if (desk.ClassOf(w) == cls && IsMapped(desk, w)) found = w;
    return found;
}

// The mapped window transient for `owner` (the program's message box), or None.
inline Window BoxOf(xdesk::Desk& desk, Window owner) {
    Window box = None;
    for (Window w : ClientWindows(desk)) {
        Window transientFor = None;
        if (w != owner && XGetTransientForHint(desk.display(), w, &transientFor) && transientFor == owner &&
            IsMapped(desk, w))
            box = w;
    }
    return box;
}

}  // namespace wlx
