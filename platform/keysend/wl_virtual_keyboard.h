// The virtual keyboard of wlroots compositors (sway, river, labwc, Wayfire) and Hyprland:
// keys that reach the focused window of any program, native Wayland or X11, without asking.
#pragma once

#include <memory>

#include "platform/keysend/keysend.h"

namespace platform::keysend {

// Opens a window-less connection of its own to the session's compositor and makes a virtual
// keyboard on its first seat. Null when there is no compositor to reach or it does not offer
// the protocol. The program's loop watches the connection from then on (Fd, Dispatch); when
// it breaks, `listener.lost` is told.
std::unique_ptr<KeySender> OpenVirtualKeyboard(Listener listener);

}  // namespace platform::keysend
