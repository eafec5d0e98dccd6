// Text to number in the x87's 80-bit extended format, modelled with integers.
//
// An extended value is a 64-bit mantissa and a binary exponent. Each step that an x87
// would do with precision control set to extended and rounding to nearest is done here
// on integers, with its one rounding written out: the exact result of the step is formed
// (a big integer with an exponent, plus a "sticky" flag for a nonzero remainder below it),
// then rounded to 64 significant bits, ties to even. Results below the normal range are
// rounded to the denormal grid of 2^-16445, as the x87 does with underflow masked; a
// result beyond the largest finite value makes the whole text invalid, as the x87's
// overflow flag does. Nothing depends on the compiler, on the width of long double or on
// the FPU control word.
//
// Scaling by 10^k is one correctly rounded multiplication or division by the exact
// power. Up to 10^27 the power fits a 64-bit mantissa (5^27 < 2^64), so this is exactly
// the x87's single FMUL or FDIV by that power. Beyond 10^27 an x87 could only hold a
// rounded power; we keep the power exact instead, so the result is always the extended
// value nearest to (accumulated digits) × 10^k. Only that result can overflow, never the
// power on its own: "0e4999" is 0.
#include "platform/text_to_float.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/sysutils.h"

namespace platform {
namespace {

using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i64 = std::int64_t;

// Extended: value = mantissa × 2^exponent. Normal mantissas have bit 63 set; denormals
// sit on the exponent kMinExponent with bit 63 clear.
constexpr i64 kMinExponent = -16445;  // the denormal grid, 2^-16445
constexpr i64 kMaxExponent = 16320;   // (2^64 - 1) × 2^16320, about 1.18973e4932

// Single: 24-bit mantissas, denormal grid 2^-149, largest finite (2^24 - 1) × 2^104.
constexpr i64 kSingleMinExponent = -149;
constexpr i64 kSingleMaxExponent = 104;

// An unsigned integer of any size: little-endian 32-bit limbs, no zero limb on top.
class BigUint {
public:
    BigUint() = default;
    explicit BigUint(u64 v) {
        while (v != 0) {
            limbs_.push_back(static_cast<u32>(v));
            v >>= 32;
        }
    }

    bool IsZero() const { return limbs_.empty(); }

    i64 BitLength() const {
        if (limbs_.empty()) return 0;
        return static_cast<i64>(limbs_.size() - 1) * 32 + std::bit_width(limbs_.back());
    }

    bool Bit(i64 i) const {
        if (i < 0) return false;
        const auto limb = static_cast<std::size_t>(i / 32);
        return limb < limbs_.size() && ((limbs_[limb] >> (i % 32)) & 1u) != 0;
    }

    // Bits [from, from + 64) as one word; bits beyond either end read as 0.
    u64 Bits64(i64 from) const {
        u64 v = 0;
        for (int b = 63; b >= 0; --b)
            v = (v << 1) | (Bit(from + b) ? 1u : 0u);
        return v;
    }

    bool AnyBitBelow(i64 n) const {
        n = std::min(n, BitLength());
        const i64 whole = n / 32;
        for (i64 i = 0; i < whole; ++i)
            if (limbs_[static_cast<std::size_t>(i)] != 0) return true;
        for (i64 i = whole * 32; i < n; ++i)
            if (Bit(i)) return true;
        return false;
    }

    void MulSmall(u32 factor) {
        u64 carry = 0;
        for (u32& limb : limbs_) {
            const u64 t = static_cast<u64>(limb) * factor + carry;
            limb = static_cast<u32>(t);
            carry = t >> 32;
        }
        if (carry != 0) limbs_.push_back(static_cast<u32>(carry));
        Trim();
    }

    void MulWord(u64 factor) {
        BigUint high = *this;
        high.MulSmall(static_cast<u32>(factor >> 32));
        high.ShiftLeft(32);
        MulSmall(static_cast<u32>(factor));
        Add(high);
    }

    void Add(const BigUint& b) {
        if (limbs_.size() < b.limbs_.size()) limbs_.resize(b.limbs_.size(), 0u);
        u64 carry = 0;
        for (std::size_t i = 0; i < limbs_.size(); ++i) {
            const u64 t = static_cast<u64>(limbs_[i]) + (i < b.limbs_.size() ? b.limbs_[i] : 0u) + carry;
            limbs_[i] = static_cast<u32>(t);
            carry = t >> 32;
        }
        if (carry != 0) limbs_.push_back(static_cast<u32>(carry));
        Trim();
    }

    void AddSmall(u32 addend) {
        u64 carry = addend;
        for (std::size_t i = 0; carry != 0; ++i) {
            if (i == limbs_.size()) limbs_.push_back(0);
            const u64 t = static_cast<u64>(limbs_[i]) + carry;
            limbs_[i] = static_cast<u32>(t);
            carry = t >> 32;
        }
    }

    void ShiftLeft(i64 bits) {
        if (IsZero() || bits <= 0) return;
        const auto whole = static_cast<std::size_t>(bits / 32);
        const int part = static_cast<int>(bits % 32);
        if (part != 0) {
            u32 carry = 0;
            for (u32& limb : limbs_) {
                const u32 next = limb >> (32 - part);
                limb = (limb << part) | carry;
                carry = next;
            }
            if (carry != 0) limbs_.push_back(carry);
        }
        limbs_.insert(limbs_.begin(), whole, 0u);
    }

    void ShiftRightOne() {
        for (std::size_t i = 0; i < limbs_.size(); ++i) {
            const u32 high = i + 1 < limbs_.size() ? limbs_[i + 1] << 31 : 0u;
            limbs_[i] = (limbs_[i] >> 1) | high;
        }
        Trim();
    }

    friend int Compare(const BigUint& a, const BigUint& b) {
        if (a.limbs_.size() != b.limbs_.size()) return a.limbs_.size() < b.limbs_.size() ? -1 : 1;
        for (std::size_t i = a.limbs_.size(); i-- > 0;)
            if (a.limbs_[i] != b.limbs_[i]) return a.limbs_[i] < b.limbs_[i] ? -1 : 1;
        return 0;
    }

    // *this -= b, where b <= *this.
    void Subtract(const BigUint& b) {
        i64 borrow = 0;
        for (std::size_t i = 0; i < limbs_.size(); ++i) {
            i64 t = static_cast<i64>(limbs_[i]) - borrow - (i < b.limbs_.size() ? b.limbs_[i] : 0);
            borrow = t < 0 ? 1 : 0;
            limbs_[i] = static_cast<u32>(t + (borrow << 32));
        }
        Trim();
    }

private:
    void Trim() {
        while (!limbs_.empty() && limbs_.back() == 0)
            limbs_.pop_back();
    }

    std::vector<u32> limbs_;
};

BigUint PowerOfFive(i64 n) {
    // 5^13 is the largest power of five below 2^32.
    BigUint p(1);
    for (; n >= 13; n -= 13)
        p.MulSmall(1220703125u);
    for (; n > 0; --n)
        p.MulSmall(5u);
    return p;
}

// Rounds (w + sticky·δ) × 2^exponent, 0 < δ < 1, to `precision` significant bits, ties to
// even, on a grid no finer than 2^minExponent. The result is mantissa × 2^resultExponent
// with the mantissa either of exactly `precision` bits or, on the coarsest grid, fewer.
// `sticky` may only be set when w has more than `precision` + 1 bits, so that the bits
// that decide the rounding are all in w or below it.
struct Rounded {
    u64 mantissa = 0;
    i64 exponent = 0;
};

Rounded RoundToPrecision(const BigUint& w, bool sticky, i64 exponent, int precision, i64 minExponent) {
    if (w.IsZero()) return {0, 0};
    const i64 length = w.BitLength();
    i64 shift = std::max(length - precision, minExponent - exponent);
    if (shift <= 0) {
        // Fits as it is: exact.
        return {w.Bits64(0) << -shift, exponent + shift};
    }
    const u64 kept = w.Bits64(shift);
    const bool guard = w.Bit(shift - 1);
    const bool below = sticky || w.AnyBitBelow(shift - 1);
    u64 mantissa = kept;
    i64 resultExponent = exponent + shift;
    if (guard && (below || (kept & 1u) != 0)) {
        const u64 full = precision == 64 ? ~u64{0} : (u64{1} << precision) - 1;
        if (kept == full) {  // carries into a new top bit
            mantissa = u64{1} << (precision - 1);
            ++resultExponent;
        } else {
            ++mantissa;
        }
    }
    return {mantissa, resultExponent};
}

// Rounds to extended; false when the result lies beyond the largest finite value.
bool RoundToExtended(const BigUint& w, bool sticky, i64 exponent, Extended& out) {
    const Rounded r = RoundToPrecision(w, sticky, exponent, 64, kMinExponent);
    if (r.mantissa == 0) {
        out = Extended{};
        return true;
    }
    if (r.exponent > kMaxExponent) return false;
    out = Extended{false, r.mantissa, static_cast<std::int32_t>(r.exponent)};
    return true;
}

// The digits are read as the x87 reads them: value × 10, rounded, then + digit, rounded.
// The value is always a whole number, because a rounded whole number of 64 bits or more
// stays a multiple of a power of two.
bool AccumulateDigit(Extended& value, unsigned digit) {
    if (value.mantissa != 0) {
        BigUint times10(value.mantissa);
        times10.MulSmall(10);
        if (!RoundToExtended(times10, false, value.exponent, value)) return false;
    }
    if (digit == 0) return true;
    if (value.mantissa == 0) return RoundToExtended(BigUint(digit), false, 0, value);
    // With an ulp of 32 or more, a digit is less than half an ulp and the sum rounds back.
    if (value.exponent >= 5) return true;
    BigUint sum(value.exponent >= 0 ? value.mantissa : value.mantissa >> -value.exponent);
    sum.ShiftLeft(std::max<i64>(value.exponent, 0));
    sum.AddSmall(digit);
    return RoundToExtended(sum, false, 0, value);
}

// value × 10^scale, rounded once. value is a whole number, so not a denormal.
bool Scale(Extended& value, i64 scale) {
    if (value.mantissa == 0 || scale == 0) return true;
    // Quick answers far outside the range: a whole number >= 1 times 10^4933 overflows, and
    // one below 2^16384 divided by 10^9900 lies below half the smallest denormal.
    if (scale > 4940) return false;
    if (scale < -9900) {
        value = Extended{};
        return true;
    }
    if (scale > 0) {
        BigUint product = PowerOfFive(scale);
        product.MulWord(value.mantissa);
        return RoundToExtended(product, false, value.exponent + scale, value);
    }
    const i64 n = -scale;
    const BigUint divisor = PowerOfFive(n);
    // Shift the mantissa so the quotient has 67 or 68 bits: 64 bits, the guard bit and more,
    // with the remainder as the sticky flag.
    const i64 shift = divisor.BitLength() + 3;
    BigUint remainder(value.mantissa);
    remainder.ShiftLeft(shift);
    BigUint step = divisor;
    step.ShiftLeft(67);
    u64 quotientHigh = 0, quotientLow = 0;  // bits 64..67 and 0..63 of the quotient
    for (int bit = 67; bit >= 0; --bit) {
        if (Compare(remainder, step) >= 0) {
            remainder.Subtract(step);
            (bit >= 64 ? quotientHigh : quotientLow) |= u64{1} << (bit % 64);
        }
        step.ShiftRightOne();
    }
    BigUint quotient(quotientHigh);
    quotient.ShiftLeft(64);
    quotient.Add(BigUint(quotientLow));
    return RoundToExtended(quotient, !remainder.IsZero(), value.exponent - shift - n, value);
}

}  // namespace

bool TextToExtended(std::string_view text, std::string_view decimalSeparator, Extended& value) {
    const std::string_view separator = decimalSeparator.empty() ? std::string_view(".") : decimalSeparator;
    std::size_t i = 0;
    const std::size_t n = text.size();
    const auto skipBlanks = [&] {
        while (i < n && text[i] == ' ')
            ++i;
    };
    const auto isDigit = [&] { return i < n && text[i] >= '0' && text[i] <= '9'; };

    skipBlanks();
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    const std::size_t mantissaStart = i;
    Extended accumulated;
    for (; isDigit(); ++i)
        if (!AccumulateDigit(accumulated, static_cast<unsigned>(text[i] - '0'))) return false;
    i64 fractionDigits = 0;
    if (text.substr(i).starts_with(separator)) {
        i += separator.size();
        for (; isDigit(); ++i, ++fractionDigits)
            if (!AccumulateDigit(accumulated, static_cast<unsigned>(text[i] - '0'))) return false;
    }
    if (i == mantissaStart) return false;

    i64 exponent = 0;
    if (i < n && (text[i] == 'E' || text[i] == 'e')) {
        ++i;
        bool negativeExponent = false;
        if (i < n && (text[i] == '+' || text[i] == '-')) {
            negativeExponent = text[i] == '-';
            ++i;
        }
        // The exponent stops growing once it reaches 500: what follows is left unread and
        // so makes the text invalid, unless it is blanks.
        for (; exponent < 500 && isDigit(); ++i)
            exponent = exponent * 10 + (text[i] - '0');
        if (negativeExponent) exponent = -exponent;
    }
    skipBlanks();
    if (i != n) return false;

    if (!Scale(accumulated, exponent - fractionDigits)) return false;
    accumulated.negative = negative;
    value = accumulated;
    return true;
}

Extended StrToFloat(std::string_view text, std::string_view decimalSeparator) {
    Extended value;
    if (!TextToExtended(text, decimalSeparator, value))
        throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
    return value;
}

float ExtendedToSingle(const Extended& value) {
    const u32 sign = value.negative ? 0x80000000u : 0u;
    const Rounded r =
        RoundToPrecision(BigUint(value.mantissa), false, value.exponent, 24, kSingleMinExponent);
    if (r.mantissa == 0) return std::bit_cast<float>(sign);
    if (r.exponent > kSingleMaxExponent) throw EOverflow("Floating point overflow");
    u32 bits = sign;
    if (r.mantissa >= (u64{1} << 23))  // normal: biased exponent and the 23 bits below the top
        bits |= static_cast<u32>(r.exponent + 150) << 23 | (static_cast<u32>(r.mantissa) & 0x7FFFFFu);
    else
        bits |= static_cast<u32>(r.mantissa);
    return std::bit_cast<float>(bits);
}

}  // namespace platform
