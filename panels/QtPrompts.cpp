/*
 * QtPrompts turns each prompt into a modal Qt box parented to the window, except inform, which has
 * no parent. Each method holds a BoxOpen guard for as long as its box is open. Text first passes
 * through boxText.
 */
#include "panels/QtPrompts.h"

#include "panels/QuestionWithDetails.h"

#include <QDialog>
#include <QMessageBox>

namespace tavro {

QString QtPrompts::boxText(const QString& text) {
    QString out;
    out.reserve(text.size());
    // For example, "a\r\nb\n\rc\rd" becomes "a\nb\nc\nd". "\n\n" stays two breaks, because only
    // the opposite character pairs up.
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != u'\n' && c != u'\r') {
            out += c;
            continue;
        }
        out += u'\n';
        // The other character of an LF CR or CR LF pair belongs to the same break.
        const QChar partner = c == u'\n' ? u'\r' : u'\n';
        if (i + 1 < text.size() && text[i + 1] == partner) {
            ++i;
        }
    }
    return out;
}

Prompts::Answer QtPrompts::askYesNo(const QString& text) {
    const BoxOpen open(*this);
    // Yes is the default button, so Return answers Yes.
    const auto b = QMessageBox::warning(parent_, QStringLiteral("Warning"), boxText(text),
                                        QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    return b == QMessageBox::Yes ? Answer::Yes : Answer::No;
}

Prompts::Answer QtPrompts::askYesNoDetailed(const QString& text, const QString& details) {
    const BoxOpen open(*this);
    // With no details the plain Yes/No box is used. Its own guard is nested inside the one already
    // held.
    if (details.isEmpty()) {
        return askYesNo(text);
    }
    QuestionWithDetails box(boxText(text), details, parent_);
    // Accepted comes only from Yes; No, Escape and closing the window all count as No.
    return box.exec() == QDialog::Accepted ? Answer::Yes : Answer::No;
}

Prompts::Answer QtPrompts::askAbortRetry(const QString& text) {
    const BoxOpen open(*this);
    const auto b =
        QMessageBox::warning(parent_, QStringLiteral("Warning"), boxText(text),
                             QMessageBox::Abort | QMessageBox::Retry, QMessageBox::Retry);
    if (b == QMessageBox::Abort) {
        return Answer::Abort;
    }
    // Any result other than Abort or Retry maps to Cancel.
    return b == QMessageBox::Retry ? Answer::Retry : Answer::Cancel;
}

void QtPrompts::inform(const QString& text) {
    const BoxOpen open(*this);
    // No parent: the box is centred on the screen rather than on a window.
    QMessageBox::information(nullptr, QStringLiteral("Information"), boxText(text));
}

void QtPrompts::warn(const QString& text) {
    const BoxOpen open(*this);
    QMessageBox::warning(parent_, QStringLiteral("Warning"), boxText(text));
}

void QtPrompts::showError(const QString& text) {
    const BoxOpen open(*this);
    QMessageBox::critical(parent_, QStringLiteral("Error"), boxText(text));
}

bool QtPrompts::execDialog(QDialog& dialog) {
    const BoxOpen open(*this);
    return dialog.exec() == QDialog::Accepted;
}

} // namespace tavro
