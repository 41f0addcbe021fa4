/*
 * Builds the status history window around a StatusTimeline: a row of buttons with the command
 * legend, the cursor read-out, and the timeline beside a vertical scroll bar for its lanes.
 * Signals keep the parts in step: the timeline's view changes reach syncControls, which sets the
 * Follow Now check and the scroll bar's range; its cursor text fills the read-out; and its
 * vertical offset and the scroll bar drive each other. The export asks for a path through the
 * replaceable dialogs, derives the commands' file from it, and writes both through QSaveFile, so
 * neither file replaces an old one until both are written.
 */
#include "StatusTimelineWindow.h"

#include "ElidedLabel.h"
#include "StatusCsv.h"
#include "StatusHistory.h"
#include "StatusTimeline.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QVBoxLayout>

#include <limits>

namespace tavro {

StatusTimelineWindow::StatusTimelineWindow(const StatusHistory& history, QWidget* parent)
    : QWidget(parent, Qt::Window), history_(history),
      folder_(ExportFolder::forEnvironment(QProcessEnvironment::systemEnvironment())) {
    setObjectName(QStringLiteral("StatusTimelineWindow"));
    setWindowTitle(QStringLiteral("Status History"));
    resize(1100, 700);

    // The default dialogs are set here, so a window works without setDialogs; tests replace them
    // before calling exportCsv.
    dialogs_.saveFileName = [](QWidget* parent, const QString& suggested) {
        return QFileDialog::getSaveFileName(parent, QStringLiteral("Export Status History"),
                                            suggested,
                                            QStringLiteral("CSV files (*.csv);;All files (*)"));
    };
    dialogs_.warn = [](QWidget* parent, const QString& message) {
        QMessageBox::warning(parent, QStringLiteral("Status History"), message);
    };

    // The timeline keeps the history by reference, as the window does, so the history must outlive
    // both.
    timeline_ = new StatusTimeline(history, this);
    lanesBar_ = new QScrollBar(Qt::Vertical, this);
    lanesBar_->setObjectName(QStringLiteral("LanesScrollBar"));
    readout_ = new ElidedLabel(this);
    readout_->setObjectName(QStringLiteral("CursorReadout"));

    follow_ = new QPushButton(QStringLiteral("Follow Now"), this);
    follow_->setObjectName(QStringLiteral("FollowNowButton"));
    // Checkable so that the button shows whether the timeline follows; syncControls sets its state
    // from following().
    follow_->setCheckable(true);
    follow_->setToolTip(QStringLiteral("Keep the newest poll in view (End)"));
    auto* all = new QPushButton(QStringLiteral("Whole History"), this);
    all->setObjectName(QStringLiteral("ShowAllButton"));
    auto* exportAll = new QPushButton(QStringLiteral("Export All..."), this);
    exportAll->setObjectName(QStringLiteral("ExportAllButton"));
    exportAll->setToolTip(
        QStringLiteral("Save the whole history as CSV: the status words, and the commands in a "
                       "second file beside it"));
    auto* exportVisible = new QPushButton(QStringLiteral("Export Visible..."), this);
    exportVisible->setObjectName(QStringLiteral("ExportVisibleButton"));
    exportVisible->setToolTip(
        QStringLiteral("Save the span in view as CSV: the status words, and the commands in a "
                       "second file beside it"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(follow_);
    buttons->addWidget(all);
    buttons->addSpacing(12);
    buttons->addWidget(makeLegend());
    buttons->addStretch(1);
    buttons->addWidget(exportAll);
    buttons->addWidget(exportVisible);
    auto* body = new QHBoxLayout;
    body->setSpacing(0);
    body->addWidget(timeline_, 1);
    body->addWidget(lanesBar_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(readout_);
    layout->addLayout(body, 1);

    // Unchecking does nothing but resync: following() is unchanged by it, so while the timeline
    // still follows, syncControls puts the check back.
    connect(follow_, &QPushButton::clicked, this, [this](bool checked) {
        if (checked) {
            timeline_->followNow();
        }
        syncControls();
    });
    connect(all, &QPushButton::clicked, timeline_, &StatusTimeline::showAll);
    connect(exportAll, &QPushButton::clicked, this, [this] { exportCsv(false); });
    connect(exportVisible, &QPushButton::clicked, this, [this] { exportCsv(true); });
    connect(timeline_, &StatusTimeline::viewChanged, this, &StatusTimelineWindow::syncControls);
    connect(timeline_, &StatusTimeline::cursorMoved, readout_, &ElidedLabel::setFullText);
    // The offset and the scroll bar drive each other; syncControls blocks the bar's signals while
    // it sets the range and value, so its own updates do not come back through setVerticalOffset.
    connect(timeline_, &StatusTimeline::verticalOffsetChanged, lanesBar_, &QScrollBar::setValue);
    connect(lanesBar_, &QScrollBar::valueChanged, timeline_, &StatusTimeline::setVerticalOffset);
    // The keys zoom and pan from the start.
    timeline_->setFocus();
    // The first sync gives the bar its range and the button its state before any view change.
    syncControls();
}

QWidget* StatusTimelineWindow::makeLegend() {
    auto* legend = new QWidget(this);
    legend->setObjectName(QStringLiteral("MarkLegend"));
    auto* row = new QHBoxLayout(legend);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(new QLabel(QStringLiteral("Commands:"), legend));
    // The swatch is a square a little smaller than a line of text, e.g. a font height of 17 gives
    // 13 pixels.
    const int side = fontMetrics().height() - 4;
    for (const ExchangeOrigin origin : StatusTimeline::kMarkedOrigins) {
        const QString name = QString::fromLatin1(originName(origin));
        QPixmap swatch(side, side);
        swatch.fill(StatusTimeline::originColor(origin));
        auto* box = new QLabel(legend);
        // The origin's name is part of each object name, so each swatch and caption can be found
        // by it.
        box->setObjectName(QStringLiteral("MarkSwatch_") + name);
        box->setPixmap(swatch);
        box->setAccessibleName(name);
        auto* caption = new QLabel(name, legend);
        caption->setObjectName(QStringLiteral("MarkName_") + name);
        row->addSpacing(6);
        row->addWidget(box);
        row->addWidget(caption);
    }
    return legend;
}

void StatusTimelineWindow::historyChanged() {
    timeline_->historyChanged();
}

void StatusTimelineWindow::syncControls() {
    follow_->setChecked(timeline_->following());
    const QSignalBlocker block(lanesBar_);
    lanesBar_->setRange(0, timeline_->maxVerticalOffset());
    // The page step is the plot's height, at least 1, so a page moves about one screenful of
    // lanes; the single step moves one lane.
    lanesBar_->setPageStep(std::max(1, timeline_->plotRect().height()));
    lanesBar_->setSingleStep(StatusTimeline::kLaneHeight);
    lanesBar_->setValue(timeline_->verticalOffset());
}

QString StatusTimelineWindow::commandsFileFor(const QString& statusFile) {
    QString base = statusFile;
    // Only a trailing ".csv", in any case, is replaced: "log.CSV" -> "log-commands.csv", while
    // "log.txt" -> "log.txt-commands.csv".
    if (base.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive)) {
        base.chop(4);
    }
    return base + QStringLiteral("-commands.csv");
}

bool StatusTimelineWindow::exportCsv(bool visibleSpanOnly) {
    // The save dialog runs its own event loop, so an export button can call this again before the
    // first call returns.
    if (exporting_) {
        return false;
    }
    exporting_ = true;
    // The guard clears exporting_ on every return below, the early ones included.
    const struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{exporting_};

    // The span as it was when the operator asked, whatever the view does while the dialog is
    // open.
    const std::int64_t from =
        visibleSpanOnly ? timeline_->viewStart() : std::numeric_limits<std::int64_t>::min();
    // For the whole history the bounds are the widest range that std::int64_t allows.
    const std::int64_t to =
        visibleSpanOnly ? timeline_->viewEnd() : std::numeric_limits<std::int64_t>::max();
    // The suggested name differs for the span and for the whole history; the folder is the one
    // remembered from the last export.
    const QString suggested = QDir(folder_.folder())
                                  .filePath(visibleSpanOnly ? QStringLiteral("status-span.csv")
                                                            : QStringLiteral("status-history.csv"));
    const QString path = dialogs_.saveFileName(this, suggested);
    // An empty path cancels: nothing is written and the folder is not remembered.
    if (path.isEmpty()) {
        return false;
    }
    const QString commandsPath = commandsFileFor(path);
    // Each failure below ends the export with one message naming the file and its reason, and
    // returns false.
    const auto fail = [&](const QString& file, const QString& why) {
        dialogs_.warn(this, QStringLiteral("The status history could not be saved to %1 (%2). "
                                           "Nothing was saved.")
                                .arg(file, why));
        return false;
    };
    // Both names are checked before either is opened: a missing file passes, while an existing
    // folder or other non-regular file stops the export.
    for (const QString& file : {path, commandsPath}) {
        const QFileInfo info(file);
        if (info.exists() && !info.isFile()) {
            return fail(file, info.isDir() ? QStringLiteral("it is a folder")
                                           : QStringLiteral("it is not a regular file"));
        }
    }

    // Both files are written and flushed in full before either replaces what was there, so a
    // failure leaves both as they were.
    QSaveFile status(path);
    QSaveFile commands(commandsPath);
    QString error;
    // A failed open skips the write and a failed write skips the flush; the writer may set `error`
    // with its own reason, else the file's errorString is used.
    const auto writeAll = [&](QSaveFile& file, auto&& write) {
        error.clear();
        // Unbuffered: the rows go out in large checked writes of their own, so a failure is
        // seen with its reason at the write that met it.
        const bool ok =
            file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) && write(file) && file.flush();
        if (!ok && error.isEmpty()) {
            error = file.errorString();
        }
        return ok;
    };
    // The status words go first: if they fail, the commands' file is never opened.
    if (!writeAll(status, [&](QSaveFile& f) {
            return StatusCsv::write(f, history_, from, to, timeline_->zone(), &error);
        })) {
        return fail(path, error);
    }
    if (!writeAll(commands, [&](QSaveFile& f) {
            return StatusCsv::writeCommands(f, history_, from, to, timeline_->zone(), &error);
        })) {
        return fail(commandsPath, error);
    }
    // The status file is committed before the commands; if the second commit fails, the status
    // file is already in place, which is why that message says so.
    if (!status.commit()) {
        return fail(path, status.errorString());
    }
    if (!commands.commit()) {
        dialogs_.warn(this, QStringLiteral("The commands could not be saved to %1 (%2). The "
                                           "status words were saved to %3.")
                                .arg(commandsPath, commands.errorString(), path));
        return false;
    }
    // Only an export that saved both files remembers its folder, so the next export proposes it.
    folder_.remember(path);
    // The read-out carries the result until the timeline's next cursor text replaces it.
    readout_->setFullText(QStringLiteral("Saved %1 and %2 in %3")
                              .arg(QFileInfo(path).fileName(), QFileInfo(commandsPath).fileName(),
                                   QDir::toNativeSeparators(QFileInfo(path).absolutePath())));
    return true;
}

} // namespace tavro
