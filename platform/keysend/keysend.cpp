// Opening the sender the rule picks (see keysend.h).
#include "platform/keysend/keysend.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "platform/keysend/dbus_portal.h"
#include "platform/keysend/linux_uinput.h"
#include "platform/keysend/wl_virtual_keyboard.h"
#include "platform/keysend/x11_xtest.h"
#include "platform/sysutils.h"

namespace platform::keysend {
namespace {

// The name the desktop knows the program by: the base name of its desktop entry.
constexpr char kAppId[] = "io.github.keybeat.Keybeat";

// The kernel's virtual keyboard, where /dev/uinput opens for writing; null where it does not,
// or where the kernel refuses the device (said on standard error: the choice falls to the next
// way). Its keys are read in the desktop's layout.
std::unique_ptr<KeySender> OpenUinputSender(Display* display) {
    std::unique_ptr<UinputFile> file = OpenUinput();
    if (!file) return nullptr;
    try {
        return std::make_unique<UinputSender>(
            std::move(file), [display](char letter) { return CodeInXServer(display, letter); });
    } catch (const Exception& error) {
        std::fprintf(stderr, "keybeat: %s\n", error.Message().c_str());
        return nullptr;
    }
}

std::unique_ptr<KeySender> OpenPortalSender(Display* display, Listener listener) {
    std::string error;
    std::unique_ptr<PortalSender> sender =
        PortalSender::OpenSessionBus([display](char letter) { return CodeInXServer(display, letter); },
                                     kAppId, std::move(listener), error);
    if (sender && !sender->OffersKeyboard(error)) sender.reset();
    if (!sender) std::fprintf(stderr, "keybeat: %s\n", error.c_str());
    return sender;
}

}  // namespace

OpenedSender OpenKeySender(Display* display, Listener listener) {
    SessionFacts facts;
    facts.waylandSession = IsWaylandSession(std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_SESSION_TYPE"));
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    facts.xtest = XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor);
    // A device appears in the desktop's lists of keyboards, and the portal is a conversation
    // with the desktop: neither is made where an earlier way serves.
    std::unique_ptr<KeySender> found;
    if (facts.waylandSession) {
        found = OpenVirtualKeyboard(listener);
        facts.virtualKeyboardProtocol = found != nullptr;
        if (!found) {
            found = OpenUinputSender(display);
            facts.uinputWritable = found != nullptr;
        }
        if (!found) {
            found = OpenPortalSender(display, listener);
            facts.portalKeyboard = found != nullptr;
        }
    }
    OpenedSender opened;
    opened.choice = ChooseKeySender(facts);
    if (opened.choice.kind == SenderKind::XTest) found = MakeXTestSender(display);
    if (opened.choice.kind == SenderKind::NoSender) {
        found.reset();
        std::fprintf(stderr, "keybeat: %s\n", opened.choice.message.c_str());
    }
    opened.sender = std::move(found);
    return opened;
}

}  // namespace platform::keysend
