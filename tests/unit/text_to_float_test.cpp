// Text to extended and extended to single, bit for bit.
#include "platform/text_to_float.h"

#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "platform/sysutils.h"
#include "tests/expect_error.h"
#include "tests/reference/compare_conversion.h"

namespace {

using platform::Extended;

constexpr std::uint64_t kTop = std::uint64_t{1} << 63;
constexpr std::uint64_t kAllOnes = ~std::uint64_t{0};

std::string Nines(int n) { return std::string(static_cast<std::size_t>(n), '9'); }

TEST(TextToExtended, RoundsEveryStepToA64BitMantissa) {
    const struct {
        std::string text;
        std::optional<Extended> value;  // nullopt: not a number
    } rows[] = {
        {"1", Extended{false, kTop, -63}},
        {"0.1", Extended{false, 0xCCCCCCCCCCCCCCCDu, -67}},
        {"-0", Extended{true, 0, 0}},
        // 2^64 - 1 fits; 2^64 + 1 is a tie that goes to the even 2^64; 2^64 + 3 one to 2^64 + 4.
        {"18446744073709551615", Extended{false, kAllOnes, 0}},
        {"18446744073709551617", Extended{false, kTop, 1}},
        {"18446744073709551619", Extended{false, kTop + 2, 1}},
        // The digits are rounded as they are read: 6707163598260794807 × 10 ends in ...070,
        // a tie between multiples of 4 that goes to ...072; + 7 then rounds ...079 to ...080
        // (= 0xE8B394642FE9E64C × 4), where the whole number ...077 would give ...076.
        {"67071635982607948077", Extended{false, 0xE8B394642FE9E64Cu, 2}},
        // The top of the range: the largest finite value, and just past the point where the
        // rounding would carry beyond it.
        {"1.1897314953572317650e4932", Extended{false, kAllOnes, 16320}},
        {"1.1897314953572317651e4932", std::nullopt},
        // The bottom: the smallest denormal, 2^-16445 (about 3.6e-4951), and below half of it.
        {"1.9e-4951", Extended{false, 1, -16445}},
        {"1.8e-4951", Extended{false, 0, 0}},
        // Reading the digits alone may overflow; no later division brings the value back.
        {Nines(4932), Extended{false, 0xD72CB2A95C7EF6CDu, 16320}},
        {Nines(4933), std::nullopt},
        {Nines(4933) + "e-4000", std::nullopt},
        // A zero scaled by any power of ten is 0.
        {"0e4999", Extended{false, 0, 0}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text.size() > 40 ? row.text.substr(0, 40) + "..." : row.text);
        Extended value;
        const bool valid = platform::TextToExtended(row.text, ".", value);
        ASSERT_EQ(valid, row.value.has_value());
        if (valid) {
            EXPECT_EQ(value.negative, row.value->negative);
            EXPECT_EQ(value.mantissa, row.value->mantissa) << std::hex << value.mantissa;
            EXPECT_EQ(value.exponent, row.value->exponent);
        }
    }
}

TEST(ExtendedToSingle, RoundsToNearestEvenAndOverflowsFrom2To128Minus2To103) {
    constexpr std::uint64_t kThreshold = 0xFFFFFF8000000000u;  // (2^25 - 1) × 2^39; × 2^64 = 2^128 - 2^103
    const struct {
        const char* what;
        Extended value;
        std::optional<std::uint32_t> bits;  // nullopt: EOverflow
    } rows[] = {
        {"1 + 2^-24, a tie, to even below", {false, kTop + (std::uint64_t{1} << 39), -63}, 0x3F800000u},
        {"1 + 3 × 2^-24, a tie, to even above", {false, kTop + (std::uint64_t{3} << 39), -63}, 0x3F800002u},
        {"just above the tie", {false, kTop + (std::uint64_t{1} << 39) + 1, -63}, 0x3F800001u},
        {"just above the tie, negative", {true, kTop + (std::uint64_t{1} << 39) + 1, -63}, 0xBF800001u},
        {"2^128 - 2^103", {false, kThreshold, 64}, std::nullopt},
        {"-(2^128 - 2^103)", {true, kThreshold, 64}, std::nullopt},
        {"just below 2^128 - 2^103", {false, kThreshold - 1, 64}, 0x7F7FFFFFu},
        {"just below, negative", {true, kThreshold - 1, 64}, 0xFF7FFFFFu},
        {"the largest extended", {false, kAllOnes, 16320}, std::nullopt},
        {"2^-150, a tie, to zero", {false, kTop, -213}, 0x00000000u},
        {"-2^-150", {true, kTop, -213}, 0x80000000u},
        {"just above 2^-150", {false, kTop + 1, -213}, 0x00000001u},
        {"3 × 2^-150, a tie, to 2^-148", {false, std::uint64_t{3} << 62, -212}, 0x00000002u},
        {"(2^24 - 1) × 2^-150, a tie, to the smallest normal",
         {false, ((std::uint64_t{1} << 24) - 1) << 40, -190},
         0x00800000u},
        {"the smallest extended denormal", {false, 1, -16445}, 0x00000000u},
        {"an unnormalized 1", {false, 1, 0}, 0x3F800000u},
        {"the lowest exponent there is", {false, kAllOnes, INT32_MIN}, 0x00000000u},
        {"the highest exponent there is", {false, 1, INT32_MAX}, std::nullopt},
        {"zero", {false, 0, 0}, 0x00000000u},
        {"negative zero", {true, 0, 0}, 0x80000000u},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.bits) {
            EXPECT_EQ(std::bit_cast<std::uint32_t>(platform::ExtendedToSingle(row.value)), *row.bits);
        } else {
            ExpectError<platform::EOverflow>([&] { platform::ExtendedToSingle(row.value); },
                                             "Floating point overflow");
        }
    }
}

TEST(ExtendedToSingle, RoundsTheExtendedValueNotTheDecimalOne) {
    const struct {
        const char* text;
        std::uint32_t bits;
    } rows[] = {
        {"0.7", 0x3F333333u},
        {"1e-40", 0x000116C2u},
        {"1e-45", 0x00000001u},
        {"7.1e-46", 0x00000001u},  // just above half the smallest denormal
        {"7e-46", 0x00000000u},    // just below
        {"-7e-46", 0x80000000u},
        {"1.17549435e-38", 0x00800000u},
        {"1.1754942e-38", 0x007FFFFFu},
        // Lies just above the single tie 16777221 × 2^-28 but rounds onto it in extended;
        // the tie then goes to the even 16777220 × 2^-28, not up to 16777222 × 2^-28.
        {"0.06250001862645149231", 0x3D800002u},
    };
    for (const auto& row : rows)
        EXPECT_EQ(
            std::bit_cast<std::uint32_t>(platform::ExtendedToSingle(platform::StrToFloat(row.text, "."))),
            row.bits)
            << row.text;
}

// Deterministic texts of the conversion's shape, with now and then a stray byte. The
// engine's output is fixed by the standard, so every build sees the same texts.
class TextMaker {
public:
    explicit TextMaker(std::uint64_t seed) : engine_(seed) {}

    std::string Make(int maxDigits, int maxExponentDigits) {
        std::string t;
        t.append(Pick(4) == 0 ? Pick(3) : 0, ' ');
        if (Pick(3) == 0) t += Pick(2) == 0 ? '-' : '+';
        const int leadingZeros = Pick(6) == 0 ? static_cast<int>(Pick(25)) : 0;
        t.append(static_cast<std::size_t>(leadingZeros), '0');
        const int digits = static_cast<int>(Pick(static_cast<std::uint64_t>(maxDigits) + 1));
        const int point = Pick(3) == 0 ? -1 : static_cast<int>(Pick(static_cast<std::uint64_t>(digits) + 1));
        for (int i = 0; i <= digits; ++i) {
            if (i == point) t += '.';
            if (i < digits) t += static_cast<char>('0' + Pick(10));
        }
        if (Pick(2) == 0) {
            t += Pick(2) == 0 ? 'e' : 'E';
            if (Pick(2) == 0) t += Pick(2) == 0 ? '-' : '+';
            const int exponentDigits =
                static_cast<int>(Pick(static_cast<std::uint64_t>(maxExponentDigits) + 1));
            for (int i = 0; i < exponentDigits; ++i)
                t += static_cast<char>('0' + Pick(10));
        }
        t.append(Pick(4) == 0 ? Pick(3) : 0, ' ');
        if (Pick(40) == 0) t.insert(Pick(t.size() + 1), 1, "x,.e+- \t0"[Pick(9)]);
        return t;
    }

private:
    std::uint64_t Pick(std::uint64_t n) { return engine_() % n; }
    std::mt19937_64 engine_;
};

TEST(TextConversion, AgreesWithTheExactModel) {
    TextMaker maker(20261214);
    for (int i = 0; i < 3000; ++i) {
        // Up to 20 digits and exponents up to 99: mostly inside the exact class, with the
        // scale on both sides of 10^±27.
        const std::string text = maker.Make(20, 2);
        for (std::string_view separator : {".", ","}) {
            const std::string mismatch = reference::CompareWithModel(text, separator);
            EXPECT_EQ(mismatch, "") << "text \"" << text << "\", separator \"" << separator << "\"";
        }
    }
}

// Texts whose digits cannot be read exactly or whose scale is far beyond 10^27 have no
// exact answer to compare with, but they must give the same bits on every build: this
// digest was taken on one and holds on the others.
TEST(TextConversion, GivesTheSameBitsOnEveryBuildWhereRoundingIsLeftOpen) {
    TextMaker maker(4932);
    std::uint64_t digest = 14695981039346656037u;  // FNV-1a
    const auto mix = [&](std::uint64_t v) {
        for (int i = 0; i < 8; ++i, v >>= 8)
            digest = (digest ^ (v & 0xFF)) * 1099511628211u;
    };
    int converted = 0;
    for (int i = 0; i < 4000; ++i) {
        const std::string text = maker.Make(60, 4);
        Extended value;
        const bool valid = platform::TextToExtended(text, ".", value);
        mix(valid);
        if (!valid) continue;
        ++converted;
        mix(value.negative);
        mix(value.mantissa);
        mix(static_cast<std::uint64_t>(value.exponent));
        try {
            mix(std::bit_cast<std::uint32_t>(platform::ExtendedToSingle(value)));
        } catch (const platform::EOverflow&) {
            mix(0xDEAD);
        }
    }
    EXPECT_GT(converted, 1000);  // the texts are mostly numbers, or the digest proves little
    EXPECT_EQ(digest, 0xEB15C6CDB1C99E7Du) << std::hex << digest;
}

}  // namespace
