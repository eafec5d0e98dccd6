// From a typed period (tenths of a second, single precision) to a timer interval.
#pragma once

#include <cstdint>
#include <string_view>

namespace keys {

// Converts an edit's text to a period: text to extended, then rounded to single precision.
// Raises EConvertError for a text that is not a number, EOverflow for one too large.
float PeriodFromText(std::string_view text, std::string_view decimalSeparator);

// The interval in milliseconds: period × 100 (exact), truncated toward zero to a signed
// 64-bit integer (0 outside its range), of which the low 32 bits, unsigned.
std::uint32_t IntervalFromPeriod(float period);

}  // namespace keys
