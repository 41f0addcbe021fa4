#pragma once

#include <optional>
#include <string>
#include <string_view>

// The unit's own reading of arguments and writing of values: plain ASCII, "." as decimal
// separator, independent of any locale.
namespace tavro::sim::DeviceText {

// Optional sign, digits, optionally "." and more digits. No exponent, no blanks.
std::optional<double> parseNumber(std::string_view text);
// Optional sign and decimal digits.
std::optional<long> parseInteger(std::string_view text);
// One to eight hexadecimal digits, either letter case, no prefix.
std::optional<long> parseHex(std::string_view text);

// A count of tenths as "45.5", "0.0", "-12.3".
std::string tenths(long count);
// Upper-case hexadecimal with at least `digits` digits.
std::string hex(long value, int digits);
// Shortest text of the value: "2", "1.25".
std::string general(double value);

} // namespace tavro::sim::DeviceText
