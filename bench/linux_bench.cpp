// Timing and footprint of build/linux/keybeat beside the reference program and beside
// `xdotool key --repeat`, on an X display with a window manager.
//
//   linux_bench [--quick | --smoke] [--runs N] [--period TEXT] KEYBEAT REFERENCE
//
// For each period, runs of Keybeat, the reference and xdotool alternate, so that a change in
// the machine's load falls on all alike. Keybeat and the reference are started, focused, and
// told to start with Return (Keybeat's focus is on 開始; the reference arms its timer on
// Return); then this driver's own window takes the focus, so the keys land in neither of
// them. Keybeat's second channel gets "0" (enabled but silent): both run one timer. xdotool
// presses as soon as it starts and sleeps between presses; its start is its launch.
//
// Keys are seen as XInput2 raw events, stamped as they arrive (a median 0.18 ms after the
// injector); the start is stamped as Return is sent, so the first press includes its way to
// the program. Every figure is the median over the runs. The exit code says whether the runs
// worked and every press was whole, never how fast anything was.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "bench/figures.h"
#include "drivers/x11_desk.h"

namespace {

using bench::Format;
using bench::Kind;
using bench::Period;
using bench::Program;
using xdesk::Clock;
using xdesk::Ms;

struct Run : bench::KeyRun {
    int doubles = 0;
};

// The presses of `keycode` among `raw`, in ms after `from`, and how many key events of it
// were not in down-up pairs.
std::vector<double> PressesOf(const std::vector<xdesk::RawKey>& raw, unsigned keycode, Clock::time_point from,
                              int& unpaired) {
    std::vector<double> presses;
    bool down = false;
    for (const xdesk::RawKey& k : raw) {
        if (k.keycode != keycode || k.at < from) continue;
        if (k.press == down) ++unpaired;
        down = k.press;
        if (k.press) presses.push_back(Ms(from, k.at));
    }
    if (down) ++unpaired;
    return presses;
}

// Presses beyond the ticks that can have fallen due: a timer armed at 0 ticks at the
// earliest once a period after it; presses are stamped late, never early. A tenth of a
// millisecond of grace for the clock.
int DoublePresses(const std::vector<double>& presses, double periodMs) {
    int worst = 0;
    for (size_t i = 0; i < presses.size(); ++i)
        worst = std::max(
            worst, static_cast<int>(i + 1) - static_cast<int>(std::floor((presses[i] + 0.1) / periodMs)));
    return worst;
}

// Starts a windowed program and waits until its window of class `cls` is mapped and focused.
bool StartWindowed(xdesk::Desk& desk, std::optional<xdesk::Child>& child, const Program& program,
                   const std::vector<std::string>& args, const char* cls, Window& window, Run& run) {
    child.emplace(program.path, args);
    if (!desk.WaitUntil([&] { return (window = desk.Viewable(cls)) != None; }, 20000)) {
        std::fprintf(stderr, "%s showed no window of class %s\n", program.name, cls);
        return false;
    }
    run.startupMs = Ms(child->started(), Clock::now());
    if (!desk.WaitUntil([&] { return desk.Focus() == window; })) {
        std::fprintf(stderr, "%s's window did not get the focus\n", program.name);
        return false;
    }
    desk.Pump(300);  // let it handle its first events and paint
    return true;
}

Run RunOnce(xdesk::Desk& desk, const Program& program, const Period& period) {
    Run run;
    std::optional<xdesk::Child> child;
    Window window = None;
    Clock::time_point start;
    double cpu0 = -1, cpu1 = -1;
    int ticked = 0;
    const double guardMs = period.intervalMs * period.ticks * 2.0 + 10000;
    auto presses = [&] { return desk.RawPresses(desk.keyA()); };

    if (program.kind == Kind::Tool) {
        desk.Activate(desk.window());
        desk.WaitUntil([&] { return desk.Focus() == desk.window(); });
        desk.Pump(200);
        desk.ClearKeys();
        child.emplace(program.path,
                      std::vector<std::string>{"key", "--repeat", std::to_string(period.ticks), "--delay",
                                               std::to_string(period.intervalMs), "a"});
        start = child->started();
        std::optional<int> status;
        desk.WaitUntil([&] { return (status = child->ExitStatus()).has_value(); }, static_cast<int>(guardMs));
        desk.Pump(50);
        if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
            std::fprintf(stderr, "xdotool failed\n");
            return run;
        }
        // Its whole run: it ends with its last press.
        cpu0 = 0;
        cpu1 = child->cpuMs();
        ticked = presses();
    } else {
        const bool keybeat = program.kind == Kind::Keybeat;
        const std::vector<std::string> args =
            keybeat ? std::vector<std::string>{}
                    : std::vector<std::string>{std::to_string(period.intervalMs)};
        if (!StartWindowed(desk, child, program, args, keybeat ? "TForm1" : "KeybeatReference", window, run))
            return run;
        if (keybeat) {
            xdesk::EnterPeriods(desk, period.text, "0");
            desk.Pump(200);
        }
        start = xdesk::StartWithReturn(desk);
        // The CPU time of ticking counts from the first press on, apart from the start.
        if (!desk.WaitUntil([&] { return presses() >= 1; }, static_cast<int>(guardMs))) {
            std::fprintf(stderr, "%s pressed nothing\n", program.name);
            return run;
        }
        cpu0 = xdesk::CpuMs(child->pid());
        const int before = presses();
        desk.WaitUntil([&] { return presses() >= period.ticks; }, static_cast<int>(guardMs));
        cpu1 = xdesk::CpuMs(child->pid());
        ticked = presses() - before;
        run.peakResidentMb = xdesk::MemoryOf(child->pid()).peakResidentMb;
        desk.Close(window);
        std::optional<int> status;
        desk.WaitUntil([&] { return (status = child->ExitStatus()).has_value(); });
        desk.Pump(50);
        if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
            std::fprintf(stderr, "%s did not end with exit code 0 after its window was closed\n",
                         program.name);
            return run;
        }
    }

    std::vector<double> p = PressesOf(desk.raw(), desk.keyA(), start, run.unpaired);
    if (!bench::FiguresOfDue(p, program, period, run.train)) return run;
    if (program.kind != Kind::Tool) run.doubles = DoublePresses(p, period.intervalMs);
    if (cpu0 >= 0 && cpu1 >= 0 && ticked > 0) run.cpuMsPer1000 = (cpu1 - cpu0) * 1000.0 / ticked;
    run.ok = run.doubles == 0 && run.unpaired == 0;
    return run;
}

// --- the table ------------------------------------------------------------------------

using bench::Goal;
using Row = bench::Row<Run>;

const std::vector<Row> kRows =
    bench::Rows<Run>(bench::TimingRows<Run>("first press after the start"),
                     {{"double presses", [](const Run& r) { return double(r.doubles); }, Goal::Shown, ""}},
                     bench::PairsAndCpuRows<Run>());
const std::vector<Row> kFootprintRows = bench::FootprintRows<Run>("start-up to visible window");

// The observation itself varies by about half a millisecond (the 99th percentile of the raw
// events' delay after the injector), so timing figures closer than that count as equal.
constexpr double kObservedMs = 0.5;

long long FileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<bench::Options> options = bench::ParseOptions(
        argc, argv, 2,
        "usage: linux_bench [--quick | --smoke] [--runs N] [--period TEXT] KEYBEAT REFERENCE\n");
    if (!options) return 2;

    xdesk::Desk desk;
    if (!desk.Ready()) return 1;
    const long long kSize = FileSize(options->files[0]), rSize = FileSize(options->files[1]);
    return bench::RunBenchmark<Run>(
        *options,
        {.system = "X11",
         .setting = nullptr,
         .tool = "xdotool",
         .runOnce = [&](const Program& program,
                        const Period& period) { return RunOnce(desk, program, period); },
         .rows = kRows,
         .footprintRows = kFootprintRows,
         .observedMs = kObservedMs,
         .faults =
             [](const Run& r) {
                 return Format("%d double presses, %d key events out of pairs", r.doubles, r.unpaired);
             },
         .toolMayFail = false,
         .footprintNote =
             Format("size of the program: Keybeat %lld bytes, reference %lld bytes (K/R %.2f; Keybeat "
                    "links FLTK statically, both link the X libraries dynamically)",
                    kSize, rSize, rSize > 0 ? double(kSize) / double(rSize) : NAN),
         .toolNote =
             "xdotool: its first press comes at its start; its CPU is its whole process, start-up included"});
}
