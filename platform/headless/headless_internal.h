// The headless backend, the tests': the whole contract in memory, deterministic. Nothing
// reaches a screen, a keyboard or a clock: windows are records, timers tick only when a test
// advances the clock, outside calls are logged, and what the system would answer (the show
// state, the locale, input methods, failures) is scripted. It has no process entry: a test
// calls ProgramMain or RunProgram itself. Its controls for tests: headless.h.
//
// This header: what the files of the backend share: the one state record (windows, timers,
// the call log, scripted answers) and small helpers on it. Single-threaded, like the GUI
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/backend.h"
#include "platform/headless/headless.h"

namespace platform::headless {

constexpr std::uintptr_t kStartupLayout = 0x0409;

// The record of every window, whatever its kind (application, form, control, capture window):
// here a window is nothing but its record. The other backends keep a ControlRecord beside
// each native control, and their forms are objects of their own.
struct WindowRecord {
    WindowInfo info;
    EventTarget* target = nullptr;
    FormHost* host = nullptr;
    MessageHandler standIn;
    Size baseClient;  // client area without scroll bars (forms)
};

struct TimerRecord {
    std::uint32_t interval = 0;  // the interval in force, never below the minimum
    EventTarget* target = nullptr;
    std::uint64_t due = 0;
    bool pending = false;  // fell due during a stall, delivered once at the next Advance
};

struct State {
    std::thread::id guiThread = std::this_thread::get_id();  // the thread that reset it
    std::uintptr_t nextHandle = 0x100;
    std::map<std::uintptr_t, WindowRecord> windows;
    std::map<std::uintptr_t, TimerRecord> timers;  // ordered by arming: ties tick in that order
    std::vector<Call> calls;
    std::vector<ErrorBox> errorBoxes;
    std::vector<ErrorBox> unshownErrors;
    int failErrorBoxes = 0;
    std::function<void()> whileErrorBoxOpen;
    std::function<void()> loopScript;
    std::uint64_t now = 0;
    bool refuseTimers = false;
    bool quit = false;
    NativeHandle focus = nullptr;
    Size newFormClient{854, 461};
    std::string programPath = "C:\\Program Files\\Keybeat\\Keybeat.exe";
    ShowState showState = ShowState::Normal;
    std::string decimalSeparator = ".";
    bool dbcs = false;
    std::map<std::string, std::uintptr_t> inputMethods;
    std::uintptr_t currentLayout = kStartupLayout;
    int failBitmaps = 0;
    int liveBitmaps = 0;
    bool failWindowCreation = false;
    std::string keyInjectionError;       // PrepareKeyInjection throws it when set
    EventTarget* keyRefusals = nullptr;  // the last PrepareKeyInjection's
};

State& S();
void Record(std::string name, std::vector<std::uintptr_t> args = {});
std::uintptr_t NewHandle();

// Handles are tokens: numbers under the contract's handle types.
inline std::uintptr_t Id(const void* handle) { return reinterpret_cast<std::uintptr_t>(handle); }
template <class Handle = NativeHandle>
Handle H(std::uintptr_t id) {
    return reinterpret_cast<Handle>(id);
}

WindowRecord* Find(NativeHandle h);
WindowRecord& Get(NativeHandle h);  // throws std::logic_error for a window that is not there
NativeHandle NewWindow(WindowRecord record);
void ForgetApplicationWindows();  // on Reset: threads waiting to hand work over give up

}  // namespace platform::headless
