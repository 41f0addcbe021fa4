/*
 * Checks that QtPrompts::boxText turns each written line break into one line feed, whether written
 * as \n, \r, \r\n or \n\r. Two different break characters next to each other count as one break,
 * and other text, tabs and the empty string stay unchanged.
 */
#include "QtPrompts.h"

#include <gtest/gtest.h>

using namespace tavro;

TEST(BoxText, EachWrittenLineBreakBecomesOneLineFeed) {
    const struct {
        const char* text;
        const char* shown;
    } cases[] = {
        {"No device found. Try to reconnect?\n\r\n\rMake sure unit is fully powered on\n\r"
         "before selecting Yes",
         "No device found. Try to reconnect?\n\nMake sure unit is fully powered on\n"
         "before selecting Yes"},
        {"a\n\rb", "a\nb"},
        {"a\r\nb", "a\nb"},
        {"a\rb", "a\nb"},
        {"a\nb", "a\nb"},
        {"a\r\n\r\nb", "a\n\nb"},
        {"a\n\n\rb", "a\n\nb"},
        {"a\r\rb", "a\n\nb"},
        {"a\n\r\r\nb", "a\n\nb"},
        {"a\n\r\nb", "a\n\nb"},
        {"\n\r", "\n"},
        {"\r", "\n"},
        {"end\n\r", "end\n"},
        {"\r\nstart", "\nstart"},
        {"no break", "no break"},
        {"", ""},
        {"tab\tstays", "tab\tstays"},
    };
    for (const auto& c : cases) {
        // On a mismatch the input is printed percent-encoded, so its carriage returns and line
        // feeds can be seen.
        EXPECT_EQ(QtPrompts::boxText(QString::fromUtf8(c.text)), QString::fromUtf8(c.shown))
            << QByteArray(c.text).toPercentEncoding().constData();
    }
}
