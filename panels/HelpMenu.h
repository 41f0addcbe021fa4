#pragma once

#include <QObject>
#include <QString>

class QAction;
class QMenu;
class QStatusBar;
class QToolButton;
class QWidget;

namespace tavro {

class AboutDialog;

// The main window's "Help" menu, with "About Tavro Module App..." on F1, behind the "Help" button
// at the right end of the window's status bar (Alt+H opens it).
class HelpMenu : public QObject {
    Q_OBJECT

public:
    // `programDir`: where the running program lies, from which the documentation is found.
    HelpMenu(QWidget& form, QStatusBar& statusBar, QString version, QString programDir);

    QMenu* menu() const { return menu_; }
    QToolButton* button() const { return button_; }
    // Shows the About box, made on first use, or raises it when it is open.
    void showAbout();
    // Null until first shown.
    AboutDialog* about() const { return about_; }

    QAction* AboutAction;

private:
    QWidget& form_;
    QString version_;
    QString programDir_;
    QMenu* menu_;
    QToolButton* button_;
    AboutDialog* about_ = nullptr; // a child window of the form, which deletes it
};

} // namespace tavro
