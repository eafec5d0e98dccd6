// A long run and three faults against Keybeat.exe under Wine, seen from outside:
//
//   soak_driver.exe [--ticks N] KEYBEAT_EXE
//
// 1. Both channels at "0.1" (10 ms, the shortest interval a message timer honours) for N
//    presses of A and B together (10,000 by default): every key-down has its key-up, no tick
//    presses twice, and the private bytes, working set and handle count stay flat from the
//    first thousand presses to the last.
// 2. A stall: with both channels ticking, the program's GUI thread is suspended for 2 s; once
//    it runs again each channel presses at most once for the ticks it missed, then keeps its
//    rhythm.
// 3. Closing the window while both channels tick: no key after the window is gone, exit code 0.
// 4. The end of the session (WM_QUERYENDSESSION, then WM_ENDSESSION with TRUE) while both tick:
//    the program agrees, presses no key after it has been told, and ends with exit code 0.
//
// Prints the figures; the exit code is 0 when every check holds.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "bench/observe.h"

namespace {

using bench::Check;
using bench::Format;

constexpr DWORD kA = 0x41, kB = 0x42;

// One copy of Keybeat with both channels set going from the sink's point of view: its keys
// go to the sink window, not into its own edit boxes.
struct Session {
    bench::Target target;
    windesk::MainControls controls;
    DWORD click = 0;

    bool Begin(const std::wstring& exe, const wchar_t* jump, const wchar_t* drink, bench::KeySink& sink) {
        if (!bench::LaunchAndWait(target, exe, L"TForm1")) return false;
        if (!bench::FindControls(target.window, controls)) return false;
        if (!windesk::SetText(controls.edit1, jump) || !windesk::SetText(controls.edit2, drink)) return false;
        WaitForInputIdle(target.process->handle(), windesk::kWaitMs);
        sink.Focus();
        click = bench::Now();
        return windesk::ClickAndWait(controls.start);
    }
};

// Key-downs of A and B stamped after `t`.
size_t PressesAfter(const std::vector<windesk::KeyEvent>& events, DWORD t) {
    return windesk::After(windesk::PressesOf(events, kA), t).size() +
           windesk::After(windesk::PressesOf(events, kB), t).size();
}

size_t CountBoth(const windesk::KeyRecorder& recorder, DWORD from) {
    return PressesAfter(recorder.Events(), from);
}

bool WaitBoth(const windesk::KeyRecorder& recorder, DWORD from, size_t n, DWORD timeoutMs) {
    const DWORD deadline = bench::Now() + timeoutMs;
    while (CountBoth(recorder, from) < n) {
        if (static_cast<int32_t>(bench::Now() - deadline) > 0) return false;
        Sleep(20);
    }
    return true;
}

void CheckPairs(const std::vector<windesk::KeyEvent>& events, DWORD from, double periodA, double periodB) {
    for (const auto& [vk, period] : {std::pair{kA, periodA}, std::pair{kB, periodB}}) {
        const bench::KeyTrain train = bench::TrainOf(events, vk, from);
        Check(train.unreleased == 0 && train.strayUps == 0,
              Format("%c: %zu presses, %d key-downs without a key-up, %d key-ups without a key-down",
                     char(vk), train.presses.size(), train.unreleased, train.strayUps));
        Check(bench::DoublePresses(train.presses, period, from) == 0,
              Format("%c: no more presses than ticks due (%d too many)", char(vk),
                     bench::DoublePresses(train.presses, period, from)));
    }
}

void CloseAfterwards(Session& s) {
    PostMessageW(s.target.window, WM_CLOSE, 0, 0);
    DWORD code = 0xDEAD;
    const bool ended = s.target.process->WaitExit(&code);
    Check(ended && code == 0, Format("closed afterwards with exit code %lu", code));
}

// --- 1. the long run -------------------------------------------------------------------

void LongRun(const std::wstring& exe, size_t ticks, bench::KeyWatch& keys) {
    std::printf("\n1. %zu presses of A and B together, both channels at \"0.1\" (10 ms)\n", ticks);
    Session s;
    if (!s.Begin(exe, L"0.1", L"0.1", keys.sink)) return Check(false, "start");
    HANDLE process = s.target.process->handle();

    struct Sample {
        size_t presses;
        double seconds;
        bench::Footprint f;
        double cpuS;
    };
    std::vector<Sample> samples;
    const double cpu0 = bench::CpuMs(s.target);
    const size_t step = std::max<size_t>(ticks / 10, 1);
    for (size_t next = step; next <= ticks; next += step) {
        if (!WaitBoth(keys.recorder, s.click, next, static_cast<DWORD>(step) * 20 + 20000)) {
            Check(false, Format("the presses stopped after %zu", CountBoth(keys.recorder, s.click)));
            break;
        }
        const double cpu = bench::CpuMs(s.target);
        samples.push_back({CountBoth(keys.recorder, s.click),
                           static_cast<int32_t>(bench::Now() - s.click) / 1000.0, bench::FootprintOf(process),
                           cpu >= 0 && cpu0 >= 0 ? (cpu - cpu0) / 1000.0 : NAN});
    }
    windesk::ClickAndWait(s.controls.stop);
    const DWORD stopped = bench::Now();
    Sleep(300);  // the last key-up on its way

    std::printf("  %8s %8s %12s %12s %9s %7s %7s %8s\n", "presses", "time s", "private MB", "work set MB",
                "handles", "GDI", "USER", "CPU s");
    for (const Sample& x : samples)
        std::printf("  %8zu %8.1f %12.3f %12.3f %9lu %7lu %7lu %8.2f\n", x.presses, x.seconds, x.f.privateMb,
                    x.f.workingSetMb, x.f.handles, x.f.gdiObjects, x.f.userObjects, x.cpuS);
    if (samples.size() >= 2) {
        const Sample& first = samples.front();
        const Sample& last = samples.back();
        // Wine's own heaps are the allocator here.
        bench::CheckFlat("private bytes", first.f.privateMb, last.f.privateMb, 0.125,
                         Format(" from %zu to %zu presses", first.presses, last.presses));
        bench::CheckFlat("working set", first.f.workingSetMb, last.f.workingSetMb, 0.5);
        Check(last.f.handles <= first.f.handles,
              Format("handle count flat: %lu then %lu", first.f.handles, last.f.handles));
        if (first.f.gdiObjects == 0 && last.f.gdiObjects == 0)
            std::printf("  GDI and USER objects: not measurable here (Wine's GetGuiResources answers 0)\n");
        else
            Check(last.f.gdiObjects <= first.f.gdiObjects && last.f.userObjects <= first.f.userObjects,
                  Format("GDI objects %lu then %lu, USER objects %lu then %lu", first.f.gdiObjects,
                         last.f.gdiObjects, first.f.userObjects, last.f.userObjects));
    }

    const auto events = keys.recorder.Events();
    CheckPairs(events, s.click, 10, 10);
    for (DWORD vk : {kA, kB}) {
        bench::KeyTrain t = bench::TrainOf(events, vk, s.click);
        std::vector<DWORD> p;
        for (DWORD x : t.presses)
            if (static_cast<int32_t>(x - stopped) <= 0) p.push_back(x);
        if (p.size() >= 2)
            std::printf("  %c: mean period %.3f ms over %zu presses\n", char(vk),
                        static_cast<int32_t>(p.back() - p.front()) / double(p.size() - 1), p.size());
    }
    CloseAfterwards(s);
}

// --- 2. the stall ----------------------------------------------------------------------

void Stall(const std::wstring& exe, bench::KeyWatch& keys) {
    constexpr double kPeriodA = 50, kPeriodB = 100;
    std::printf(
        "\n2. the GUI thread suspended for 2 s while A ticks at \"0.5\" (50 ms) and B at \"1\" (100 ms)\n");
    Session s;
    if (!s.Begin(exe, L"0.5", L"1", keys.sink)) return Check(false, "start");
    if (!WaitBoth(keys.recorder, s.click, 30, 10000)) return Check(false, "the channels did not start");

    const DWORD threadId = GetWindowThreadProcessId(s.target.window, nullptr);
    HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, threadId);
    if (!thread) return Check(false, Format("OpenThread failed, error %lu", GetLastError()));
    const DWORD suspended = bench::Now();
    const DWORD count = SuspendThread(thread);
    Sleep(2000);
    const DWORD resumed = bench::Now();
    ResumeThread(thread);
    CloseHandle(thread);
    Check(count != static_cast<DWORD>(-1), "SuspendThread");
    Sleep(2000);
    windesk::ClickAndWait(s.controls.stop);
    const DWORD stopped = bench::Now();
    Sleep(300);

    const auto events = keys.recorder.Events();
    for (const auto& [vk, period] : {std::pair{kA, kPeriodA}, std::pair{kB, kPeriodB}}) {
        const std::vector<DWORD> all = bench::TrainOf(events, vk, s.click).presses;
        std::vector<DWORD> during, after;
        // SuspendThread takes effect when the thread is next interrupted; a tick already under
        // way, or on a busy machine the next one, may still come: 50 ms of grace.
        for (DWORD t : all) {
            if (static_cast<int32_t>(t - (suspended + 50)) > 0 && static_cast<int32_t>(t - resumed) < 0)
                during.push_back(t);
            if (static_cast<int32_t>(t - resumed) >= 0 && static_cast<int32_t>(t - stopped) <= 0)
                after.push_back(t);
        }
        // One press may come at once for all the ticks that were missed; after that, no more than
        // one press for each beat of the old rhythm (the timer keeps its phase) that has passed
        // since the resumption. A burst of catch-up presses breaks that at once. The beat is
        // taken from the last press before the stall, with a quarter period of grace for jitter.
        DWORD beat = s.click;
        for (DWORD t : all)
            if (static_cast<int32_t>(t - suspended) <= 0) beat = t;
        const double grace = period / 4;
        auto beatsUntil = [&](DWORD t, double shift) {
            return std::floor((static_cast<int32_t>(t - beat) + shift) / period);
        };
        int extra = 0;
        for (size_t i = 0; i < after.size(); ++i) {
            const double beats = beatsUntil(after[i], grace) - beatsUntil(resumed, -grace);
            extra = std::max(extra, static_cast<int>(i + 1) - 1 - static_cast<int>(beats));
        }
        std::vector<double> gaps;
        for (size_t i = 2; i < after.size(); ++i)
            gaps.push_back(static_cast<int32_t>(after[i] - after[i - 1]));
        const double medianGap = bench::Median(gaps);
        Check(during.empty(), Format("%c: %zu presses while suspended", char(vk), during.size()));
        Check(
            !after.empty() && extra <= 0,
            Format("%c: one press for the missed ticks, %d ms after the resumption, then the beat (%d extra)",
                   char(vk),
                   after.empty() ? -1 : static_cast<int>(static_cast<int32_t>(after.front() - resumed)),
                   extra));
        Check(!gaps.empty() && std::fabs(medianGap - period) <= period * 0.05,
              Format("%c: then its rhythm: median interval %.1f ms over %zu presses", char(vk), medianGap,
                     after.size()));
    }
    CheckPairs(events, s.click, kPeriodA, kPeriodB);
    CloseAfterwards(s);
}

// --- 3. and 4. the end while ticking ---------------------------------------------------

// Polls until the window is hidden or gone; returns the moment it saw it.
DWORD WaitGone(HWND window, DWORD timeoutMs) {
    const DWORD deadline = bench::Now() + timeoutMs;
    while (IsWindow(window) && IsWindowVisible(window) && static_cast<int32_t>(bench::Now() - deadline) < 0)
        Sleep(1);
    return bench::Now();
}

void CloseWhileTicking(const std::wstring& exe, bench::KeyWatch& keys) {
    std::printf("\n3. the window closed (WM_CLOSE, as its close box) while both channels tick at \"0.1\"\n");
    Session s;
    if (!s.Begin(exe, L"0.1", L"0.1", keys.sink)) return Check(false, "start");
    if (!WaitBoth(keys.recorder, s.click, 200, 10000)) return Check(false, "the channels did not start");
    PostMessageW(s.target.window, WM_CLOSE, 0, 0);
    const DWORD gone = WaitGone(s.target.window, windesk::kWaitMs);
    DWORD code = 0xDEAD;
    const bool ended = s.target.process->WaitExit(&code);
    const DWORD exited = bench::Now();
    Sleep(300);
    const auto events = keys.recorder.Events();
    Check(ended && code == 0, Format("ended with exit code %lu, %lu ms after the window went", code,
                                     static_cast<unsigned long>(exited - gone)));
    Check(PressesAfter(events, gone) == 0,
          Format("%zu presses after the window went", PressesAfter(events, gone)));
    CheckPairs(events, s.click, 10, 10);
}

void EndSessionWhileTicking(const std::wstring& exe, bench::KeyWatch& keys) {
    std::printf(
        "\n4. the session ends (WM_QUERYENDSESSION, then WM_ENDSESSION TRUE) while both tick at \"0.1\"\n");
    Session s;
    if (!s.Begin(exe, L"0.1", L"0.1", keys.sink)) return Check(false, "start");
    if (!WaitBoth(keys.recorder, s.click, 200, 10000)) return Check(false, "the channels did not start");
    DWORD_PTR agreed = 0, ignored = 0;
    const bool asked = SendMessageTimeoutW(s.target.window, WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL,
                                           windesk::kWaitMs, &agreed);
    Check(asked && agreed,
          Format("WM_QUERYENDSESSION answered %s", asked ? (agreed ? "TRUE" : "FALSE") : "nothing"));
    const bool told =
        SendMessageTimeoutW(s.target.window, WM_ENDSESSION, TRUE, 0, SMTO_NORMAL, windesk::kWaitMs, &ignored);
    const DWORD endedAt = bench::Now();
    Check(told, "WM_ENDSESSION answered");
    DWORD code = 0xDEAD;
    const bool ended = s.target.process->WaitExit(&code, 5000);
    Sleep(300);
    const auto events = keys.recorder.Events();
    const size_t after = PressesAfter(events, endedAt);
    Check(ended && code == 0, ended ? Format("ended by itself with exit code %lu", code)
                                    : std::string("still running 5 s after WM_ENDSESSION"));
    Check(after == 0, Format("%zu presses after WM_ENDSESSION was answered", after));
    CheckPairs(events, s.click, 10, 10);
}

}  // namespace

int main() {
    const std::vector<std::wstring> args = bench::Arguments();
    size_t ticks = 10000;
    std::wstring exe;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == L"--ticks" && i + 1 < args.size())
            ticks = std::max(100, _wtoi(args[++i].c_str()));
        else
            exe = windesk::ToWindowsPath(args[i]);
    }
    if (exe.empty()) {
        std::fprintf(stderr, "usage: soak_driver.exe [--ticks N] KEYBEAT_EXE\n");
        return 2;
    }
    setvbuf(stdout, nullptr, _IONBF, 0);

    bench::KeyWatch keys;
    if (!keys.Ready()) return 1;
    std::printf("Keybeat soak and faults\n");
    LongRun(exe, ticks, keys);
    Stall(exe, keys);
    CloseWhileTicking(exe, keys);
    EndSessionWhileTicking(exe, keys);
    return bench::ReportChecks();
}
