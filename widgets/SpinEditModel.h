#pragma once

#include <QChar>
#include <QRect>
#include <QString>
#include <optional>

class SpinEditHost;

// Value model of the numeric spin edit: range, value, decimals, group separators, the focused
// digit and the step it implies, and the display text with its measured focus cell. It has no
// window-system dependency; everything that needs pixels or a window goes through SpinEditHost.
//
// The display text is the number as shown: optional "-", digits, "." and the fraction, group
// separators, and at its left end any number of placeholders "_" for digit columns left of the
// number into which the focus has moved (painted and read as "0").
class SpinEditModel {
public:
    enum class TypeResult { Ignored, Accepted, NotANumber };

    static constexpr int MaxDecimals = 18;
    static constexpr int MinBase = 2;
    static constexpr int MaxBase = 20;
    static const QString NotAValidNumber;

    explicit SpinEditModel(SpinEditHost& host);

    // Exponent of the highest column a range bound needs: the largest e with base^e <= |x|, at
    // least 1, plus 1 for the sign column of a negative bound.
    static int HighestExponent(double x, int base);
    // "0".."9" give 0..9, letters 10..35 in either case, anything else -1.
    static int DigitValue(QChar c);
    // Reads a number written in the given base (no separators or placeholders). An empty text
    // reads as 0; anything unreadable, or a result too large for a double, gives nothing.
    static std::optional<double> ParseInBase(const QString& text, int base);

    double Value() const { return fValue; }
    double MinValue() const { return fMinValue; }
    double MaxValue() const { return fMaxValue; }
    double Increment() const { return fIncrement; }
    int Decimals() const { return fDecimals; }
    int Base() const { return fBase; }
    QChar ThousandSeparator() const { return fThousandSep; }
    QChar InternalThousandSeparator() const { return fInternalThousandSep; }
    bool AutoSize() const { return fAutoSize; }
    int LeadingDigits() const { return fLeading; }
    bool TrackSpin() const { return fTrackSpin; }
    bool EditorEnabled() const { return fEditorEnabled; }
    bool EnterRequired() const { return fEnterReq; }
    int IntValue() const;
    const QString& Text() const { return fText; }

    // Stores a value limited to the range, without notification.
    void SetValue(double newValue);
    // Writer of Value: stores like SetValue and notifies a change by the spin rules.
    void SetValueNotify(double newValue);
    void SetIntValue(int value) { SetValueNotify(static_cast<double>(value)); }
    void SetMinValue(double x);
    void SetMaxValue(double x);
    void SetIncrement(double x);
    void SetDecimals(int n);
    void SetBase(int b);
    void SetThousandSeparator(QChar c);
    void SetAutoSize(bool flag);
    void SetLeadingDigits(int n);
    void SetTrackSpin(bool on) { fTrackSpin = on; }
    void SetEditorEnabled(bool on) { fEditorEnabled = on; }
    void SetEnterRequired(bool on) { fEnterReq = on; }

    // Moves the focused digit to exponent e (limited by decimals and range); the step follows.
    void SetIncExponent(int e);
    // Zeroes every digit right of the focused one.
    void RightZero();
    void Change();
    void UpdateText();
    void UpdateDisplayFields();

    // Overwrites the focused column with a typed character and reads the text back.
    TypeResult TypeDigit(QChar c);
    // Exponent of the column under a pointer at client x (before any range limit).
    int ExponentAt(int x) const;

    // Spin bookkeeping: BeginSpin returns whether a spin was already running; EndSpin delivers a
    // change held back while TrackSpin is off.
    bool BeginSpin();
    void EndSpin();
    bool Spinning() const { return fSpinning; }
    bool Modified() const { return fModified; }

    // Layout inputs set by the widget.
    void SetDigitMetrics(int width, int height);
    void SetCapXStop(int x) { fCapXStop = x; }
    void SetCapYStart(int y) { fCapYStart = y; }

    int IncExponent() const { return fIncExponent; }
    int FocusIndex() const { return fFocusIndex; }
    bool HasFocusedColumn() const { return fFocusIndex >= 1 && fFocusIndex <= fText.size(); }
    // Pixel cell of the focused character; right and bottom are inclusive.
    const QRect& FocusRect() const { return fFocusRect; }
    int DigitWidth() const { return fDigitWidth; }
    int DigitHeight() const { return fDigitHeight; }
    int CapXStart() const { return fCapXStart; }
    int CapXStop() const { return fCapXStop; }
    int CapYStart() const { return fCapYStart; }
    bool DisplayFieldsInitialized() const { return fDisplayFieldsInitialized; }

    // The display text with placeholders as "0", as it is measured and painted.
    QString MeasuredText() const;

private:
    int GroupSize() const { return fBase == 10 ? 3 : 4; }
    bool IsSeparator(QChar c) const {
        return fInternalThousandSep != QChar(0) && c == fInternalThousandSep;
    }
    void RepaintIfInitialized();

    SpinEditHost& fHost;

    double fMinValue = 0;
    double fMaxValue = 0;
    double fValue = 0;
    double fIncrement = 1.0;
    double fSavedIncrement = 0;
    int fDecimals = 2;
    int fLeading = 0;
    bool fAutoSize = true;
    bool fTrackSpin = true;
    bool fModified = false;
    bool fEditorEnabled = true;
    QChar fThousandSep{0};
    int fBase = 10;
    bool fEnterReq = false;
    int fIncExponent = 0;
    int fDigitWidth = 0;
    int fDigitHeight = 0;
    int fCapXStart = 0;
    int fCapXStop = 0;
    int fCapYStart = 0;
    int fFocusIndex = 0;
    QRect fFocusRect{QPoint(0, 0), QPoint(0, 0)};
    bool fDisplayFieldsInitialized = false;
    bool fSpinning = false;
    QChar fInternalThousandSep{0};
    QString fText;
};
