#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QScrollBar;

namespace tavro {

class StatusHistory;
class StatusTimeline;

// The window of the status history: the timeline, a read-out of what lies under the cursor,
// "Follow Now" (checked while the view's right edge follows the newest poll), "Whole History",
// and the export of the whole history or of the visible span as CSV.
class StatusTimelineWindow : public QWidget {
    Q_OBJECT

public:
    // Where the export asks for a file name and tells of a failure; tests answer without a
    // window. An empty file name cancels.
    struct Dialogs {
        std::function<QString(QWidget* parent, const QString& suggestedName)> saveFileName;
        std::function<void(QWidget* parent, const QString& message)> warn;
    };

    explicit StatusTimelineWindow(const StatusHistory& history, QWidget* parent = nullptr);

    void setDialogs(Dialogs dialogs) { dialogs_ = std::move(dialogs); }
    StatusTimeline& timeline() { return *timeline_; }

    // Asks for a file and writes the whole history, or the span the timeline shows, to it.
    // False when cancelled, when an export is already asking (a second click from inside the
    // first one's dialog), or when the file could not be written (the operator was told why).
    bool exportCsv(bool visibleSpanOnly);

public slots:
    // New samples or marks in the history.
    void historyChanged();

private:
    void syncControls();

    const StatusHistory& history_;
    StatusTimeline* timeline_ = nullptr;
    QScrollBar* lanesBar_ = nullptr;
    QLabel* readout_ = nullptr;
    QPushButton* follow_ = nullptr;
    Dialogs dialogs_;
    bool exporting_ = false;
};

} // namespace tavro
