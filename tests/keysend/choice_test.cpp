// The rule that picks the Linux program's key sender, as a table of sessions.
#include "platform/keysend/keysend.h"

#include <gtest/gtest.h>

namespace {

using platform::keysend::ChooseKeySender;
using platform::keysend::IsWaylandSession;
using platform::keysend::SenderKind;
using platform::keysend::SessionFacts;
using platform::keysend::UsKeyCode;

enum class Says { Nothing, Error };

struct Row {
    const char* session;
    SessionFacts facts;
    SenderKind kind;
    Says says;
    const char* mentions;  // a word the message must hold
};

TEST(ChooseKeySender, PicksOneSenderAndMessagePerSession) {
    const Row rows[] = {
        {"X11", {.xtest = true}, SenderKind::XTest, Says::Nothing, ""},
        {"X11 without XTEST", {}, SenderKind::NoSender, Says::Error, "XTEST"},
        // Other ways left unused on X11, where XTest reaches every window.
        {"X11, uinput writable",
         {.uinputWritable = true, .xtest = true},
         SenderKind::XTest,
         Says::Nothing,
         ""},
        {"wlroots",
         {.waylandSession = true, .virtualKeyboardProtocol = true, .xtest = true},
         SenderKind::VirtualKeyboard,
         Says::Nothing,
         ""},
        {"wlroots, no Xwayland XTEST",
         {.waylandSession = true, .virtualKeyboardProtocol = true},
         SenderKind::VirtualKeyboard,
         Says::Nothing,
         ""},
        {"wlroots, uinput writable too",
         {.waylandSession = true, .virtualKeyboardProtocol = true, .uinputWritable = true, .xtest = true},
         SenderKind::VirtualKeyboard,
         Says::Nothing,
         ""},
        {"GNOME/KDE, uinput writable",
         {.waylandSession = true, .uinputWritable = true, .xtest = true},
         SenderKind::Uinput,
         Says::Nothing,
         ""},
        {"GNOME/KDE, uinput writable, portal too",
         {.waylandSession = true, .uinputWritable = true, .portalKeyboard = true, .xtest = true},
         SenderKind::Uinput,
         Says::Nothing,
         ""},
        {"GNOME/KDE",
         {.waylandSession = true, .portalKeyboard = true, .xtest = true},
         SenderKind::Portal,
         Says::Nothing,
         ""},
        {"wlroots with a portal too",
         {.waylandSession = true, .virtualKeyboardProtocol = true, .portalKeyboard = true},
         SenderKind::VirtualKeyboard,
         Says::Nothing,
         ""},
        // XTest reaches only X11 programs on Wayland: never chosen there.
        {"Wayland, Xwayland's XTEST alone",
         {.waylandSession = true, .xtest = true},
         SenderKind::NoSender,
         Says::Error,
         "X11 session"},
        {"Wayland, nothing at all",
         {.waylandSession = true},
         SenderKind::NoSender,
         Says::Error,
         "X11 session"},
        {"X11, portal offered",
         {.portalKeyboard = true, .xtest = true},
         SenderKind::XTest,
         Says::Nothing,
         ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.session);
        const auto choice = ChooseKeySender(row.facts);
        EXPECT_EQ(choice.kind, row.kind);
        EXPECT_EQ(choice.message.empty(), row.says == Says::Nothing);
        EXPECT_NE(choice.message.find(row.mentions), std::string::npos) << choice.message;
        EXPECT_EQ(choice.message.find("cannot be pressed") != std::string::npos, row.says == Says::Error)
            << choice.message;
        // On Wayland the package that opens /dev/uinput is the remedy on any desktop; on X11
        // it changes nothing.
        EXPECT_EQ(choice.message.find("keybeat-uinput") != std::string::npos,
                  row.facts.waylandSession && row.kind == SenderKind::NoSender)
            << choice.message;
    }
}

TEST(IsWaylandSession, FromEitherVariable) {
    EXPECT_FALSE(IsWaylandSession(nullptr, nullptr));
    EXPECT_FALSE(IsWaylandSession("", "x11"));
    EXPECT_FALSE(IsWaylandSession(nullptr, "tty"));
    EXPECT_TRUE(IsWaylandSession("wayland-0", nullptr));
    EXPECT_TRUE(IsWaylandSession("wayland-0", "x11"));
    EXPECT_TRUE(IsWaylandSession(nullptr, "wayland"));
}

TEST(UsKeyCode, FollowsThePcRows) {
    const std::pair<char, unsigned> keys[] = {{'q', 16}, {'p', 25}, {'a', 30}, {'l', 38}, {'z', 44},
                                              {'m', 50}, {'1', 2},  {'9', 10}, {'0', 11}};
    for (auto [letter, code] : keys)
        EXPECT_EQ(UsKeyCode(letter), code) << letter;
    for (char other : {'\0', ' ', 'A', ';', '-', '\xe9'})
        EXPECT_EQ(UsKeyCode(other), 0u) << int(other);
}

}  // namespace
