// Runs the program's conversion and the exact model on one text and says where they
// differ. Shared by the unit tests and the fuzz target.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>

#include "keys/interval.h"
#include "platform/sysutils.h"
#include "platform/text_to_float.h"
#include "tests/reference/exact_conversion.h"

namespace reference {

// Empty when the two agree. Where the model knows the outcome (the text is malformed or
// its digits are read exactly) everything must match: validity, the extended value, the
// error class and message, the period's bits and the interval. Elsewhere only the
// program's own two entry points must agree with each other.
inline std::string CompareWithModel(std::string_view text, std::string_view separator) {
    const Conversion want = Convert(text, separator);
    const bool known = !want.wellFormed || want.exactDigits;

    platform::Extended extended;
    const bool valid = platform::TextToExtended(text, separator, extended);
    if (!want.wellFormed && valid) return "accepted a text outside the syntax";
    if (known) {
        if (valid != (want.outcome != Outcome::NotANumber)) return "validity";
        if (valid && (extended.negative != want.negative || extended.mantissa != want.extendedMantissa ||
                      extended.exponent != want.extendedExponent))
            return "extended value";
    }

    Outcome outcome = Outcome::Period;
    std::uint32_t bits = 0;
    std::uint32_t interval = 0;
    try {
        const float period = keys::PeriodFromText(text, separator);
        bits = std::bit_cast<std::uint32_t>(period);
        interval = keys::IntervalFromPeriod(period);
    } catch (const platform::EConvertError& e) {
        outcome = Outcome::NotANumber;
        if (e.Message() != "'" + std::string(text) + "' is not a valid floating point value")
            return "conversion error message";
    } catch (const platform::EOverflow& e) {
        outcome = Outcome::Overflow;
        if (e.Message() != "Floating point overflow") return "overflow message";
    }
    if ((outcome == Outcome::NotANumber) == valid) return "StrToFloat disagrees with TextToExtended";
    if (known) {
        if (outcome != want.outcome) return "error class";
        if (outcome == Outcome::Period && bits != want.singleBits) return "period";
        if (outcome == Outcome::Period && interval != want.interval) return "interval";
    }
    return {};
}

}  // namespace reference
