#pragma once

#include <QObject>
#include <QRect>
#include <QTimer>

class QPainter;
class QWidget;

// A text caret for a custom-painted widget, with the semantics of a system caret: it is created
// hidden with a size, moved, shown and hidden (hiding nests: every hide needs its own show), and
// destroyed. While visible it blinks at the platform's cursor flash time. The owner paints it
// with paint() at the end of its paint event.
class SpinEditCaret : public QObject {
    Q_OBJECT
public:
    explicit SpinEditCaret(QWidget* owner);

    void create(int width, int height);
    void destroy();
    void moveTo(QPoint topLeft);
    void show();
    void hide();

    bool exists() const { return fCreated; }
    bool isVisible() const { return fCreated && fHideLevel == 0; }
    QRect rect() const { return fRect; }
    void paint(QPainter& painter) const;

private:
    void restartBlink();
    void toggleBlink();
    void updateOwner();

    QWidget* fOwner;
    QTimer fBlinkTimer;
    bool fCreated = false;
    int fHideLevel = 0;
    bool fBlinkOn = true;
    QRect fRect;
};
