/*
 * Reads and writes the unit's number texts with std::from_chars and std::to_chars, which use no
 * locale. Each parser first checks the exact form its header allows and only then converts. A
 * conversion must use up the whole text, so a partial or out-of-range number gives nullopt.
 */
#include "DeviceText.h"

#include <cctype>
#include <charconv>

namespace tavro::sim::DeviceText {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

// The scan enforces the header's form before from_chars, which would also take an exponent, "inf"
// or "nan". Empty text, a bare sign and a bare "." fail on the zero digit count before
// text.front() is read.
std::optional<double> parseNumber(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    std::size_t digits = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        if (isDigit(text[i])) {
            ++digits;
        } else if (text[i] == '.' && !point) {
            point = true;
        } else {
            return std::nullopt;
        }
    }
    if (digits == 0) {
        return std::nullopt;
    }
    // from_chars takes a leading '-' but no '+', so a plus sign is cut off once the form is known
    // to be good.
    if (text.front() == '+') {
        text.remove_prefix(1);
    }
    double value = 0.0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<long> parseInteger(std::string_view text) {
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
    }
    if (text.empty() || (text.front() == '-' && text.size() == 1)) {
        return std::nullopt;
    }
    long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<long> parseHex(std::string_view text) {
    if (text.empty() || text.size() > 8) {
        return std::nullopt;
    }
    // This check keeps out a sign, which from_chars would take for a long. The eight-digit cap
    // bounds the value at 0xFFFFFFFF.
    for (char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            return std::nullopt;
        }
    }
    long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::string tenths(long count) {
    // Unsigned, since the most negative count has no positive long.
    const unsigned long magnitude =
        count < 0 ? 0ul - static_cast<unsigned long>(count) : static_cast<unsigned long>(count);
    // For -123 the magnitude 123 gives "12" and "3", then "-12.3"; for 5 it gives "0.5".
    std::string text = std::to_string(magnitude / 10) + "." + std::to_string(magnitude % 10);
    return count < 0 ? "-" + text : text;
}

std::string hex(long value, int digits) {
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
    std::string text(buffer, end);
    for (char& c : text) {
        c = char(std::toupper(static_cast<unsigned char>(c)));
    }
    if (int(text.size()) < digits) {
        text.insert(0, std::size_t(digits) - text.size(), '0');
    }
    return text;
}

std::string general(double value) {
    // Also catches -0.0, for which to_chars would write "-0".
    if (value == 0.0) {
        return "0";
    }
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, end);
}

} // namespace tavro::sim::DeviceText
