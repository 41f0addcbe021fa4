/*
 * Converts numbers to and from the short texts used in replies and displays. Every formatter turns
 * NaN and infinities into fixed words. oneDecimal and general work from one shared
 * 15-significant-digit decimal form, while hexTenths rounds exactly in integers. Every parser
 * rejects the whole text unless all of it matches; the OrZero variants turn that rejection into 0.
 * splitPair cuts a reply at its first comma.
 */
#include "ValueFormat.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace tavro {

namespace {

constexpr int kSignificantDigits = 15;

// Only reached for non-finite values, so anything that is not NaN is an infinity and its sign
// picks the text.
std::string nonFiniteText(double value) {
    if (std::isnan(value)) {
        return "NAN";
    }
    return value < 0 ? "-INF" : "INF";
}

// A finite value as positional decimal text rounded to 15 significant digits, split into the
// integer digits (at least one) and the fraction digits (possibly none).
struct DecimalText {
    bool negative = false;
    std::string integerDigits;
    std::string fractionDigits;
};

// The sign comes from signbit, so -0.0 comes back negative with all-zero digits; callers drop that
// minus. Example: 123.456 prints as "1.23456000000000e+02", giving digits "123456000000000" and
// exponent 2, so the integer part is "123" and the fraction is "456000000000".
DecimalText decimalText(double value) {
    DecimalText result;
    result.negative = std::signbit(value);
    // "d.dddddddddddddde+XX": to_chars rounds the exact binary value correctly.
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value),
                                         std::chars_format::scientific, kSignificantDigits - 1);
    (void)ec; // 21 characters at most; the buffer always suffices
    const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    const std::size_t ePos = text.find('e');
    std::string digits;
    digits += text[0];
    // Skips the point at index 1: with precision 14 the text always has one leading digit, a point
    // and 14 more digits.
    digits += text.substr(2, ePos - 2);
    const int exponent = std::atoi(std::string(text.substr(ePos + 1)).c_str());
    // The largest doubles round past the double range at 15 digits (1.7976931348623157e308
    // gives 1.79769313486232e308); the digits one unit below keep the text a readable number.
    if (exponent == std::numeric_limits<double>::max_exponent10) {
        double back = 0;
        if (std::from_chars(buffer, end, back).ec == std::errc::result_out_of_range) {
            auto last = digits.rbegin();
            // Trailing zeros turn to nines and the last nonzero digit drops by one, so "…40"
            // becomes "…39", one unit lower at the 15th digit.
            while (*last == '0') {
                *last++ = '9';
            }
            --*last;
        }
    }

    // A large exponent pads with zeros and leaves no fraction: 1e20 has 15 digits but 21 integer
    // places, so six zeros are added. A negative exponent puts -exponent-1 zeros before the
    // digits: 0.00123 (exponent -3) gives the fraction "00123…".
    if (exponent >= 0) {
        const auto integerCount = static_cast<std::size_t>(exponent) + 1;
        if (integerCount >= digits.size()) {
            result.integerDigits = digits + std::string(integerCount - digits.size(), '0');
        } else {
            result.integerDigits = digits.substr(0, integerCount);
            result.fractionDigits = digits.substr(integerCount);
        }
    } else {
        result.integerDigits = "0";
        result.fractionDigits = std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
    }
    return result;
}

bool allZeros(std::string_view digits) {
    return digits.find_first_not_of('0') == std::string_view::npos;
}

// Adds one to a string of decimal digits.
void incrementDigits(std::string& digits) {
    // A carry past the first digit adds a new leading 1: "999" becomes "1000". oneDecimal relies
    // on this when rounding up.
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        if (*it != '9') {
            ++*it;
            return;
        }
        *it = '0';
    }
    digits.insert(digits.begin(), '1');
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// At least one hexadecimal digit and nothing else, at most FFFFFFFF (leading zeros are free).
std::optional<std::uint32_t> parseHexDigits(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        const int digit = hexDigitValue(c);
        if (digit < 0) {
            return std::nullopt;
        }
        // The range check runs after every digit, so the 64-bit value can never exceed
        // FFFFFFFF*16+15. Leading zeros keep the value at 0 and cost nothing.
        value = value * 16 + static_cast<std::uint64_t>(digit);
        if (value > std::numeric_limits<std::uint32_t>::max()) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint32_t>(value);
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// |value| * 10 rounded to the nearest integer, ties to even, as hexadecimal digits. A finite
// double is an integer mantissa of at most 53 bits times a power of two, so ten times it is an
// integer of at most 57 bits times that power: the rounding is decided exactly in 64-bit
// integers, and a large product is its digits followed by zero digits.
std::string tenthsDigits(double value) {
    int exponent = 0;
    // frexp gives a fraction in [0.5, 1). Scaling it by 2^53 gives the exact integer mantissa. Ten
    // times that is below 2^57, so the later shift by exponent%4 (at most 3) still fits in 64
    // bits.
    const double fraction = std::frexp(std::fabs(value), &exponent);
    const auto scaled = static_cast<std::uint64_t>(std::ldexp(fraction, 53)) * 10;
    exponent -= 53;
    std::uint64_t tenths = 0;
    std::size_t zeroDigits = 0;
    if (exponent >= 0) {
        // Each further 4 bits of binary shift is one trailing hexadecimal zero, so they are added
        // as text and never computed.
        tenths = scaled << (exponent % 4);
        zeroDigits = static_cast<std::size_t>(exponent / 4);
    } else if (exponent > -64) {
        const int shift = -exponent;
        const std::uint64_t quotient = scaled >> shift;
        const std::uint64_t remainder = scaled - (quotient << shift);
        const std::uint64_t half = std::uint64_t{1} << (shift - 1);
        tenths =
            quotient + ((remainder > half || (remainder == half && quotient % 2 != 0)) ? 1 : 0);
    }
    // Zero and values that round to zero tenths give "0"; hexTenths pads this to "0000" and drops
    // any minus.
    if (tenths == 0) {
        return "0";
    }
    char buffer[20];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, tenths, 16);
    (void)ec; // 16 digits at most
    std::string digits(buffer, end);
    for (char& c : digits) {
        if (c >= 'a' && c <= 'f') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return digits + std::string(zeroDigits, '0');
}

} // namespace

std::string ValueFormat::integer(std::int64_t value) {
    char buffer[24];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    (void)ec; // 20 characters at most
    return std::string(buffer, end);
}

std::string ValueFormat::oneDecimal(double value) {
    if (!std::isfinite(value)) {
        return nonFiniteText(value);
    }
    // Rounding works on the 15-digit text and looks only at the first dropped digit. Example: 2.25
    // gives tenths "22", and the next digit is 5, so it becomes "23", printed "2.3". -0.04 gives
    // "00", which is all zeros, so the result is "0.0" without a minus.
    const DecimalText text = decimalText(value);
    std::string fraction = text.fractionDigits;
    // An integer value has no fraction digits; padding to two makes fraction[0] and fraction[1]
    // always present.
    if (fraction.size() < 2) {
        fraction.append(2 - fraction.size(), '0');
    }
    // Digits of the result in tenths; the first dropped digit decides, halves away from zero.
    std::string tenths = text.integerDigits + fraction[0];
    if (fraction[1] >= '5') {
        incrementDigits(tenths);
    }
    std::string result;
    if (text.negative && !allZeros(tenths)) {
        result += '-';
    }
    result.append(tenths, 0, tenths.size() - 1);
    result += '.';
    result += tenths.back();
    return result;
}

std::string ValueFormat::general(double value) {
    if (!std::isfinite(value)) {
        return nonFiniteText(value);
    }
    DecimalText text = decimalText(value);
    // Trailing zeros of the fraction go, and the point goes with them when none remain. 5.0 prints
    // as "5", and -0.0 prints as "0".
    const std::size_t last = text.fractionDigits.find_last_not_of('0');
    text.fractionDigits.resize(last == std::string::npos ? 0 : last + 1);
    std::string result;
    if (text.negative && !(allZeros(text.integerDigits) && text.fractionDigits.empty())) {
        result += '-';
    }
    result += text.integerDigits;
    if (!text.fractionDigits.empty()) {
        result += '.';
        result += text.fractionDigits;
    }
    return result;
}

std::string ValueFormat::hexTenths(double value) {
    // A finite value whose tenths overflow a double gives "INF" or "-INF" by its sign. Example:
    // 1.0 is 10 tenths, hexadecimal "A", padded to "000A".
    if (!std::isfinite(value) || !std::isfinite(value * 10.0)) {
        return nonFiniteText(value);
    }
    std::string digits = tenthsDigits(value);
    if (digits.size() < 4) {
        digits.insert(0, 4 - digits.size(), '0');
    }
    const bool negative = std::signbit(value) && digits.find_first_not_of('0') != std::string::npos;
    return (negative ? "-" : "") + digits;
}

std::optional<std::int32_t> ValueFormat::readInteger(std::string_view text) {
    // Only leading blanks are skipped; a trailing blank is a non-digit and rejects the text.
    std::size_t pos = text.find_first_not_of(' ');
    if (pos == std::string_view::npos) {
        return std::nullopt;
    }
    bool negative = false;
    if (text[pos] == '+' || text[pos] == '-') {
        negative = text[pos] == '-';
        ++pos;
    }
    if (pos < text.size() && text[pos] == '$') {
        const auto bits = parseHexDigits(text.substr(pos + 1));
        if (!bits) {
            return std::nullopt;
        }
        // A "$" value wraps its 32 bits into a signed result: "$FFFFFFFF" and "-$1" both read as
        // -1.
        return static_cast<std::int32_t>(negative ? 0u - *bits : *bits);
    }
    const std::string_view digits = text.substr(pos);
    if (digits.empty()) {
        return std::nullopt;
    }
    // The magnitude is allowed one past the int32 maximum so that "-2147483648" parses, while
    // "2147483648" without a minus is rejected below.
    constexpr std::uint64_t kMagnitudeLimit = std::uint64_t{1} << 31;
    std::uint64_t magnitude = 0;
    for (const char c : digits) {
        if (!isDigit(c)) {
            return std::nullopt;
        }
        magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
        if (magnitude > kMagnitudeLimit) {
            return std::nullopt;
        }
    }
    if (!negative && magnitude == kMagnitudeLimit) {
        return std::nullopt;
    }
    const auto signedMagnitude = static_cast<std::int64_t>(magnitude);
    return static_cast<std::int32_t>(negative ? -signedMagnitude : signedMagnitude);
}

std::int32_t ValueFormat::integerOrZero(std::string_view text) {
    return readInteger(text).value_or(0);
}

std::optional<double> ValueFormat::readNumber(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    // Blanks at both ends are trimmed; a text with no non-blank character was already rejected
    // above.
    text = text.substr(first, text.find_last_not_of(' ') - first + 1);
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // Check the grammar first: from_chars would also take "inf", "nan" and a second sign.
    std::size_t pos = 0;
    std::size_t mantissaDigits = 0;
    while (pos < text.size() && isDigit(text[pos])) {
        ++pos;
        ++mantissaDigits;
    }
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        while (pos < text.size() && isDigit(text[pos])) {
            ++pos;
            ++mantissaDigits;
        }
    }
    if (mantissaDigits == 0) {
        return std::nullopt;
    }
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
            ++pos;
        }
        const std::size_t exponentStart = pos;
        while (pos < text.size() && isDigit(text[pos])) {
            ++pos;
        }
        if (pos == exponentStart) {
            return std::nullopt;
        }
    }
    if (pos != text.size()) {
        return std::nullopt;
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // An exponent past the double range, such as "1e400", fails here rather than becoming
    // infinity.
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        return std::nullopt;
    }
    // "-0" reads as -0.0.
    return negative ? -value : value;
}

double ValueFormat::numberOrZero(std::string_view text) {
    return readNumber(text).value_or(0.0);
}

std::optional<std::int32_t> ValueFormat::readHex(std::string_view reply) {
    const auto bits = parseHexDigits(reply);
    if (!bits) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*bits);
}

// Example: "000A" reads as 1.0, so the non-negative texts of hexTenths read back as values to the
// nearest tenth.
std::optional<double> ValueFormat::readHexTenths(std::string_view reply) {
    const auto tenths = parseHexDigits(reply);
    if (!tenths) {
        return std::nullopt;
    }
    return *tenths / 10.0;
}

ValueFormat::Pair ValueFormat::splitPair(std::string_view reply) {
    const std::size_t comma = reply.find(',');
    // Without a comma the first part is empty and the whole reply is the second.
    if (comma == std::string_view::npos) {
        return {std::string(), std::string(reply)};
    }
    std::string_view first = reply.substr(0, comma);
    // Only the first part loses trailing blanks and control characters; the second is kept as
    // received. "12 ,34" gives "12" and "34".
    while (!first.empty() && static_cast<unsigned char>(first.back()) <= ' ') {
        first.remove_suffix(1);
    }
    return {std::string(first), std::string(reply.substr(comma + 1))};
}

} // namespace tavro
