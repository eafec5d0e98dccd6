// Timing and footprint of Keybeat.exe beside the reference program, run under Wine.
//
//   bench_driver.exe [--quick | --smoke] [--runs N] [--period TEXT] [--reference-scroll-bars]
//                    KEYBEAT_EXE REFERENCE_EXE
//
// --reference-scroll-bars gives the reference's window Keybeat's two scroll bars.
// --period runs only that one of the mode's periods ("0.1", "0.5", "1", "5", "10").
// For each period, runs of Keybeat and of the reference alternate (Keybeat, reference,
// Keybeat, reference …) so that a change in the machine's load falls on both alike. Each run
// starts the program, arms one channel at the period, records every key event with a
// low-level keyboard hook until the number of presses is reached, stops and closes it.
// Keybeat's second channel gets "0", which leaves it enabled but silent: both programs run
// one timer.
//
// Every figure is the median over the runs. The exit code says whether the runs worked and
// every press was whole (no double press, no key-down without its key-up, exit code 0), never
// how fast anything was.
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/observe.h"

namespace {

using bench::Format;

constexpr DWORD kA = 0x41;
bool g_referenceScrollBars = false;

struct Period {
    const wchar_t* text;  // as typed into Keybeat's edit box
    UINT intervalMs;      // what Keybeat's interval rule makes of it, and the reference's argument
    int ticks;            // presses measured per run
};

// Shorter periods need more ticks to settle their statistics; the long ones are few ticks
// but most of the wall-clock time.
const std::vector<Period> kFull = {
    {L"0.1", 10, 500}, {L"0.5", 50, 200}, {L"1", 100, 100}, {L"5", 500, 30}, {L"10", 1000, 20}};
const std::vector<Period> kQuick = {
    {L"0.1", 10, 150}, {L"0.5", 50, 40}, {L"1", 100, 30}, {L"5", 500, 8}, {L"10", 1000, 5}};
const std::vector<Period> kSmoke = {{L"0.1", 10, 20}, {L"1", 100, 5}};

// One run's figures. NAN where a figure could not be read.
struct Run {
    bool ok = false;
    bench::TrainFigures train{NAN, NAN, NAN, NAN, NAN};  // the first press counts from the click
    int doubles = 0, unreleased = 0, strayUps = 0;
    double clickMs = NAN;             // until the click was answered
    double clickCpuMs = NAN;          // the program's CPU time from the click to the first press
    double clickToLastCpuMs = NAN;    // the same, from the click to the last tick measured
    double cpuMsPer1000 = NAN;        // the program's CPU time while ticking, per 1000 ticks
    double serverCpuMsPer1000 = NAN;  // the wineserver's in the same time
    double peakWsMb = NAN, peakPrivateMb = NAN;
    double startupMs = NAN;
    DWORD exitCode = 0;
};

struct Program {
    const char* name;
    std::wstring exe;
    const wchar_t* windowClass;
    bool keybeat;
};

Run RunOnce(const Program& program, const Period& period, bench::KeyWatch& keys, int serverPid) {
    Run run;
    bench::Target target;
    const std::wstring args = program.keybeat ? L""
                                              : std::to_wstring(period.intervalMs) +
                                                    (g_referenceScrollBars ? L" scroll-bars" : L"");
    if (!bench::LaunchAndWait(target, program.exe, program.windowClass, args)) return run;
    run.startupMs = target.startupMs;

    windesk::MainControls c;
    if (program.keybeat) {
        if (!bench::FindControls(target.window, c)) return run;
        if (!windesk::SetText(c.edit1, period.text) || !windesk::SetText(c.edit2, L"0")) {
            std::fprintf(stderr, "could not type the periods\n");
            return run;
        }
    }
    // Let the program finish painting and settle, then take the focus away from it so that the
    // keys it presses go to the sink.
    WaitForInputIdle(target.process->handle(), windesk::kWaitMs);
    Sleep(200);
    if (!keys.sink.Focus()) std::fprintf(stderr, "warning: the key sink could not take the foreground\n");
    // Losing the foreground costs the program some work of its own (Keybeat's window repaints
    // its frame and tells its form); let that pass, or the click would wait behind it.
    Sleep(200);

    const double cpuClick = bench::CpuMs(target);
    const DWORD click = bench::Now();
    const bool clicked = program.keybeat
                             ? windesk::ClickAndWait(c.start)
                             : windesk::Send(target.window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10)) &&
                                   windesk::Send(target.window, WM_LBUTTONUP, 0, MAKELPARAM(10, 10));
    run.clickMs = static_cast<int32_t>(bench::Now() - click);
    if (!clicked) {
        std::fprintf(stderr, "%s did not answer the click\n", program.name);
        return run;
    }
    auto count = [&] { return windesk::After(keys.recorder.Presses(kA), click).size(); };

    // The CPU time of ticking is counted from the first press on, so that the click and
    // whatever the program does in answer to it (painting the pressed button) stay apart.
    // Poll slowly otherwise: this process shares the two cores with the one it measures.
    const DWORD expected = static_cast<DWORD>(period.ticks) * period.intervalMs;
    const DWORD deadline = click + expected * 2 + 10000;
    while (count() < 1 && static_cast<int32_t>(bench::Now() - deadline) < 0)
        Sleep(1);
    const double cpu0 = bench::CpuMs(target), server0 = bench::CpuMs(serverPid);
    const DWORD measuredFrom = bench::Now();
    if (cpuClick >= 0 && cpu0 >= 0) run.clickCpuMs = cpu0 - cpuClick;
    while (count() < static_cast<size_t>(period.ticks) && static_cast<int32_t>(bench::Now() - deadline) < 0)
        Sleep(std::min<DWORD>(50, period.intervalMs * 2));
    const double cpu1 = bench::CpuMs(target), server1 = bench::CpuMs(serverPid);
    const DWORD measuredUntil = bench::Now();

    if (program.keybeat) windesk::ClickAndWait(c.stop);
    const bench::Footprint footprint = bench::FootprintOf(target.process->handle());
    run.peakWsMb = footprint.peakWorkingSetMb;
    run.peakPrivateMb = footprint.peakPrivateMb;

    PostMessageW(target.window, WM_CLOSE, 0, 0);
    run.exitCode = 0xDEAD;
    if (!target.process->WaitExit(&run.exitCode))
        std::fprintf(stderr, "%s did not end after WM_CLOSE\n", program.name);

    const bench::KeyTrain train = bench::TrainOf(keys.recorder.Events(), kA, click);
    run.unreleased = train.unreleased;
    run.strayUps = train.strayUps;
    run.doubles = bench::DoublePresses(train.presses, period.intervalMs, click);
    if (train.presses.size() < static_cast<size_t>(period.ticks)) {
        std::fprintf(stderr, "%s pressed %zu times where %d were due\n", program.name, train.presses.size(),
                     period.ticks);
        return run;
    }

    // The first press counts from the moment the click was sent, as a user sees it; for
    // Keybeat that includes the button's own handling of the click.
    std::vector<double> afterClick;
    for (int k = 0; k < period.ticks; ++k)
        afterClick.push_back(static_cast<int32_t>(train.presses[k] - click));
    run.train = bench::FiguresOf(afterClick, period.intervalMs);

    // CPU per tick: both programs run the same period, but the polling above may let a few more
    // ticks through for one than for the other.
    size_t ticked = 0;
    for (DWORD t : train.presses)
        if (static_cast<int32_t>(t - measuredFrom) > 0 && static_cast<int32_t>(t - measuredUntil) <= 0)
            ++ticked;
    if (cpuClick >= 0 && cpu1 >= 0) run.clickToLastCpuMs = cpu1 - cpuClick;
    if (cpu0 >= 0 && cpu1 >= 0 && ticked) run.cpuMsPer1000 = (cpu1 - cpu0) * 1000.0 / ticked;
    if (server0 >= 0 && server1 >= 0 && ticked)
        run.serverCpuMsPer1000 = (server1 - server0) * 1000.0 / ticked;

    run.ok = run.exitCode == 0 && run.doubles == 0 && run.unreleased == 0 && run.strayUps == 0;
    return run;
}

// --- the table ------------------------------------------------------------------------

using bench::Goal;
using Row = bench::Row<Run>;

const std::vector<Row> kRows = bench::Rows<Run>(
    bench::TimingRows<Run>("first press after the click"),
    {
        {"double presses", [](const Run& r) { return double(r.doubles); }, Goal::Shown, ""},
        {"key-downs without a key-up", [](const Run& r) { return double(r.unreleased + r.strayUps); },
         Goal::Shown, ""},
        {"click answered after", [](const Run& r) { return r.clickMs; }, Goal::Shown, "ms"},
        {"CPU from the click to 1st press", [](const Run& r) { return r.clickCpuMs; }, Goal::Shown, "ms"},
        {"CPU, click to the last tick", [](const Run& r) { return r.clickToLastCpuMs; }, Goal::Shown, "ms"},
        {"CPU per 1000 ticks", [](const Run& r) { return r.cpuMsPer1000; }, Goal::Cost, "ms"},
        {"wineserver CPU per 1000 ticks", [](const Run& r) { return r.serverCpuMsPer1000; }, Goal::Shown,
         "ms"},
    });

// What does not depend on the period, over every run of the benchmark.
const std::vector<Row> kFootprintRows = {
    {"start-up to visible window", [](const Run& r) { return r.startupMs; }, Goal::Cost, "ms"},
    {"peak working set", [](const Run& r) { return r.peakWsMb; }, Goal::Memory, "MB"},
    {"peak private bytes", [](const Run& r) { return r.peakPrivateMb; }, Goal::Memory, "MB"},
};

// The ratio Keybeat/reference and whether it meets its goal. Time stamps have a resolution of
// 1 ms, so two timing figures that differ by less than that count as equal, whatever their
// ratio; a timing figure is compared by its size, early or late alike.
struct Verdict {
    std::string ratio;
    bool shortOfGoal = false;
};

Verdict Judge(const Row& row, double k, double r) {
    Verdict v;
    if (std::isnan(k) || std::isnan(r)) return {"n/a", false};
    if (row.goal == Goal::Timing) {
        const bool period = row.unit[0] == 0;
        double a = std::fabs(k), b = std::fabs(r);
        if (period) {
            v.ratio = Format("%.4f", k / r);
            v.shortOfGoal = k / r > 1.05 || r / k > 1.05;
            return v;
        }
        if (std::fabs(a - b) <= 1.0) return {b >= 1.0 ? Format("%.2f", a / b) : "= (1 ms)", false};
        if (b < 1.0) return {Format("%+.1f ms", a - b), a > b};
        v.ratio = Format("%.2f", a / b);
        v.shortOfGoal = a / b > 1.05 && std::fabs(a - b) > 1.0;
        return v;
    }
    if (r == 0) return {k == 0 ? "=" : "n/a", false};
    v.ratio = Format("%.2f", k / r);
    if (row.goal == Goal::Cost) v.shortOfGoal = k / r > 1.2;
    if (row.goal == Goal::Memory) v.shortOfGoal = k / r > 1.5;
    return v;
}

void PrintTable(const std::vector<Row>& rows, const std::vector<Run>& kRuns, const std::vector<Run>& rRuns,
                const std::string& where, std::vector<std::string>& shortfalls) {
    std::printf("  %-35s %12s %12s %12s\n", "figure (median)", "Keybeat", "reference", "K/R");
    for (const Row& row : rows) {
        const double k = bench::MedianOf(kRuns, row), r = bench::MedianOf(rRuns, row);
        const Verdict v = Judge(row, k, r);
        const bool ratioLike = row.unit[0] == 0 && row.goal == Goal::Timing;
        const char* format = ratioLike ? "%12.4f" : "%12.1f";
        const std::string label = std::string(row.label) + (row.unit[0] ? Format(" (%s)", row.unit) : "");
        std::printf("  %-35s %s %s %12s%s\n", label.c_str(),
                    std::isnan(k) ? "         n/a" : Format(format, k).c_str(),
                    std::isnan(r) ? "         n/a" : Format(format, r).c_str(), v.ratio.c_str(),
                    v.shortOfGoal ? "  <- short of the goal" : "");
        if (v.shortOfGoal)
            shortfalls.push_back(Format("%s: %s %s", where.c_str(), row.label, v.ratio.c_str()));
    }
}

long long FileSize(const std::wstring& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return -1;
    return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

int Usage() {
    std::fprintf(
        stderr,
        "usage: bench_driver.exe [--quick | --smoke] [--runs N] [--period TEXT] KEYBEAT_EXE REFERENCE_EXE\n");
    return 2;
}

}  // namespace

int main() {
    const std::vector<std::wstring> args = bench::Arguments();
    const std::vector<Period>* periods = &kFull;
    int runs = 3;
    const char* mode = "full";
    std::wstring only;  // one period of the mode's list, or all
    std::vector<std::wstring> files;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == L"--quick") {
            periods = &kQuick;
            mode = "quick";
        } else if (args[i] == L"--smoke") {
            periods = &kSmoke;
            runs = 1;
            mode = "smoke";
        } else if (args[i] == L"--runs" && i + 1 < args.size()) {
            runs = std::max(1, _wtoi(args[++i].c_str()));
        } else if (args[i] == L"--period" && i + 1 < args.size()) {
            only = args[++i];
        } else if (args[i] == L"--reference-scroll-bars") {
            g_referenceScrollBars = true;
        } else {
            files.push_back(windesk::ToWindowsPath(args[i]));
        }
    }
    if (files.size() != 2) return Usage();
    setvbuf(stdout, nullptr, _IONBF, 0);

    const Program keybeat{"Keybeat", files[0], L"TForm1", true};
    const Program reference{"reference", files[1], L"KeybeatReference", false};

    bench::KeyWatch keys;
    if (!keys.Ready()) return 1;
    int serverPid = 0;
    if (bench::UnderWine())
        if (!(serverPid = bench::FindUnixPid(L"wineserver64"))) serverPid = bench::FindUnixPid(L"wineserver");

    std::printf(
        "Keybeat benchmark (%s): %d run(s) of each program per period, interleaved; medians over the runs\n",
        mode, runs);
    bool allOk = true;
    std::vector<std::string> shortfalls;
    std::vector<Run> allK, allR;
    for (const Period& period : *periods) {
        if (!only.empty() && only != period.text) continue;
        std::vector<Run> kRuns, rRuns;
        for (int i = 0; i < runs; ++i) {
            for (const Program* program : {&keybeat, &reference}) {
                Run run = RunOnce(*program, period, keys, serverPid);
                if (!run.ok) {
                    allOk = false;
                    std::fprintf(stderr,
                                 "FAILED: %s, period \"%s\", run %d: exit code %lu, %d double presses, "
                                 "%d key-downs without a key-up, %d stray key-ups\n",
                                 program->name, windesk::Narrow(period.text).c_str(), i + 1, run.exitCode,
                                 run.doubles, run.unreleased, run.strayUps);
                }
                (program->keybeat ? kRuns : rRuns).push_back(run);
            }
        }

        std::printf("\nperiod \"%s\" (%u ms), %d ticks a run\n", windesk::Narrow(period.text).c_str(),
                    period.intervalMs, period.ticks);
        PrintTable(kRows, kRuns, rRuns, Format("\"%s\"", windesk::Narrow(period.text).c_str()), shortfalls);
        allK.insert(allK.end(), kRuns.begin(), kRuns.end());
        allR.insert(allR.end(), rRuns.begin(), rRuns.end());
    }

    std::printf("\nfootprint, over all %zu runs of each program\n", allK.size());
    PrintTable(kFootprintRows, allK, allR, "all periods", shortfalls);

    const long long kSize = FileSize(keybeat.exe), rSize = FileSize(reference.exe);
    std::printf("  %-35s %12lld %12lld %12.2f  (both linked statically)\n", "size of the program (bytes)",
                kSize, rSize, rSize > 0 ? double(kSize) / double(rSize) : NAN);
    std::printf(
        "goals: timing within 1.05 of the reference (or within the 1 ms resolution of the time stamps), "
        "CPU and start-up within 1.2, memory within 1.5\n");
    bench::PrintShortfalls(shortfalls);
    std::printf(
        "CPU: the program's own threads, from /proc; the wineserver's row is shared by every program of the "
        "prefix, this driver's hook included\n");
    std::printf("keys that reached the sink window (none went into the programs themselves): %ld\n",
                keys.sink.keys());
    std::printf("%s\n", allOk ? "bench: every run worked; every press whole" : "bench: FAILED (see above)");
    return allOk ? 0 : 1;
}
