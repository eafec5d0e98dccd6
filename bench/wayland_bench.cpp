// Timing and footprint of build/linux/keybeat in a Wayland session (headless sway with
// Xwayland), beside the Wayland reference program and beside a sleep loop of `wtype`.
//
//   wayland_bench [--quick | --smoke] [--runs N] [--period TEXT] KEYBEAT REFERENCE RECORDER
//
// The keys are seen by the recorder (tests/wayland/wl_recorder), a native Wayland window that
// holds the keyboard focus and stamps each key event with CLOCK_MONOTONIC as it reads it. For
// each period, runs of Keybeat, the reference and wtype alternate. Keybeat opens its window
// on Xwayland, gets the focus, has its period typed and Return pressed (its focus is on 開始;
// the second channel gets "0", enabled but silent), and the focus goes back to the recorder.
// The reference is told to start with SIGUSR1, a second after its device exists. wtype is
// one process typing `a` with `-s PERIOD` between the presses (it makes its device as it
// starts); its start is its launch. Every figure is the median over the runs; the exit code
// says whether the runs worked and every press was whole, never how fast anything was.
#include <X11/keysym.h>
#include <signal.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/figures.h"
#include "drivers/x11_desk.h"
#include "tests/wayland/recording.h"

namespace {

using bench::Format;
using bench::Kind;
using bench::Period;
using bench::Program;

using Run = bench::KeyRun;

bool Sway(const std::string& command) {
    return std::system(("swaymsg -q '" + command + "' >/dev/null 2>&1").c_str()) == 0;
}

// Waits for `done`, reading the recording every few ms; false after `limitMs`.
template <class Done>
bool WaitFor(wlrec::Recording& recording, Done done, double limitMs) {
    const double end = wlrec::NowMs() + limitMs;
    for (;;) {
        recording.Update();
        if (done()) return true;
        if (wlrec::NowMs() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

Run RunOnce(xdesk::Desk& desk, wlrec::Recorder& recorder, const Program& program, const Period& period) {
    Run run;
    wlrec::Recording& rec = recorder.recording();
    std::optional<xdesk::Child> child;
    double start = 0, cpu0 = -1, cpu1 = -1;
    const double guardMs = period.intervalMs * period.ticks * 2.0 + 10000;
    auto presses = [&] { return rec.Presses("a", start).size(); };
    Sway("[app_id=\"keybeat-recorder\"] focus");

    if (program.kind == Kind::Tool) {
        std::vector<std::string> args;
        for (int i = 0; i < period.ticks; ++i) {
            if (i) args.insert(args.end(), {"-s", std::to_string(period.intervalMs)});
            args.push_back("a");
        }
        start = wlrec::NowMs();
        child.emplace("wtype", args);
        std::optional<int> status;
        WaitFor(
            rec, [&] { return (status = child->ExitStatus()).has_value(); }, guardMs);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        rec.Update();
        if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
            std::fprintf(stderr, "wtype failed\n");
            return run;
        }
        cpu0 = 0;
        cpu1 = child->cpuMs();
    } else if (program.kind == Kind::Reference) {
        wlrec::TempFile out;
        child.emplace("/bin/sh", std::vector<std::string>{"-c", "exec \"$0\" \"$1\" >\"$2\"", program.path,
                                                          std::to_string(period.intervalMs), out.path()});
        const double launched = wlrec::NowMs();
        if (!WaitFor(
                rec, [&] { return out.Text().rfind("ready", 0) == 0; }, 10000)) {
            std::fprintf(stderr, "the reference made no virtual keyboard\n");
            return run;
        }
        run.startupMs = wlrec::NowMs() - launched;
        std::this_thread::sleep_for(std::chrono::seconds(1));  // as Keybeat's device, made at its start
        start = wlrec::NowMs();
        kill(child->pid(), SIGUSR1);
    } else {
        child.emplace(program.path);
        const double launched = wlrec::NowMs();
        Window window = None;
        if (!desk.WaitUntil([&] { return (window = desk.Viewable("TForm1")) != None; }, 20000)) {
            std::fprintf(stderr, "Keybeat showed no window\n");
            return run;
        }
        run.startupMs = wlrec::NowMs() - launched;
        Sway("[class=\"TForm1\"] focus");
        if (!desk.WaitUntil([&] { return desk.Focus() == window; })) {
            std::fprintf(stderr, "Keybeat's window did not get the focus\n");
            return run;
        }
        desk.Pump(300);
        desk.Key(XK_Tab);
        desk.Key(XK_Tab);
        desk.Type(period.text);
        desk.Key(XK_Tab);
        desk.Type("0");
        for (int i = 0; i < 3; ++i)
            desk.Key(XK_Tab, true);
        desk.Pump(200);
        start = wlrec::NowMs();
        desk.Key(XK_Return);
        Sway("[app_id=\"keybeat-recorder\"] focus");
    }

    if (program.kind != Kind::Tool) {
        if (!WaitFor(
                rec, [&] { return presses() >= 1; }, guardMs)) {
            std::fprintf(stderr, "%s pressed nothing\n", program.name);
            return run;
        }
        cpu0 = xdesk::CpuMs(child->pid());
        const size_t before = presses();
        WaitFor(
            rec, [&] { return presses() >= static_cast<size_t>(period.ticks); }, guardMs);
        cpu1 = xdesk::CpuMs(child->pid());
        const size_t ticked = presses() - before;
        run.peakResidentMb = xdesk::MemoryOf(child->pid()).peakResidentMb;
        if (program.kind == Kind::Keybeat)
            Sway("[class=\"TForm1\"] kill");
        else
            kill(child->pid(), SIGTERM);
        std::optional<int> status;
        WaitFor(
            rec, [&] { return (status = child->ExitStatus()).has_value(); }, 10000);
        if (!status || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
            std::fprintf(stderr, "%s did not end with exit code 0\n", program.name);
            return run;
        }
        if (ticked > 0) run.cpuMsPer1000 = (cpu1 - cpu0) * 1000.0 / static_cast<double>(ticked);
    }

    std::vector<double> p = rec.Presses("a", start, &run.unpaired);
    if (!bench::FiguresOfDue(p, program, period, run.train)) return run;
    if (program.kind == Kind::Tool && cpu1 >= 0) run.cpuMsPer1000 = cpu1 * 1000.0 / period.ticks;
    run.ok = run.unpaired == 0;
    return run;
}

using Row = bench::Row<Run>;

const std::vector<Row> kRows =
    bench::Rows<Run>(bench::TimingRows<Run>("first press after the start"), bench::PairsAndCpuRows<Run>());
const std::vector<Row> kFootprintRows = bench::FootprintRows<Run>("start-up to device or window");

// The recorder's stamps come a compositor's round after the send (a median 0.3 ms, a 99th
// percentile of 3 ms measured here): timing figures closer than half a millisecond are equal.
constexpr double kObservedMs = 0.5;

}  // namespace

int main(int argc, char** argv) {
    const std::optional<bench::Options> options = bench::ParseOptions(
        argc, argv, 3,
        "usage: wayland_bench [--quick | --smoke] [--runs N] [--period TEXT] KEYBEAT REFERENCE "
        "RECORDER\n");
    if (!options) return 2;

    xdesk::Desk desk;
    if (!desk.display()) {
        std::fprintf(stderr, "no Xwayland display\n");
        return 1;
    }
    wlrec::Recorder recorder(options->files[2]);
    if (!WaitFor(
            recorder.recording(), [&] { return recorder.recording().Has("ready"); }, 10000)) {
        std::fprintf(stderr, "the recorder shows no window\n");
        return 1;
    }
    return bench::RunBenchmark<Run>(
        *options,
        {.system = "Wayland",
         .setting = "headless sway, Keybeat on Xwayland with the virtual keyboard",
         .tool = "wtype",
         .runOnce = [&](const Program& program,
                        const Period& period) { return RunOnce(desk, recorder, program, period); },
         .rows = kRows,
         .footprintRows = kFootprintRows,
         .observedMs = kObservedMs,
         .faults = [](const Run& r) { return Format("%d key events out of pairs", r.unpaired); },
         // wtype's first key is known to fold into its device's arrival: shown, not failed.
         .toolMayFail = true,
         .footprintNote = "",
         .toolNote =
             "wtype: its start is its launch; its CPU is its whole process, start-up included; Keybeat's "
             "start-up is to its window on Xwayland, the reference's to its device"});
}
