// An exact model of the text conversion, to check the fast one against.
//
// The text is read by its grammar into a whole number of digits and a power of ten, and
// every value is kept as an exact fraction of big integers. Each rounding (to extended,
// to single) is done by long division and a comparison of the remainder with half the
// divisor. It is written to be obviously right, not fast.
//
// The model covers every text whose digits are read exactly, i.e. where each step of the
// digit-by-digit reading (× 10, then + digit) lands on a value that a 64-bit mantissa
// holds; that includes every text of at most 19 significant digits. The scaling by 10^k
// is then one rounding of the exact product; for |k| <= 27 that is what the x87 does,
// since 10^k itself fits a 64-bit mantissa. For other texts it only says whether the text
// fits the syntax.
#pragma once

#include <cstdint>
#include <string_view>

namespace reference {

enum class Outcome {
    NotANumber,  // the conversion raises EConvertError
    Overflow,    // the rounding to single raises EOverflow
    Period,      // a period and an interval
};

struct Conversion {
    bool wellFormed = false;   // fits the syntax (the value may still be out of range)
    bool exactDigits = false;  // every step of reading the digits is exact
    std::int64_t scale = 0;    // the power of ten: exponent minus digits after the separator

    // The rest is known only when exactDigits (or when the text is not well formed).
    Outcome outcome = Outcome::NotANumber;
    bool negative = false;
    std::uint64_t extendedMantissa = 0;  // extended value = mantissa × 2^exponent
    std::int64_t extendedExponent = 0;   // 0 for zero
    std::uint32_t singleBits = 0;        // the period, IEEE single
    std::uint32_t interval = 0;
};

Conversion Convert(std::string_view text, std::string_view decimalSeparator);

}  // namespace reference
