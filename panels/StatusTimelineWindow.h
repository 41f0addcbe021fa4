#pragma once

#include "ExportFolder.h"

#include <QWidget>

#include <functional>

class QPushButton;
class QScrollBar;

namespace tavro {

class ElidedLabel;
class StatusHistory;
class StatusTimeline;

// The window of the status history: the timeline, "Follow Now" (checked while the view's right
// edge follows the newest poll), "Whole History", the legend of the command marks' colours, the
// export of the whole history or of the visible span as CSV, and under them a read-out of what
// lies under the cursor (cut with "…" where it does not fit, whole in its tooltip).
//
// An export writes two files: the status words to the name chosen (the columns tavro-ctl status
// --csv writes), the commands sent to the same name with "-commands" before ".csv". It
// proposes the folder of the last export, else the user's documents folder.
class StatusTimelineWindow : public QWidget {
    Q_OBJECT

public:
    // Where the export asks for a file name and tells of a failure; tests answer without a
    // window. An empty file name cancels.
    struct Dialogs {
        std::function<QString(QWidget* parent, const QString& suggestedPath)> saveFileName;
        std::function<void(QWidget* parent, const QString& message)> warn;
    };

    explicit StatusTimelineWindow(const StatusHistory& history, QWidget* parent = nullptr);

    void setDialogs(Dialogs dialogs) { dialogs_ = std::move(dialogs); }
    // The per-user settings file's memory by default (the process environment's
    // XDG_CONFIG_HOME).
    void setExportFolder(ExportFolder folder) { folder_ = std::move(folder); }
    StatusTimeline& timeline() { return *timeline_; }

    // The commands' file beside a status file: "x.csv" -> "x-commands.csv".
    static QString commandsFileFor(const QString& statusFile);

    // Asks for a file and writes the whole history, or the span the timeline shows, to it and
    // its commands' file. False when cancelled, when an export is already asking (a second
    // click from inside the first one's dialog), or when a file could not be written whole
    // (the operator was told why; a file that was there before is left as it was). Only
    // regular files are written: a device or a pipe chosen by mistake could be the unit's own
    // line.
    bool exportCsv(bool visibleSpanOnly);

public slots:
    // New samples or marks in the history.
    void historyChanged();

private:
    void syncControls();
    QWidget* makeLegend();

    const StatusHistory& history_;
    StatusTimeline* timeline_ = nullptr;
    QScrollBar* lanesBar_ = nullptr;
    ElidedLabel* readout_ = nullptr;
    QPushButton* follow_ = nullptr;
    Dialogs dialogs_;
    ExportFolder folder_;
    bool exporting_ = false;
};

} // namespace tavro
