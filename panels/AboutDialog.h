#pragma once

#include <QDialog>

class QLabel;

namespace tavro {

// "About Tavro Module App": the version, the licence, and where the documentation is. It opens
// without a modal loop of its own, so nothing that runs meanwhile (polls, scripts) waits for it.
class AboutDialog : public QDialog {
    Q_OBJECT

public:
    AboutDialog(const QString& version, const QString& documentationDir, QWidget* parent = nullptr);

    // Where the README of a program started from `programDir` is: the package's documentation
    // directory beside an installed program, else the top of the source tree for a program
    // built in a build directory inside it; empty when neither holds one.
    static QString documentationDirectory(const QString& programDir);

    QLabel* TextLabel;
};

} // namespace tavro
