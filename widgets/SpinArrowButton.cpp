/*
 * Draws a flat arrow button and turns its mouse activity into signals for the owning spin edit.
 * setGlyph makes the white of a makeGlyph image transparent and stores it, and paintEvent centres
 * that glyph inside a bevel that flips while the button is down. The press and release handlers
 * keep fMouseHeld set around the base-class handling. The clicked connection reads that flag, so
 * only clicks not made with the mouse are reported.
 */
#include "SpinArrowButton.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>

SpinArrowButton::SpinArrowButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    // Allowed because paintEvent fills the whole rectangle first, so Qt need not erase the
    // background before painting.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // A mouse click steps through mouseDown; only other clicks are reported here.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (!fMouseHeld) {
            emit clickedWithoutMouse();
        }
    });
}

QImage SpinArrowButton::makeGlyph(int extent, bool up, bool enabled) {
    const int e = extent;
    // For extent 8 the image is 9 x 6. The up triangle spans (0,4), (4,0) and (8,4); the down one
    // spans (0,1), (4,5) and (8,1).
    QImage image(e + 1, e / 2 + 2, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setPen(QPen(Qt::black, 0));
    p.setBrush(enabled ? QColor(Qt::black) : QColor(128, 128, 128));
    const QPolygon triangle = up ? QPolygon({QPoint(0, e / 2), QPoint(e / 2, 0), QPoint(e, e / 2)})
                                 : QPolygon({QPoint(0, 1), QPoint(e / 2, e / 2 + 1), QPoint(e, 1)});
    p.drawPolygon(triangle);
    return image;
}

void SpinArrowButton::setGlyph(const QImage& glyph) {
    QImage image = glyph.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Alpha is ignored in the test. Only pure white becomes fully transparent; near-white
            // pixels stay opaque.
            if ((line[x] & 0xffffff) == 0xffffff) {
                line[x] = 0;
            }
        }
    }
    fGlyph = image;
    update();
}

void SpinArrowButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = rect();
    p.fillRect(r, palette().color(QPalette::Button));
    const QColor light = palette().color(QPalette::Light);
    const QColor dark = palette().color(QPalette::Dark);
    // Flat look: a raised edge at rest, a sunken one while held.
    const bool down = isDown();
    p.setPen(down ? dark : light);
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(down ? light : dark);
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
    if (!fGlyph.isNull()) {
        const int shift = down ? 1 : 0;
        // Centring uses integer division: a 9-pixel glyph in a 15-pixel button starts at x 3, or
        // at x 4 while the button is held.
        const QPoint at((r.width() - fGlyph.width()) / 2 + shift,
                        (r.height() - fGlyph.height()) / 2 + shift);
        p.drawImage(at, fGlyph);
    }
}

void SpinArrowButton::mousePressEvent(QMouseEvent* event) {
    fMouseHeld = true;
    QAbstractButton::mousePressEvent(event);
    emit mouseDown(event->button(), event->position().toPoint());
    // Presses of other buttons must not fall through to the spin edit's digit picking.
    event->accept();
}

void SpinArrowButton::mouseReleaseEvent(QMouseEvent* event) {
    // The base handler emits clicked here, so fMouseHeld must still be true for the connection to
    // suppress it. Clearing the flag first would report every mouse click as clickedWithoutMouse.
    QAbstractButton::mouseReleaseEvent(event);
    fMouseHeld = false;
    emit mouseUp(event->button(), event->position().toPoint());
    event->accept();
}
