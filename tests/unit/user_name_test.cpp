/*
 * Checks sanitizeForFileName, which turns a user name into the user part of a log file name. The
 * first test expects letters of any script, emoji, blanks and punctuation such as ' + : to stay
 * unchanged. It expects path separators, control, format and bidirectional characters, unpaired
 * surrogates and the names "." and ".." to become underscores, one per character. The second test
 * checks the length cut and that the whole file name stays within 255 UTF-8 bytes.
 */
#include "UserName.h"

#include <gtest/gtest.h>

using namespace tavro;

// "..." and ".profile" stay unchanged, so only the two names "." and ".." are replaced, one
// underscore per dot.
TEST(UserNameForFileName, LettersOfAnyScriptStayAndOnlyUnsafeCharactersBecomeUnderscores) {
    const struct {
        QString name;
        QString safe;
    } cases[] = {
        {"bob", "bob"},
        {"", ""},
        {QStringLiteral("J\u00f6rg"), QStringLiteral("J\u00f6rg")},
        {QStringLiteral("\u0141ukasz \u5f20\u4f1f"), QStringLiteral("\u0141ukasz \u5f20\u4f1f")},
        {QStringLiteral("\u0391\u03b8\u03b7\u03bd\u03ac-\u041e\u043b\u044f"),
         QStringLiteral("\u0391\u03b8\u03b7\u03bd\u03ac-\u041e\u043b\u044f")},
        {QStringLiteral("emoji\U0001F600"), QStringLiteral("emoji\U0001F600")},
        {"Mary Ann O'Neil+1:x", "Mary Ann O'Neil+1:x"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"a\\b", "a_b"},
        {QString::fromUtf8("nul\0x", 5), "nul_x"},
        {"tab\tnl\ncr\resc\x1b"
         "del\x7f",
         "tab_nl_cr_esc_del_"},
        {QStringLiteral("c1\u0085\u009f"), "c1__"},
        {QStringLiteral("rtl\u202eexe.txt"), "rtl_exe.txt"},
        {QStringLiteral("zero\u200bwidth\ufeff"), "zero_width_"},
        {QString(QChar(0xD800)) + "lone", "_lone"},
        {"lone" + QString(QChar(0xDC00)), "lone_"},
        {".", "_"},
        {"..", "__"},
        {"...", "..."},
        {".profile", ".profile"},
    };
    for (const auto& c : cases) {
        // The name goes into the failure message, so a failing row shows which input broke.
        EXPECT_EQ(sanitizeForFileName(c.name), c.safe) << c.name.toStdString();
    }
}

TEST(UserNameForFileName, LongNamesAreCutToSixtyFourCharactersAndTheFileNameStaysInBounds) {
    // One character, but two UTF-16 units. The expected cut of 48 of them (192 bytes) matches 64
    // three-byte letters (also 192 bytes), so the expectations cap at 192 bytes as well as at 64
    // characters.
    const QString grin = QString::fromUcs4(U"\U0001F600"); // four bytes of UTF-8
    const struct {
        const char* what;
        QString name;
        QString safe;
    } cases[] = {
        {"64 ASCII", QString(64, u'a'), QString(64, u'a')},
        {"65 ASCII", QString(65, u'a'), QString(64, u'a')},
        {"two-byte letters", QString(300, u'\u00e9'), QString(64, u'\u00e9')},
        {"three-byte letters", QString(300, u'\u4f1f'), QString(64, u'\u4f1f')},
        {"four-byte characters", grin.repeated(300), grin.repeated(48)},
        {"a pair as 64th character", QString(63, u'a') + grin + "b", QString(63, u'a') + grin},
        {"byte bound between characters", grin.repeated(47) + QString(5, u'\u00e9'),
         grin.repeated(47) + QString(2, u'\u00e9')},
        {"replaced characters", QString(100, u'/'), QString(64, u'_')},
    };
    // A full file name around the user part: 35 bytes, which leaves 220 bytes for the user part
    // under the 255-byte bound.
    const QString fixedParts = "TavroLogFile__03-07-24_09-05-01.txt";
    for (const auto& c : cases) {
        const QString safe = sanitizeForFileName(c.name);
        EXPECT_EQ(safe, c.safe) << c.what;
        EXPECT_LE(fixedParts.toUtf8().size() + safe.toUtf8().size(), 255) << c.what;
        // A trailing high surrogate would mean the cut split a pair; the "pair as 64th character"
        // row shows a pair counts as one character.
        EXPECT_FALSE(!safe.isEmpty() && safe.back().isHighSurrogate()) << c.what;
    }
}
