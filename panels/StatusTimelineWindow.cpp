#include "StatusTimelineWindow.h"

#include "StatusCsv.h"
#include "StatusTimeline.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollBar>
#include <QVBoxLayout>

#include <limits>

namespace tavro {

StatusTimelineWindow::StatusTimelineWindow(const StatusHistory& history, QWidget* parent)
    : QWidget(parent, Qt::Window), history_(history) {
    setObjectName(QStringLiteral("StatusTimelineWindow"));
    setWindowTitle(QStringLiteral("Status History"));
    resize(1100, 700);

    dialogs_.saveFileName = [](QWidget* parent, const QString& suggested) {
        return QFileDialog::getSaveFileName(parent, QStringLiteral("Export Status History"),
                                            suggested,
                                            QStringLiteral("CSV files (*.csv);;All files (*)"));
    };
    dialogs_.warn = [](QWidget* parent, const QString& message) {
        QMessageBox::warning(parent, QStringLiteral("Status History"), message);
    };

    timeline_ = new StatusTimeline(history, this);
    lanesBar_ = new QScrollBar(Qt::Vertical, this);
    lanesBar_->setObjectName(QStringLiteral("LanesScrollBar"));
    readout_ = new QLabel(this);
    readout_->setObjectName(QStringLiteral("CursorReadout"));
    readout_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    readout_->setMinimumWidth(200);

    follow_ = new QPushButton(QStringLiteral("Follow Now"), this);
    follow_->setObjectName(QStringLiteral("FollowNowButton"));
    follow_->setCheckable(true);
    auto* all = new QPushButton(QStringLiteral("Whole History"), this);
    all->setObjectName(QStringLiteral("ShowAllButton"));
    auto* exportAll = new QPushButton(QStringLiteral("Export All..."), this);
    exportAll->setObjectName(QStringLiteral("ExportAllButton"));
    auto* exportVisible = new QPushButton(QStringLiteral("Export Visible..."), this);
    exportVisible->setObjectName(QStringLiteral("ExportVisibleButton"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(follow_);
    buttons->addWidget(all);
    buttons->addWidget(readout_, 1);
    buttons->addWidget(exportAll);
    buttons->addWidget(exportVisible);
    auto* body = new QHBoxLayout;
    body->setSpacing(0);
    body->addWidget(timeline_, 1);
    body->addWidget(lanesBar_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addLayout(body, 1);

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
    connect(timeline_, &StatusTimeline::cursorMoved, readout_, &QLabel::setText);
    connect(timeline_, &StatusTimeline::verticalOffsetChanged, lanesBar_, &QScrollBar::setValue);
    connect(lanesBar_, &QScrollBar::valueChanged, timeline_, &StatusTimeline::setVerticalOffset);
    syncControls();
}

void StatusTimelineWindow::historyChanged() {
    timeline_->historyChanged();
}

void StatusTimelineWindow::syncControls() {
    follow_->setChecked(timeline_->following());
    const QSignalBlocker block(lanesBar_);
    lanesBar_->setRange(0, timeline_->maxVerticalOffset());
    lanesBar_->setPageStep(std::max(1, timeline_->plotRect().height()));
    lanesBar_->setSingleStep(StatusTimeline::kLaneHeight);
    lanesBar_->setValue(timeline_->verticalOffset());
}

bool StatusTimelineWindow::exportCsv(bool visibleSpanOnly) {
    if (exporting_) {
        return false;
    }
    exporting_ = true;
    const struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{exporting_};

    // The span as it was when the operator asked, whatever the view does while the dialog is
    // open.
    const std::int64_t from =
        visibleSpanOnly ? timeline_->viewStart() : std::numeric_limits<std::int64_t>::min();
    const std::int64_t to =
        visibleSpanOnly ? timeline_->viewEnd() : std::numeric_limits<std::int64_t>::max();
    const QString path =
        dialogs_.saveFileName(this, visibleSpanOnly ? QStringLiteral("status-span.csv")
                                                    : QStringLiteral("status-history.csv"));
    if (path.isEmpty()) {
        return false;
    }
    QSaveFile file(path);
    QString error;
    const bool written = file.open(QIODevice::WriteOnly) &&
                         StatusCsv::write(file, history_, from, to, timeline_->zone(), &error) &&
                         file.commit();
    if (!written) {
        dialogs_.warn(this, QStringLiteral("The status history could not be saved to %1 (%2).")
                                .arg(path, error.isEmpty() ? file.errorString() : error));
    }
    return written;
}

} // namespace tavro
