#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavro {

// Number <-> text conversions of the module protocol. Every function is locale-independent:
// "." is the decimal separator whatever the user's regional settings say, and no thousands
// separator is ever written or accepted.
//
// Non-finite doubles are written as "NAN", "INF" or "-INF" by every double format: no module
// accepts such an argument, so a bad value is refused visibly in the transcript instead of
// silently turning into a position.
class ValueFormat {
public:
    // Format a value.

    // Decimal digits without leading zeros, "-" when negative.
    static std::string integer(std::int64_t value);

    // The "0.0" pattern: at least one integer digit and exactly one decimal. The value is first
    // written with 15 significant digits (what a double reliably holds, so 45.55 reached by
    // stepping is treated as the decimal 45.55), then that decimal text is rounded to one
    // decimal with halves away from zero: 45.55 -> "45.6", -0.05 -> "-0.1". A result of zero
    // carries no sign: -0.04 -> "0.0".
    static std::string oneDecimal(double value);

    // Shortest text with up to 15 significant digits: no trailing zeros, no decimal point for
    // whole numbers, never an exponent (1e20 is written out in full). 0.1 + 0.2 -> "0.3".
    static std::string general(double value);

    // value * 10 rounded to the nearest integer, in upper-case hexadecimal with at least four
    // digits: 45.5 -> "01C7". The product is rounded as the exact product of the double, so
    // the tie-to-even rule applies only where value * 10 is exactly a binary half: 0.25 ->
    // "0002", 0.75 -> "0008", but 0.35 (just below 0.35 in binary) -> "0003" and 0.45 (just
    // above) -> "0005". A negative value gives "-" and the digits of its magnitude ("-0005"):
    // no module reads a sign here, so it is refused rather than wrapped into a huge position.
    static std::string hexTenths(double value);

    // Read a reply. Replies reach these functions with trailing blanks already removed by the
    // transport; trailing blanks are not accepted by the integer readings.

    // Decimal integer with optional leading blanks and an optional "+" or "-"; "$" after the
    // sign marks hexadecimal digits ("$1F" -> 31, "-$1F" -> -31). Decimal results outside the
    // 32-bit signed range fail; hexadecimal digits may reach FFFFFFFF and are taken as the
    // 32-bit pattern ("$FFFFFFFF" -> -1), as a status word with bit 31 set needs.
    static std::optional<std::int32_t> readInteger(std::string_view text);
    // readInteger, or 0 when the text is empty or does not convert.
    static std::int32_t integerOrZero(std::string_view text);

    // Decimal number with "." and optional exponent, leading and trailing blanks allowed.
    // Empty text, text that is not a number, "inf"/"nan" and values beyond the double range
    // fail.
    static std::optional<double> readNumber(std::string_view text);
    // readNumber, or 0 when the text is empty or does not convert.
    static double numberOrZero(std::string_view text);

    // A reply of bare hexadecimal digits (read as if "$" stood in front): at least one digit,
    // nothing else, not even a blank; up to FFFFFFFF, taken as the 32-bit pattern. A failure
    // tells the caller to keep the status word it had.
    static std::optional<std::int32_t> readHex(std::string_view reply);

    // A position in hexadecimal tenths: the digits as an unsigned count of tenths, divided by
    // 10 ("01C7" -> 45.5, "0001" -> 0.1, "03E8" -> 100).
    static std::optional<double> readHexTenths(std::string_view reply);

    // A reply of two fields split at the first ",": the part before it with trailing blanks
    // removed, and everything after it unchanged. Without a "," the first field is empty and
    // the second is the whole reply.
    struct Pair {
        std::string first;
        std::string second;
    };
    static Pair splitPair(std::string_view reply);
};

} // namespace tavro
