// Text to number, as the class library converts it: into an 80-bit extended value.
//
// The x87 extended format is modelled with integers (a 64-bit mantissa and a binary
// exponent) and every rounding is done by hand, so the same text gives the same value on
// every compiler and FPU setting, including those whose long double is only 64 bits wide.
#pragma once

#include <cstdint>
#include <string_view>

namespace platform {

// An x87 extended value: (-1)^negative × mantissa × 2^exponent. Zero has mantissa 0.
struct Extended {
    bool negative = false;
    std::uint64_t mantissa = 0;
    std::int32_t exponent = 0;
    friend bool operator==(const Extended&, const Extended&) = default;
};

// Converts `text` by the conversion's syntax with `decimalSeparator` (one character, UTF-8).
// Returns false for a text that does not fit the syntax or whose value lies beyond the
// extended range.
bool TextToExtended(std::string_view text, std::string_view decimalSeparator, Extended& value);

// As TextToExtended; raises EConvertError "'<text>' is not a valid floating point value".
Extended StrToFloat(std::string_view text, std::string_view decimalSeparator);

// Rounds to single precision, ties to even. A magnitude of 2^128 - 2^103 or more raises
// EOverflow "Floating point overflow"; tiny values give subnormals or zero silently.
float ExtendedToSingle(const Extended& value);

}  // namespace platform
