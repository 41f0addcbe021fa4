#pragma once

#include <QAbstractButton>
#include <QImage>

// Flat arrow button of the spin edit. It shows a glyph, is "down" while the mouse button is held
// over it (QAbstractButton clears that while the pointer is off it and sets it again when it
// returns) and reports mouse presses and releases to its owner. It never takes the focus.
class SpinArrowButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit SpinArrowButton(QWidget* parent);

    // Triangle of extent e on an (e + 1) x (e / 2 + 2) image, black or gray, white elsewhere.
    static QImage makeGlyph(int extent, bool up, bool enabled);

    // White pixels of the glyph are transparent.
    void setGlyph(const QImage& glyph);
    const QImage& glyph() const { return fGlyph; }

signals:
    void mouseDown(Qt::MouseButton button, QPoint pos);
    void mouseUp(Qt::MouseButton button, QPoint pos);
    // A click made without the mouse: assistive technology pressing the button.
    void clickedWithoutMouse();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QImage fGlyph;
    bool fMouseHeld = false;
};
