/*
 * SilenceBar builds the red bar with word wrap, hidden until showSilence fills in its text and
 * shows it.
 */
#include "panels/SilenceBar.h"

namespace tavro {

SilenceBar::SilenceBar(QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("SilenceBar"));
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setMargin(4);
    setStyleSheet(
        QStringLiteral("QLabel { background: #b00000; color: white; font-weight: bold; }"));
    hide();
}

// For example, "12:34:56" and a port give "…since 12:34:56 on" followed by the port; an empty port
// drops the " on" part.
void SilenceBar::showSilence(const QString& since, const QString& port) {
    QString text = QStringLiteral("The unit does not answer since ") + since;
    if (!port.isEmpty()) {
        text += QStringLiteral(" on ") + port;
    }
    setText(text);
    show();
}

} // namespace tavro
