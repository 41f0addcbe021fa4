/*
 * Keeps a caret rectangle for an owner widget, with an existence flag, a nesting hide count and a
 * blink phase toggled by a timer. Each change asks the owner to repaint the affected rectangle
 * through updateOwner, and the owner draws the caret itself by calling paint.
 */
#include "SpinEditCaret.h"

#include <QApplication>
#include <QPainter>
#include <QWidget>

SpinEditCaret::SpinEditCaret(QWidget* owner) : fOwner(owner) {
    connect(&fBlinkTimer, &QTimer::timeout, this, &SpinEditCaret::toggleBlink);
}

void SpinEditCaret::create(int width, int height) {
    updateOwner();
    fCreated = true;
    fHideLevel = 1;
    // A size of at least 1 x 1 keeps fRect non-empty, so updateOwner always invalidates it once
    // the caret has been created.
    fRect.setSize(QSize(std::max(width, 1), std::max(height, 1)));
    fBlinkTimer.stop();
}

void SpinEditCaret::destroy() {
    if (!fCreated) {
        return;
    }
    updateOwner();
    fCreated = false;
    fHideLevel = 0;
    fBlinkTimer.stop();
}

void SpinEditCaret::moveTo(QPoint topLeft) {
    if (!fCreated) {
        return;
    }
    updateOwner();
    fRect.moveTopLeft(topLeft);
    restartBlink();
}

void SpinEditCaret::show() {
    if (!fCreated || fHideLevel == 0) {
        return;
    }
    if (--fHideLevel == 0) {
        restartBlink();
    }
}

void SpinEditCaret::hide() {
    if (!fCreated) {
        return;
    }
    // Only the hide that takes the count up from 0 stops blinking and erases the caret; nested
    // hides just count.
    if (fHideLevel++ == 0) {
        fBlinkTimer.stop();
        updateOwner();
    }
}

void SpinEditCaret::paint(QPainter& painter) const {
    if (!isVisible() || !fBlinkOn) {
        return;
    }
    // Inverting keeps the caret visible on any background, as a system caret does.
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_Difference);
    painter.fillRect(fRect, Qt::white);
    painter.restore();
}

void SpinEditCaret::restartBlink() {
    fBlinkOn = true;
    updateOwner();
    if (!isVisible()) {
        return;
    }
    const int flash = QApplication::cursorFlashTime();
    if (flash > 0) {
        // The phase toggles once per half flash time, so a 1000 ms flash time flips it every 500
        // ms. A flash time of 0 or less leaves the caret steadily on.
        fBlinkTimer.start(flash / 2);
    } else {
        fBlinkTimer.stop();
    }
}

void SpinEditCaret::toggleBlink() {
    fBlinkOn = !fBlinkOn;
    updateOwner();
}

void SpinEditCaret::updateOwner() {
    if (!fRect.isEmpty()) {
        fOwner->update(fRect);
    }
}
