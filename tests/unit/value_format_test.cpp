/*
 * Pins the text conversions of ValueFormat used to write values for modules and read their
 * replies. Writers are integer, oneDecimal, general (at most 15 significant digits, no exponent)
 * and hexTenths (tenths as hex). Readers are readInteger, readNumber, readHex and readHexTenths,
 * each returning nullopt on rejected text, plus the OrZero forms that give 0 instead, and
 * splitPair for two-field replies. The tests fix the rounding rules, the absence of negative zero,
 * the handling of the largest doubles and of non-finite values, and independence from the C
 * locale.
 */
#include "ValueFormat.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>

using tavro::ValueFormat;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

// One input with its exact expected text, shared by the writer tests.
struct FormatCase {
    double value;
    const char* expected;
};

TEST(ValueFormatTest, IntegerWritesSignAndNoLeadingZeros) {
    EXPECT_EQ(ValueFormat::integer(0), "0");
    EXPECT_EQ(ValueFormat::integer(574), "574");
    EXPECT_EQ(ValueFormat::integer(-7), "-7");
    // The smallest int64 has no positive counterpart, so this row shows the digits are written
    // without negating the value first.
    EXPECT_EQ(ValueFormat::integer(std::numeric_limits<std::int64_t>::min()),
              "-9223372036854775808");
}

// Rounding works on the 15-significant-digit decimal text, not on the binary value. 0.15 is stored
// as 0.1499999..., its 15-digit text is 0.150000000000000, and rounding half away from zero gives
// 0.2. Large values keep only 15 significant digits and fill the rest with zeros.
TEST(ValueFormatTest, OneDecimalRoundsTheFifteenDigitTextHalfAwayFromZero) {
    const FormatCase cases[] = {
        {7, "7.0"},
        {-90, "-90.0"},
        {45.5, "45.5"},
        {0, "0.0"},
        {100, "100.0"},
        {0.04, "0.0"},
        {0.05, "0.1"},
        {0.15, "0.2"},   // binary 0.1499999..., decimal text 0.15
        {45.55, "45.6"}, // binary 45.5499999..., as shown by a two-decimal spin edit
        {0.25, "0.3"},
        {2.675, "2.7"},
        {1.005, "1.0"},
        {99.95, "100.0"},
        {9.96, "10.0"},
        {-0.05, "-0.1"},
        {-2.25, "-2.3"},
        // Noise below 15 significant digits does not count: this is 0.0499999999999999889.
        {0.049999999999999989, "0.1"},
        {0.1 + 0.2, "0.3"},
        {123456.789, "123456.8"},
        {1e20, "100000000000000000000.0"},
        {1234567890123456789.0, "1234567890123460000.0"},
        {1e-20, "0.0"},
    };
    // SCOPED_TRACE adds the input to every failure reported inside the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(ValueFormat::oneDecimal(c.value), c.expected);
    }
}

// Small negatives whose rounded text is zero must lose the sign: -0.049 gives "0.0", not "-0.0".
TEST(ValueFormatTest, OneDecimalNeverWritesNegativeZero) {
    for (const double value : {-0.0, -0.04, -0.049, -1e-300}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(ValueFormat::oneDecimal(value), "0.0");
    }
}

// 999999999999999.9 rounds at 15 digits to 1e15, which is written out as 16 digits. 1.5e-7 is
// written as 0.00000015 rather than in exponent form.
TEST(ValueFormatTest, GeneralIsShortestTextUpToFifteenDigitsWithoutExponent) {
    const FormatCase cases[] = {
        {2.5, "2.5"},
        {1.0, "1"},
        {1.25, "1.25"},
        {2, "2"},
        {0.1 + 0.2, "0.3"},
        {0, "0"},
        {-0.0, "0"},
        {-450, "-450"},
        {450, "450"},
        {-12.5, "-12.5"},
        {1.0 / 3.0, "0.333333333333333"},
        {2.0 / 3.0, "0.666666666666667"},
        {123456789.123456789, "123456789.123457"},
        {1e20, "100000000000000000000"},
        {1e-5, "0.00001"},
        {1.5e-7, "0.00000015"},
        {999999999999999.9, "1000000000000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(ValueFormat::general(c.value), c.expected);
    }
}

TEST(ValueFormatTest, LargestDoublesStayReadableNumbers) {
    // Rounded to 15 digits the largest double would be 1.79769313486232e308, beyond the double
    // range: no reply reader, nor any module, could read it back.
    constexpr double kMax = std::numeric_limits<double>::max();
    // The 15 digits of the largest double followed by 294 zeros: 309 digits in all, rounded down
    // from ...2315... so that the text stays inside the double range.
    const std::string digits = "179769313486231" + std::string(294, '0');
    EXPECT_EQ(ValueFormat::general(kMax), digits);
    EXPECT_EQ(ValueFormat::general(-kMax), "-" + digits);
    EXPECT_EQ(ValueFormat::oneDecimal(-kMax), "-" + digits + ".0");
    // The values near the top whose 15-digit rounding would go up past the largest double must
    // still read back within one part in 1e14.
    for (const double value : {kMax, -kMax, std::nextafter(kMax, 0.0), 1.797693134862315e308}) {
        SCOPED_TRACE(value);
        const auto general = ValueFormat::readNumber(ValueFormat::general(value));
        ASSERT_TRUE(general.has_value());
        EXPECT_NEAR(*general / value, 1.0, 1e-14);
        const auto oneDecimal = ValueFormat::readNumber(ValueFormat::oneDecimal(value));
        ASSERT_TRUE(oneDecimal.has_value());
        EXPECT_NEAR(*oneDecimal / value, 1.0, 1e-14);
    }
    // One step below the range's edge the rounded digits are kept.
    EXPECT_EQ(ValueFormat::general(1.79769313486231e308), digits);
    // A value with only 14 significant digits keeps its 14 digits, followed by 295 zeros.
    EXPECT_EQ(ValueFormat::general(1.7976931348623e308), "17976931348623" + std::string(295, '0'));
}

// hexTenths rounds the exact value * 10 to an integer, ties to even, and writes it in uppercase
// hex with at least four digits. 45.5 gives 455, which is "01C7"; 6553.6 gives 65536, which is
// "10000". A sign, when present, precedes the padded digits.
TEST(ValueFormatTest, HexTenthsRoundsTheExactProductTiesToEven) {
    const FormatCase cases[] = {
        {45.5, "01C7"},
        {100, "03E8"},
        {0, "0000"},
        {-0.0, "0000"},
        {0.1, "0001"},
        {0.04, "0000"},
        {0.06, "0001"},
        // Exact binary halves go to the even neighbour.
        {0.25, "0002"},
        {0.75, "0008"},
        {1.25, "000C"},
        {45.25, "01C4"},
        // 0.35 is 0.34999... in binary: 3.4999... rounds down although the rounded double
        // product is 3.5; 0.45 is 0.45000...1: 4.5000...1 rounds up although 4.5 is a tie.
        {0.35, "0003"},
        {0.45, "0005"},
        {45.55, "01C7"},
        {6553.5, "FFFF"},
        {6553.6, "10000"},
        {1e20, "3635C9ADC5DEA00000"},
        // A sign in front of the magnitude rather than a wrap to a huge unsigned position.
        {-0.5, "-0005"},
        {-0.04, "0000"},
        {-0.25, "-0002"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(ValueFormat::hexTenths(c.value), c.expected);
    }
}

// The hex digits for these rows follow from the exact product only; a product computed in double
// precision would give different low digits.
TEST(ValueFormatTest, HexTenthsStaysExactWhereTheDoubleProductIsNot) {
    // Above 2^53 tenths the product value * 10 is no longer exact in a double: these digits
    // are those of the exact product (the double product ends in 8000 and 0800).
    const FormatCase cases[] = {
        {0x1.ffffffffffffdp+62, "4FFFFFFFFFFFF8800"},
        {-0x1.ffffffffffffdp+62, "-4FFFFFFFFFFFF8800"},
        {0x1.0000000000001p+60, "A000000000000A00"},
        // Ties to even where the product needs every bit of a double: 2^49 + 0.25 and + 0.75.
        {0x1.0000000000002p+49, "14000000000002"},
        {0x1.0000000000006p+49, "14000000000008"},
        // The smallest double: its tenths round to nothing.
        {0x1p-1074, "0000"},
        {-0x1p-1074, "0000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(ValueFormat::hexTenths(c.value), c.expected);
    }
}

TEST(ValueFormatTest, HexTenthsCoversTheWholePercentRange) {
    // Every tenth from 0 to 100 percent as a spin edit reaches it by stepping 0.1, read back.
    double value = 0;
    // The value is built by adding 0.1 repeatedly, so binary drift grows with each step; every
    // step must still round to its own tenth in four digits.
    for (int tenths = 0; tenths <= 1000; ++tenths, value += 0.1) {
        SCOPED_TRACE(tenths);
        const std::string text = ValueFormat::hexTenths(value);
        EXPECT_EQ(text.size(), 4u);
        EXPECT_EQ(ValueFormat::readHex(text), tenths);
    }
}

// NaN and infinities are written as "NAN", "INF" and "-INF" by every writer.
TEST(ValueFormatTest, NonFiniteValuesGiveTextNoModuleAccepts) {
    EXPECT_EQ(ValueFormat::oneDecimal(kNaN), "NAN");
    EXPECT_EQ(ValueFormat::general(kInf), "INF");
    EXPECT_EQ(ValueFormat::hexTenths(-kInf), "-INF");
    EXPECT_EQ(ValueFormat::hexTenths(kNaN), "NAN");
    // Finite, but ten times it is not.
    EXPECT_EQ(ValueFormat::hexTenths(std::numeric_limits<double>::max()), "INF");
    // The 309 integer digits of the largest double plus ".0" make 311 characters.
    EXPECT_EQ(ValueFormat::oneDecimal(std::numeric_limits<double>::max()).size(), 311u);
}

// An expected value of nullopt means the text must be rejected.
struct IntegerCase {
    const char* text;
    std::optional<std::int32_t> expected;
};

// Accepted: leading blanks, one sign, an optional "$" hex prefix, then digits only, with nothing
// after. Hex is limited to 32 significant bits and wraps to signed ($FFFFFFFF gives -1), while
// extra leading zeros are allowed. Decimal input must fit int32.
TEST(ValueFormatTest, ReadIntegerAcceptsSignHexPrefixAndLeadingBlanksOnly) {
    const IntegerCase cases[] = {
        {"0", 0},
        {"5", 5},
        {"-7", -7},
        {"+7", 7},
        {" 5", 5},
        {"   -5", -5},
        {"007", 7},
        {"$1F", 31},
        {"$1f", 31},
        {"-$1F", -31},
        {" $00C3", 195},
        {"$FFFFFFFF", -1},
        {"$80000000", std::numeric_limits<std::int32_t>::min()},
        {"$000000001F", 31},
        {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"12.5", std::nullopt},
        {"abc", std::nullopt},
        {"5 ", std::nullopt},
        {"5x", std::nullopt},
        {"1 2", std::nullopt},
        {"-", std::nullopt},
        {"+-5", std::nullopt},
        {"--5", std::nullopt},
        {"$", std::nullopt},
        {"$G", std::nullopt},
        {"$ 1F", std::nullopt},
        {"$100000000", std::nullopt},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"1234567890123456789012345678901234567890", std::nullopt},
        {"0x1F", std::nullopt},
        {"1\r2", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ValueFormat::readInteger(c.text), c.expected);
        // The OrZero form must give 0 exactly where readInteger gives nullopt.
        EXPECT_EQ(ValueFormat::integerOrZero(c.text), c.expected.value_or(0));
    }
}

struct NumberCase {
    const char* text;
    std::optional<double> expected;
};

// Unlike readInteger, trailing blanks are accepted ("2.5  "). An exponent is allowed. A comma,
// "inf", "nan", hex and values that overflow a double (1e400) are rejected.
TEST(ValueFormatTest, ReadNumberAcceptsDecimalPointOnly) {
    const NumberCase cases[] = {
        {"12.5", 12.5},
        {"-90", -90},
        {"+3", 3},
        {"0500", 500},
        {" 2", 2},
        {"2.5  ", 2.5},
        {".5", 0.5},
        {"5.", 5},
        {"1.5E2", 150},
        {"1e-3", 0.001},
        {"1234567890123456789012345678901234567890", 1.2345678901234568e39},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"abc", std::nullopt},
        {"12,5", std::nullopt},
        {"1,000", std::nullopt},
        {".", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"1e", std::nullopt},
        {"e5", std::nullopt},
        {"1.2.3", std::nullopt},
        {"inf", std::nullopt},
        {"nan", std::nullopt},
        {"0x10", std::nullopt},
        {"$10", std::nullopt},
        {"1e400", std::nullopt},
        {"12.5?", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ValueFormat::readNumber(c.text), c.expected);
        EXPECT_EQ(ValueFormat::numberOrZero(c.text), c.expected.value_or(0.0));
    }
}

TEST(ValueFormatTest, ConversionsIgnoreTheUserLocale) {
    // A locale with "," as decimal separator must change nothing; skipped where none exists,
    // except under scripts/test, which generates it.
    const char* const saved = std::setlocale(LC_ALL, nullptr);
    // The name is copied because the next setlocale call may overwrite the string it returned.
    const std::string savedName = saved ? saved : "C";
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "de_DE")) {
        // With TAVRO_TEST_STRICT set, a missing German locale fails the test instead of skipping
        // it.
        if (std::getenv("TAVRO_TEST_STRICT")) {
            FAIL() << "no German locale installed (scripts/install-deps makes one)";
        }
        GTEST_SKIP() << "no German locale installed";
    }
    EXPECT_EQ(ValueFormat::oneDecimal(45.5), "45.5");
    EXPECT_EQ(ValueFormat::general(1.25), "1.25");
    EXPECT_EQ(ValueFormat::readNumber("12.5"), 12.5);
    EXPECT_EQ(ValueFormat::readNumber("12,5"), std::nullopt);
    // Reached even when an EXPECT above fails, since EXPECT does not return, so later tests run
    // under the saved locale.
    std::setlocale(LC_ALL, savedName.c_str());
}

// Only bare hex digits are accepted: no blank, no "$" and no sign, at most eight digits. They wrap
// to signed, so "80000040" gives INT32_MIN + 64.
TEST(ValueFormatTest, ReadHexTakesBareDigitsAndFailsDistinguishably) {
    const IntegerCase cases[] = {
        {"00C3", 195},
        {"0", 0},
        {"ffff", 65535},
        {"FFFFFFFF", -1},
        {"80000040", std::numeric_limits<std::int32_t>::min() + 64},
        {"", std::nullopt},
        {" 00C3", std::nullopt},
        {"$00C3", std::nullopt},
        {"-1", std::nullopt},
        {"00C3?", std::nullopt},
        {"?", std::nullopt},
        {"100000000", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ValueFormat::readHex(c.text), c.expected);
    }
}

// Here "FFFFFFFF" reads as 4294967295 tenths, not -1 as readHex gives, so the 32 bits count as
// unsigned.
TEST(ValueFormatTest, ReadHexTenthsDividesByTen) {
    const NumberCase cases[] = {
        {"01C7", 45.5},
        {"0001", 0.1},
        {"03E8", 100.0},
        {"0000", 0.0},
        {"FFFFFFFF", 429496729.5},
        {"", std::nullopt},
        {"01C7 ", std::nullopt},
        {"45.5", std::nullopt},
        {"100000000", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ValueFormat::readHexTenths(c.text), c.expected);
    }
}

// The split happens at the first comma only. Without a comma, first is empty and the whole reply
// goes to second. Trailing blanks of first are dropped, but the leading blank of second is kept.
TEST(ValueFormatTest, SplitPairAtTheFirstComma) {
    struct PairCase {
        const char* reply;
        const char* first;
        const char* second;
    } const cases[] = {
        {"1.25,2", "1.25", "2"},
        {"500,250", "500", "250"},
        {"1.25  , 2", "1.25", " 2"},
        {"1,2,3", "1", "2,3"},
        {",7", "", "7"},
        {"7,", "7", ""},
        {"", "", ""},
        {"12.5", "", "12.5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        const auto pair = ValueFormat::splitPair(c.reply);
        EXPECT_EQ(pair.first, c.first);
        EXPECT_EQ(pair.second, c.second);
    }
    // Both fields of a size reply read as numbers, the second one despite its leading blank.
    const auto pair = ValueFormat::splitPair("1.25 , 2");
    EXPECT_EQ(ValueFormat::readNumber(pair.first), 1.25);
    // readNumber skips the leading blank that splitPair leaves on second.
    EXPECT_EQ(ValueFormat::readNumber(pair.second), 2.0);
}

} // namespace
