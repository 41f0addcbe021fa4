/*
 * Answers the Prompts interface with QMessageBox boxes on parent_, except inform(), which has no
 * parent; each box maps its button onto an Answer.
 */
#include "QtPrompts.h"

#include <QDialog>
#include <QMessageBox>

namespace tavro {

Prompts::Answer QtPrompts::askYesNo(const QString& text) {
    // Yes is the default button; any result other than Yes, closing the box included, is No.
    const auto b = QMessageBox::warning(parent_, QStringLiteral("Warning"), text,
                                        QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    return b == QMessageBox::Yes ? Answer::Yes : Answer::No;
}

Prompts::Answer QtPrompts::askAbortRetry(const QString& text) {
    const auto b =
        QMessageBox::warning(parent_, QStringLiteral("Warning"), text,
                             QMessageBox::Abort | QMessageBox::Retry, QMessageBox::Retry);
    if (b == QMessageBox::Abort) {
        return Answer::Abort;
    }
    // Any result other than the two buttons becomes Cancel.
    return b == QMessageBox::Retry ? Answer::Retry : Answer::Cancel;
}

void QtPrompts::inform(const QString& text) {
    // No parent: the box is centred on the screen rather than on a window.
    QMessageBox::information(nullptr, QStringLiteral("Information"), text);
}

void QtPrompts::warn(const QString& text) {
    QMessageBox::warning(parent_, QStringLiteral("Warning"), text);
}

void QtPrompts::showError(const QString& text) {
    QMessageBox::critical(parent_, QStringLiteral("Error"), text);
}

bool QtPrompts::execDialog(QDialog& dialog) {
    // Runs the dialog modally; rejecting or closing it gives false.
    return dialog.exec() == QDialog::Accepted;
}

} // namespace tavro
