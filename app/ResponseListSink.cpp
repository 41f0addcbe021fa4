#include "ResponseListSink.h"

#include <QTextEdit>

namespace tavro {

void ResponseListSink::setColor(const QColor& color) {
    color_ = color;
}

void ResponseListSink::appendLine(const QString& line) {
    // Plain text under the current colour: a reply is never taken as markup.
    QTextCursor cursor(box_.document());
    cursor.movePosition(QTextCursor::End);
    if (!box_.document()->isEmpty()) {
        cursor.insertBlock();
    }
    QTextCharFormat format;
    format.setForeground(color_);
    cursor.insertText(line, format);
    box_.moveCursor(QTextCursor::End);
}

void ResponseListSink::clear() {
    box_.clear();
}

} // namespace tavro
