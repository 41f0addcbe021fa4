#include "panels/HelpMenu.h"

#include "panels/AboutDialog.h"

#include <QAction>
#include <QKeySequence>
#include <QMenu>
#include <QWidget>

namespace tavro {

HelpMenu::HelpMenu(QWidget& form, QString version, QString programDir)
    : QObject(&form), form_(form), version_(std::move(version)),
      programDir_(std::move(programDir)) {
    menu_ = new QMenu(QStringLiteral("&Help"), &form);
    menu_->setObjectName(QStringLiteral("HelpMenu"));
    AboutAction = menu_->addAction(QStringLiteral("&About Tavro Module App..."));
    AboutAction->setObjectName(QStringLiteral("AboutAction"));
    AboutAction->setShortcut(QKeySequence(Qt::Key_F1));
    AboutAction->setShortcutContext(Qt::WindowShortcut);
    // The window holds the action too, so that F1 works with the menu closed.
    form.addAction(AboutAction);
    connect(AboutAction, &QAction::triggered, this, &HelpMenu::showAbout);

    form.setContextMenuPolicy(Qt::CustomContextMenu);
    connect(&form, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { menu_->popup(form_.mapToGlobal(at)); });
}

void HelpMenu::showAbout() {
    if (!about_) {
        about_ =
            new AboutDialog(version_, AboutDialog::documentationDirectory(programDir_), &form_);
    }
    about_->show();
    about_->raise();
    about_->activateWindow();
}

} // namespace tavro
