#pragma once

#include <QColor>
#include <QString>

#include <ostream>

// Failure messages show Qt strings as text (GoogleTest finds these by argument-dependent
// lookup; lists of strings print element by element through it).
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

inline void PrintTo(const QColor& colour, std::ostream* os) {
    *os << colour.name().toStdString();
}
