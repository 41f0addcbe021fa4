/*
 * Keeps the whole text in `full_` and shows in the label only the part that fits the contents
 * width, working it out again on each new text and each resize. The tooltip and accessible name
 * carry the whole text only when something was cut.
 */
#include "ElidedLabel.h"

#include <QResizeEvent>

namespace tavro {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ElidedLabel::setFullText(const QString& text) {
    // The same text again changes nothing and costs no layout pass.
    if (text == full_) {
        return;
    }
    full_ = text;
    elide();
    updateGeometry();
}

QSize ElidedLabel::sizeHint() const {
    // Frame and contents margins, as QLabel counts them.
    const int chrome = width() - contentsRect().width() + 2 * margin();
    return {fontMetrics().horizontalAdvance(full_) + chrome + 1, QLabel::sizeHint().height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    // The least width is four ellipses, unless the whole text is narrower than that.
    const int least = fontMetrics().horizontalAdvance(QStringLiteral("…")) * 4;
    return {std::min(sizeHint().width(), least), QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide() {
    const int width = contentsRect().width() - 2 * margin();
    // Margins wider than the contents give a negative width, which is held at zero.
    const QString shown = fontMetrics().elidedText(full_, Qt::ElideRight, std::max(0, width));
    setText(shown);
    setToolTip(shown == full_ ? QString() : full_);
    setAccessibleName(shown == full_ ? QString() : full_);
}

} // namespace tavro
