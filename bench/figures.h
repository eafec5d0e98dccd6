// Statistics of a train of key presses, the same on every system: the benchmark's figures
// and the soak's come from here.
#pragma once

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace bench {

double Median(std::vector<double> v);
double Percentile(std::vector<double> v, double p);  // p in [0, 100], nearest rank

std::string Format(const char* format, ...);

// The figures a benchmark found short of its goals, as the last lines of its report.
void PrintShortfalls(const std::vector<std::string>& shortfalls);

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

// The median of a row's figure over the runs that have it.
template <class Run>
double MedianOf(const std::vector<Run>& runs, const Row<Run>& row) {
    std::vector<double> v;
    for (const Run& r : runs)
        if (const double x = row.figure(r); !std::isnan(x)) v.push_back(x);
    return Median(v);
}

}  // namespace bench
