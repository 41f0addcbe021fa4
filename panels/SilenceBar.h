#pragma once

#include <QLabel>

namespace tavro {

// The bar across the top of the main window while the unit does not answer: since when, and on
// which port. Hidden while the unit answers.
class SilenceBar : public QLabel {
    Q_OBJECT

public:
    explicit SilenceBar(QWidget* parent = nullptr);

    // `since`: the clock's text ("12:34:56"); `port`: the port as the status bar shows it.
    void showSilence(const QString& since, const QString& port);
};

} // namespace tavro
