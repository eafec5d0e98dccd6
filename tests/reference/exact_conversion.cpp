#include "tests/reference/exact_conversion.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace reference {
namespace {

// A natural number in base 2^16, least significant digit first, no zero digit on top.
// Small digits keep every carry and borrow inside 32 bits, obviously.
class Natural {
public:
    Natural() = default;
    explicit Natural(std::uint64_t v) {
        for (; v != 0; v >>= 16)
            digits_.push_back(static_cast<std::uint32_t>(v & 0xFFFF));
    }

    bool IsZero() const { return digits_.empty(); }
    bool IsOdd() const { return !digits_.empty() && (digits_[0] & 1) != 0; }

    std::int64_t BitLength() const {
        if (digits_.empty()) return 0;
        std::int64_t bits = static_cast<std::int64_t>(digits_.size()) * 16;
        for (std::uint32_t top = digits_.back(); (top & 0x8000) == 0; top <<= 1)
            --bits;
        return bits;
    }

    std::int64_t TrailingZeroBits() const {
        std::int64_t n = 0;
        while (n < BitLength() && !Bit(n))
            ++n;
        return n;
    }

    bool Bit(std::int64_t i) const {
        const auto d = static_cast<std::size_t>(i / 16);
        return d < digits_.size() && ((digits_[d] >> (i % 16)) & 1) != 0;
    }

    // The value modulo 2^64.
    std::uint64_t Low64() const {
        std::uint64_t v = 0;
        for (std::size_t i = std::min<std::size_t>(digits_.size(), 4); i-- > 0;)
            v = (v << 16) | digits_[i];
        return v;
    }

    Natural& operator*=(std::uint32_t small) {  // small <= 2^16
        std::uint32_t carry = 0;
        for (auto& d : digits_) {
            const std::uint32_t t = d * small + carry;
            d = t & 0xFFFF;
            carry = t >> 16;
        }
        for (; carry != 0; carry >>= 16)
            digits_.push_back(carry & 0xFFFF);
        return *this;
    }

    Natural& operator+=(const Natural& other) {
        digits_.resize(std::max(digits_.size(), other.digits_.size()), 0);
        std::uint32_t carry = 0;
        for (std::size_t i = 0; i < digits_.size(); ++i) {
            const std::uint32_t t = digits_[i] + (i < other.digits_.size() ? other.digits_[i] : 0) + carry;
            digits_[i] = t & 0xFFFF;
            carry = t >> 16;
        }
        if (carry != 0) digits_.push_back(carry);
        return *this;
    }

    // Requires other <= *this.
    Natural& operator-=(const Natural& other) {
        std::uint32_t borrow = 0;
        for (std::size_t i = 0; i < digits_.size(); ++i) {
            const std::uint32_t sub = (i < other.digits_.size() ? other.digits_[i] : 0) + borrow;
            borrow = digits_[i] < sub ? 1 : 0;
            digits_[i] = digits_[i] + (borrow << 16) - sub;
        }
        Normalize();
        return *this;
    }

    Natural ShiftedLeft(std::int64_t bits) const {
        Natural r;
        if (IsZero()) return r;
        r.digits_.assign(static_cast<std::size_t>(bits / 16), 0);
        std::uint32_t carry = 0;
        const int part = static_cast<int>(bits % 16);
        for (auto d : digits_) {
            const std::uint32_t t = (d << part) | carry;
            r.digits_.push_back(t & 0xFFFF);
            carry = t >> 16;
        }
        if (carry != 0) r.digits_.push_back(carry);
        return r;
    }

    Natural ShiftedRight(std::int64_t bits) const {
        Natural r;
        const int part = static_cast<int>(bits % 16);
        for (auto i = static_cast<std::size_t>(bits / 16); i < digits_.size(); ++i) {
            const std::uint32_t above = i + 1 < digits_.size() ? digits_[i + 1] << (16 - part) : 0;
            r.digits_.push_back(((digits_[i] >> part) | above) & 0xFFFF);
        }
        r.Normalize();
        return r;
    }

    void SetBit(std::int64_t i) {
        const auto d = static_cast<std::size_t>(i / 16);
        if (digits_.size() <= d) digits_.resize(d + 1, 0);
        digits_[d] |= 1u << (i % 16);
    }

    friend int Compare(const Natural& a, const Natural& b) {
        if (a.digits_.size() != b.digits_.size()) return a.digits_.size() < b.digits_.size() ? -1 : 1;
        for (std::size_t i = a.digits_.size(); i-- > 0;)
            if (a.digits_[i] != b.digits_[i]) return a.digits_[i] < b.digits_[i] ? -1 : 1;
        return 0;
    }

private:
    void Normalize() {
        while (!digits_.empty() && digits_.back() == 0)
            digits_.pop_back();
    }

    std::vector<std::uint32_t> digits_;
};

// x × 10^n, four decimal places at a time (10^4 × a 16-bit digit stays within 32 bits).
Natural TimesPowerOfTen(Natural x, std::int64_t n) {
    for (; n >= 4; n -= 4)
        x *= 10000;
    for (; n > 0; --n)
        x *= 10;
    return x;
}

// Schoolbook binary long division: returns {quotient, remainder}.
std::pair<Natural, Natural> Divide(Natural numerator, const Natural& divisor) {
    Natural quotient;
    const std::int64_t top = numerator.BitLength() - divisor.BitLength();
    Natural shifted = divisor.ShiftedLeft(std::max<std::int64_t>(top, 0));
    for (std::int64_t i = top; i >= 0; --i, shifted = shifted.ShiftedRight(1)) {
        if (Compare(numerator, shifted) >= 0) {
            numerator -= shifted;
            quotient.SetBit(i);
        }
    }
    return {quotient, numerator};
}

// Is num/den < 2^power?
bool Below(const Natural& num, const Natural& den, std::int64_t power) {
    if (power >= 0) return Compare(num, den.ShiftedLeft(power)) < 0;
    return Compare(num.ShiftedLeft(-power), den) < 0;
}

struct Binary {
    Natural mantissa;
    std::int64_t exponent = 0;  // value = mantissa × 2^exponent
};

// The value nearest to num/den with `precision` significant bits, on a grid no finer than
// 2^minExponent, ties to the even mantissa.
Binary RoundFraction(const Natural& num, const Natural& den, int precision, std::int64_t minExponent) {
    if (num.IsZero()) return {};
    // Find e with 2^(precision-1) <= num / (den × 2^e) < 2^precision.
    std::int64_t e = num.BitLength() - den.BitLength() - precision;
    while (!Below(num, den, e + precision))
        ++e;
    while (Below(num, den, e + precision - 1))
        --e;
    e = std::max(e, minExponent);

    const Natural scaledNum = e >= 0 ? num : num.ShiftedLeft(-e);
    const Natural scaledDen = e >= 0 ? den.ShiftedLeft(e) : den;
    auto [q, r] = Divide(scaledNum, scaledDen);
    const int half = Compare(r.ShiftedLeft(1), scaledDen);
    if (half > 0 || (half == 0 && q.IsOdd())) {
        q += Natural(1);
        if (q.BitLength() > precision) {  // 2^precision: one bit fewer, one step up
            q = q.ShiftedRight(1);
            ++e;
        }
    }
    return {q, e};
}

// The text, read by the grammar: blanks, sign, digits, separator, digits, exponent, blanks.
struct Parsed {
    bool wellFormed = false;
    bool negative = false;
    std::string digits;  // integer and fraction digits together
    std::int64_t fractionDigits = 0;
    std::int64_t exponent = 0;
};

Parsed Parse(std::string_view text, std::string_view separator) {
    Parsed p;
    std::size_t pos = 0;
    const auto peekIs = [&](char c) { return pos < text.size() && text[pos] == c; };
    const auto peekDigit = [&] { return pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; };

    while (peekIs(' '))
        ++pos;
    if (peekIs('+') || peekIs('-')) p.negative = text[pos++] == '-';
    bool tookSomething = false;
    while (peekDigit()) {
        p.digits += text[pos++];
        tookSomething = true;
    }
    if (text.substr(pos, separator.size()) == separator) {
        pos += separator.size();
        tookSomething = true;
        while (peekDigit()) {
            p.digits += text[pos++];
            ++p.fractionDigits;
        }
    }
    if (!tookSomething) return p;
    if (peekIs('e') || peekIs('E')) {
        ++pos;
        bool negativeExponent = false;
        if (peekIs('+') || peekIs('-')) negativeExponent = text[pos++] == '-';
        while (p.exponent < 500 && peekDigit())
            p.exponent = p.exponent * 10 + (text[pos++] - '0');
        if (negativeExponent) p.exponent = -p.exponent;
    }
    while (peekIs(' '))
        ++pos;
    p.wellFormed = pos == text.size();
    return p;
}

// A 64-bit mantissa holds x when x's odd part has at most 64 bits.
bool FitsMantissa(const Natural& x) { return x.BitLength() - x.TrailingZeroBits() <= 64; }

}  // namespace

Conversion Convert(std::string_view text, std::string_view decimalSeparator) {
    Conversion c;
    const Parsed p = Parse(text, decimalSeparator.empty() ? "." : decimalSeparator);
    c.wellFormed = p.wellFormed;
    if (!p.wellFormed) return c;
    c.scale = p.exponent - p.fractionDigits;

    Natural whole;
    for (char digit : p.digits) {
        whole *= 10;
        if (!FitsMantissa(whole)) return c;
        whole += Natural(static_cast<std::uint64_t>(digit - '0'));
        if (!FitsMantissa(whole)) return c;
    }
    c.exactDigits = true;
    c.negative = p.negative;

    // To extended: whole × 10^scale, rounded once; beyond the range the text is no number.
    const Natural num = c.scale >= 0 ? TimesPowerOfTen(whole, c.scale) : whole;
    const Natural den = c.scale >= 0 ? Natural(1) : TimesPowerOfTen(Natural(1), -c.scale);
    const Binary extended = RoundFraction(num, den, 64, -16445);
    if (extended.mantissa.BitLength() + extended.exponent > 16384) return c;  // >= 2^16384
    c.extendedMantissa = extended.mantissa.Low64();
    c.extendedExponent = extended.mantissa.IsZero() ? 0 : extended.exponent;

    // To single: the extended value rounded again.
    const Natural extNum = extended.mantissa.ShiftedLeft(std::max<std::int64_t>(extended.exponent, 0));
    const Natural extDen = Natural(1).ShiftedLeft(std::max<std::int64_t>(-extended.exponent, 0));
    const Binary single = RoundFraction(extNum, extDen, 24, -149);
    if (single.mantissa.BitLength() + single.exponent > 128) {  // rounds to 2^128 or more
        c.outcome = Outcome::Overflow;
        return c;
    }
    c.outcome = Outcome::Period;
    std::uint32_t magnitude = 0;
    if (single.mantissa.BitLength() == 24)
        magnitude = static_cast<std::uint32_t>(single.exponent + 150) << 23 |
                    static_cast<std::uint32_t>(single.mantissa.Low64() - (1u << 23));
    else
        magnitude = static_cast<std::uint32_t>(single.mantissa.Low64());
    c.singleBits = (p.negative ? 0x80000000u : 0u) | magnitude;

    // The interval: period × 100 exactly, truncated toward zero; 0 beyond 64 signed bits.
    Natural hundredfold = single.mantissa;
    hundredfold *= 100;
    const auto [truncated, rest] = single.exponent >= 0
                                       ? std::pair{hundredfold.ShiftedLeft(single.exponent), Natural()}
                                       : Divide(hundredfold, Natural(1).ShiftedLeft(-single.exponent));
    if (truncated.BitLength() > 63) {
        c.interval = 0;
    } else {
        const std::uint64_t t = truncated.Low64() % (std::uint64_t{1} << 32);
        c.interval = static_cast<std::uint32_t>(p.negative && t != 0 ? (std::uint64_t{1} << 32) - t : t);
    }
    return c;
}

}  // namespace reference
