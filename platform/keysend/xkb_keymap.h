// Which key types a letter in an XKB keymap (the keymap a Wayland seat sends its clients).
#pragma once

struct xkb_keymap;

namespace platform::keysend {

// The evdev code of the key whose first level in the keymap's first layout is `letter`
// ('a'..'z', '0'..'9'), read as the compositor reads a virtual keyboard's keys when no
// modifier is held. Where no such key exists (a Cyrillic or Greek first layout; a digit
// behind Shift, as on French keyboards) the key at the letter's US place, as Windows presses
// it. 0 for other characters.
unsigned KeyOfLetter(xkb_keymap* keymap, char letter);

// Whether the keymap names its first layout, as every keymap compiled from a layout does: a
// keyboard's, by the compositor from the user's settings. A keymap a program made for its own
// virtual keyboard (wtype's, an on-screen keyboard's) names none.
bool NamesItsLayout(xkb_keymap* keymap);

}  // namespace platform::keysend
