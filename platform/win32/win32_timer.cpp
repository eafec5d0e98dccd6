// Message timers: SetTimer on one message-only window, WM_TIMER delivered through Dispatch,
// and the finer system clock that short periods need (see win32_timer.h).
#include "platform/win32/win32_timer.h"

#include <map>
#include <memory>
#include <set>

#include "platform/win32/win32_internal.h"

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

// winmm is loaded by PrepareTimers once the window shows, or else when the first short timer
// is armed: start-up until the window is visible goes without it.
const Winmm& LoadWinmm() {
    static const Winmm winmm = [] {
        Winmm w;
        if (LoadSystemModule(L"winmm.dll")) {
            w.begin = SystemFunction<ClockPeriodFunction>(L"winmm.dll", "timeBeginPeriod");
            w.end = SystemFunction<ClockPeriodFunction>(L"winmm.dll", "timeEndPeriod");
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
        const auto set =
            SystemFunction<SetProcessInformationFunction>(L"kernel32.dll", "SetProcessInformation");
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

// --- the timer window -------------------------------------------------------------------

// One message-only window carries every timer, each under an id of its own that is never
// used again. A tick whose id is no longer armed (one already queued when its timer was
// disarmed) is dropped, so a disarmed timer never ticks again.
class TimerWindow final : public Window {
public:
    static TimerWindow* Get() {
        static Owner owner;
        if (!owner.hwnd) {
            RegisterWindowClass(kClassName, 0, nullptr, false);
            owner.hwnd = Window::Create(std::make_unique<TimerWindow>(), 0, kClassName, L"", 0, 0, 0, 0, 0,
                                        HWND_MESSAGE);
        }
        return dynamic_cast<TimerWindow*>(FromHandle(owner.hwnd));
    }

    backend::TimerId Arm(std::uint32_t intervalMs, EventTarget& target) {
        const UINT_PTR id = nextId_++;
        if (!::SetTimer(Handle(), id, intervalMs, nullptr)) return nullptr;
        timers_[id] = &target;
        return reinterpret_cast<backend::TimerId>(id);
    }

    void Disarm(backend::TimerId timer) {
        const auto id = reinterpret_cast<UINT_PTR>(timer);
        ::KillTimer(Handle(), id);
        timers_.erase(id);
    }

protected:
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message != WM_TIMER) return Default(message, wParam, lParam);
        if (auto it = timers_.find(wParam); it != timers_.end()) Dispatch(*it->second, {EventKind::Timer});
        return 0;
    }

private:
    static constexpr const wchar_t* kClassName = L"KeybeatTimerWindow";

    struct Owner {
        HWND hwnd = nullptr;
        Owner() = default;
        Owner(const Owner&) = delete;
        Owner& operator=(const Owner&) = delete;
        ~Owner() {
            if (hwnd) ::DestroyWindow(hwnd);
        }
    };

    std::map<UINT_PTR, EventTarget*> timers_;
    UINT_PTR nextId_ = 1;
};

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

void PrepareTimers() {
    TimerWindow::Get();
    LoadWinmm();
}

}  // namespace platform::win32

namespace platform::backend {

using namespace platform::win32;

TimerId ArmTimer(std::uint32_t intervalMs, EventTarget& target) {
    TimerWindow* timers = TimerWindow::Get();
    const TimerId timer = timers ? timers->Arm(intervalMs, target) : nullptr;
    // A short period needs a finer system clock than the default 15.6 ms tick.
    if (timer) NoteTimerArmed(reinterpret_cast<std::uintptr_t>(timer), TimerIntervalInForce(intervalMs));
    return timer;
}

void DisarmTimer(TimerId timer) {
    if (TimerWindow* timers = TimerWindow::Get()) timers->Disarm(timer);
    NoteTimerDisarmed(reinterpret_cast<std::uintptr_t>(timer));
}

}  // namespace platform::backend
