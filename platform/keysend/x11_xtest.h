// XTest: keys on the program's own X connection, which reach the window with the X input
// focus, in any X program. Also where the other senders look up the key of a letter: the X
// server's keymap, which under Xwayland follows the Wayland seat's.
#pragma once

#include <memory>

#include "platform/keysend/keysend.h"

namespace platform::keysend {

// As Windows finds the key of a virtual key: the evdev code of the key that types the letter
// or digit in the first layout of the X server's keymap with no modifier held, and where that
// layout has none (Russian has no Latin letters) the key at its place on a US keyboard all
// the same.
unsigned CodeInXServer(_XDisplay* display, char letter);

// A sender whose queued keys wait in Xlib's buffer until Send flushes them.
std::unique_ptr<KeySender> MakeXTestSender(_XDisplay* display);

}  // namespace platform::keysend
