#pragma once

#include <QWidget>

class QLabel;

namespace tavro {

// "Tavro Message": the small progress window shown while modules are searched. No logic of its
// own; its owner sets the texts and repaints it.
class TTavroWindow1 : public QWidget {
    Q_OBJECT

public:
    explicit TTavroWindow1(QWidget* parent = nullptr);

    // Shows it without making it modal, centred on the screen.
    void showCentred();
    // Paints it now, without running the event loop.
    void repaintNow();
    // Where the designed font is missing and its stand-in runs wider, a label's font is made
    // smaller until its text fits the fixed window.
    void fitTexts();

    QLabel* TavroMessage1;
    QLabel* TavroMessage2;
    QLabel* TavroMessage3;

private:
    int designedPixels(const QLabel* label) const;
};

} // namespace tavro
