#include "UserName.h"

namespace tavro {

QString logUserName(const QProcessEnvironment& env) {
    const QString name = env.contains(QStringLiteral("USERNAME"))
                             ? env.value(QStringLiteral("USERNAME"))
                             : env.value(QStringLiteral("USER"));
    return sanitizeForFileName(name);
}

QString sanitizeForFileName(const QString& name) {
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                           (u >= '0' && u <= '9') || u == '-' || u == '_' || u == '.';
        out += plain ? c : QChar('_');
    }
    return out;
}

} // namespace tavro
