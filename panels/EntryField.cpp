/*
 * Tracks whether the field is being edited and shows it through the palette's Base colour.
 * Focus-in and any key press set it; focus-out and `showHandled` clear it. Enter never reaches
 * QLineEdit and becomes the `entered` signal instead.
 */
#include "EntryField.h"

#include <QKeyEvent>
#include <QRegularExpressionValidator>

namespace tavro {

EntryField::EntryField(QWidget* parent) : QLineEdit(parent) {
    showEditing(false);
}

QColor EntryField::activeBorderColor() {
    return QColor(180, 180, 180);
}

void EntryField::setDigitsOnly() {
    // A validator checks every insertion: typed keys, pasted text and dropped text alike.
    setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this));
}

void EntryField::showEditing(bool editing) {
    editing_ = editing;
    QPalette p = palette();
    // Idle takes the default palette's Base colour rather than the field's own palette, which may
    // still hold the editing colour.
    p.setColor(QPalette::Base,
               editing ? activeBorderColor() : QPalette().color(QPalette::Active, QPalette::Base));
    setPalette(p);
}

void EntryField::showHandled() {
    showEditing(false);
}

void EntryField::keyPressEvent(QKeyEvent* event) {
    // Enter marks the field as editing too, so it stays marked until the owner calls
    // `showHandled`.
    showEditing(true);
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        emit entered();
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void EntryField::focusInEvent(QFocusEvent* event) {
    showEditing(true);
    QLineEdit::focusInEvent(event);
}

void EntryField::focusOutEvent(QFocusEvent* event) {
    showEditing(false);
    QLineEdit::focusOutEvent(event);
}

} // namespace tavro
