#pragma once

#include <QString>
#if __has_include(<QColor>)
#include <QColor>
#endif

#include <ostream>

// Failure messages show Qt strings as text (GoogleTest finds these by argument-dependent
// lookup; lists of strings print element by element through it).
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

// Colours exist only where the test links Qt Gui.
#if __has_include(<QColor>)
inline void PrintTo(const QColor& colour, std::ostream* os) {
    *os << colour.name().toStdString();
}
#endif
