// The key a virtual keyboard sends for a letter, over keymaps compiled as a desktop compiles
// its seat's keymap.
#include "platform/keysend/xkb_keymap.h"

#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>

namespace {

using platform::keysend::KeyOfLetter;
using platform::keysend::NamesItsLayout;

struct Keymap {
    const char* layout;
    const char* variant;
    unsigned a, b, q, y, m, one;  // evdev codes (KEY_A = 30, KEY_Q = 16, KEY_1 = 2, ...)
};

TEST(KeyOfLetter, FindsTheKeyTypingTheLetterInTheFirstLayoutElseTheUsPlace) {
    const Keymap keymaps[] = {
        {"us", "", 30, 48, 16, 21, 50, 2},
        {"fr", "", 16, 48, 30, 21, 39, 2},  // AZERTY: a on Q's place, m right of l; 1 behind Shift
        {"de", "", 30, 48, 16, 44, 50, 2},  // QWERTZ: y on Z's place
        {"ru", "", 30, 48, 16, 21, 50, 2},  // no Latin letter: every key at its US place
        {"us,ru", ",", 30, 48, 16, 21, 50, 2},
        {"ru,us", ",", 30, 48, 16, 21, 50, 2},  // the first layout is the one keys are read in
        {"us", "dvorak", 30, 49, 45, 20, 50, 2},
    };
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                       xkb_context_unref);
    ASSERT_TRUE(context);
    for (const Keymap& k : keymaps) {
        SCOPED_TRACE(std::string(k.layout) + " " + k.variant);
        const xkb_rule_names names{"evdev", "pc105", k.layout, k.variant, ""};
        std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)> keymap(
            xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS), xkb_keymap_unref);
        ASSERT_TRUE(keymap);
        EXPECT_EQ(KeyOfLetter(keymap.get(), 'a'), k.a);
        EXPECT_EQ(KeyOfLetter(keymap.get(), 'b'), k.b);
        EXPECT_EQ(KeyOfLetter(keymap.get(), 'q'), k.q);
        EXPECT_EQ(KeyOfLetter(keymap.get(), 'y'), k.y);
        EXPECT_EQ(KeyOfLetter(keymap.get(), 'm'), k.m);
        EXPECT_EQ(KeyOfLetter(keymap.get(), '1'), k.one);
        EXPECT_EQ(KeyOfLetter(keymap.get(), 'A'), 0u) << "only lower-case letters name keys";
    }
}

// A keyboard's keymap, compiled from a layout, against one a program writes for the few
// characters it types, as wtype does.
TEST(NamesItsLayout, TellsALayoutsKeymapFromAProgramsOwn) {
    std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS),
                                                                       xkb_context_unref);
    ASSERT_TRUE(context);
    using KeymapPtr = std::unique_ptr<xkb_keymap, decltype(&xkb_keymap_unref)>;
    for (const char* layout : {"us", "fr", "ru", "us,ru"}) {
        const xkb_rule_names names{"evdev", "pc105", layout, "", ""};
        KeymapPtr keymap(xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS),
                         xkb_keymap_unref);
        ASSERT_TRUE(keymap);
        EXPECT_TRUE(NamesItsLayout(keymap.get())) << layout;
    }
    const char* programs =
        "xkb_keymap {\n"
        "xkb_keycodes \"(unnamed)\" { minimum = 8; maximum = 255; <K1> = 9; <K2> = 10; };\n"
        "xkb_types \"(unnamed)\" { include \"complete\" };\n"
        "xkb_compat \"(unnamed)\" { include \"complete\" };\n"
        "xkb_symbols \"(unnamed)\" { key <K1> { [ 5 ] }; key <K2> { [ Return ] }; };\n"
        "};\n";
    KeymapPtr own(xkb_keymap_new_from_string(context.get(), programs, XKB_KEYMAP_FORMAT_TEXT_V1,
                                             XKB_KEYMAP_COMPILE_NO_FLAGS),
                  xkb_keymap_unref);
    ASSERT_TRUE(own);
    EXPECT_FALSE(NamesItsLayout(own.get()));
    EXPECT_FALSE(NamesItsLayout(nullptr));
}

TEST(KeyOfLetter, WithoutAKeymapTheUsPlace) {
    EXPECT_EQ(KeyOfLetter(nullptr, 'a'), 30u);
    EXPECT_EQ(KeyOfLetter(nullptr, 'b'), 48u);
}

}  // namespace
