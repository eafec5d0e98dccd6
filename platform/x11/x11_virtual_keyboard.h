// The virtual keyboard of wlroots compositors (sway, river, labwc, Wayfire) and Hyprland:
// keys that reach the focused window of any program, native Wayland or X11, without asking.
#pragma once

#include <memory>

#include "platform/x11/x11_key_sender.h"

namespace platform::x11 {

// Opens a window-less connection of its own to the session's compositor and makes a virtual
// keyboard on its first seat, with the seat's own keymap. Null when there is no compositor to
// reach or it does not offer the protocol. The connection is watched in FLTK's loop from then
// on: the keymap follows the seat's, and the program ends, as it does when the X server goes
// away, when the compositor does.
std::unique_ptr<KeySender> OpenVirtualKeyboard();

}  // namespace platform::x11
