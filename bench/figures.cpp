#include "bench/figures.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace bench {

double Median(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const size_t mid = v.size() / 2;
    return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(v.size())));
    rank = std::clamp<size_t>(rank, 1, v.size());
    return v[rank - 1];
}

std::string Format(const char* format, ...) {
    char buf[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    return buf;
}

void PrintShortfalls(const std::vector<std::string>& shortfalls) {
    if (shortfalls.empty()) {
        std::printf("short of the goals: none\n");
        return;
    }
    std::printf("short of the goals:\n");
    for (const std::string& s : shortfalls)
        std::printf("  %s\n", s.c_str());
}

namespace {
int g_failedChecks = 0;
}  // namespace

void Check(bool ok, const std::string& what) {
    std::printf("  %-6s %s\n", ok ? "ok" : "FAILED", what.c_str());
    if (!ok) ++g_failedChecks;
}

void CheckFlat(const char* what, double firstMb, double lastMb, double slackMb, const std::string& more) {
    Check(lastMb - firstMb <= slackMb, Format("%s flat: %+.3f MB%s", what, lastMb - firstMb, more.c_str()));
}

int ReportChecks() {
    std::printf("\nsoak: %s\n",
                g_failedChecks ? Format("%d check(s) FAILED", g_failedChecks).c_str() : "every check held");
    return g_failedChecks ? 1 : 0;
}

TrainFigures FiguresOf(const std::vector<double>& p, double requested) {
    TrainFigures f{NAN, NAN, NAN, NAN, NAN};
    if (p.size() < 2) return f;
    std::vector<double> deviations, armedAt;
    for (size_t i = 1; i < p.size(); ++i)
        deviations.push_back(std::fabs(p[i] - p[i - 1] - requested));
    for (size_t k = 0; k < p.size(); ++k)
        armedAt.push_back(p[k] - requested * static_cast<double>(k + 1));
    f.meanRatio = (p.back() - p.front()) / static_cast<double>(p.size() - 1) / requested;
    f.medianDevMs = Median(deviations);
    f.p99DevMs = Percentile(deviations, 99);
    f.driftMs = p.back() - (Median(armedAt) + requested * static_cast<double>(p.size()));
    f.firstMs = p.front();
    return f;
}

namespace {
// Shorter periods need more ticks to settle their statistics; the long ones are few ticks but
// most of the wall-clock time.
const std::vector<Period> kFull = {
    {"0.1", 10, 500}, {"0.5", 50, 200}, {"1", 100, 100}, {"5", 500, 30}, {"10", 1000, 20}};
const std::vector<Period> kQuick = {
    {"0.1", 10, 150}, {"0.5", 50, 40}, {"1", 100, 30}, {"5", 500, 8}, {"10", 1000, 5}};
const std::vector<Period> kSmoke = {{"0.1", 10, 20}, {"1", 100, 5}};
}  // namespace

std::optional<Options> ParseOptions(int argc, char** argv, size_t fileCount, const char* usage) {
    Options o{&kFull, 3, "full", {}, {}};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick") {
            o.periods = &kQuick;
            o.mode = "quick";
        } else if (a == "--smoke") {
            o.periods = &kSmoke;
            o.runs = 1;
            o.mode = "smoke";
        } else if (a == "--runs" && i + 1 < argc) {
            o.runs = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--period" && i + 1 < argc) {
            o.only = argv[++i];
        } else {
            o.files.push_back(a);
        }
    }
    if (o.files.size() != fileCount) {
        std::fprintf(stderr, "%s", usage);
        return std::nullopt;
    }
    // The tables are read as they come, beside the runs' messages on stderr.
    setvbuf(stdout, nullptr, _IONBF, 0);
    return o;
}

bool FiguresOfDue(std::vector<double>& presses, const Program& program, const Period& period,
                  TrainFigures& figures) {
    if (presses.size() < static_cast<size_t>(period.ticks)) {
        std::fprintf(stderr, "%s pressed %zu times where %d were due\n", program.name, presses.size(),
                     period.ticks);
        return false;
    }
    presses.resize(period.ticks);
    figures = FiguresOf(presses, period.intervalMs);
    return true;
}

std::string Judge(Goal goal, const char* unit, double k, double r, double observedMs, bool& shortOfGoal) {
    shortOfGoal = false;
    if (std::isnan(k) || std::isnan(r)) return "n/a";
    if (goal == Goal::Timing && unit[0] == 0) {
        shortOfGoal = k / r > 1.05 || r / k > 1.05;
        return Format("%.4f", k / r);
    }
    if (goal == Goal::Timing) {
        const double a = std::fabs(k), b = std::fabs(r);
        if (std::fabs(a - b) <= observedMs)
            return b >= 1.0 ? Format("%.2f", a / b) : Format("= (%.1f ms)", observedMs);
        shortOfGoal = a > b * 1.05;
        return b >= 1.0 ? Format("%.2f", a / b) : Format("%+.2f ms", a - b);
    }
    if (r == 0) return k == 0 ? "=" : "n/a";
    if (goal == Goal::Cost) shortOfGoal = k / r > 1.2;
    return Format("%.2f", k / r);
}

}  // namespace bench
