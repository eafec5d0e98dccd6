#include "platform/keysend/xkb_keymap.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>

#include "platform/keysend/keysend.h"

namespace platform::keysend {

unsigned KeyOfLetter(xkb_keymap* keymap, char letter) {
    const unsigned usKey = UsKeyCode(letter);
    if (!keymap || !usKey) return usKey;
    // Letters and digits have keysyms equal to their ASCII codes.
    const auto wanted = static_cast<xkb_keysym_t>(static_cast<unsigned char>(letter));
    // NOTE: XKB keycodes are evdev codes + 8. The US place first: where several keys type
    // the letter, the one Windows would press wins.
    const xkb_keycode_t first = usKey + 8;
    const xkb_keycode_t lowest = xkb_keymap_min_keycode(keymap), highest = xkb_keymap_max_keycode(keymap);
    auto typesLetter = [&](xkb_keycode_t key) {
        const xkb_keysym_t* syms = nullptr;
        const int count = xkb_keymap_key_get_syms_by_level(keymap, key, 0, 0, &syms);
        return count == 1 && syms[0] == wanted;
    };
    if (first >= lowest && first <= highest && typesLetter(first)) return usKey;
    for (xkb_keycode_t key = std::max<xkb_keycode_t>(lowest, 9); key <= highest; ++key)
        if (typesLetter(key)) return key - 8;
    return usKey;
}

bool NamesItsLayout(xkb_keymap* keymap) {
    if (!keymap || xkb_keymap_num_layouts(keymap) == 0) return false;
    const char* name = xkb_keymap_layout_get_name(keymap, 0);
    return name && *name;
}

}  // namespace platform::keysend
