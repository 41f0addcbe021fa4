/*
 * Draws a marked panel's title on a red rectangle and has the style paint the title text in white.
 * The captions of the set bits become the accessible description. Unmarked, the box paints as a
 * plain QGroupBox.
 */
#include "panels/ModuleGroupBox.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionGroupBox>

namespace tavro {

namespace {

const QColor kAlarmColour(0xb0, 0x00, 0x00);

} // namespace

ModuleGroupBox::ModuleGroupBox(const QString& title, QWidget* parent) : QGroupBox(title, parent) {}

void ModuleGroupBox::setMarked(bool marked, const QStringList& what) {
    const QString description =
        marked ? QStringLiteral("Needs attention: ") + what.join(QStringLiteral(", ")) : QString();
    // Repaints only when the mark or the description changes, so a poll that reports the same bits
    // again costs nothing.
    if (marked == marked_ && description == accessibleDescription()) {
        return;
    }
    marked_ = marked;
    setAccessibleDescription(description);
    update();
}

QRect ModuleGroupBox::titleRect() const {
    QStyleOptionGroupBox option;
    initStyleOption(&option);
    // The overridden `initStyleOption` fills the option here, the same one that painting uses.
    return style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, this);
}

void ModuleGroupBox::initStyleOption(QStyleOptionGroupBox* option) const {
    QGroupBox::initStyleOption(option);
    if (marked_) {
        // Styles draw the title in one of these.
        option->textColor = Qt::white;
        option->palette.setColor(QPalette::WindowText, Qt::white);
        option->palette.setColor(QPalette::Text, Qt::white);
    }
}

void ModuleGroupBox::paintEvent(QPaintEvent* event) {
    if (marked_) {
        QPainter painter(this);
        // Filled before the base paint, so the white title is drawn over it; the fill reaches one
        // pixel past the right edge of the style's label rectangle.
        painter.fillRect(titleRect().adjusted(0, 0, 1, 0), kAlarmColour);
    }
    QGroupBox::paintEvent(event);
}

} // namespace tavro
