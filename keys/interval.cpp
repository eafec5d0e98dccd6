// From a typed period to a timer interval, without the FPU: the single-precision period
// is taken apart into its integer mantissa and exponent, so period × 100 is formed
// exactly and truncated by a shift.
#include "keys/interval.h"

#include <bit>

#include "platform/text_to_float.h"

namespace keys {

float PeriodFromText(std::string_view text, std::string_view decimalSeparator) {
    return platform::ExtendedToSingle(platform::StrToFloat(text, decimalSeparator));
}

std::uint32_t IntervalFromPeriod(float period) {
    const auto bits = std::bit_cast<std::uint32_t>(period);
    const bool negative = (bits >> 31) != 0;
    const auto biased = static_cast<int>((bits >> 23) & 0xFFu);
    // Infinity and NaN have no integer; a 64-bit store of them gives 2^63, whose low 32
    // bits are 0, the same as any other value outside the range.
    if (biased == 0xFF) return 0;
    const std::uint64_t mantissa = biased != 0 ? (bits & 0x7FFFFFu) | 0x800000u : bits & 0x7FFFFFu;
    const int exponent = biased != 0 ? biased - 150 : -149;

    const std::uint64_t hundredfold = mantissa * 100;  // below 2^31
    std::uint64_t truncated = 0;                       // |period × 100|, truncated toward zero
    if (exponent >= 0) {
        // Outside the signed 64-bit range the result is 0. (-2^63 itself is in range, but
        // no period reaches it exactly, and its low 32 bits are 0 too.)
        if (exponent >= 63 || (hundredfold >> (63 - exponent)) != 0) return 0;
        truncated = hundredfold << exponent;
    } else if (exponent > -64) {
        truncated = hundredfold >> -exponent;
    }
    const std::uint64_t twosComplement = negative ? 0 - truncated : truncated;
    return static_cast<std::uint32_t>(twosComplement);
}

}  // namespace keys
