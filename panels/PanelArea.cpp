/*
 * PanelArea sets up a scroll area whose canvas keeps the designed layout and lets one stretching
 * control take up whatever height the canvas has beyond or below the design. setDesignWidth and
 * setStretching fix the canvas's minimum size. Each resize of the canvas comes through eventFilter
 * to followHeight, which resizes the stretching control and moves the bottom-anchored widgets by
 * the same amount. focusNextPrevChild scrolls Tab's target, and its panel, into view.
 */
#include "panels/PanelArea.h"

#include <QApplication>
#include <QEvent>

namespace tavro {

PanelArea::PanelArea(QWidget* parent) : QScrollArea(parent), canvas_(new QWidget) {
    setObjectName(QStringLiteral("PanelArea"));
    canvas_->setObjectName(QStringLiteral("PanelCanvas"));
    setFrameShape(QFrame::NoFrame);
    // Tab goes to the controls, never to the area itself.
    setFocusPolicy(Qt::NoFocus);
    setWidgetResizable(true);
    setWidget(canvas_);
    canvas_->installEventFilter(this);
    // designChanged is still empty here, so this only gives the canvas its design height as a
    // minimum.
    setDesignWidth(0);
}

void PanelArea::setDesignWidth(int width) {
    designWidth_ = width;
    // Spare is the height the stretching control may give up; with a designed height of 200 and a
    // shortest of 180, the canvas may shrink to 481 - 20 = 461.
    const int spare = grows_ ? growsHeight_ - grows_->minimumHeight() : 0;
    canvas_->setMinimumSize(width, kDesignHeight - spare);
    if (designChanged) {
        designChanged();
    }
}

void PanelArea::setStretching(QWidget& grows, int shortest, std::vector<QWidget*> keepToBottom) {
    grows_ = &grows;
    growsHeight_ = grows.height();
    grows.setMinimumHeight(shortest);
    keepToBottom_.clear();
    for (QWidget* w : keepToBottom) {
        keepToBottom_.push_back({w, w->y()});
    }
    // The same minimum as setDesignWidth, computed from the values just stored.
    canvas_->setMinimumHeight(kDesignHeight - (growsHeight_ - shortest));
    followHeight();
}

bool PanelArea::eventFilter(QObject* watched, QEvent* event) {
    // The canvas is resized with the window (setWidgetResizable), so its resizes are what drive
    // followHeight.
    if (watched == canvas_ && event->type() == QEvent::Resize) {
        followHeight();
    }
    return QScrollArea::eventFilter(watched, event);
}

bool PanelArea::focusNextPrevChild(bool next) {
    if (!QScrollArea::focusNextPrevChild(next)) {
        return false;
    }
    QWidget* reached = QApplication::focusWidget();
    if (reached && canvas_->isAncestorOf(reached)) {
        QWidget* panel = reached;
        // Ends at the canvas's direct child; the loop stops because the canvas was checked to be
        // an ancestor.
        while (panel->parentWidget() != canvas_) {
            panel = panel->parentWidget();
        }
        // The panel where it fits, and in any case the control.
        ensureWidgetVisible(panel, 0, 0);
        ensureWidgetVisible(reached, 0, 0);
    }
    return true;
}

void PanelArea::followHeight() {
    if (!grows_) {
        return;
    }
    // With a canvas of 581, extra is 100 and a 200 control grows to 300. With a canvas of 431,
    // extra is -50, but with a shortest of 180 the control stops at 180.
    const int extra = canvas_->height() - kDesignHeight;
    grows_->resize(grows_->width(), std::max(growsHeight_ + extra, grows_->minimumHeight()));
    for (const Anchored& a : keepToBottom_) {
        // Anchored widgets move by the control's real change: +100 in the first case, -20 (not
        // -50) in the second, so they stay level with its bottom.
        a.widget->move(a.widget->x(),
                       a.designY + std::max(extra, grows_->minimumHeight() - growsHeight_));
    }
}

} // namespace tavro
