/*
 * Shows the terminal transcript as a read-only, unwrapped plain-text view capped at kMaxLines
 * blocks, appends coloured lines without moving a reader who has scrolled up, and saves the whole
 * text to a file. The context menu adds a save action to Qt's standard menu. saveAs asks for a
 * path through the WidgetPrompts dialog runner and hands it to writeTo, which writes through
 * QSaveFile so that the target file is replaced only when the write commits. A failure reaches the
 * operator as a warning through the same prompts object.
 */
#include "TranscriptView.h"

#include "panels/WidgetPrompts.h"

#include <QContextMenuEvent>
#include <QFileDialog>
#include <QMenu>
#include <QSaveFile>
#include <QScrollBar>
#include <QTextBlock>

namespace tavro {

TranscriptView::TranscriptView(WidgetPrompts& prompts, QWidget* parent)
    : QPlainTextEdit(parent), prompts_(prompts) {
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Once the count is reached, QPlainTextEdit drops the oldest blocks from the top, and each
    // appended line is one block.
    setMaximumBlockCount(kMaxLines);
    // With undo on, the document would record every appended line in its undo history.
    setUndoRedoEnabled(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // The selection stays visible when the view loses the focus.
    QPalette p = palette();
    p.setColor(QPalette::Inactive, QPalette::Highlight,
               p.color(QPalette::Active, QPalette::Highlight));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText,
               p.color(QPalette::Active, QPalette::HighlightedText));
    setPalette(p);
}

void TranscriptView::appendLine(const QString& line, const QColor& color) {
    QScrollBar* bar = verticalScrollBar();
    // Read before inserting: the insert raises the maximum, so afterwards a reader who was at the
    // bottom would look as if they had scrolled up.
    const bool atBottom = bar->value() >= bar->maximum();
    const int kept = bar->value();

    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    // The first line goes into the empty document's existing block, and each later line opens a
    // new block, so blocks and lines stay one to one.
    if (!document()->isEmpty()) {
        cursor.insertBlock();
    }
    QTextCharFormat format;
    format.setForeground(color);
    // insertText with an explicit format takes the text literally, so markup in a reply is shown
    // as typed.
    cursor.insertText(line, format);

    if (atBottom) {
        bar->setValue(bar->maximum());
    } else {
        bar->setValue(kept);
    }
}

bool TranscriptView::writeTo(const QString& path, QString* error) const {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        if (error) {
            *error = file.errorString();
        }
        return false;
    }
    // The trailing '\n' ends the last line, which toPlainText leaves without a line end.
    const QByteArray text = toPlainText().toUtf8() + '\n';
    // A short write or a failed commit leaves any existing file at the path unchanged, because
    // QSaveFile writes to a temporary file until commit.
    if (file.write(text) != text.size() || !file.commit()) {
        if (error) {
            *error = file.errorString();
        }
        return false;
    }
    return true;
}

bool TranscriptView::saveAs() {
    QFileDialog dialog(window(), QStringLiteral("Save Transcript"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter(QStringLiteral("Text files (*.txt);;All files (*)"));
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    dialog.selectFile(QStringLiteral("transcript.txt"));
    // Cancelling, or accepting with no file chosen, returns false without any message.
    if (!prompts_.execDialog(dialog) || dialog.selectedFiles().isEmpty()) {
        return false;
    }
    const QString path = dialog.selectedFiles().constFirst();
    QString error;
    if (!writeTo(path, &error)) {
        prompts_.warn(
            QStringLiteral("The transcript could not be saved to %1 (%2).").arg(path, error));
        return false;
    }
    return true;
}

void TranscriptView::contextMenuEvent(QContextMenuEvent* event) {
    // createStandardContextMenu hands ownership of the menu to the caller, so the unique_ptr
    // deletes it when the event is done.
    std::unique_ptr<QMenu> menu(createStandardContextMenu(event->pos()));
    menu->addSeparator();
    QAction* save = menu->addAction(QStringLiteral("Save Transcript As..."));
    save->setObjectName(QStringLiteral("SaveTranscriptAction"));
    // exec blocks until the menu closes and returns the chosen action, or null when nothing was
    // chosen.
    if (menu->exec(event->globalPos()) == save) {
        saveAs();
    }
}

} // namespace tavro
