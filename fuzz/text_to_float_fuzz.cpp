// The text conversion against the exact model in tests/reference.
//
// The first byte picks the decimal separator ("." "," or the two-byte Arabic one), the rest
// is the text. For every text whose digits are read exactly (all texts of up to 19
// significant digits among them) the fast conversion must give the same extended value,
// the same single-precision period bit for bit, the same interval and the same error;
// for the others it must say "not a number" whenever the syntax does, and otherwise only
// survive the sanitizers.
#include "keys/interval.h"
#include "platform/sysutils.h"
#include "platform/text_to_float.h"
#include "tests/reference/exact_conversion.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void Fail(const char* what, std::string_view text, std::string_view separator) {
    std::fprintf(stderr, "MISMATCH (%s) for text '%.*s' with separator '%.*s'\n", what,
                 static_cast<int>(text.size()), text.data(), static_cast<int>(separator.size()),
                 separator.data());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static constexpr std::string_view kSeparators[] = {".", ",", "\xD9\xAB"};
    const std::string_view separator = kSeparators[data[0] % 3];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    const reference::Conversion want = reference::Convert(text, separator);
    const bool knownExactly = !want.wellFormed || want.exactDigits;

    platform::Extended extended;
    const bool valid = platform::TextToExtended(text, separator, extended);
    if (!want.wellFormed && valid) Fail("accepted a text outside the syntax", text, separator);
    if (knownExactly) {
        if (valid != (want.outcome != reference::Outcome::NotANumber)) Fail("validity", text, separator);
        if (valid && (extended.negative != want.negative || extended.mantissa != want.extendedMantissa ||
                      extended.exponent != want.extendedExponent))
            Fail("extended value", text, separator);
    }

    reference::Outcome outcome = reference::Outcome::Period;
    std::uint32_t bits = 0;
    std::uint32_t interval = 0;
    try {
        const float period = keys::PeriodFromText(text, separator);
        bits = std::bit_cast<std::uint32_t>(period);
        interval = keys::IntervalFromPeriod(period);
    } catch (const platform::EConvertError& e) {
        outcome = reference::Outcome::NotANumber;
        if (e.Message() != "'" + std::string(text) + "' is not a valid floating point value")
            Fail("error message", text, separator);
    } catch (const platform::EOverflow& e) {
        outcome = reference::Outcome::Overflow;
        if (e.Message() != "Floating point overflow") Fail("error message", text, separator);
    }
    if ((outcome == reference::Outcome::NotANumber) == valid) Fail("StrToFloat and TextToExtended differ", text, separator);
    if (knownExactly) {
        if (outcome != want.outcome) Fail("error class", text, separator);
        if (outcome == reference::Outcome::Period && (bits != want.singleBits || interval != want.interval))
            Fail("period or interval", text, separator);
    }
    return 0;
}
