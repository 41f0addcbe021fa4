// ValueFormat's writers: each text has its documented shape and reads back within the rounding
// it promises. hexTenths is compared with rounding done in long double, where value * 10 is
// exact for every double.

#include "FuzzCheck.h"
#include "ValueFormat.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

using tavro::ValueFormat;
using tavro::fuzz::check;

namespace {

// Writes the value with 17 significant digits, which identify a double exactly, and as a hex
// float, so a failure report pins down the input.
std::string describe(double v, const std::string& text) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "value %.17g (%a)", v, v);
    return std::string(buffer) + " text \"" + text + "\"";
}

// An empty string is refused, so "" as an integer part and "1." as a fraction both fail.
bool allDigits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// "-"? then digits without a superfluous leading zero.
bool isIntegerPart(std::string_view s, bool& negative) {
    negative = s.starts_with('-');
    if (negative) {
        s.remove_prefix(1);
    }
    return allDigits(s) && (s.size() == 1 || s.front() != '0');
}

// The gap from |v| to the next larger double, for example 2^-52 at 1.0. It is the allowance for
// rounding a decimal text to a double.
double ulp(double v) {
    const double a = std::fabs(v);
    return std::nextafter(a, std::numeric_limits<double>::infinity()) - a;
}

// A value from the input: any bit pattern, a decimal with up to four decimals, or a position
// in the range of hexadecimal tenths.
double consumeValue(FuzzedDataProvider& input) {
    // Case 0 reaches NaN, infinities, subnormals and negative zero. Case 1 gives decimals such as
    // units 12345 with 2 decimals, which is 123.45. Case 2 stops at 429496730, whose tenths,
    // 4294967300, just pass 0xFFFFFFFF, so both sides of readHexTenths' limit are drawn.
    switch (input.ConsumeIntegralInRange(0, 2)) {
    case 0:
        return std::bit_cast<double>(input.ConsumeIntegral<std::uint64_t>());
    case 1: {
        const auto units = input.ConsumeIntegral<std::int64_t>();
        const int decimals = input.ConsumeIntegralInRange(0, 4);
        return static_cast<double>(units) / std::pow(10.0, decimals);
    }
    default:
        return input.ConsumeFloatingPointInRange(-1.0, 429496730.0);
    }
}

void checkNonFinite(double v, const std::string& text) {
    // NaN is tested first, so a NaN with its sign bit set is still expected as "NAN".
    const char* expected = std::isnan(v) ? "NAN" : v < 0 ? "-INF" : "INF";
    check(text == expected, "a non-finite value is written as NAN or INF",
          [&] { return describe(v, text); });
    check(!ValueFormat::readNumber(text), "NAN and INF do not read back",
          [&] { return describe(v, text); });
}

void checkGeneral(double v) {
    const std::string text = ValueFormat::general(v);
    if (!std::isfinite(v)) {
        checkNonFinite(v, text);
        return;
    }
    // Without a point, substr(0, npos) takes the whole text as the integer part.
    const std::size_t point = text.find('.');
    bool negative = false;
    check(isIntegerPart(text.substr(0, point), negative), "general's integer part",
          [&] { return describe(v, text); });
    if (point != std::string::npos) {
        const std::string fraction = text.substr(point + 1);
        // allDigits fails first on an empty fraction, so back() is never reached on "".
        check(allDigits(fraction) && fraction.back() != '0', "general's fraction",
              [&] { return describe(v, text); });
    }
    // A small negative value that rounds to zero, such as -1e-20, must be written "0".
    check(text != "-0", "general writes no negative zero", [&] { return describe(v, text); });
    std::string digits;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            digits += c;
        }
    }
    // Significant digits run from the first to the last nonzero digit, so "1200" counts 2. An
    // all-zero text yields npos and passes.
    const std::size_t first = digits.find_first_not_of('0');
    const std::size_t last = digits.find_last_not_of('0');
    check(first == std::string::npos || last - first + 1 <= 15,
          "general writes at most 15 significant digits", [&] { return describe(v, text); });

    const auto back = ValueFormat::readNumber(text);
    check(back.has_value(), "general's text reads back", [&] { return describe(v, text); });
    // Half a unit of the 15th digit, then the rounding of the text to a double.
    check(std::fabs(*back - v) <= 5e-15 * std::fabs(v) + ulp(*back),
          "general reads back within 15 significant digits", [&] { return describe(v, text); });
    // Subnormals keep fewer than 15 significant digits, so their text need not survive the round
    // trip; zero is skipped with them.
    if (std::fabs(v) >= DBL_MIN) {
        // A text of at most 15 significant digits survives the trip through a double.
        check(ValueFormat::general(*back) == text, "general(readNumber(general(v))) == general(v)",
              [&] { return describe(v, text); });
    }
}

void checkOneDecimal(double v) {
    const std::string text = ValueFormat::oneDecimal(v);
    if (!std::isfinite(v)) {
        checkNonFinite(v, text);
        return;
    }
    const std::size_t point = text.find('.');
    bool negative = false;
    // point + 2 == size demands exactly one digit after the point.
    check(point != std::string::npos && point + 2 == text.size() &&
              isIntegerPart(text.substr(0, point), negative) && allDigits(text.substr(point + 1)),
          "oneDecimal's shape", [&] { return describe(v, text); });
    // For example, -0.04 must be written "0.0".
    check(text != "-0.0", "oneDecimal writes no negative zero", [&] { return describe(v, text); });
    const auto back = ValueFormat::readNumber(text);
    check(back.has_value(), "oneDecimal's text reads back", [&] { return describe(v, text); });
    // The bound adds 0.05 from rounding to one decimal, the 15-digit error, and two ulps for the
    // conversions.
    const double bound = 0.05 + 5e-15 * std::fabs(v) + 2 * ulp(*back);
    check(std::fabs(*back - v) <= bound, "oneDecimal reads back within 0.05",
          [&] { return describe(v, text); });
    if (std::fabs(v) >= DBL_MIN) {
        // The decimal is taken from the 15-digit text, so the value that text reads as gives it.
        check(ValueFormat::oneDecimal(*ValueFormat::readNumber(ValueFormat::general(v))) == text,
              "oneDecimal follows the 15-digit text", [&] { return describe(v, text); });
    }
}

void checkHexTenths(double v) {
    const std::string text = ValueFormat::hexTenths(v);
    // v * 10 overflows for |v| above about DBL_MAX / 10; for instance 1e308 must give "INF".
    if (!std::isfinite(v) || !std::isfinite(v * 10.0)) {
        const char* expected = std::isnan(v) ? "NAN" : v < 0 ? "-INF" : "INF";
        check(text == expected, "hexTenths of a value without finite tenths",
              [&] { return describe(v, text); });
        return;
    }
    // 53 significant bits times 10 need at most 57: exact in the 64-bit mantissa.
    const long double tenths = std::nearbyintl(static_cast<long double>(v) * 10.0L);
    // -0.04 gives tenths of -0.0, which is not below zero, so its text carries no "-".
    const bool negative = tenths < 0;
    std::string_view digits = text;
    check(digits.starts_with('-') == negative, "hexTenths writes \"-\" for negative tenths",
          [&] { return describe(v, text); });
    if (negative) {
        digits.remove_prefix(1);
    }
    // A leading zero is allowed only in padding to exactly four digits: 1.0 is "000A", and 0x1000
    // tenths is "1000".
    check(digits.size() >= 4 &&
              digits.find_first_not_of("0123456789ABCDEF") == std::string_view::npos &&
              (digits.size() == 4 || digits.front() != '0'),
          "hexTenths writes at least four upper-case digits", [&] { return describe(v, text); });
    // Reads the digits back independently of readHexTenths, so the rounding is checked even for
    // texts that reader refuses.
    long double read = 0;
    for (const char c : digits) {
        read = read * 16 + (c <= '9' ? c - '0' : c - 'A' + 10);
    }
    check(read == std::fabs(tenths), "hexTenths rounds value * 10 to the nearest, ties to even",
          [&] { return describe(v, text); });

    const auto back = ValueFormat::readHexTenths(text);
    // Texts of negative tenths, or above 0xFFFFFFFF such as those of 429496730, must be refused.
    const bool fits = !negative && read <= 0xFFFFFFFFL;
    check(back.has_value() == fits, "readHexTenths reads exactly the texts of 0..FFFFFFFF tenths",
          [&] { return describe(v, text); });
    if (back) {
        // 0.05 covers the rounding to tenths; the ulps cover the division by 10. fmax with 1.0
        // keeps the allowance from vanishing near zero.
        check(std::fabs(*back - v) <= 0.05 + 4 * ulp(std::fmax(std::fabs(v), 1.0)),
              "hexTenths reads back within 0.05", [&] { return describe(v, text); });
    }
}

void checkInteger(std::int64_t i) {
    const std::string text = ValueFormat::integer(i);
    // std::to_string gives the expected form: a "-" only for negatives, with no padding or
    // grouping.
    check(text == std::to_string(i), "integer writes plain decimal", text);
    const auto back = ValueFormat::readInteger(text);
    // Values outside 32 bits must be refused rather than wrapped; for example, 2147483648 gives
    // nothing.
    if (i >= INT32_MIN && i <= INT32_MAX) {
        check(back == static_cast<std::int32_t>(i), "readInteger(integer(i)) == i", text);
    } else {
        check(!back, "readInteger refuses decimals beyond 32 bits", text);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    // The same value goes through all three writers, and the integer comes from the bytes left
    // after it.
    const double v = consumeValue(input);
    checkGeneral(v);
    checkOneDecimal(v);
    checkHexTenths(v);
    checkInteger(input.ConsumeIntegral<std::int64_t>());
    return 0;
}
