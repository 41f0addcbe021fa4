/*
 * Takes the user name from the environment and rewrites it for use inside a file name. It walks
 * the name one code point at a time, so surrogate pairs stay whole and the caps count real
 * characters and their UTF-8 size.
 */
#include "UserName.h"

namespace tavro {

namespace {

constexpr qsizetype kMaxCharacters = 64;
constexpr qsizetype kMaxUtf8Bytes = 192;

// Both path separators are replaced, along with control, format and lone surrogate characters.
bool unsafeInFileName(char32_t code) {
    if (code == u'/' || code == u'\\') {
        return true;
    }
    const QChar::Category category = QChar::category(code);
    return category == QChar::Other_Control || category == QChar::Other_Format ||
           category == QChar::Other_Surrogate;
}

// This is the number of UTF-8 bytes the code point takes.
qsizetype utf8Length(char32_t code) {
    return code < 0x80 ? 1 : code < 0x800 ? 2 : code < 0x10000 ? 3 : 4;
}

} // namespace

QString logUserName(const QProcessEnvironment& env) {
    // The test is contains() rather than non-empty, so a USERNAME that is set but empty wins over
    // USER.
    const QString name = env.contains(QStringLiteral("USERNAME"))
                             ? env.value(QStringLiteral("USERNAME"))
                             : env.value(QStringLiteral("USER"));
    return sanitizeForFileName(name);
}

QString sanitizeForFileName(const QString& name) {
    QString out;
    qsizetype characters = 0;
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < name.size() && characters < kMaxCharacters; ++i) {
        char32_t code = name[i].unicode();
        qsizetype units = 1;
        // A lone surrogate stays one unit and is then replaced as Other_Surrogate.
        if (name[i].isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
            code = QChar::surrogateToUcs4(name[i], name[i + 1]);
            units = 2;
        }
        const bool unsafe = unsafeInFileName(code);
        // An unsafe character counts one byte, since it becomes "_".
        const qsizetype size = unsafe ? 1 : utf8Length(code);
        // Stops before a character that would pass 192 bytes. Four-byte characters therefore end
        // the name after 48 of them.
        if (bytes + size > kMaxUtf8Bytes) {
            break;
        }
        if (unsafe) {
            out += u'_';
        } else {
            out += QStringView(name).mid(i, units);
        }
        i += units - 1;
        ++characters;
        bytes += size;
    }
    if (out == u"." || out == u"..") {
        // fill keeps the length: "." becomes "_" and ".." becomes "__".
        out.fill(u'_');
    }
    return out;
}

} // namespace tavro
