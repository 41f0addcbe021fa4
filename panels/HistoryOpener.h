#pragma once

#include <QObject>

class QPushButton;
class QShortcut;
class QTimer;
class QWidget;

namespace tavro {

class StatusHistory;
class StatusTimelineWindow;

// The main window's way into the status history: a small "History" button beside the command
// terminal and Ctrl+H, both of which open the timeline window (or raise it when it is open). The
// window is made on first use; while it is shown, additions to the history reach it once per
// turn of the event loop, however many a poll made.
class HistoryOpener : public QObject {
    Q_OBJECT

public:
    // The button goes on `area` (the window's designed part), the shortcut and the window on
    // `form`.
    HistoryOpener(QWidget& form, QWidget& area, const StatusHistory& history);
    // Takes the window with it: it shows a history that its owner may free next.
    ~HistoryOpener() override;

    // Off when there is nothing to record (no unit): the button greys out and the shortcut
    // does nothing.
    void setAvailable(bool available);

    void open();
    // Null until first opened.
    StatusTimelineWindow* window() const { return window_; }

    QPushButton* HistoryButton;

public slots:
    void historyChanged();

private:
    QWidget& form_;
    const StatusHistory& history_;
    QShortcut* shortcut_ = nullptr;
    QTimer* refresh_ = nullptr;
    StatusTimelineWindow* window_ = nullptr; // a child window of the form
};

} // namespace tavro
