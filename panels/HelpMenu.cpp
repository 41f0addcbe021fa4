/*
 * Builds the Help menu with its About action and a status-bar tool button that pops the menu up.
 * The About dialog is made on the first request and reused after that. The HelpMenu object is a
 * child of the form, so it is deleted along with the window.
 */
#include "panels/HelpMenu.h"

#include "panels/AboutDialog.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QStatusBar>
#include <QToolButton>
#include <QWidget>

namespace tavro {

HelpMenu::HelpMenu(QWidget& form, QStatusBar& statusBar, QString version, QString programDir)
    : QObject(&form), form_(form), version_(std::move(version)),
      programDir_(std::move(programDir)) {
    menu_ = new QMenu(QStringLiteral("&Help"), &form);
    menu_->setObjectName(QStringLiteral("HelpMenu"));
    AboutAction = menu_->addAction(QStringLiteral("&About Tavro Module App..."));
    AboutAction->setObjectName(QStringLiteral("AboutAction"));
    AboutAction->setShortcut(QKeySequence(Qt::Key_F1));
    // With a window context, F1 fires anywhere in the form's window, not only while the menu has
    // focus.
    AboutAction->setShortcutContext(Qt::WindowShortcut);
    // The window holds the action too, so that F1 works with the menu closed.
    form.addAction(AboutAction);
    connect(AboutAction, &QAction::triggered, this, &HelpMenu::showAbout);

    button_ = new QToolButton(&statusBar);
    button_->setObjectName(QStringLiteral("HelpButton"));
    button_->setText(QStringLiteral("&Help"));
    button_->setMenu(menu_);
    // InstantPopup: a click opens the menu at once, since the button has no action of its own.
    button_->setPopupMode(QToolButton::InstantPopup);
    button_->setAutoRaise(true);
    statusBar.addPermanentWidget(button_);
}

void HelpMenu::showAbout() {
    // The first call makes the dialog with the form as parent; later calls reuse it, so this
    // object opens at most one About box.
    if (!about_) {
        about_ =
            new AboutDialog(version_, AboutDialog::documentationDirectory(programDir_), &form_);
    }
    about_->show();
    about_->raise();
    about_->activateWindow();
}

} // namespace tavro
