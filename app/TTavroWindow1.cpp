/*
 * Builds a fixed 385 by 89 pixel message window with three stacked labels, a 21-pixel headline and
 * two 13-pixel lines, and keeps each text inside its 369-pixel label width. Both showCentred and
 * repaintNow run fitTexts before painting, so the fonts always suit the current texts. showCentred
 * then blocks until the window is exposed, while repaintNow paints synchronously and only when the
 * window is visible.
 */
#include "TTavroWindow1.h"

#include "WindowExposure.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

namespace tavro {

namespace {

QFont pixelFont(const QString& family, int pixels) {
    QFont f(family);
    f.setPixelSize(pixels);
    return f;
}

} // namespace

TTavroWindow1::TTavroWindow1(QWidget* parent) : QWidget(parent, Qt::Window | Qt::Dialog) {
    setObjectName(QStringLiteral("TavroWindow1"));
    setWindowTitle(QStringLiteral("Tavro Message"));
    setFixedSize(385, 89);

    TavroMessage1 = new QLabel(QStringLiteral("Please wait, searching for modules...."), this);
    TavroMessage1->setObjectName(QStringLiteral("TavroMessage1"));
    TavroMessage1->setFont(pixelFont(QStringLiteral("Tahoma"), 21));
    TavroMessage1->setGeometry(8, 4, 369, 30);

    TavroMessage2 = new QLabel(this);
    TavroMessage2->setObjectName(QStringLiteral("TavroMessage2"));
    TavroMessage2->setFont(pixelFont(QStringLiteral("Tahoma"), 13));
    TavroMessage2->setGeometry(8, 38, 369, 20);

    TavroMessage3 = new QLabel(this);
    TavroMessage3->setObjectName(QStringLiteral("TavroMessage3"));
    TavroMessage3->setFont(pixelFont(QStringLiteral("Tahoma"), 13));
    TavroMessage3->setGeometry(8, 62, 369, 20);
}

void TTavroWindow1::showCentred() {
    // Without a primary screen the window keeps its default position but is still shown.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
    // Runs before show so the very first paint already uses the fitted fonts.
    fitTexts();
    show();
    waitUntilExposed(*this);
}

void TTavroWindow1::repaintNow() {
    fitTexts();
    if (isVisible()) {
        repaint();
    }
}

int TTavroWindow1::designedPixels(const QLabel* label) const {
    // Must match the sizes set in the constructor; any label other than the first counts as 13
    // pixels.
    return label == TavroMessage1 ? 21 : 13;
}

void TTavroWindow1::fitTexts() {
    for (QLabel* label : {TavroMessage1, TavroMessage2, TavroMessage3}) {
        QFont font = label->font();
        int pixels = designedPixels(label);
        // Restarting from the designed size lets a label grow back once a shorter text replaces a
        // long one.
        font.setPixelSize(pixels);
        // Shrinks one pixel at a time and stops at 8 pixels even if the text still overflows; a
        // headline 400 pixels wide at 21 pixels keeps shrinking until it is no wider than 369.
        while (pixels > 8 && QFontMetrics(font).horizontalAdvance(label->text()) > label->width()) {
            font.setPixelSize(--pixels);
        }
        label->setFont(font);
    }
}

} // namespace tavro
