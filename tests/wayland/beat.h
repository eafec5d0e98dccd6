// The beat of a train of presses judged against the typed period: shared by the end-to-end
// tests of the whole program with a desktop portal, the stand-in's (tests/wayland) and the real
// desktops' (tests/desktop). Times in ms on one clock; `slackMs` is how far off the beat a
// press may come.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace beat {

// No two presses closer than half a period (a burst), and their mean period within 10 % of
// `periodMs`. Returns the mean period.
inline double ExpectBeat(const std::vector<double>& presses, double periodMs, const char* key) {
    for (size_t i = 1; i < presses.size(); ++i)
        EXPECT_GE(presses[i] - presses[i - 1], periodMs / 2) << key << ": press " << i << " bunched";
    if (presses.size() < 2) {
        ADD_FAILURE() << key << ": " << presses.size() << " press(es)";
        return 0;
    }
    const double mean = (presses.back() - presses.front()) / static_cast<double>(presses.size() - 1);
    EXPECT_NEAR(mean, periodMs, periodMs / 10) << key << ": mean period";
    return mean;
}

// How far `atMs` is from the nearest beat of `periodMs` counted from `startMs`.
inline double OffBeat(double atMs, double startMs, double periodMs) {
    const double since = atMs - startMs;
    return since - std::round(since / periodMs) * periodMs;
}

// The first press came at the first tick after the desktop allowed keys: at or after the
// grant, on the beat counted from Start, and no later than the next tick. With the grant a few
// ms after Start that is one period after Start.
inline void ExpectFirstAtTheNextTick(const std::vector<double>& presses, double startMs, double grantMs,
                                     double periodMs, const char* key, double slackMs) {
    ASSERT_FALSE(presses.empty()) << key;
    EXPECT_GE(presses.front(), grantMs) << key << ": before the grant";
    EXPECT_GE(presses.front() - startMs, periodMs - slackMs) << key << ": before its first beat";
    EXPECT_LE(presses.front() - grantMs, periodMs + slackMs) << key << ": not the next tick after the grant";
    EXPECT_NEAR(OffBeat(presses.front(), startMs, periodMs), 0, slackMs) << key << ": off the beat";
}

// The value below which `share` (0 to 1) of `values` lie; 0 for none.
inline double Quantile(std::vector<double> values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<size_t>(share * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

inline double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace beat
