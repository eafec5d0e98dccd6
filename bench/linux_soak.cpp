// A long run and three faults against build/linux/keybeat, seen from outside through the X
// protocol:
//
//   linux_soak [--ticks N] KEYBEAT
//
// 1. Both channels at "0.1" (10 ms) for N presses of A and B together (10,000 by default):
//    every press has its release, no tick presses twice, and the resident memory stays flat
//    from the first tenth of the presses to the last.
// 2. A stall: with A at "0.5" and B at "1", the process is stopped (SIGSTOP) for 2 s; no key
//    while it is stopped, once it runs again (SIGCONT) one press per channel for the ticks it
//    missed, then the old beat.
// 3. The window closed by the window manager (WM_DELETE_WINDOW, as its close box) while both
//    tick at "0.1": no key after the window has gone, no press left without its release,
//    exit code 0.
// 4. SIGTERM while both tick at "0.1": the same.
//
// Keys are XInput2 raw events, stamped as they arrive. Prints the figures; the exit code is 0
// when every check holds.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "drivers/x11_desk.h"

namespace {

using bench::Check;
using bench::Format;
using xdesk::Clock;
using xdesk::Ms;

std::string g_program;

// One copy of Keybeat with both channels set going from the keyboard; then the driver's own
// window takes the focus, so the keys land in neither of them.
struct Session {
    xdesk::Desk& desk;
    std::optional<xdesk::Child> child;
    Window form = None;
    Clock::time_point start;

    explicit Session(xdesk::Desk& d) : desk(d) {}

    bool Begin(const std::string& jump, const std::string& drink) {
        child.emplace(g_program);
        if (!desk.WaitUntil([&] { return (form = desk.Viewable("TForm1")) != None && desk.Focus() == form; },
                            20000))
            return false;
        desk.Pump(300);
        xdesk::EnterPeriods(desk, jump, drink);
        desk.Pump(200);
        start = xdesk::StartWithReturn(desk);
        return true;
    }

    int Presses() const { return desk.RawPresses(desk.keyA()) + desk.RawPresses(desk.keyB()); }
    bool WaitPresses(int n, int limitMs) {
        return desk.WaitUntil([&] { return Presses() >= n; }, limitMs);
    }
    // The presses of `keycode`, in ms after the start.
    std::vector<double> PressesOf(unsigned keycode) const {
        std::vector<double> presses;
        for (const xdesk::RawKey& k : desk.raw())
            if (k.keycode == keycode && k.press) presses.push_back(Ms(start, k.at));
        return presses;
    }

    // Every press of a and b followed by its release; no tick pressed twice.
    void CheckPairs(double periodA, double periodB) {
        for (const auto& [key, period] : {std::pair{desk.keyA(), periodA}, std::pair{desk.keyB(), periodB}}) {
            const char name = key == desk.keyA() ? 'a' : 'b';
            bool down = false;
            int unpaired = 0;
            for (const xdesk::RawKey& k : desk.raw()) {
                if (k.keycode != key) continue;
                if (k.press == down) ++unpaired;
                down = k.press;
            }
            if (down) ++unpaired;
            const std::vector<double> presses = PressesOf(key);
            Check(unpaired == 0, Format("%c: %zu presses, %d key events out of their press-release pairs",
                                        name, presses.size(), unpaired));
            // A timer armed at the start ticks at the earliest once a period after it; a tenth
            // of a millisecond of grace for the observation.
            int extra = 0;
            for (size_t i = 0; i < presses.size(); ++i)
                extra = std::max(extra, static_cast<int>(i + 1) -
                                            static_cast<int>(std::floor((presses[i] + 0.1) / period)));
            Check(extra == 0, Format("%c: no more presses than ticks due (%d too many)", name, extra));
        }
    }

    // Asks the window manager to close the window and waits for the exit code.
    void Close(const char* what) {
        desk.Close(form);
        std::optional<int> status;
        desk.WaitUntil([&] { return (status = child->ExitStatus()).has_value(); });
        Check(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0,
              Format("%s with exit code %d", what, status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1));
    }
};

// --- 1. the long run -------------------------------------------------------------------

void LongRun(xdesk::Desk& desk, int ticks) {
    std::printf("\n1. %d presses of a and b together, both channels at \"0.1\" (10 ms)\n", ticks);
    Session s(desk);
    if (!s.Begin("0.1", "0.1")) return Check(false, "start");
    struct Sample {
        int presses;
        double seconds;
        xdesk::Memory memory;
        double cpuS;
    };
    std::vector<Sample> samples;
    const double cpu0 = xdesk::CpuMs(s.child->pid());
    const int step = std::max(ticks / 10, 1);
    for (int next = step; next <= ticks; next += step) {
        if (!s.WaitPresses(next, step * 20 + 20000)) {
            Check(false, Format("the presses stopped after %d", s.Presses()));
            break;
        }
        const double cpu = xdesk::CpuMs(s.child->pid());
        samples.push_back({s.Presses(), Ms(s.start, Clock::now()) / 1000.0, xdesk::MemoryOf(s.child->pid()),
                           cpu >= 0 && cpu0 >= 0 ? (cpu - cpu0) / 1000.0 : NAN});
    }
    const double stopped = Ms(s.start, Clock::now());
    std::printf("  %8s %8s %12s %12s %8s\n", "presses", "time s", "resident MB", "peak MB", "CPU s");
    for (const Sample& x : samples)
        std::printf("  %8d %8.1f %12.3f %12.3f %8.2f\n", x.presses, x.seconds, x.memory.residentMb,
                    x.memory.peakResidentMb, x.cpuS);
    if (samples.size() >= 2) {
        const Sample& first = samples.front();
        const Sample& last = samples.back();
        // malloc's arenas are the allocator here.
        bench::CheckFlat("resident memory", first.memory.residentMb, last.memory.residentMb, 0.25,
                         Format(" from %d to %d presses", first.presses, last.presses));
    }
    s.Close("closed afterwards");
    desk.Pump(100);
    s.CheckPairs(10, 10);
    for (unsigned key : {desk.keyA(), desk.keyB()}) {
        std::vector<double> p = s.PressesOf(key);
        p.erase(std::remove_if(p.begin(), p.end(), [&](double t) { return t > stopped; }), p.end());
        const bench::TrainFigures f = bench::FiguresOf(p, 10);
        std::printf(
            "  %c: mean period %.3f ms over %zu presses, 99th pct |interval - 10 ms| %.2f ms, "
            "drift %.2f ms\n",
            key == desk.keyA() ? 'a' : 'b', f.meanRatio * 10, p.size(), f.p99DevMs, f.driftMs);
    }
}

// --- 2. the stall ----------------------------------------------------------------------

void Stall(xdesk::Desk& desk) {
    constexpr double kPeriodA = 50, kPeriodB = 100;
    std::printf(
        "\n2. the process stopped for 2 s (SIGSTOP, SIGCONT) while a ticks at \"0.5\" (50 ms) and b at "
        "\"1\" (100 ms)\n");
    Session s(desk);
    if (!s.Begin("0.5", "1")) return Check(false, "start");
    if (!s.WaitPresses(30, 10000)) return Check(false, "the channels did not start");
    const double suspended = Ms(s.start, Clock::now());
    kill(s.child->pid(), SIGSTOP);
    desk.Pump(2000);
    const double resumed = Ms(s.start, Clock::now());
    kill(s.child->pid(), SIGCONT);
    desk.Pump(2000);
    const double stopped = Ms(s.start, Clock::now());

    for (const auto& [key, period] : {std::pair{desk.keyA(), kPeriodA}, std::pair{desk.keyB(), kPeriodB}}) {
        const char name = key == desk.keyA() ? 'a' : 'b';
        const std::vector<double> all = s.PressesOf(key);
        std::vector<double> before, during, after;
        // A press already on its way when the signal came may still arrive: 5 ms of grace.
        for (double t : all) {
            if (t <= suspended) before.push_back(t);
            if (t > suspended + 5 && t < resumed) during.push_back(t);
            if (t >= resumed && t <= stopped) after.push_back(t);
        }
        Check(during.empty(), Format("%c: %zu presses while stopped", name, during.size()));
        if (before.empty() || after.size() < 3) {
            Check(false, Format("%c: presses before and after the stall", name));
            continue;
        }
        // The old beat: where the presses before the stall put the timer's phase.
        std::vector<double> phases;
        for (double t : before)
            phases.push_back(std::remainder(t, period));
        const double phase = bench::Median(phases);
        auto offBeat = [&](double t) { return std::fabs(std::remainder(t - phase, period)); };
        // One press at once for every missed tick, the next on the old beat: no second press
        // before the first beat after the resumption.
        const double firstBeat = phase + std::ceil((resumed - phase) / period) * period;
        const bool one = after[1] >= firstBeat - period / 4;
        std::vector<double> offsets;
        for (size_t i = 1; i < after.size(); ++i)
            offsets.push_back(offBeat(after[i]));
        const double medianOffset = bench::Median(offsets);
        Check(
            one,
            Format("%c: one press %.1f ms after the resumption for the missed ticks, the next %.1f ms later",
                   name, after[0] - resumed, after[1] - after[0]));
        Check(medianOffset <= period / 10,
              Format("%c: then the old beat: %zu presses a median %.2f ms off it", name, after.size() - 1,
                     medianOffset));
    }
    s.Close("closed afterwards");
    desk.Pump(100);
    s.CheckPairs(kPeriodA, kPeriodB);
}

// --- 3. and 4. the end while ticking ---------------------------------------------------

void EndWhileTicking(xdesk::Desk& desk, const char* title, const std::function<void(Session&)>& end) {
    std::printf("\n%s while both channels tick at \"0.1\"\n", title);
    Session s(desk);
    if (!s.Begin("0.1", "0.1")) return Check(false, "start");
    if (!s.WaitPresses(100, 10000)) return Check(false, "the channels did not start");
    const double asked = Ms(s.start, Clock::now());
    end(s);
    double gone = -1;
    desk.WaitUntil([&] {
        if (gone < 0 && desk.Viewable("TForm1") == None) {
            // The key events that came before the server's answer wait in Xlib's queue,
            // not yet stamped: they are stamped first, or they would seem to come after.
            desk.Pump(0);
            gone = Ms(s.start, Clock::now());
        }
        return gone >= 0;
    });
    std::optional<int> status;
    desk.WaitUntil([&] { return (status = s.child->ExitStatus()).has_value(); });
    const double ended = Ms(s.start, Clock::now());
    desk.Pump(300);
    double last = 0;
    for (const xdesk::RawKey& k : desk.raw())
        if (k.keycode == desk.keyA() || k.keycode == desk.keyB()) last = std::max(last, Ms(s.start, k.at));
    Check(gone >= 0 && last <= gone,
          Format("no key after the window went (last key %.1f ms after the request, window "
                 "gone after %.1f ms)",
                 last - asked, gone - asked));
    Check(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0,
          Format("ended %.1f ms after the request with exit code %d", ended - asked,
                 status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1));
    s.CheckPairs(10, 10);
}

}  // namespace

int main(int argc, char** argv) {
    int ticks = 10000;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--ticks" && i + 1 < argc)
            ticks = std::max(2, std::atoi(argv[++i]));
        else
            g_program = a;
    }
    if (g_program.empty()) {
        std::fprintf(stderr, "usage: linux_soak [--ticks N] KEYBEAT\n");
        return 2;
    }
    setvbuf(stdout, nullptr, _IONBF, 0);
    xdesk::Desk desk;
    if (!desk.Ready()) return 1;
    std::printf("Keybeat soak and faults on X11\n");
    LongRun(desk, ticks);
    Stall(desk);
    EndWhileTicking(desk, "3. the window closed by the window manager (WM_DELETE_WINDOW)",
                    [&](Session& s) { desk.Close(s.form); });
    EndWhileTicking(desk, "4. SIGTERM", [](Session& s) { kill(s.child->pid(), SIGTERM); });
    return bench::ReportChecks();
}
