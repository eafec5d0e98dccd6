// The real clock, for the contract support of the backends whose timers follow it (win32, X11).
#pragma once

#include <chrono>
#include <cstdint>

namespace contract::real_clock {

using Clock = std::chrono::steady_clock;

// Milliseconds since the first call.
inline std::uint64_t Now() {
    static const Clock::time_point start = Clock::now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Lets `ms` milliseconds pass: `handle` delivers what has come in, `wait(left)` waits until
// something comes or `left` whole milliseconds (at least 1) have passed.
template <class Handle, class Wait>
void LetTimePass(std::uint32_t ms, Handle handle, Wait wait) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        handle();
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) return;
        wait(left);
    }
}

}  // namespace contract::real_clock
