// Reply readers of ValueFormat on arbitrary text, each compared with a reference reading built
// on the C library (strtod, from_chars on integers) rather than on the readers' own loops.

#include "FuzzCheck.h"
#include "ValueFormat.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

using tavro::ValueFormat;
using tavro::fuzz::check;

namespace {

bool isDecimalDigit(char c) {
    return c >= '0' && c <= '9';
}

// Both letter cases are accepted, as the reference allows lower-case hex digits.
bool isHexDigit(char c) {
    return isDecimalDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Digits without their leading zeros (one digit kept), read by from_chars; nothing when there
// are more than `maxDigits` significant digits.
std::optional<std::uint64_t> digitValue(std::string_view digits, int base, std::size_t maxDigits) {
    // For all zeros, find_first_not_of gives npos, and min keeps one digit, so "000" becomes "0"
    // and "00A1" becomes "A1". Callers pass only non-empty digits, since size() - 1 would wrap on
    // "".
    const std::size_t firstSignificant = digits.find_first_not_of('0');
    digits.remove_prefix(std::min(firstSignificant, digits.size() - 1));
    // The limits keep from_chars within uint64: at most 0xFFFFFFFF for 8 hex digits, or 9999999999
    // for 10 decimal digits. The digits are already validated, so its result is not checked.
    if (digits.size() > maxDigits) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    return value;
}

std::optional<std::int32_t> referenceInteger(std::string_view text) {
    // Only leading spaces are skipped, and text after the digits is refused; empty or all-space
    // text gives nothing.
    std::size_t pos = text.find_first_not_of(' ');
    if (pos == std::string_view::npos) {
        return std::nullopt;
    }
    bool negative = false;
    if (text[pos] == '+' || text[pos] == '-') {
        negative = text[pos] == '-';
        ++pos;
    }
    // The bound check keeps a lone sign, such as "-", from reading past the end.
    const bool hex = pos < text.size() && text[pos] == '$';
    if (hex) {
        ++pos;
    }
    const std::string_view digits = text.substr(pos);
    if (digits.empty()) {
        return std::nullopt;
    }
    for (const char c : digits) {
        if (!(hex ? isHexDigit(c) : isDecimalDigit(c))) {
            return std::nullopt;
        }
    }
    const auto magnitude = digitValue(digits, hex ? 16 : 10, hex ? 8 : 10);
    if (!magnitude) {
        return std::nullopt;
    }
    // Hex wraps to 32 bits: "$FFFFFFFF" and "-$1" both read as -1.
    if (hex) {
        const auto bits = static_cast<std::uint32_t>(*magnitude);
        return static_cast<std::int32_t>(negative ? 0u - bits : bits);
    }
    const std::int64_t value =
        negative ? -static_cast<std::int64_t>(*magnitude) : static_cast<std::int64_t>(*magnitude);
    // The decimal range is checked in 64 bits, so "-2147483648" is accepted and "2147483648" is
    // refused.
    if (value < INT32_MIN || value > INT32_MAX) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

// strtod on the text without surrounding blanks, limited to the characters of a plain decimal
// number (strtod would also take "inf", "0x1p3" and other blanks). A value too large for a
// double, or too small to be anything but zero, is not a number.
std::optional<double> referenceNumber(std::string_view text) {
    // Only spaces are trimmed; tabs or newlines then fail the character filter.
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    text = text.substr(first, text.find_last_not_of(' ') - first + 1);
    // This filter keeps out what strtod would also accept, such as "inf", "nan" and hex floats.
    if (text.find_first_not_of("0123456789+-.eE") != std::string_view::npos) {
        return std::nullopt;
    }
    // strtod needs a NUL-terminated string, which a string_view does not guarantee.
    const std::string copy(text);
    char* end = nullptr;
    // errno is cleared so that any ERANGE comes from this call alone.
    errno = 0;
    const double value = std::strtod(copy.c_str(), &end);
    // Refused cases: text strtod stops inside, such as "1e" or "1.2.3"; an overflow to infinity,
    // such as "1e999"; and an underflow to zero, such as "1e-999". A nonzero subnormal is kept
    // even when ERANGE is set.
    if (end != copy.c_str() + copy.size() || !std::isfinite(value) ||
        (errno == ERANGE && value == 0)) {
        return std::nullopt;
    }
    return value;
}

// Bare digits only, with no sign, blanks or '$'. Leading zeros are free, so "000000001" reads as
// 1.
std::optional<std::uint32_t> referenceHex(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    for (const char c : text) {
        if (!isHexDigit(c)) {
            return std::nullopt;
        }
    }
    const auto value = digitValue(text, 16, 8);
    if (!value) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(*value);
}

// Comparing sign bits makes "-0" have to read as -0.0, which == alone would take as equal to 0.0.
bool sameNumber(std::optional<double> a, std::optional<double> b) {
    if (a.has_value() != b.has_value()) {
        return false;
    }
    return !a || (*a == *b && std::signbit(*a) == std::signbit(*b));
}

std::string quoted(std::string_view text) {
    return "input \"" + std::string(text) + "\"";
}

} // namespace

// Any bytes, NULs included, are taken as the text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const auto integer = ValueFormat::readInteger(text);
    check(integer == referenceInteger(text), "readInteger matches the reference",
          [&] { return quoted(text); });
    check(ValueFormat::integerOrZero(text) == integer.value_or(0), "integerOrZero",
          [&] { return quoted(text); });
    // Any accepted text, hex included, must come back unchanged through the decimal writer.
    if (integer) {
        check(ValueFormat::readInteger(ValueFormat::integer(*integer)) == integer,
              "readInteger(integer(i)) == i", [&] { return quoted(text); });
    }

    const auto number = ValueFormat::readNumber(text);
    check(sameNumber(number, referenceNumber(text)), "readNumber matches strtod",
          [&] { return quoted(text); });
    check(ValueFormat::numberOrZero(text) == number.value_or(0.0), "numberOrZero",
          [&] { return quoted(text); });
    // Hex texts are left out because "$10" is 16 as an integer but is not a number at all.
    if (integer && !text.empty() && text.find('$') == std::string_view::npos) {
        check(number && *number == *integer, "a decimal integer reads as the same number",
              [&] { return quoted(text); });
    }

    const auto hex = ValueFormat::readHex(text);
    const auto hexReference = referenceHex(text);
    check(hex.has_value() == hexReference.has_value() &&
              (!hex || static_cast<std::uint32_t>(*hex) == *hexReference),
          "readHex matches the reference", [&] { return quoted(text); });
    if (hex) {
        // readHex must agree with readInteger's hex path, including its wrap to 32 bits.
        check(ValueFormat::readInteger("$" + std::string(text)) == hex,
              "readHex(t) == readInteger(\"$\" + t)", [&] { return quoted(text); });
    }
    const auto tenths = ValueFormat::readHexTenths(text);
    check(tenths.has_value() == hex.has_value(), "readHexTenths accepts what readHex accepts",
          [&] { return quoted(text); });
    if (tenths) {
        // For example, "A" reads as 1.0 and "FFFFFFFF" as 429496729.5.
        check(*tenths == static_cast<std::uint32_t>(*hex) / 10.0, "readHexTenths is digits / 10",
              [&] { return quoted(text); });
    }

    const ValueFormat::Pair pair = ValueFormat::splitPair(text);
    const std::size_t comma = text.find(',');
    // Expected fields: the first is the text before the first comma with trailing bytes up to ' '
    // removed, and the second is everything after that comma. " a ,b,c" gives " a" and "b,c".
    if (comma == std::string_view::npos) {
        check(pair.first.empty() && pair.second == text, "splitPair without a comma",
              [&] { return quoted(text); });
    } else {
        const std::string_view before = text.substr(0, comma);
        // min keeps substr from throwing when the first field is longer than the text before the
        // comma.
        const std::string_view removed = before.substr(std::min(pair.first.size(), before.size()));
        const bool firstIsTrimmedPrefix =
            before.starts_with(pair.first) &&
            std::all_of(removed.begin(), removed.end(),
                        [](char c) { return static_cast<unsigned char>(c) <= ' '; }) &&
            (pair.first.empty() || static_cast<unsigned char>(pair.first.back()) > ' ');
        check(firstIsTrimmedPrefix, "splitPair's first field", [&] { return quoted(text); });
        check(pair.second == text.substr(comma + 1), "splitPair's second field",
              [&] { return quoted(text); });
    }
    return 0;
}
