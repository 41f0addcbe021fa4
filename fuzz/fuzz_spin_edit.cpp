// The spin edit's value model driven as the widget drives it (arrow keys with the widget's
// guards, spins, typed characters, clicks, Ctrl+0) between arbitrary property changes. After
// every step the value stays in its range and the display text, read by the standard library,
// is the value within the decimals shown.

#include "FuzzCheck.h"
#include "FuzzSpinEditHost.h"
#include "SpinEditModel.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

using tavro::fuzz::check;

namespace {

// The x position passed to SetCapXStop; the model's digit width matches the host's 10 pixels for
// each digit.
constexpr int kCapXStop = 200;
constexpr int kDigitWidth = 10;

// Four kinds: raw 64-bit patterns (so NaN, infinities and subnormals), a decimal such as -12345 /
// 10^3 = -12.345, exact powers of ten from 1e-25 to 1e25, and the provider's own doubles.
double consumeValue(FuzzedDataProvider& input) {
    switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0:
        return std::bit_cast<double>(input.ConsumeIntegral<std::uint64_t>());
    case 1:
        return static_cast<double>(input.ConsumeIntegral<std::int32_t>()) /
               std::pow(10.0, input.ConsumeIntegralInRange(0, 6));
    case 2:
        return std::pow(10.0, input.ConsumeIntegralInRange(-25, 25));
    default:
        return input.ConsumeFloatingPoint<double>();
    }
}

QChar consumeCharacter(FuzzedDataProvider& input) {
    static constexpr char16_t kLikely[] = u"0123456789aAfFjJzZ.-_ ,'";
    if (input.ConsumeBool()) {
        // size - 2 leaves out the literal's closing NUL. The other branch may give any UTF-16
        // unit, surrogates included.
        return QChar(kLikely[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kLikely) - 2)]);
    }
    return QChar(input.ConsumeIntegral<char16_t>());
}

// %.17g prints each double with enough digits to read back the same value, so a failure shows the
// model's exact state.
std::string describe(const SpinEditModel& m, const char* step) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer,
                  "after %s: value %.17g min %.17g max %.17g step %.17g exponent %d decimals %d "
                  "base %d separator U+%04X text ",
                  step, m.Value(), m.MinValue(), m.MaxValue(), m.Increment(), m.IncExponent(),
                  m.Decimals(), m.Base(), m.InternalThousandSeparator().unicode());
    return buffer + m.Text().toStdString();
}

// The whole text as a plain decimal number (sign, digits, point), or nothing.
std::optional<double> readDecimal(const QString& text) {
    std::string ascii;
    for (const QChar c : text) {
        if (c.unicode() >= 0x80) {
            return std::nullopt;
        }
        ascii += static_cast<char>(c.unicode());
    }
    double value = 0;
    const char* const end = ascii.data() + ascii.size();
    const auto [ptr, error] = std::from_chars(ascii.data(), end, value, std::chars_format::fixed);
    if (error != std::errc() || ptr != end) {
        return std::nullopt;
    }
    return value;
}

void checkInvariants(SpinEditModel& m, FuzzSpinEditHost& host, const char* step) {
    // What the widget's paint does before it draws.
    const bool window = host.window;
    // The window is forced on only for this update and then restored, so later steps still see the
    // fuzzer's choice.
    host.window = true;
    m.UpdateDisplayFields();
    host.window = window;

    const double v = m.Value();
    // An empty or inverted range puts no bound on the value.
    if (m.MinValue() < m.MaxValue()) {
        check(m.MinValue() <= v && v <= m.MaxValue(), "the value stays in its range",
              [&] { return describe(m, step); });
    }
    // NaN and infinities have no decimal text to compare.
    if (!std::isfinite(v)) {
        return;
    }
    QString number = m.Text();
    // QChar(0) stands for no separator set, so nothing is removed then.
    if (m.InternalThousandSeparator() != QChar(0)) {
        number.remove(m.InternalThousandSeparator());
    }
    number.remove(u'_');
    // The text is always decimal, whatever the base of typed digits. Read by the standard
    // library, not by the model's own parser, so that a fault shared by both cannot hide.
    const auto read = readDecimal(number);
    check(read.has_value(), "the display text reads as a number",
          [&] { return describe(m, step); });
    // Half a unit of the last shown decimal, for example 0.005 at two decimals, with relative
    // slack for rounding of large values.
    const double half = 0.5 * std::pow(10.0, -m.Decimals());
    check(std::fabs(*read - v) <= half * (1 + 1e-9) + 1e-12 * std::fabs(v),
          "the display text is the value within the decimals shown",
          [&] { return describe(m, step); });

    // When the step's column is one of the shown digits, the focus must be on it; FocusIndex
    // counts from 1, hence the - 1.
    if (m.IncExponent() >= -m.Decimals()) {
        check(m.HasFocusedColumn(), "a digit column has the focus",
              [&] { return describe(m, step); });
        const QChar c = m.Text()[m.FocusIndex() - 1];
        check(c.isDigit() || c == u'_' || c == u'-', "the focus is on a digit, placeholder or sign",
              [&] { return describe(m, step) + " focus " + std::to_string(m.FocusIndex()); });
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    FuzzSpinEditHost host;
    SpinEditModel m(host);
    m.SetCapXStop(kCapXStop);
    m.SetDigitMetrics(kDigitWidth, 20);

    // At most 32 steps, ending early once the input is used up.
    for (int steps = 0; steps < 32 && input.remaining_bytes() > 0; ++steps) {
        const char* step = "";
        switch (input.ConsumeIntegralInRange(0, 15)) {
        case 0:
            step = "Left";
            m.UpdateDisplayFields();
            // Left moves to a higher column only while the focus rectangle is more than a digit
            // width, less two pixels, from the left edge.
            if (m.FocusRect().left() > m.DigitWidth() - 2) {
                m.SetIncExponent(m.IncExponent() + 1);
            }
            break;
        case 1:
            step = "Right";
            // Right stops at the last shown decimal.
            if (m.IncExponent() > -m.Decimals()) {
                m.SetIncExponent(m.IncExponent() - 1);
            }
            break;
        case 2:
            step = "Up";
            // A spin begun here stays open across other steps until a key release step calls
            // EndSpin.
            m.BeginSpin();
            m.SetValueNotify(m.Value() + m.Increment());
            break;
        case 3:
            step = "Down";
            m.BeginSpin();
            m.SetValueNotify(m.Value() - m.Increment());
            break;
        case 4:
            step = "key release";
            m.EndSpin();
            break;
        case 5:
            step = "typed character";
            m.TypeDigit(consumeCharacter(input));
            break;
        case 6:
            step = "RightZero";
            m.RightZero();
            break;
        case 7:
            step = "click";
            m.UpdateDisplayFields();
            // The click x runs from -100 to 300, so points left of the field and past its
            // 120-pixel width are tried as well.
            m.SetIncExponent(m.ExponentAt(input.ConsumeIntegralInRange(-100, 300)));
            break;
        case 8:
            step = "SetValue";
            if (input.ConsumeBool()) {
                m.SetValue(consumeValue(input));
            } else {
                m.SetValueNotify(consumeValue(input));
            }
            break;
        case 9:
            step = "SetDecimals";
            // The ranges here and below include negative and large values, so settings outside
            // what a caller would pass also reach the model.
            m.SetDecimals(input.ConsumeIntegralInRange(-2, 21));
            break;
        case 10:
            step = "SetBase";
            m.SetBase(input.ConsumeIntegralInRange(0, 22));
            break;
        case 11:
            step = "SetThousandSeparator";
            m.SetThousandSeparator(consumeCharacter(input));
            break;
        case 12: {
            step = "SetIncrement";
            const double x = consumeValue(input);
            // An infinite step asks for a column 10^100000 wide; no caller writes one.
            if (std::isfinite(x)) {
                m.SetIncrement(x);
            }
            break;
        }
        case 13:
            step = "range";
            if (input.ConsumeBool()) {
                m.SetMinValue(consumeValue(input));
            } else {
                m.SetMaxValue(consumeValue(input));
            }
            break;
        case 14:
            step = "SetIncExponent";
            m.SetIncExponent(input.ConsumeIntegralInRange(-40, 400));
            break;
        default:
            step = "window and layout";
            // The model sees window and focus only through the host's getters.
            host.window = input.ConsumeBool();
            host.focus = input.ConsumeBool();
            m.SetAutoSize(input.ConsumeBool());
            m.SetLeadingDigits(input.ConsumeIntegralInRange(-1, 20));
            break;
        }
        checkInvariants(m, host, step);
    }
    return 0;
}
