// Statistics of a train of key presses, the same on every system: the benchmark's figures
// and the soak's come from here, with the rows the benchmarks' tables share and the soak runs'
// checks; and the frame of the two Linux benchmarks (X11 and Wayland), which differ only in how
// a run is made and seen.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace bench {

double Median(std::vector<double> v);
double Percentile(std::vector<double> v, double p);  // p in [0, 100], nearest rank

std::string Format(const char* format, ...);

// The figures a benchmark found short of its goals, as the last lines of its report.
void PrintShortfalls(const std::vector<std::string>& shortfalls);

// A soak run's checks, each printed as it is made: "  ok     what" or "  FAILED what".
void Check(bool ok, const std::string& what);
// A memory figure of a long run that must stay flat: from the first sample to the last it may
// grow by `slackMb` at most. The allocator moves by a page or two now and then; a leak of even
// a few bytes a tick would show as tens of kilobytes over thousands of ticks.
void CheckFlat(const char* what, double firstMb, double lastMb, double slackMb, const std::string& more = {});
// The soak's last line, "soak: every check held" or "soak: N check(s) FAILED"; returns the exit
// code, 1 when a check failed.
int ReportChecks();

// How a train of presses kept its period. Every figure NAN when there are fewer than two
// presses.
struct TrainFigures {
    double meanRatio;    // mean period / requested
    double medianDevMs;  // median |interval - requested|
    double p99DevMs;     // 99th percentile of the same
    double driftMs;      // the last press against where the train's own beat puts it
    double firstMs;      // the first press after the start
};
// `pressesMs`: the presses in ms after the moment the timer was told to start. The drift
// counts from the train's own beat (the median over its presses of where each puts the
// start), so it shows ticks lost or gained while the train ran, not when it began.
TrainFigures FiguresOf(const std::vector<double>& pressesMs, double requestedMs);

// A row of a benchmark's table: one figure of a run, the goal it is held to, its unit ("" for
// a ratio).
enum class Goal { Timing, Cost, Memory, Shown };  // Shown: printed, with no goal
template <class Run>
struct Row {
    const char* label;
    std::function<double(const Run&)> figure;
    Goal goal;
    const char* unit;
};

// The rows of a train's timing that every benchmark's table opens with, read from the run's
// `train`; `firstPress` names what the first press counts from.
template <class Run>
std::vector<Row<Run>> TimingRows(const char* firstPress) {
    return {
        {"mean period / requested", [](const Run& r) { return r.train.meanRatio; }, Goal::Timing, ""},
        {"median |interval - requested|", [](const Run& r) { return r.train.medianDevMs; }, Goal::Timing,
         "ms"},
        {"99th pct |interval - requested|", [](const Run& r) { return r.train.p99DevMs; }, Goal::Timing,
         "ms"},
        {"drift of the last press", [](const Run& r) { return r.train.driftMs; }, Goal::Timing, "ms"},
        {firstPress, [](const Run& r) { return r.train.firstMs; }, Goal::Timing, "ms"},
    };
}

// Where TimingRows puts the drift of the last press.
constexpr int kDriftRow = 3;

// `first`, then `more`, then `last`.
template <class Run>
std::vector<Row<Run>> Rows(std::vector<Row<Run>> first, const std::vector<Row<Run>>& more,
                           const std::vector<Row<Run>>& last = {}) {
    first.insert(first.end(), more.begin(), more.end());
    first.insert(first.end(), last.begin(), last.end());
    return first;
}

// The median of a row's figure over the runs that have it.
template <class Run>
double MedianOf(const std::vector<Run>& runs, const Row<Run>& row) {
    std::vector<double> v;
    for (const Run& r : runs)
        if (const double x = row.figure(r); !std::isnan(x)) v.push_back(x);
    return Median(v);
}

// The ratio Keybeat/reference of a figure and whether it meets its goal: timing within 1.05
// (a figure in ms also when within `observedMs`, the observation's own spread, of the
// reference's), cost within 1.2. A timing figure in ms is compared by its size.
std::string Judge(Goal goal, const char* unit, double k, double r, double observedMs, bool& shortOfGoal);

// Prints the rows' medians for Keybeat, the reference, their ratio and a third program
// (`third`, the tool users reach for); with `driftRow` >= 0, also Keybeat's drift against the
// third's (the goal: 10x smaller). What falls short of a goal is added to `shortfalls`.
template <class Run>
void PrintComparison(const std::vector<Row<Run>>& rows, const std::vector<Run>& k, const std::vector<Run>& r,
                     const std::vector<Run>& x, const char* third, int driftRow, double observedMs,
                     const std::string& where, std::vector<std::string>& shortfalls) {
    std::printf("  %-35s %10s %10s %10s %10s\n", "figure (median)", "Keybeat", "reference", "K/R", third);
    for (const Row<Run>& row : rows) {
        const double kv = MedianOf(k, row), rv = MedianOf(r, row), xv = MedianOf(x, row);
        bool shortOfGoal = false;
        const std::string ratio = Judge(row.goal, row.unit, kv, rv, observedMs, shortOfGoal);
        const char* format = row.unit[0] == 0 && row.goal == Goal::Timing ? "%10.4f" : "%10.2f";
        auto cell = [&](double v) { return std::isnan(v) ? std::string("       n/a") : Format(format, v); };
        const std::string label = std::string(row.label) + (row.unit[0] ? Format(" (%s)", row.unit) : "");
        std::printf("  %-35s %s %s %10s %s%s\n", label.c_str(), cell(kv).c_str(), cell(rv).c_str(),
                    ratio.c_str(), cell(xv).c_str(), shortOfGoal ? "  <- short of the goal" : "");
        if (shortOfGoal) shortfalls.push_back(Format("%s: %s %s", where.c_str(), row.label, ratio.c_str()));
    }
    if (driftRow < 0) return;
    const double kd = std::fabs(MedianOf(k, rows[driftRow])), xd = std::fabs(MedianOf(x, rows[driftRow]));
    if (std::isnan(kd) || std::isnan(xd)) return;
    const bool shortOfGoal = kd * 10 > xd;
    const std::string label = Format("|drift|, Keybeat against %s (ms)", third);
    std::printf("  %-35s %10.2f %10s %10s %10.2f%s\n", label.c_str(), kd, "", "", xd,
                shortOfGoal ? "  <- short of the goal (10x smaller)" : "");
    if (shortOfGoal) shortfalls.push_back(Format("%s: drift not 10x below %s's", where.c_str(), third));
}

// --- the Linux benchmarks: Keybeat, the reference and the tool users reach for -------------

struct Period {
    const char* text;  // as typed into Keybeat's edit box
    int intervalMs;    // what Keybeat's interval rule makes of it, and the others' argument
    int ticks;         // presses measured per run
};

// What a benchmark's command line asks for: [--quick | --smoke] [--runs N] [--period TEXT]
// and its files.
struct Options {
    const std::vector<Period>* periods;
    int runs;
    const char* mode;  // "full", "quick" or "smoke"
    std::string only;  // one period of the mode's list, or all
    std::vector<std::string> files;
};
// Prints `usage` and gives nothing when the files are not `fileCount`.
std::optional<Options> ParseOptions(int argc, char** argv, size_t fileCount, const char* usage);

enum class Kind { Keybeat, Reference, Tool };
struct Program {
    const char* name;
    Kind kind;
    std::string path;
};

// What a run of a Linux benchmark measures; NAN where a figure could not be read.
struct KeyRun {
    bool ok = false;
    TrainFigures train{NAN, NAN, NAN, NAN, NAN};
    int unpaired = 0;  // key events not in down-up pairs
    double cpuMsPer1000 = NAN;
    double startupMs = NAN, peakResidentMb = NAN;
};

// Cuts `presses` (ms after the start) to the period's ticks and reads their figures; false,
// said on stderr, when fewer came.
bool FiguresOfDue(std::vector<double>& presses, const Program& program, const Period& period,
                  TrainFigures& figures);

// The rows that close a Linux benchmark's timing table, read from the run's `unpaired` and
// `cpuMsPer1000`.
template <class Run>
std::vector<Row<Run>> PairsAndCpuRows() {
    return {
        {"key events out of pairs", [](const Run& r) { return double(r.unpaired); }, Goal::Shown, ""},
        {"CPU per 1000 ticks", [](const Run& r) { return r.cpuMsPer1000; }, Goal::Cost, "ms"},
    };
}

// A Linux benchmark's footprint rows, read from the run's `startupMs` and `peakResidentMb`;
// `startUp` names what the start-up counts to.
template <class Run>
std::vector<Row<Run>> FootprintRows(const char* startUp) {
    return {
        {startUp, [](const Run& r) { return r.startupMs; }, Goal::Shown, "ms"},
        {"peak resident memory", [](const Run& r) { return r.peakResidentMb; }, Goal::Shown, "MB"},
    };
}

// What a benchmark runs and says; the loop, the tables and the verdict are the same for all.
template <class Run>
struct Benchmark {
    const char* system;   // "X11"
    const char* setting;  // what more the headline says of the session, or nullptr
    const char* tool;     // its name on PATH and its column's title
    // One run of a program at a period; `ok` when it worked and every press was whole.
    std::function<Run(const Program&, const Period&)> runOnce;
    std::vector<Row<Run>> rows, footprintRows;      // rows[kDriftRow] is the drift
    double observedMs;                              // the observation's own spread
    std::function<std::string(const Run&)> faults;  // what a run that is not ok did wrong
    bool toolMayFail;                               // the tool's runs that are not ok are shown, not failed
    std::string footprintNote;                      // after the footprint table, or ""
    const char* toolNote;                           // after the goals
};

// For each period, runs of Keybeat, the reference and the tool alternate, so that a change in
// the machine's load falls on all alike; prints the tables, the goals, what fell short of them
// and the verdict. Returns the exit code: 0 when every run worked.
template <class Run>
int RunBenchmark(const Options& options, const Benchmark<Run>& b) {
    const Program keybeat{"Keybeat", Kind::Keybeat, options.files[0]};
    const Program reference{"reference", Kind::Reference, options.files[1]};
    const Program tool{b.tool, Kind::Tool, b.tool};
    const bool haveTool = std::system(Format("command -v %s >/dev/null 2>&1", b.tool).c_str()) == 0;
    if (!haveTool)
        std::printf("%s is not installed (scripts/setup installs it): its column stays empty\n", b.tool);

    std::printf(
        "Keybeat benchmark on %s (%s%s%s): %d run(s) of each program per period, interleaved; medians over "
        "the runs\n",
        b.system, options.mode, b.setting ? "; " : "", b.setting ? b.setting : "", options.runs);
    bool allOk = true;
    std::vector<std::string> shortfalls;
    std::vector<Run> allK, allR;
    for (const Period& period : *options.periods) {
        if (!options.only.empty() && options.only != period.text) continue;
        std::vector<Run> k, r, t;
        for (int i = 0; i < options.runs; ++i) {
            for (const Program* program : {&keybeat, &reference, &tool}) {
                if (program->kind == Kind::Tool && !haveTool) continue;
                Run run = b.runOnce(*program, period);
                if (!run.ok && !(program->kind == Kind::Tool && b.toolMayFail)) {
                    allOk = false;
                    std::fprintf(stderr, "FAILED: %s, period \"%s\", run %d: %s\n", program->name,
                                 period.text, i + 1, b.faults(run).c_str());
                }
                (program->kind == Kind::Keybeat     ? k
                 : program->kind == Kind::Reference ? r
                                                    : t)
                    .push_back(run);
            }
        }
        std::printf("\nperiod \"%s\" (%d ms), %d ticks a run\n", period.text, period.intervalMs,
                    period.ticks);
        PrintComparison(b.rows, k, r, t, b.tool, kDriftRow, b.observedMs, Format("\"%s\"", period.text),
                        shortfalls);
        allK.insert(allK.end(), k.begin(), k.end());
        allR.insert(allR.end(), r.begin(), r.end());
    }

    std::printf("\nfootprint, over all %zu runs of each program\n", allK.size());
    PrintComparison(b.footprintRows, allK, allR, {}, b.tool, -1, b.observedMs, "all periods", shortfalls);
    if (!b.footprintNote.empty()) std::printf("\n%s\n", b.footprintNote.c_str());
    std::printf(
        "goals: timing within 1.05 of the reference (or within the observation's %.1f ms), "
        "drift at least 10x smaller than %s's, CPU per tick within 1.2\n",
        b.observedMs, b.tool);
    std::printf("%s\n", b.toolNote);
    PrintShortfalls(shortfalls);
    std::printf("%s\n", allOk ? "bench: every run worked; every press whole" : "bench: FAILED (see above)");
    return allOk ? 0 : 1;
}

}  // namespace bench
