/*
 * Tests SpinEditModel, which shows a double with a set number of decimals, a base and an optional
 * group separator. It keeps a focused digit column (the increment exponent), padded with
 * underscore placeholders when needed, and turns typed digits, pointer positions, spins and range
 * changes into value changes. FakeHost stands in for the window: it measures text with fixed
 * character widths and records the caret, the bounds and counts of change and increment
 * notifications, so each case checks both the model's text and what it told the host. Most cases
 * build a fresh host and model so the counters start at zero. SpinEditLayout's button and glyph
 * sizes are checked on their own at the end.
 */
#include "SpinEditHost.h"
#include "SpinEditLayout.h"
#include "SpinEditModel.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// Fixed widths: digits and letters 10, the point, comma and blank 4, the minus 6; height 20.
class FakeHost : public SpinEditHost {
public:
    // Summing fixed widths lets expected pixel positions be worked out by hand: "1,234.50" is six
    // digits (60) plus a comma and a point (8), 68 in all.
    int textWidth(const QString& text) const override {
        int w = 0;
        for (QChar c : text) {
            // Every other character counts 10, the underscore placeholder included.
            w += (c == u'.' || c == u',' || c == u' ') ? 4 : c == u'-' ? 6 : 10;
        }
        return w;
    }
    // The focus cell's height comes from here: a cell starting at y 3 ends at 22.
    int textHeight(const QString&) const override { return 20; }
    // The auto-size case without a window expects a width of this value times 7, 112.
    int fontPixelHeight() const override { return 16; }
    // No case here changes chrome, so it stays 0.
    int chromeWidth() const override { return chrome; }
    bool windowExists() const override { return window; }
    bool hasInputFocus() const override { return focus; }
    // The position is kept so a case can check where the caret went; its start of (-1, -1) shows
    // that it never moved.
    void moveCaret(int x, int y) override { caret = QPoint(x, y); }
    void repaintNow() override { ++repaints; }
    void invalidate() override { ++invalidates; }
    int boundsLeft() const override { return bounds.left(); }
    int boundsTop() const override { return bounds.top(); }
    int boundsWidth() const override { return bounds.width(); }
    void setBounds(int l, int t, int w, int h) override { bounds = QRect(l, t, w, h); }
    void changed() override { ++changes; }
    void incrementSet() override { ++incrementSets; }

    int chrome = 0;
    bool window = true;
    bool focus = false;
    // (-1, -1) means no moveCaret call has happened yet.
    QPoint caret{-1, -1};
    int repaints = 0;
    int invalidates = 0;
    // Auto-size keeps left and top at 5 and 7; a case with nothing to measure expects this
    // rectangle unchanged.
    QRect bounds{5, 7, 120, 25};
    // Counts changed() calls, which tests compare with the exact number of value notifications
    // they expect.
    int changes = 0;
    // Counts incrementSet() calls; every SetIncExponent in the step test raises it by one.
    int incrementSets = 0;
};

class SpinEditModelTest : public ::testing::Test {
protected:
    // A right text edge of 200 makes CapXStart 200 minus the text width, as in 146 for "123.45".
    SpinEditModelTest() { model.SetCapXStop(200); }
    FakeHost host;
    SpinEditModel model{host};
};

// The display fields count as initialized only after UpdateDisplayFields has run with a window.
TEST_F(SpinEditModelTest, StartsAtZeroWithUnitsStep) {
    EXPECT_EQ(model.Text(), "0.00");
    EXPECT_EQ(model.Increment(), 1.0);
    EXPECT_EQ(model.IncExponent(), 0);
    EXPECT_EQ(model.Decimals(), 2);
    EXPECT_EQ(model.Base(), 10);
    EXPECT_TRUE(model.TrackSpin());
    EXPECT_TRUE(model.AutoSize());
    EXPECT_FALSE(model.DisplayFieldsInitialized());
}

TEST_F(SpinEditModelTest, FormatsValueWithGroupSeparators) {
    struct Case {
        double value;
        int decimals;
        char16_t separator;
        int base;
        const char* text;
    };
    // Groups count from the point in both directions, and a minus with a full leading group gets
    // its own separator ("-,123.00"). Base 16 groups by four. -0.001 at two decimals shows "0.00"
    // with no minus. 2.5 with no decimals shows "2". A separator of 0 means no grouping, and
    // "-12.0" has too few digits for the apostrophe to appear.
    const Case cases[] = {
        {5, 2, 0, 10, "5.00"},
        {123456, 2, u',', 10, "123,456.00"},
        {-12345, 2, u',', 10, "-12,345.00"},
        {-123456, 2, u',', 10, "-,123,456.00"},
        {-123, 2, u',', 10, "-,123.00"},
        {1234567, 0, u',', 10, "1,234,567"},
        {1234567, 0, u',', 16, "123,4567"},
        {1.23456, 5, u',', 10, "1.234,56"},
        {1.2345678, 7, u',', 10, "1.234,567,8"},
        {1.234567, 6, u',', 10, "1.234,567"},
        {0.25, 2, 0, 10, "0.25"},
        {-0.001, 2, 0, 10, "0.00"},
        {2.5, 0, 0, 10, "2"},
        {-12, 1, u'\'', 10, "-12.0"},
    };
    // Each case gets its own host and model, so settings from one case cannot leak into the next.
    for (const Case& c : cases) {
        FakeHost h;
        SpinEditModel m(h);
        m.SetAutoSize(false);
        m.SetDecimals(c.decimals);
        m.SetBase(c.base);
        m.SetThousandSeparator(QChar(c.separator));
        m.SetValue(c.value);
        EXPECT_EQ(m.Text(), QString::fromLatin1(c.text)) << c.value << " decimals " << c.decimals;
    }
}

TEST_F(SpinEditModelTest, PlacesFocusedColumnAndPlaceholders) {
    struct Case {
        double value;
        int decimals;
        char16_t separator;
        std::vector<int> exponents;
        const char* text;
        int focusIndex;
    };
    // FocusIndex is one past the focused character: exponent 0 in "123.45" focuses the '3' at
    // index 2 and gives 3. Placeholders pad up to the focused column, and a minus uses one of
    // those columns, so "_-5.00" needs only one underscore and "-45.00" none. Lowering the
    // exponent afterwards ({2, 1}, {2, 0}) removes the placeholders it no longer needs.
    const Case cases[] = {
        {123.45, 2, 0, {0}, "123.45", 3},
        {123.45, 2, 0, {-1}, "123.45", 5},
        {5, 2, 0, {2}, "__5.00", 1},
        {-5, 2, 0, {2}, "_-5.00", 1},
        {-45, 2, 0, {2}, "-45.00", 1},
        {5, 2, u',', {3}, "_,__5.00", 1},
        {1234, 2, u',', {6}, "_,__1,234.00", 1},
        {5, 2, 0, {2, 1}, "_5.00", 1},
        {5, 2, 0, {2, 0}, "5.00", 1},
        {1.23456, 5, u',', {-4}, "1.234,56", 7},
        {-123, 2, u',', {4}, "_-,123.00", 1},
        {1234567, 0, u',', {0}, "1,234,567", 9},
        {1234567, 0, u',', {3}, "1,234,567", 5},
    };
    for (const Case& c : cases) {
        FakeHost h;
        SpinEditModel m(h);
        m.SetAutoSize(false);
        m.SetDecimals(c.decimals);
        m.SetThousandSeparator(QChar(c.separator));
        m.SetValue(c.value);
        for (int e : c.exponents) {
            m.SetIncExponent(e);
        }
        // The focus index is read only after UpdateDisplayFields, which runs after the exponent
        // changes.
        m.UpdateDisplayFields();
        EXPECT_EQ(m.Text(), QString::fromLatin1(c.text)) << c.text;
        EXPECT_EQ(m.FocusIndex(), c.focusIndex) << c.text;
    }
}

TEST_F(SpinEditModelTest, MeasuresFocusCellRightAlignedAndMovesCaretWhenFocused) {
    host.focus = true;
    model.SetCapYStart(3);
    model.SetValue(123.45);
    model.UpdateDisplayFields();
    // "123.45" is 54 wide: it starts at 146; the units digit spans 166..175.
    EXPECT_EQ(model.CapXStart(), 146);
    EXPECT_EQ(model.FocusRect(), QRect(QPoint(166, 3), QPoint(175, 22)));
    // The caret goes to the left edge of the focus cell on its bottom row: 3 + 20 - 1 = 22.
    EXPECT_EQ(host.caret, QPoint(166, 22));
    EXPECT_TRUE(model.DisplayFieldsInitialized());

    // Without a window, a fresh update marks the fields as uninitialized again.
    host.window = false;
    model.UpdateDisplayFields();
    EXPECT_FALSE(model.DisplayFieldsInitialized());
}

TEST_F(SpinEditModelTest, HighestExponentOfRangeBounds) {
    // The result is the index of the leftmost column the number needs, and a minus takes one
    // column: 100 needs exponent 2, -90 needs 2 and -100 needs 3. Zero and fractions still give 1.
    const std::pair<double, int> cases[] = {{100, 2}, {99.9, 1}, {1000, 3}, {90, 1}, {-90, 2},
                                            {0, 1},   {0.5, 1},  {-0.5, 2}, {1, 1},  {-100, 3}};
    for (auto [x, e] : cases) {
        EXPECT_EQ(SpinEditModel::HighestExponent(x, 10), e) << x;
    }
    // Exact powers of every base reach their exponent; anything just below stays one lower.
    for (int base = 2; base <= 20; ++base) {
        double power = base;
        for (int e = 1; power < 1e15; ++e, power *= base) {
            EXPECT_EQ(SpinEditModel::HighestExponent(power, base), e) << base << "^" << e;
            if (e > 1) {
                EXPECT_EQ(SpinEditModel::HighestExponent(power * (1 - 1e-9), base), e - 1)
                    << base << "^" << e;
            }
        }
    }
    // NaN gives the same 1 as zero; infinity lands above 308, the top decimal exponent of a finite
    // double.
    EXPECT_EQ(SpinEditModel::HighestExponent(std::numeric_limits<double>::quiet_NaN(), 10), 1);
    EXPECT_GT(SpinEditModel::HighestExponent(std::numeric_limits<double>::infinity(), 10), 308);
}

TEST_F(SpinEditModelTest, DigitValueOfCharacters) {
    // Letters count case-insensitively from 10 to 35; anything else, a non-ASCII letter included,
    // gives -1.
    const std::pair<char16_t, int> cases[] = {{u'0', 0},  {u'9', 9},  {u'a', 10},     {u'z', 35},
                                              {u'A', 10}, {u'Z', 35}, {u'.', -1},     {u'_', -1},
                                              {u'-', -1}, {u' ', -1}, {u'\u00e9', -1}};
    for (auto [c, v] : cases) {
        EXPECT_EQ(SpinEditModel::DigitValue(QChar(c)), v) << char(c);
    }
}

TEST_F(SpinEditModelTest, ParsesTextInBase) {
    struct Case {
        const char* text;
        int base;
        std::optional<double> value;
    };
    // Empty text reads as 0. A digit outside the base fails ("0.5" in base 2). Base 2 "1.1" is 1 +
    // 1/2, and "FF.8" is 255 + 8/16. A minus is accepted only at the front, and neither blanks nor
    // underscores are read as digits.
    const Case cases[] = {
        {"", 10, 0.0},
        {"123.45", 10, 123.45},
        {"-12.5", 10, -12.5},
        {"0.5", 2, std::nullopt},
        {"1.1", 2, 1.5},
        {"ff", 16, 255.0},
        {"FF.8", 16, 255.5},
        {"-", 10, std::nullopt},
        {"1.2.3", 10, std::nullopt},
        {"12a", 10, std::nullopt},
        {"3-5.00", 10, std::nullopt},
        {"1 000", 10, std::nullopt},
        {"0_1", 10, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto v = SpinEditModel::ParseInBase(QString::fromLatin1(c.text), c.base);
        ASSERT_EQ(v.has_value(), c.value.has_value()) << c.text;
        if (v) {
            EXPECT_DOUBLE_EQ(*v, *c.value) << c.text;
        }
    }
    // Too large for a double is not a number either.
    EXPECT_FALSE(SpinEditModel::ParseInBase(QString(400, u'9'), 10));
}

TEST_F(SpinEditModelTest, FocusedExponentStopsAtRangeAndDecimals) {
    struct Case {
        double min, max;
        int top, bottom;
    };
    // The top stop is HighestExponent of the wider bound (1000 gives 3), and the bottom stop is
    // minus the decimals, -2. A range of 0..0 sets no top stop, so 40 stays.
    const Case cases[] = {{0, 100, 2, -2}, {-90, 90, 2, -2}, {0, 1000, 3, -2}, {0, 0, 40, -2}};
    for (const Case& c : cases) {
        FakeHost h;
        SpinEditModel m(h);
        m.SetMaxValue(c.max);
        m.SetMinValue(c.min);
        m.SetIncExponent(40);
        EXPECT_EQ(m.IncExponent(), c.top) << c.min << ".." << c.max;
        m.SetIncExponent(-40);
        EXPECT_EQ(m.IncExponent(), c.bottom) << c.min << ".." << c.max;
    }
}

TEST_F(SpinEditModelTest, StepNeverFallsBelowWrittenIncrement) {
    model.SetMaxValue(100);
    model.SetIncrement(1);
    // The step is the larger of the written increment and base to the exponent: at -2, 0.01 is
    // below 1 so 1 stays, and at 2 it is 100. Going back to 0 returns to 1.
    const std::pair<int, double> moves[] = {{-1, 1}, {-2, 1}, {0, 1}, {1, 10}, {2, 100}, {0, 1}};
    for (auto [e, step] : moves) {
        const int before = host.incrementSets;
        model.SetIncExponent(e);
        EXPECT_EQ(model.IncExponent(), e);
        EXPECT_EQ(model.Increment(), step) << e;
        // The host hears of the new increment on every move, even when the step stays 1.
        EXPECT_EQ(host.incrementSets, before + 1) << e;
    }
    // Without a written increment the step follows the focused digit.
    FakeHost h;
    SpinEditModel m(h);
    m.SetIncExponent(-2);
    EXPECT_DOUBLE_EQ(m.Increment(), 0.01);
}

TEST_F(SpinEditModelTest, WritingIncrementPlacesFocus) {
    struct Case {
        double written;
        int exponent;
        double step;
    };
    // The written value is kept as the step while the exponent moves to its leading column. -10
    // counts by its size (exponent 1, step 10), 0.99995 lands on 0 rather than -1, and 0 goes to
    // -3, one below the lowest decimal.
    const Case cases[] = {{0.99995, 0, 0.99995}, {2.5, 0, 2.5},   {0.01, -2, 0.01},
                          {-10, 1, 10},          {1000, 3, 1000}, {0, -3, 0}};
    for (const Case& c : cases) {
        FakeHost h;
        SpinEditModel m(h);
        m.SetIncrement(c.written);
        EXPECT_EQ(m.IncExponent(), c.exponent) << c.written;
        EXPECT_EQ(m.Increment(), c.step) << c.written;
        EXPECT_EQ(h.incrementSets, 1) << c.written;
    }
    // No digit focused: the focus index lies beyond the text and steps add nothing.
    model.SetIncrement(0);
    model.UpdateDisplayFields();
    EXPECT_FALSE(model.HasFocusedColumn());
    const int sets = host.incrementSets;
    // Writing the same 0 again leaves the increment unannounced and the exponent where it was.
    model.SetIncrement(0);
    EXPECT_EQ(host.incrementSets, sets);
    EXPECT_EQ(model.IncExponent(), -3);
}

TEST_F(SpinEditModelTest, RightZeroClearsDigitsRightOfFocus) {
    struct Case {
        double value;
        int exponent;
        double result;
    };
    // Digits right of the focused column become zero: 123.45 at 1 gives 120, at -2 nothing
    // changes, and -5 at 2 gives 0. The 16-digit case shows that only twelve significant digits
    // survive, as 1234567890120000.
    const Case cases[] = {
        {123.45, 1, 120}, {123.45, -1, 123.4}, {123.45, -2, 123.45},
        {123.45, 0, 123}, {-5, 2, 0},          {57.25, 1, 50},
        {999.99, 5, 0},   {-123.45, 1, -120},  {1234567890123456, 0, 1234567890120000}};
    for (const Case& c : cases) {
        FakeHost h;
        SpinEditModel m(h);
        m.SetValue(c.value);
        m.SetIncExponent(c.exponent);
        m.RightZero();
        EXPECT_DOUBLE_EQ(m.Value(), c.result) << c.value << " at " << c.exponent;
        // changed() fires only when RightZero actually altered the value.
        EXPECT_EQ(h.changes, c.result == c.value ? 0 : 1) << c.value << " at " << c.exponent;
    }
}

TEST_F(SpinEditModelTest, RightZeroWorksOnTwelveSignificantDigits) {
    model.SetDecimals(18);
    model.SetValue(123.456789);
    model.SetIncExponent(-3);
    model.RightZero();
    // With 18 decimals, exponent -3 keeps the digits through the thousandths.
    EXPECT_DOUBLE_EQ(model.Value(), 123.456);
    model.SetValue(0.1234567890123456);
    model.SetIncExponent(-18);
    model.RightZero();
    // At -18 the cut is set by the twelve-digit limit, not by the exponent: 0.123456789012.
    EXPECT_DOUBLE_EQ(model.Value(), 0.123456789012);
}

TEST_F(SpinEditModelTest, IntValueRoundsTiesToEven) {
    // Halves round to the even neighbour in both signs, values beyond int saturate to INT_MAX and
    // INT_MIN, and NaN gives 0.
    const std::pair<double, int> cases[] = {
        {2.5, 2},         {3.5, 4},
        {-2.5, -2},       {2.4999, 2},
        {-3.5, -4},       {1e20, INT_MAX},
        {-1e20, INT_MIN}, {std::numeric_limits<double>::quiet_NaN(), 0}};
    for (auto [v, i] : cases) {
        model.SetValue(v);
        EXPECT_EQ(model.IntValue(), i) << v;
    }
    // SetValue never notified in the loop, so the single change counted here comes from
    // SetIntValue.
    model.SetIntValue(7);
    EXPECT_EQ(model.Value(), 7.0);
    EXPECT_EQ(host.changes, 1);
}

TEST_F(SpinEditModelTest, SettersLimitTheirArguments) {
    // Leading digits and decimals are limited to 0..18 and the base to 2..20.
    const std::pair<int, int> leading[] = {{25, 18}, {-3, 0}, {5, 5}};
    for (auto [in, out] : leading) {
        model.SetLeadingDigits(in);
        EXPECT_EQ(model.LeadingDigits(), out);
    }
    const std::pair<int, int> decimals[] = {{19, 18}, {-1, 0}, {3, 3}};
    for (auto [in, out] : decimals) {
        model.SetDecimals(in);
        EXPECT_EQ(model.Decimals(), out);
    }
    const std::pair<int, int> bases[] = {{25, 20}, {1, 2}, {16, 16}};
    for (auto [in, out] : bases) {
        model.SetBase(in);
        EXPECT_EQ(model.Base(), out);
    }
}

TEST_F(SpinEditModelTest, BaseSetsStepPowersAndTypedDigits) {
    model.SetIncExponent(2);
    ASSERT_EQ(model.Increment(), 100.0);
    // The step is base to the exponent and follows the base: exponent 2 gives 4 in base 2 and 256
    // in base 16.
    const std::pair<int, double> bases[] = {{2, 4}, {16, 256}, {10, 100}};
    for (auto [base, step] : bases) {
        model.SetBase(base);
        EXPECT_EQ(model.Increment(), step) << base;
    }
    model.SetBase(2);
    model.SetIncExponent(0);
    // '2' is not a base-2 digit, so it is ignored rather than rejected as not a number.
    EXPECT_EQ(model.TypeDigit(u'2'), SpinEditModel::TypeResult::Ignored);
    EXPECT_EQ(model.TypeDigit(u'1'), SpinEditModel::TypeResult::Accepted);
    EXPECT_EQ(model.Value(), 1.0);
    // Groups of four digits in any base but 10; the text itself stays decimal.
    model.SetThousandSeparator(u',');
    model.SetValue(12345);
    EXPECT_EQ(model.Text(), "1,2345.00");
}

TEST_F(SpinEditModelTest, SeparatorThatReadsAsNumberShowsAsBlank) {
    // A separator that could be read as part of a number (a digit, a letter up to 'z', the point,
    // a sign or the underscore) is shown as a blank, while ThousandSeparator still returns what
    // was set.
    const std::pair<char16_t, char16_t> cases[] = {{u'5', u' '}, {u'x', u' '},   {u'K', u' '},
                                                   {u'.', u' '}, {u'-', u' '},   {u'+', u' '},
                                                   {u'_', u' '}, {u'\'', u'\''}, {u',', u','}};
    model.SetValue(1234);
    for (auto [set, used] : cases) {
        model.SetThousandSeparator(QChar(set));
        EXPECT_EQ(model.ThousandSeparator(), QChar(set));
        EXPECT_EQ(model.Text(), QString("1") + QChar(used) + "234.00") << char(set);
    }
    model.SetThousandSeparator(QChar(0));
    EXPECT_EQ(model.Text(), "1234.00");
}

TEST_F(SpinEditModelTest, ValueIsLimitedAndChangesAreExact) {
    model.SetMaxValue(100);
    struct Step {
        double assigned;
        double stored;
        int changes;
    };
    // The range is 0..100 and each step is checked against the running count. A repeat of 150
    // stays at 100 with no notice, -3 becomes 0, and NaN is stored as 0, equal to the current
    // value, so no notice. 0.1 + 0.2 and 0.3 differ as doubles, so each notifies: the comparison
    // is exact.
    const Step steps[] = {{150, 100, 1},
                          {150, 100, 1},
                          {100, 100, 1},
                          {-3, 0, 2},
                          {std::numeric_limits<double>::quiet_NaN(), 0, 2},
                          {0.1 + 0.2, 0.1 + 0.2, 3},
                          {0.3, 0.3, 4}};
    for (const Step& s : steps) {
        model.SetValueNotify(s.assigned);
        EXPECT_EQ(model.Value(), s.stored) << s.assigned;
        EXPECT_EQ(host.changes, s.changes) << s.assigned;
    }
    // SetValue stores the value without notifying, unlike SetValueNotify.
    model.SetValue(50);
    EXPECT_EQ(model.Value(), 50.0);
    EXPECT_EQ(host.changes, 4);
}

TEST_F(SpinEditModelTest, AssigningCurrentValueKeepsPlaceholders) {
    model.SetValue(5);
    model.SetIncExponent(2);
    ASSERT_EQ(model.Text(), "__5.00");
    // The value is unchanged, so the text keeps its placeholders and no change is reported.
    model.SetValueNotify(5);
    EXPECT_EQ(model.Text(), "__5.00");
    EXPECT_EQ(host.changes, 0);
}

TEST_F(SpinEditModelTest, UnlimitedRangeAcceptsAnyValue) {
    // With no range set, even infinity is stored unchanged.
    const double values[] = {-1e9, 1e12, std::numeric_limits<double>::infinity()};
    for (double v : values) {
        model.SetValue(v);
        EXPECT_EQ(model.Value(), v);
    }
    // A value that is not a number never equals the stored one: each assignment notifies.
    model.SetValueNotify(std::numeric_limits<double>::quiet_NaN());
    model.SetValueNotify(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(host.changes, 2);
}

TEST_F(SpinEditModelTest, SpinNotifiesByTrackSpin) {
    struct Case {
        bool trackSpin;
        int duringSpin;
        int afterSpin;
    };
    // With tracking on, each of the five steps notifies. With it off, the notifications are held
    // back, Modified stays set, and one notice goes out at EndSpin.
    const Case cases[] = {{true, 5, 5}, {false, 0, 1}};
    for (const Case& c : cases) {
        FakeHost h;
        SpinEditModel m(h);
        m.SetTrackSpin(c.trackSpin);
        // BeginSpin returns false when it starts a spin and true while one is already running.
        EXPECT_FALSE(m.BeginSpin());
        for (int i = 0; i < 5; ++i) {
            EXPECT_TRUE(m.BeginSpin());
            m.SetValueNotify(m.Value() + m.Increment());
        }
        EXPECT_EQ(h.changes, c.duringSpin);
        EXPECT_EQ(m.Modified(), !c.trackSpin);
        m.EndSpin();
        EXPECT_EQ(h.changes, c.afterSpin);
        EXPECT_FALSE(m.Modified());
        EXPECT_FALSE(m.Spinning());
        EXPECT_EQ(m.Value(), 5.0);
    }
    // A spin that changed nothing notifies nothing at its end.
    model.SetTrackSpin(false);
    model.BeginSpin();
    model.EndSpin();
    EXPECT_EQ(host.changes, 0);
}

TEST_F(SpinEditModelTest, RangeSettersMoveValueIntoRange) {
    model.SetMaxValue(100);
    model.SetValueNotify(80);
    model.SetMaxValue(50);
    EXPECT_EQ(model.Value(), 50.0);
    // One notice for 80 and one for moving it down to the new maximum 50. Setting the same maximum
    // again notifies nothing.
    EXPECT_EQ(host.changes, 2);
    model.SetMaxValue(50);
    model.SetMinValue(60);
    // 50 is below the new minimum; the limits apply the minimum first.
    EXPECT_EQ(model.Value(), 60.0);
    EXPECT_EQ(host.changes, 3);
}

TEST_F(SpinEditModelTest, AutoSizeMeasuresWidestBound) {
    model.SetDigitMetrics(10, 19);
    struct Case {
        double min, max;
        bool window;
        QRect bounds;
    };
    // With a window the width is the wider bound's text plus 25: "100.00" is 54 and "-90.00" is 6
    // + 40 + 4 = 50. Without a window it is 16 * 7. A 0..0 range leaves the bounds as they were.
    const Case cases[] = {
        {0, 100, true, QRect(5, 7, 54 + 25, 25)},  // "100.00"
        {-90, 90, true, QRect(5, 7, 50 + 25, 25)}, // "-90.00"
        {0, 100, false, QRect(5, 7, 16 * 7, 25)},
        {0, 0, true, QRect(5, 7, 120, 25)},
    };
    for (const Case& c : cases) {
        FakeHost h;
        h.window = c.window;
        SpinEditModel m(h);
        m.SetDigitMetrics(10, 19);
        m.SetAutoSize(false);
        m.SetMinValue(c.min);
        m.SetMaxValue(c.max);
        m.SetValue(42);
        m.SetAutoSize(true);
        EXPECT_EQ(h.bounds, c.bounds) << c.min << ".." << c.max;
        // Resizing measures the bounds but leaves the value and its text alone.
        EXPECT_EQ(m.Value(), 42.0);
        EXPECT_EQ(m.Text(), "42.00");
    }
    // An even height grows by one: 18 + 6 gives 25.
    model.SetDigitMetrics(10, 18);
    model.SetAutoSize(true);
    EXPECT_EQ(host.bounds.height(), 25);
    // With auto-size off, later changes to metrics and decimals leave the bounds untouched.
    model.SetAutoSize(false);
    model.SetDigitMetrics(10, 30);
    model.SetDecimals(3);
    EXPECT_EQ(host.bounds.height(), 25);
}

TEST_F(SpinEditModelTest, TypedDigitsOverwriteLeftToRight) {
    model.SetMaxValue(100);
    // The focus starts on the units column (exponent 0), so typing begins there.
    model.UpdateDisplayFields();
    for (QChar c : QString("123")) {
        // Each accepted digit overwrites the focused column and moves the focus one column right,
        // stopping at the last decimal: 1.00, then 1.20, then 1.23, with exponent -2 after the
        // third digit.
        EXPECT_EQ(model.TypeDigit(c), SpinEditModel::TypeResult::Accepted);
    }
    EXPECT_EQ(model.Text(), "1.23");
    EXPECT_EQ(model.IncExponent(), -2);
    // Each of the three accepted digits notified once.
    EXPECT_EQ(host.changes, 3);

    // 9 into the hundreds column of _50.00 reads 950 and is limited to 100.
    model.SetValue(50);
    model.SetIncExponent(2);
    ASSERT_EQ(model.Text(), "_50.00");
    EXPECT_EQ(model.TypeDigit(u'9'), SpinEditModel::TypeResult::Accepted);
    EXPECT_EQ(model.Value(), 100.0);
    // After the accepted digit the focus moves down one column, from 2 to 1.
    EXPECT_EQ(model.IncExponent(), 1);
}

TEST_F(SpinEditModelTest, TypedDigitThatBreaksTheNumberChangesNothing) {
    model.SetValue(-5);
    model.SetIncExponent(2);
    ASSERT_EQ(model.Text(), "_-5.00");
    // '3' over the placeholder before the minus would read "3-5.00", which does not parse, so the
    // value, text, exponent and count all stay unchanged.
    EXPECT_EQ(model.TypeDigit(u'3'), SpinEditModel::TypeResult::NotANumber);
    EXPECT_EQ(model.Value(), -5.0);
    EXPECT_EQ(model.Text(), "_-5.00");
    EXPECT_EQ(model.IncExponent(), 2);
    EXPECT_EQ(host.changes, 0);

    EXPECT_EQ(model.TypeDigit(u'a'), SpinEditModel::TypeResult::Ignored);
    // With the editor disabled, even a valid digit is ignored.
    model.SetEditorEnabled(false);
    EXPECT_EQ(model.TypeDigit(u'1'), SpinEditModel::TypeResult::Ignored);
}

TEST_F(SpinEditModelTest, TypingSkipsSeparatorsAndPlaceholders) {
    model.SetThousandSeparator(u',');
    model.SetValue(5);
    model.SetIncExponent(3);
    ASSERT_EQ(model.Text(), "_,__5.00");
    // Typing over a placeholder fills the placeholders between it and the number with zeros: 2 at
    // the thousands column of 5 gives 2005.
    EXPECT_EQ(model.TypeDigit(u'2'), SpinEditModel::TypeResult::Accepted);
    EXPECT_EQ(model.Value(), 2005.0);
    EXPECT_EQ(model.Text(), "2,005.00");
    // Focus moves to the hundreds '0' at index 2, and FocusIndex reports one past it, 3.
    EXPECT_EQ(model.FocusIndex(), 3);
}

TEST_F(SpinEditModelTest, PointerPicksColumnCells) {
    model.SetThousandSeparator(u',');
    model.SetValue(1234.5);
    model.UpdateDisplayFields();
    ASSERT_EQ(model.Text(), "1,234.50");
    const int x0 = model.CapXStart(); // 200 - 68
    ASSERT_EQ(x0, 132);
    struct Case {
        int offset;
        int exponent;
    };
    // Cells: 1 [0,10) ,2 [10,24) 3 [24,34) 4 [34,48) with the point, 5 [48,58) 0 [58,68).
    const Case cases[] = {{0, 3},  {9, 3},  {10, 2},  {12, 2},  {23, 2},   {24, 1},
                          {44, 0}, {47, 0}, {48, -1}, {61, -2}, {500, -2}, {-1, 4}};
    for (const Case& c : cases) {
        // Left of the text (offset -1) maps one column above the leading digit, 4. Far right maps
        // to the last decimal, -2.
        EXPECT_EQ(model.ExponentAt(x0 + c.offset), c.exponent) << c.offset;
    }
    // A fraction separator belongs to the digit left of it.
    model.SetDecimals(5);
    model.SetValue(1.23456);
    model.UpdateDisplayFields();
    ASSERT_EQ(model.Text(), "1.234,56");
    // 10 + 4 + 30 + 2 = 46 falls on the comma after '4' (cells 34..44); the comma belongs to '4',
    // which is exponent -3.
    EXPECT_EQ(model.ExponentAt(model.CapXStart() + 10 + 4 + 30 + 2), -3);
}

TEST_F(SpinEditModelTest, HugeValueWithManyDecimalsFormatsInFull) {
    model.SetDecimals(18);
    model.SetValue(1e300);
    // Large values are written out in full decimal digits, with no exponent notation.
    EXPECT_GT(model.Text().size(), 300);
    EXPECT_TRUE(model.Text().startsWith("1000000000000000052504760255204420248704468"));
    EXPECT_TRUE(model.Text().endsWith("." + QString(18, u'0')));
    model.SetIncExponent(300);
    model.UpdateDisplayFields();
    EXPECT_EQ(model.FocusIndex(), 1);
    // Keeping twelve significant digits of 1e300 rounds back to the same double, so the value does
    // not change.
    model.RightZero();
    EXPECT_EQ(model.Value(), 1e300);

    model.SetValue(-DBL_MAX);
    model.SetIncExponent(-18);
    // A digit in the last decimal place of -DBL_MAX is accepted and the result stays finite.
    EXPECT_EQ(model.TypeDigit(u'7'), SpinEditModel::TypeResult::Accepted);
    const double typed = model.Value();
    const QString text = model.Text();
    model.SetIncExponent(308);
    // A 9 in column 308 would push the number past the double range, so it is rejected, and the
    // value and the tail of the text stay as they were.
    EXPECT_EQ(model.TypeDigit(u'9'), SpinEditModel::TypeResult::NotANumber);
    EXPECT_EQ(model.Value(), typed);
    EXPECT_TRUE(std::isfinite(typed));
    EXPECT_EQ(model.Text().right(text.size()), text);
}

TEST(SpinEditLayoutTest, ButtonsGlyphsAndTextAnchor) {
    struct Case {
        int digitWidth, buttonWidth, glyph;
    };
    // compute takes a width of 73, a height of 23, the digit width and 19. The button width and
    // glyph size grow with the digit width, and a digit width of 0 still gives buttons 10 wide.
    const Case cases[] = {{5, 15, 8},   {7, 18, 8},   {8, 20, 10}, {9, 21, 10},
                          {10, 23, 12}, {12, 26, 12}, {0, 10, 4}};
    for (const Case& c : cases) {
        const SpinEditLayout l = SpinEditLayout::compute(73, 23, c.digitWidth, 19);
        EXPECT_EQ(l.buttonWidth, c.buttonWidth) << c.digitWidth;
        EXPECT_EQ(l.glyphExtent, c.glyph) << c.digitWidth;
    }
    const SpinEditLayout l = SpinEditLayout::compute(73, 23, 9, 19);
    // The buttons sit at the right edge, 73 - 21 = 52. The up button takes the top 11 rows, and
    // the down button takes the other 12.
    EXPECT_EQ(l.upButton, QRect(52, 0, 21, 11));
    EXPECT_EQ(l.downButton, QRect(52, 11, 21, 12));
    // The text's right edge ends 4 pixels left of the buttons.
    EXPECT_EQ(l.capXStop, 48);
    EXPECT_EQ(l.capYStart, 2);
}

} // namespace
