// From the text of an edit box to the interval of its timer.
#include "keys/interval.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "platform/sysutils.h"
#include "tests/expect_error.h"

namespace {

enum class Kind { Interval, NotANumber, Overflow };

struct Expected {
    Kind kind = Kind::Interval;
    std::uint32_t interval = 0;
};

constexpr Expected Ms(std::uint32_t interval) { return {Kind::Interval, interval}; }
constexpr Expected kNotANumber{Kind::NotANumber, 0};
constexpr Expected kOverflow{Kind::Overflow, 0};

struct Row {
    std::string text;
    Expected expected;
};

// Runs the whole rule on one text and checks the outcome, the error's class and its exact
// message.
void ExpectInterval(const std::string& text, std::string_view separator, const Expected& expected) {
    SCOPED_TRACE("text \"" + text + "\", separator \"" + std::string(separator) + "\"");
    switch (expected.kind) {
    case Kind::Interval:
        EXPECT_EQ(keys::IntervalFromPeriod(keys::PeriodFromText(text, separator)), expected.interval);
        break;
    case Kind::NotANumber:
        ExpectError<platform::EConvertError>([&] { keys::PeriodFromText(text, separator); },
                                             "'" + text + "' is not a valid floating point value");
        break;
    case Kind::Overflow:
        ExpectError<platform::EOverflow>([&] { keys::PeriodFromText(text, separator); },
                                         "Floating point overflow");
        break;
    }
}

// The same text for another decimal separator: "." becomes the separator and "," becomes
// "." (which is then just as foreign as "," was).
std::string WithSeparator(const std::string& text, std::string_view separator) {
    if (separator == ".") return text;
    std::string out;
    for (char c : text) {
        if (c == '.')
            out += separator;
        else
            out += c == ',' ? '.' : c;
    }
    return out;
}

TEST(IntervalRule, GivesTheDocumentedIntervalsWithAnySeparator) {
    const Row rows[] = {
        {"10", Ms(1000)},
        {"1", Ms(100)},
        {"1.5", Ms(150)},
        {"0.1", Ms(10)},
        {"0.05", Ms(5)},
        {"0.7", Ms(69)},
        {"0.9", Ms(89)},
        {"2.3", Ms(229)},
        {"0", Ms(0)},
        {"0.009", Ms(0)},
        {"-0.01", Ms(0)},
        {"1e-50", Ms(0)},
        {"-1", Ms(4294967196u)},
        {"-0.02", Ms(4294967295u)},
        {"1e8", Ms(1410065408u)},
        {"42949673", Ms(4294967200u)},
        {"1e30", Ms(0)},
        {"3.4e38", Ms(0)},
        {" 10 ", Ms(1000)},
        {"+.5", Ms(50)},
        {".", Ms(0)},
        {"1e", Ms(100)},
        {"1e+", Ms(100)},
        {"1e-", Ms(100)},
        {"3.5e38", kOverflow},
        {"1e39", kOverflow},
        {"1e500", kOverflow},
        {"1e5000", kNotANumber},
        {"1e4999", kNotANumber},
        {"", kNotANumber},
        {"-", kNotANumber},
        {"e5", kNotANumber},
        {"- 5", kNotANumber},
        {"1 e5", kNotANumber},
        {"10a", kNotANumber},
        {"1,5", kNotANumber},
    };
    // "," as in much of Europe; U+066B, the Arabic separator, as a two-byte one.
    for (std::string_view separator : {".", ",", "\xD9\xAB"})
        for (const Row& row : rows)
            ExpectInterval(WithSeparator(row.text, separator), separator, row.expected);
}

TEST(IntervalRule, HandlesTheEdgesOfSingleAndOf32Bits) {
    const Row rows[] = {
        // Rounding to single ties to even: 2^24 + 1 goes down, 2^24 + 3 up.
        {"16777217", Ms(1677721600u)},
        {"16777219", Ms(1677722000u)},
        // Wrapping: 42949676 × 100 = 2^32 + 304; a large exact period keeps bit 31 alone,
        // whatever its sign.
        {"42949676", Ms(304)},
        {"9007198717870080", Ms(2147483648u)},
        {"-9007198717870080", Ms(2147483648u)},
        {"-.5e1", Ms(4294966796u)},
        // Just below and just above 2^128 - 2^103, the first magnitude that overflows.
        {"3.4028235677973366e38", Ms(0)},
        {"-3.4028235677973366e38", Ms(0)},
        {"3.4028235677973367e38", kOverflow},
        {"-3.4028235677973367e38", kOverflow},
        // The exponent keeps being read while it is below 500, so leading zeros are free,
        // and 500 may be reached by the last digit.
        {"1e0000000000008", Ms(1410065408u)},
        {"1E5", Ms(10000000)},
        {"1e0500", kOverflow},
        {"1e-0500", Ms(0)},
        {"0e5000", kNotANumber},
        // Only 0x20 is a blank; one sign; one separator.
        {"\t1", kNotANumber},
        {"1\t", kNotANumber},
        {"1\xC2\xA0", kNotANumber},
        {"++1", kNotANumber},
        {"1e+-5", kNotANumber},
        {"1.5.5", kNotANumber},
        {"0x10", kNotANumber},
        {"inf", kNotANumber},
        {"nan", kNotANumber},
    };
    for (const Row& row : rows)
        ExpectInterval(row.text, ".", row.expected);
}

TEST(IntervalFromPeriod, TruncatesTheExactHundredfoldAndKeepsTheLow32Bits) {
    const struct {
        float period;
        std::uint32_t interval;
    } rows[] = {
        {0.7f, 69},            // 69.9999988...
        {-0.7f, 4294967227u},  // -69 wrapped
        {0.01f, 0},            // 0.999999977...
        {-0.01f, 0},           // truncated toward zero, not down
        {42949672.0f, 4294967200u},
        {std::bit_cast<float>(0x00000001u), 0},  // smallest denormal
        {std::bit_cast<float>(0x80000001u), 0},
        {-0.0f, 0},
        // period × 100 above 2^63: outside the 64-bit range.
        {std::numeric_limits<float>::max(), 0},
        {-std::numeric_limits<float>::max(), 0},
        {std::numeric_limits<float>::infinity(), 0},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto& row : rows)
        EXPECT_EQ(keys::IntervalFromPeriod(row.period), row.interval) << row.period;
}

}  // namespace
