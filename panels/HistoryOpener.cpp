/*
 * Opens the status timeline window from a button or Ctrl+H and keeps it current. `historyChanged`
 * only starts a zero-interval single-shot timer, so any number of calls before the event loop
 * turns again bring one refresh of the visible window. A hidden window is not refreshed, so `open`
 * refreshes it itself before showing it.
 */
#include "HistoryOpener.h"

#include "StatusTimelineWindow.h"

#include <QKeySequence>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QWidget>

namespace tavro {

HistoryOpener::HistoryOpener(QWidget& form, QWidget& area, const StatusHistory& history)
    : QObject(&form), form_(form), history_(history) {
    // Right of the terminal, level with its bottom: no panel is ever laid out there.
    HistoryButton = new QPushButton(QStringLiteral("History"), &area);
    HistoryButton->setObjectName(QStringLiteral("HistoryButton"));
    HistoryButton->setToolTip(QStringLiteral("Every module's status over time (Ctrl+H)"));
    // Fixed geometry, in the area's coordinates: 75 by 23 pixels at x 355, y 451.
    HistoryButton->setGeometry(355, 451, 75, 23);
    connect(HistoryButton, &QPushButton::clicked, this, &HistoryOpener::open);

    shortcut_ = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_H), &form);
    shortcut_->setObjectName(QStringLiteral("HistoryShortcut"));
    connect(shortcut_, &QShortcut::activated, this, &HistoryOpener::open);

    refresh_ = new QTimer(this);
    refresh_->setSingleShot(true);
    refresh_->setInterval(0);
    connect(refresh_, &QTimer::timeout, this, [this] {
        // The window may have been closed between the start of the timer and its timeout.
        if (window_ && window_->isVisible()) {
            window_->historyChanged();
        }
    });
}

HistoryOpener::~HistoryOpener() {
    // Deleting a child removes it from the form's children, so the form will not delete it a
    // second time.
    delete window_;
}

void HistoryOpener::setAvailable(bool available) {
    HistoryButton->setEnabled(available);
    shortcut_->setEnabled(available);
}

void HistoryOpener::open() {
    if (!window_) {
        window_ = new StatusTimelineWindow(history_, &form_);
    }
    // What was added while it was closed.
    window_->historyChanged();
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void HistoryOpener::historyChanged() {
    // A timer already started covers this call too. A hidden or not yet made window gets nothing
    // until `open`.
    if (window_ && window_->isVisible() && !refresh_->isActive()) {
        refresh_->start();
    }
}

} // namespace tavro
