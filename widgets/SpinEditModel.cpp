/*
 * Holds the spin edit's value as a range-limited double and renders it, with its decimals and
 * group separators, into fText. The focused digit column is an exponent of the base, and that
 * exponent also sets the step. UpdateText rebuilds the text from the value. UpdateDisplayFields
 * then pads or trims placeholders so the focused column exists, sets fFocusIndex and, when a
 * window exists, measures the focus cell and moves the caret. Changes are notified through
 * SetValueNotify, which holds them back during a spin with TrackSpin off until EndSpin.
 */
#include "SpinEditModel.h"

#include "SpinEditHost.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <string>

const QString SpinEditModel::NotAValidNumber = QStringLiteral("Not a valid number");

namespace {

// ln 0..20 cut (not rounded) to 13 decimals: every entry is at most the true logarithm, so
// e^(n ln b) never exceeds b^n and an exact power of the base reaches its exponent.
constexpr std::array<double, 21> kLn = {0.0,
                                        0.0,
                                        0.6931471805599,
                                        1.0986122886681,
                                        1.3862943611198,
                                        1.6094379124341,
                                        1.7917594692280,
                                        1.9459101490553,
                                        2.0794415416798,
                                        2.1972245773362,
                                        2.3025850929940,
                                        2.3978952727983,
                                        2.4849066497880,
                                        2.5649493574615,
                                        2.6390573296152,
                                        2.7080502011022,
                                        2.7725887222397,
                                        2.8332133440562,
                                        2.8903717578961,
                                        2.9444389791664,
                                        2.9957322735539};

double lnBase(int base) {
    return kLn[std::clamp(base, SpinEditModel::MinBase, SpinEditModel::MaxBase)];
}

// Nearest integer to ln(a) / ln(base), kept in a range where the conversion is defined.
int estimateExponent(double a, int base) {
    // The log of a huge a may be infinite; the clamp keeps the lround result inside int range.
    const double q = std::clamp(std::log(a) / lnBase(base), -100000.0, 100000.0);
    return static_cast<int>(std::lround(q));
}

// A finite double in fixed notation needs at most 309 integer digits, a sign and the point.
constexpr int kFixedBufferSize = 400;

std::string toFixed(double v, int decimals) {
    char buf[kFixedBufferSize];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    return std::string(buf, r.ptr);
}

// v with `decimals` fraction digits but no more than 12 significant digits; digits beyond the
// twelfth (also in the integer part) are written as 0.
std::string toFixed12(double v, int decimals) {
    char buf[64];
    // Eleven fraction digits in scientific form give twelve significant digits: 123456.789 is
    // written as 1.23456789000e+05, with exponent 5.
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, 11);
    const std::string sci(buf, r.ptr);
    const auto ePos = sci.find('e');
    const int exponent = std::stoi(sci.substr(ePos + 1));
    // The integer digits (exponent + 1) plus the decimals fit in twelve. With exponent 5 and 2
    // decimals that is 8, so plain fixed notation is used.
    if (exponent + 1 + decimals <= 12) {
        return toFixed(v, decimals);
    }
    // The integer part fits, so the fraction is cut to 11 - exponent digits and then padded with
    // zeros. For 123456.789012345 with 9 decimals this gives 123456.789012 followed by 000.
    if (exponent <= 11) {
        std::string text = toFixed(v, 11 - exponent);
        if (decimals > 0) {
            if (text.find('.') == std::string::npos) {
                text += '.';
            }
            const auto point = text.find('.');
            text.append(static_cast<size_t>(decimals) - (text.size() - point - 1), '0');
        }
        return text;
    }
    // With more than twelve integer digits, the mantissa digits are written without the point and
    // followed by zeros, so 1.23456789012e+14 becomes 123456789012000.
    std::string text;
    for (char c : sci.substr(0, ePos)) {
        if (c != '.') {
            text += c;
        }
    }
    text.append(static_cast<size_t>(exponent - 11), '0');
    if (decimals > 0) {
        text += '.';
        text.append(static_cast<size_t>(decimals), '0');
    }
    return text;
}

} // namespace

SpinEditModel::SpinEditModel(SpinEditHost& host) : fHost(host) {
    UpdateText();
}

int SpinEditModel::HighestExponent(double x, int base) {
    const double a = std::fabs(x);
    int estimate = 0;
    if (a > 1) {
        estimate = estimateExponent(a, base);
        // In base 10, 999 estimates lround(2.9996) = 3, but 10^3 exceeds 999, so the result drops
        // to 2. For -50 the estimate is 2, falls to 1 and then gains the sign column, giving 2.
        if (std::exp(estimate * lnBase(base)) > a) {
            --estimate;
        }
    }
    estimate = std::max(estimate, 1);
    if (x < 0) {
        ++estimate;
    }
    return estimate;
}

int SpinEditModel::DigitValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9') {
        return u - u'0';
    }
    if (u >= u'a' && u <= u'z') {
        return u - u'a' + 10;
    }
    if (u >= u'A' && u <= u'Z') {
        return u - u'A' + 10;
    }
    return -1;
}

std::optional<double> SpinEditModel::ParseInBase(const QString& text, int base) {
    // A lone "-" is read as a digit and fails. Otherwise the sign is applied to each digit, so
    // base 16 "-1F.8" builds -1, then -31, then -31.5.
    const bool negative = text.size() > 1 && text.front() == u'-';
    double result = 0;
    double weight = 1.0 / base;
    bool afterPoint = false;
    for (qsizetype i = negative ? 1 : 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'.') {
            if (afterPoint) {
                return std::nullopt;
            }
            afterPoint = true;
            continue;
        }
        const int digit = DigitValue(c);
        if (digit < 0 || digit >= base) {
            return std::nullopt;
        }
        const double signedDigit = negative ? -digit : digit;
        if (afterPoint) {
            result += signedDigit * weight;
            weight /= base;
        } else {
            result = result * base + signedDigit;
        }
    }
    // An integer part too long for a double overflows to infinity and is rejected here.
    if (!std::isfinite(result)) {
        return std::nullopt;
    }
    return result;
}

int SpinEditModel::IntValue() const {
    if (std::isnan(fValue)) {
        return 0;
    }
    // nearbyint rounds ties to even in the default rounding mode.
    const double r = std::nearbyint(fValue);
    // Values outside int range are clamped first, because the cast would be undefined for them.
    // Rounding gives 2 for 2.5 and 4 for 3.5.
    if (r <= static_cast<double>(INT_MIN)) {
        return INT_MIN;
    }
    if (r >= static_cast<double>(INT_MAX)) {
        return INT_MAX;
    }
    return static_cast<int>(r);
}

void SpinEditModel::UpdateText() {
    std::string text = toFixed(fValue, fDecimals);
    // A value that rounds to zero shows no sign: a "-" would take a column of its own.
    if (!text.empty() && text.front() == '-' &&
        text.find_first_not_of("0.", 1) == std::string::npos) {
        text.erase(0, 1);
    }
    QString result = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    if (fInternalThousandSep != QChar(0)) {
        const int g = GroupSize();
        const qsizetype point = result.indexOf(u'.');
        const qsizetype intEnd = point >= 0 ? point : result.size();
        if (point >= 0) {
            // Fraction groups from the right end backwards so earlier positions stay valid.
            for (qsizetype k = ((fDecimals - 1) / g) * g; k >= g; k -= g) {
                result.insert(point + 1 + k, fInternalThousandSep);
            }
        }
        // This also works right to left: 1234567 gets separators at 4 and then at 1, giving 1 234
        // 567.
        for (qsizetype at = intEnd - g; at > 0; at -= g) {
            result.insert(at, fInternalThousandSep);
        }
    }
    fText = result;
}

void SpinEditModel::SetValue(double newValue) {
    double v = newValue;
    // Equal bounds mean there is no range, so the value is stored as given.
    if (fMinValue != fMaxValue) {
        // The negated comparisons send a NaN to fMinValue, since every comparison with NaN is
        // false.
        if (!(fMinValue <= v)) {
            v = fMinValue;
        } else if (!(v <= fMaxValue)) {
            v = fMaxValue;
        }
    }
    if (v == fValue) {
        return;
    }
    fValue = v;
    UpdateText();
    UpdateDisplayFields();
    RepaintIfInitialized();
    fHost.valueStored();
}

void SpinEditModel::SetValueNotify(double newValue) {
    const double old = fValue;
    SetValue(newValue);
    // The comparison is made after limiting, so a request clamped back to the current value
    // notifies nothing.
    if (fValue != old) {
        // While a spin runs with TrackSpin off, the change is only marked, and EndSpin delivers it
        // once.
        if (!fSpinning || fTrackSpin) {
            fModified = false;
            Change();
        } else {
            fModified = true;
        }
    }
}

void SpinEditModel::Change() {
    fHost.changed();
}

bool SpinEditModel::BeginSpin() {
    const bool wasSpinning = fSpinning;
    fSpinning = true;
    return wasSpinning;
}

void SpinEditModel::EndSpin() {
    fSpinning = false;
    if (!fTrackSpin && fModified) {
        fModified = false;
        Change();
    }
}

void SpinEditModel::SetIncExponent(int e) {
    // The lowest column is the last decimal. With a range, the highest is the taller bound's
    // column, so -50..1000 in base 10 allows exponents up to 3.
    e = std::max(e, -fDecimals);
    if (fMinValue != fMaxValue) {
        e = std::min(
            e, std::max(HighestExponent(fMaxValue, fBase), HighestExponent(fMinValue, fBase)));
    }
    double candidate = 1;
    for (int i = 0; i < e; ++i) {
        candidate *= fBase;
    }
    for (int i = 0; i > e; --i) {
        candidate /= fBase;
    }
    if (e == fIncExponent && std::fabs(candidate - fIncrement) <= 1e-7 * fIncrement) {
        return;
    }
    // The step never drops below the last SetIncrement value. After SetIncrement(0.5), focusing
    // hundredths keeps the step at 0.5, while focusing units makes it 1.
    fIncrement = fSavedIncrement <= candidate ? candidate : fSavedIncrement;
    fIncExponent = e;
    fHost.incrementSet();
    UpdateDisplayFields();
    RepaintIfInitialized();
}

void SpinEditModel::SetIncrement(double x) {
    // The raw argument is kept for SetIncExponent even when the early return below leaves the step
    // unchanged.
    fSavedIncrement = x;
    const double a = std::fabs(x);
    // Written as a ratio so that 0 against a step of 0 is unordered and changes nothing.
    if (!(std::fabs(a / fIncrement - 1) >= 1e-7)) {
        return;
    }
    if (a > 1e-20) {
        // This finds the largest exponent with base^e not above a, with 0.01 % slack. In base 10,
        // 0.05 estimates -1, but 0.1 is too big, so the result is -2; 100 keeps 2.
        int e = estimateExponent(a, fBase);
        if (std::exp(e * lnBase(fBase)) > 1.0001 * a) {
            --e;
        }
        fIncExponent = e;
    } else {
        // A step of about zero puts the focus on the column right of the last decimal.
        fIncExponent = -fDecimals - 1;
    }
    UpdateDisplayFields();
    RepaintIfInitialized();
    fIncrement = a;
    fHost.incrementSet();
}

void SpinEditModel::UpdateDisplayFields() {
    QString text = fText;
    const int g = GroupSize();
    const bool grouped = fInternalThousandSep != QChar(0);
    // This is the 1-based index of the focused character: the text length, less the digit columns
    // right of it, less the point when it lies between them. For 123.45 with exponent 0: 6 - 0 - 2
    // - 1 = 3, which is the 3.
    long long pos = static_cast<long long>(text.size()) - fIncExponent - fDecimals;
    if (fIncExponent >= 0 && fDecimals > 0) {
        --pos;
    }
    // Grouping also subtracts the separators right of the focus. For 1 234.56 with exponent 3: 8 -
    // 3 - 2 - 1 - 1 = 1.
    if (grouped) {
        pos -= (fDecimals - 1) / g;
        if (fIncExponent < 0) {
            pos += (-1 - fIncExponent) / g;
        } else {
            pos -= fIncExponent / g;
        }
    }
    bool textChanged = false;
    // The focus lies left of the text, so one placeholder is prepended per missing column, with
    // separator columns getting the separator. For 5.00 with exponent 2, pos is -1 and the text
    // becomes __5.00.
    if (pos < 1) {
        for (long long i = pos; i <= 0; ++i) {
            const bool separatorHere =
                grouped && (fIncExponent + fIncExponent / g + i + 1) % (g + 1) == 0;
            text.prepend(separatorHere ? fInternalThousandSep : QChar(u'_'));
        }
        pos = 1;
        textChanged = true;
    }
    // When the focus moves right, leading placeholders and separators are dropped, but never the
    // focused one.
    while (pos > 1 && !text.isEmpty() && (text.front() == u'_' || IsSeparator(text.front()))) {
        text.remove(0, 1);
        --pos;
        textChanged = true;
    }
    if (textChanged) {
        fText = text;
    }
    fFocusIndex = static_cast<int>(std::min<long long>(pos, INT_MAX));

    // Pixel fields need the window's font. The flag stays false, so RepaintIfInitialized skips
    // repaints.
    if (!fHost.windowExists()) {
        fDisplayFieldsInitialized = false;
        return;
    }
    const QString measured = MeasuredText();
    const int w = fHost.textWidth(measured);
    fCapXStart = fCapXStop - w;
    const int w2 = fHost.textWidth(measured.left(fFocusIndex));
    const int w3 = HasFocusedColumn() ? fHost.textWidth(measured.mid(fFocusIndex - 1, 1)) : 0;
    const int h = fHost.textHeight(QStringLiteral("0"));
    // w2 reaches the right edge of the focused character and w3 is that character's width, so the
    // cell spans exactly that character.
    fFocusRect = QRect(QPoint(fCapXStart + w2 - w3, fCapYStart),
                       QPoint(fCapXStart + w2 - 1, fCapYStart + h - 1));
    if (fHost.hasInputFocus()) {
        fHost.moveCaret(fFocusRect.left(), fFocusRect.bottom());
    }
    fDisplayFieldsInitialized = true;
}

void SpinEditModel::RightZero() {
    if (!std::isfinite(fValue)) {
        return;
    }
    std::string text = toFixed12(fValue, fDecimals);
    if (fIncExponent < 0) {
        // With the focus in the fraction, the last decimals + exponent characters are zeroed.
        // 12.34 with exponent -1 becomes 12.30, while exponent -2 changes nothing.
        const long long count =
            std::clamp<long long>(fDecimals + fIncExponent, 0, static_cast<long long>(text.size()));
        std::fill(text.end() - count, text.end(), '0');
    } else {
        // With the focus in the integer part, the fraction is dropped and the last exponent digits
        // are zeroed, so 1234.56 with exponent 2 becomes 1200.
        if (fDecimals > 0) {
            text.erase(text.find('.'));
        }
        const long long count =
            std::min<long long>(fIncExponent, static_cast<long long>(text.size()));
        std::fill(text.end() - count, text.end(), '0');
    }
    double v = 0;
    const char* first = text.data();
    const auto r = std::from_chars(first, first + text.size(), v);
    if (r.ec != std::errc()) {
        return;
    }
    SetValueNotify(v);
}

void SpinEditModel::SetDecimals(int n) {
    fDecimals = std::clamp(n, 0, MaxDecimals);
    UpdateText();
    if (fAutoSize) {
        SetAutoSize(true);
    } else {
        UpdateDisplayFields();
        fHost.invalidate();
    }
}

void SpinEditModel::SetBase(int b) {
    b = std::clamp(b, MinBase, MaxBase);
    if (b == fBase) {
        return;
    }
    fBase = b;
    SetIncExponent(fIncExponent);
    UpdateText();
    if (fAutoSize) {
        SetAutoSize(true);
    } else {
        UpdateDisplayFields();
    }
    if (fHost.windowExists()) {
        fHost.repaintNow();
    }
}

void SpinEditModel::SetThousandSeparator(QChar c) {
    if (c == fThousandSep) {
        return;
    }
    fThousandSep = c;
    // A separator that could be read as part of a number (or as a placeholder) shows as a blank.
    const char16_t u = c.unicode();
    const bool numberLike = u == u'+' || u == u'-' || u == u'.' || u == u'_' ||
                            (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z') ||
                            (u >= u'a' && u <= u'z');
    fInternalThousandSep = numberLike ? QChar(u' ') : c;
    UpdateText();
    UpdateDisplayFields();
    if (fHost.windowExists()) {
        fHost.repaintNow();
    }
}

void SpinEditModel::SetMinValue(double x) {
    if (x == fMinValue) {
        return;
    }
    fMinValue = x;
    // Re-applies the range to the current value, notifying if it was clamped, then resizes only
    // when auto size is on.
    SetValueNotify(fValue);
    SetAutoSize(fAutoSize);
}

void SpinEditModel::SetMaxValue(double x) {
    if (x == fMaxValue) {
        return;
    }
    fMaxValue = x;
    SetValueNotify(fValue);
    SetAutoSize(fAutoSize);
}

void SpinEditModel::SetAutoSize(bool flag) {
    fAutoSize = flag;
    if (!flag) {
        return;
    }
    // The height is the digit height plus a third, made odd: a digit height of 15 gives 20, then
    // 21.
    int height = fDigitHeight + fDigitHeight / 3;
    if (height % 2 == 0) {
        ++height;
    }
    // Without a range there is no widest text: the width stays.
    int width = fHost.boundsWidth();
    if (fMinValue != fMaxValue) {
        const double saved = fValue;
        // The bound with more columns is rendered temporarily to measure the widest text. The
        // value and text are restored afterwards without a repaint or notification.
        fValue = HighestExponent(fMaxValue, fBase) > HighestExponent(fMinValue, fBase) ? fMaxValue
                                                                                       : fMinValue;
        UpdateText();
        if (fHost.windowExists()) {
            // Text width plus height, but never so narrow that the widest text is clipped.
            const int textWidth = fHost.textWidth(fText);
            width = std::max(textWidth + height, textWidth + fHost.chromeWidth());
        } else {
            // Without a window, the width is one font pixel height per character plus one: 8
            // characters at 16 pixels give 144.
            width = fHost.fontPixelHeight() * static_cast<int>(fText.size() + 1);
        }
        fValue = saved;
        UpdateText();
    }
    fHost.setBounds(fHost.boundsLeft(), fHost.boundsTop(), width, height);
}

void SpinEditModel::SetLeadingDigits(int n) {
    fLeading = std::clamp(n, 0, MaxDecimals);
    UpdateText();
    UpdateDisplayFields();
    fHost.invalidate();
}

void SpinEditModel::SetDigitMetrics(int width, int height) {
    fDigitWidth = width;
    fDigitHeight = height;
}

QString SpinEditModel::MeasuredText() const {
    QString text = fText;
    text.replace(u'_', u'0');
    return text;
}

SpinEditModel::TypeResult SpinEditModel::TypeDigit(QChar c) {
    const int digit = DigitValue(c);
    // Characters that are not digits of the current base are ignored, and so is all typing while
    // the editor is off.
    if (!fEditorEnabled || digit < 0 || digit >= fBase) {
        return TypeResult::Ignored;
    }
    QString text = fText;
    if (HasFocusedColumn()) {
        text[fFocusIndex - 1] = c;
    }
    // From the character after the focus onward, placeholders become zeros so the text parses.
    for (qsizetype i = std::max(fFocusIndex, 0); i < text.size(); ++i) {
        if (text[i] == u'_') {
            text[i] = u'0';
        }
    }
    if (fInternalThousandSep != QChar(0)) {
        text.remove(fInternalThousandSep);
    }
    const std::optional<double> v = ParseInBase(text, fBase);
    if (!v) {
        return TypeResult::NotANumber;
    }
    // Each typed digit moves the focus one column right until it reaches the last decimal. Typing
    // into the tens of 123.45 moves it to the units.
    if (fIncExponent > -fDecimals) {
        SetIncExponent(fIncExponent - 1);
    }
    SetValueNotify(*v);
    return TypeResult::Accepted;
}

int SpinEditModel::ExponentAt(int x) const {
    const QString text = MeasuredText();
    const int offset = x - fCapXStart;
    const qsizetype point = fDecimals > 0 ? text.indexOf(u'.') : -1;
    const qsizetype integerEnd = point >= 0 ? point : text.size();
    // The loop walks leftwards, counting one exponent per digit from the last decimal up. It stops
    // at the first cell whose left edge is at or left of the pointer. In 12.34, a pointer over the
    // 2 passes the 4 and the 3 and stops with exponent 0.
    int exponent = -fDecimals;
    int leftmost = exponent;
    bool found = false;
    for (qsizetype i = text.size() - 1; i >= 0; --i) {
        const QChar c = text[i];
        if (c == u'.' || IsSeparator(c)) {
            continue;
        }
        // An integer-part separator belongs to the cell of the digit right of it; the point and
        // fraction separators belong to the cell of the digit left of them.
        qsizetype cellBegin = i;
        if (i > 0 && IsSeparator(text[i - 1]) && i - 1 < integerEnd) {
            cellBegin = i - 1;
        }
        if (fHost.textWidth(text.left(cellBegin)) <= offset) {
            found = true;
            break;
        }
        leftmost = exponent;
        ++exponent;
    }
    // When no cell matches, as for a pointer left of the text, the leftmost digit's exponent is
    // used. A pointer left of fCapXStart then gets one more.
    if (!found) {
        exponent = leftmost;
    }
    if (x < fCapXStart) {
        ++exponent;
    }
    return exponent;
}

void SpinEditModel::RepaintIfInitialized() {
    if (fDisplayFieldsInitialized) {
        fHost.repaintNow();
    }
}
