// The keyboard: one key sender (platform/keysend), chosen when the program starts: XTest on an
// X11 session; on a Wayland session the compositor's virtual keyboard, the kernel's
// (/dev/uinput) or the desktop portal's remote control, which asks the user at the first
// Start. This file watches the sender's descriptor in FLTK's loop and turns what it reports
// into what the user sees.
//
// Keyboard layouts and input methods are the user's business on X (IBus, fcitx, XIM): there
// is no layout a program can switch to by name, so the layout functions answer "none" and
// the edits leave the input method alone (IsDbcsSystem is false, x11_locale.cpp).
#include "platform/x11/x11_internal.h"

#include <FL/Fl.H>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "platform/backend.h"
#include "platform/keysend/keysend.h"
#include "platform/rules.h"
#include "platform/sysutils.h"

namespace platform::x11 {
namespace {

using keysend::KeySender;

struct Keys {
    Display* display = nullptr;
    std::unique_ptr<KeySender> sender;
    keysend::SenderChoice choice{keysend::SenderKind::NoSender,
                                 "Keys cannot be pressed: there is no display"};
    int fd = -1;                      // the sender's descriptor FLTK watches
    EventTarget* refusals = nullptr;  // told when the keys stop (PrepareKeyInjection)
    std::string refusal;              // the sentence of a refusal not yet shown
    bool held = false;                // keys queued, not yet sent
};
Keys g_keys;

void WatchSender();

void OnSenderReadable(int, void*) {
    Guarded([] {
        if (g_keys.sender) g_keys.sender->Dispatch();
        WatchSender();
    });
}

// Follows the sender's descriptor: it may have none, or lose it (a bus gone away).
void WatchSender() {
    const int fd = g_keys.sender ? g_keys.sender->Fd() : -1;
    if (fd == g_keys.fd) return;
    if (g_keys.fd >= 0) Fl::remove_fd(g_keys.fd);
    g_keys.fd = fd;
    if (fd >= 0) Fl::add_fd(fd, FL_READ, OnSenderReadable);
}

// Both channels stop first, then the user is told why: they can ask again with Start. Run
// from the loop rather than from inside the sender's dispatch that reported it: the error box
// runs a nested loop, in which the sender must be free to dispatch again.
void ShowRefusal(void*) {
    Guarded([] {
        const std::string text = std::move(g_keys.refusal);
        g_keys.refusal.clear();
        if (text.empty() || QuitRequested()) return;
        if (g_keys.refusals) Dispatch(*g_keys.refusals, {EventKind::KeysRefused});
        const std::string caption = ApplicationTitle(backend::ProgramPath());
        if (!ShowMessageBox(text, caption)) backend::ReportUnshownError(text, caption);
    });
}

keysend::Listener MakeListener() {
    keysend::Listener listener;
    listener.refused = [](const std::string& text) {
        g_keys.refusal = text;
        Fl::add_timeout(0.0, ShowRefusal);
    };
    listener.note = [](const std::string& text) { std::fprintf(stderr, "keybeat: %s\n", text.c_str()); };
    // As when the X connection is lost: a message, exit code 1, at once.
    listener.lost = [](const std::string& text) {
        backend::ReportUnshownError(text, ApplicationTitle(backend::ProgramPath()));
        std::_Exit(EXIT_FAILURE);
    };
    return listener;
}

void OpenSender() {
    if (g_keys.fd >= 0) Fl::remove_fd(g_keys.fd);
    g_keys.fd = -1;
    g_keys.sender.reset();
    keysend::OpenedSender opened = keysend::OpenKeySender(g_keys.display, MakeListener());
    g_keys.sender = std::move(opened.sender);
    g_keys.choice = std::move(opened.choice);
    WatchSender();
}

// The letter or digit a program may ask for by its Windows virtual key, lower case; 0 for
// the other keys.
char LetterOf(unsigned virtualKey) {
    if (virtualKey >= 'A' && virtualKey <= 'Z') return static_cast<char>(virtualKey - 'A' + 'a');
    if (virtualKey >= '0' && virtualKey <= '9') return static_cast<char>(virtualKey);
    return 0;
}

}  // namespace

void StartKeySender(Display* display) {
    g_keys.display = display;
    g_keys.refusals = nullptr;
    g_keys.refusal.clear();
    g_keys.held = false;
    OpenSender();
}

void SendInjectedKeys() {
    if (!g_keys.held) return;
    g_keys.held = false;
    if (g_keys.sender) g_keys.sender->Send();
    WatchSender();
}

}  // namespace platform::x11

namespace platform::backend {

using namespace platform::x11;

LayoutHandle CurrentKeyboardLayout() { return nullptr; }
LayoutHandle FindInputMethod(const std::string&) { return nullptr; }
void ActivateKeyboardLayout(LayoutHandle) {}

void PrepareKeyInjection(EventTarget& refusals) {
    OpenDisplay();  // chooses the sender, once
    // A way that was missing when the program started (a portal that came up later) is
    // looked for again before Start says there is none.
    if (!g_keys.sender && g_keys.display) OpenSender();
    if (!g_keys.sender) throw Exception(g_keys.choice.message);
    // The desktop's dialog, where there is one, answers this Start, a person's action.
    g_keys.refusals = &refusals;
    g_keys.sender->Ask();
    WatchSender();
}

unsigned ScanCodeOfKey(unsigned virtualKey) {
    const char letter = LetterOf(virtualKey);
    if (!g_keys.sender || !letter) return 0;
    return g_keys.sender->CodeOf(letter);
}

// The scan code names the key, as it does for keybd_event; only without one is the key
// looked up from the virtual key. NOTE: key events of X and Wayland have no field for the
// extended-key mark or for any flag bit but the release, so those are not passed on.
void InjectKeyEvent(std::uint8_t virtualKey, std::uint8_t scanCode, std::uint32_t flags) {
    if (!g_keys.sender) return;
    unsigned code = scanCode;
    if (!code) {
        const char letter = LetterOf(virtualKey);
        if (letter) code = g_keys.sender->CodeOf(letter);
    }
    if (!code) return;
    g_keys.sender->Queue(code, !(flags & kKeyRelease));
    g_keys.held = true;
}

}  // namespace platform::backend
