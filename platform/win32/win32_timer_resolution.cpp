#include "platform/win32/win32_timer_resolution.h"

#include <windows.h>

#include <set>

namespace platform::win32 {
namespace {

constexpr UINT kFineClockMs = 1;

// Below this interval one tick of the default clock (15.625 ms) is more than 5 % of the
// period; from here up the coarse clock is accurate enough and the finer one not worth its
// cost in power.
constexpr std::uint32_t kFineClockBelowMs = 320;

using ClockPeriodFunction = UINT(WINAPI*)(UINT);

struct Winmm {
    ClockPeriodFunction begin = nullptr;
    ClockPeriodFunction end = nullptr;
};

// winmm is loaded only when the first short timer is armed: a run that never starts one, and
// every start-up, goes without it and the libraries it pulls in.
const Winmm& LoadWinmm() {
    static const Winmm winmm = [] {
        Winmm w;
        if (HMODULE module = ::LoadLibraryW(L"winmm.dll")) {
            w.begin = reinterpret_cast<ClockPeriodFunction>(
                reinterpret_cast<void*>(::GetProcAddress(module, "timeBeginPeriod")));
            w.end = reinterpret_cast<ClockPeriodFunction>(
                reinterpret_cast<void*>(::GetProcAddress(module, "timeEndPeriod")));
            if (!w.begin || !w.end) w = {};
        }
        return w;
    }();
    return winmm;
}

// Windows 11 stops honouring a process's finer clock while its windows are hidden, minimised
// or covered. Keybeat exists to press keys into another program's window in front of it, so
// it opts out of that once. Older systems lack the call or refuse the class: nothing is lost
// there, as they keep the clock that was asked for anyway.
void KeepFineClockWhenHidden() {
    static const bool done = [] {
        using SetProcessInformationFunction = BOOL(WINAPI*)(HANDLE, PROCESS_INFORMATION_CLASS, LPVOID, DWORD);
        const auto set = reinterpret_cast<SetProcessInformationFunction>(reinterpret_cast<void*>(
            ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetProcessInformation")));
        if (set) {
            PROCESS_POWER_THROTTLING_STATE state{};
            state.Version = PROCESS_POWER_THROTTLING_CURRENT_VERSION;
            state.ControlMask = PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION;
            state.StateMask = 0;  // controlled, and not ignored
            set(::GetCurrentProcess(), ProcessPowerThrottling, &state, sizeof state);
        }
        return true;
    }();
    (void)done;
}

// Only the GUI thread arms and disarms timers.
std::set<std::uintptr_t>& ShortTimers() {
    static std::set<std::uintptr_t> ids;
    return ids;
}
bool g_held = false;

}  // namespace

void NoteTimerArmed(std::uintptr_t id, std::uint32_t intervalMs) {
    if (intervalMs == 0 || intervalMs >= kFineClockBelowMs) return;
    ShortTimers().insert(id);
    if (g_held) return;
    const Winmm& winmm = LoadWinmm();
    if (!winmm.begin) return;  // the coarse clock still ticks: periods are kept less finely
    KeepFineClockWhenHidden();
    g_held = winmm.begin(kFineClockMs) == 0;  // TIMERR_NOERROR
}

void NoteTimerDisarmed(std::uintptr_t id) {
    if (ShortTimers().erase(id) == 0 || !ShortTimers().empty() || !g_held) return;
    LoadWinmm().end(kFineClockMs);
    g_held = false;
}

bool FineTimerResolutionHeld() { return g_held; }

}  // namespace platform::win32
