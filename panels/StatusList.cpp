#include "panels/StatusList.h"

#include "control/StatusBits.h"

#include <QFontInfo>
#include <QLabel>

#include <algorithm>

namespace tavro {

const QString StatusList::kMark = QStringLiteral("\u26A0");

namespace {

// The aperture's list flows into two columns; every other list has one.
constexpr int kWrappingColumns = 2;
// Captions shrink from the panels' font down to this size before anything is cut short.
constexpr int kSmallestPixels = 9;
const QColor kAlarmColour(0xb0, 0x00, 0x00);

int pixelsOf(const QFont& font) {
    return font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
}

QString marked(const QString& caption) {
    return caption + u' ' + StatusList::kMark;
}

} // namespace

StatusList::StatusList(QWidget* parent) : QListWidget(parent) {
    // The current item is what the arrow keys move and a screen reader reads; nothing is ever
    // selected, as nothing is chosen here.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    noReply_ = new QLabel(this);
    noReply_->setObjectName(QStringLiteral("NoReplyLabel"));
    noReply_->setAlignment(Qt::AlignCenter);
    noReply_->setFrameShape(QFrame::Box);
    noReply_->setMargin(2);
    noReply_->setAutoFillBackground(true);
    noReply_->hide();
}

bool StatusList::alarmBit(int item) const {
    const std::uint32_t mask = StatusBits::mask(kind_, StatusBits::Meaning::Fault) |
                               StatusBits::mask(kind_, StatusBits::Meaning::Limit);
    return item >= 0 && item < 32 && ((mask >> item) & 1U) != 0;
}

// Whether the list shows every item whole, without scrolling, in at most `columns` columns. The
// items flow from the top as QListView lays them out: with wrapping, a column ends before an
// item that would reach the bottom edge, and each column is as wide as its widest item; without
// it, items are as wide as the list.
bool StatusList::itemsFit(int columns) const {
    const QSize area = contentsRect().size();
    int column = 1;
    int y = 0;
    int columnWidth = 0;
    int width = 0;
    for (int i = 0; i < count(); ++i) {
        const QSize hint = sizeHintForIndex(model()->index(i, 0));
        if (isWrapping() && y > 0 && y + hint.height() >= area.height()) {
            ++column;
            width += columnWidth;
            columnWidth = 0;
            y = 0;
        }
        y += hint.height();
        columnWidth = std::max(columnWidth, hint.width());
        if (!isWrapping() && y > area.height()) {
            return false;
        }
    }
    return column <= columns && width + columnWidth <= area.width();
}

void StatusList::setKind(StatusLayout::Kind kind) {
    kind_ = kind;
    clear();
    const QStringList captions = StatusLayout::captions(kind);
    for (int i = 0; i < captions.size(); ++i) {
        auto* item = new QListWidgetItem(alarmBit(i) ? marked(captions[i]) : captions[i], this);
        // Checkable, so that a screen reader says whether the bit is set; edit() keeps anyone
        // from changing it.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        item->setData(Qt::AccessibleTextRole, captions[i]);
    }
    // Laid out with every mark shown, so that a fault never pushes its caption out of sight.
    const int columns = isWrapping() ? kWrappingColumns : 1;
    setFont(QFont());
    QFont font = this->font();
    bool fits = itemsFit(columns);
    while (!fits && pixelsOf(font) > kSmallestPixels) {
        font.setPixelSize(pixelsOf(font) - 1);
        setFont(font);
        fits = itemsFit(columns);
    }
    if (isWrapping()) {
        // A list that flows into columns lays out without room for a scroll bar it never needs.
        setHorizontalScrollBarPolicy(fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
    }
    for (int i = 0; i < count(); ++i) {
        item(i)->setText(captions[i]);
    }
    known_ = true;
    word_ = 0;
    since_.clear();
    alarms_.clear();
    noReply_->hide();
    setAccessibleDescription(QString());
}

void StatusList::showWord(std::int32_t word) {
    if (known_ && word_ == word) {
        return;
    }
    known_ = true;
    word_ = word;
    since_.clear();
    alarms_.clear();
    const QStringList captions = StatusLayout::captions(kind_);
    for (int i = 0; i < count() && i < captions.size(); ++i) {
        QListWidgetItem* it = item(i);
        const bool set = StatusLayout::ticked(word, i);
        const bool alarm = set && alarmBit(i);
        it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        it->setCheckState(set ? Qt::Checked : Qt::Unchecked);
        it->setText(alarm ? marked(captions[i]) : captions[i]);
        it->setForeground(alarm ? QBrush(kAlarmColour) : QBrush());
        QString description;
        if (alarm) {
            alarms_ << captions[i];
            description = StatusBits::any(kind_, StatusBits::Meaning::Limit, 1 << i)
                              ? QStringLiteral("limit reached")
                              : QStringLiteral("fault");
        }
        it->setData(Qt::AccessibleDescriptionRole, description);
    }
    noReply_->hide();
    setAccessibleDescription(QString());
}

void StatusList::showNoReply(const QString& since) {
    if (!known_ && since_ == since) {
        return;
    }
    known_ = false;
    word_.reset();
    since_ = since;
    alarms_.clear();
    const QStringList captions = StatusLayout::captions(kind_);
    for (int i = 0; i < count() && i < captions.size(); ++i) {
        QListWidgetItem* it = item(i);
        // Greyed out, neither set nor clear.
        it->setFlags(Qt::NoItemFlags);
        it->setCheckState(Qt::PartiallyChecked);
        it->setText(captions[i]);
        it->setForeground(QBrush());
        it->setData(Qt::AccessibleDescriptionRole, QStringLiteral("unknown"));
    }
    const QString text = QStringLiteral("No reply since ") + since;
    noReply_->setText(text);
    setAccessibleDescription(text);
    placeNoReply();
    noReply_->show();
    noReply_->raise();
}

bool StatusList::edit(const QModelIndex&, EditTrigger, QEvent*) {
    // Every way of changing an item (a click on its box, a double click, Space) comes here.
    return false;
}

void StatusList::resizeEvent(QResizeEvent* event) {
    QListWidget::resizeEvent(event);
    placeNoReply();
}

void StatusList::placeNoReply() {
    const QRect area = viewport()->geometry();
    noReply_->setMaximumWidth(area.width());
    noReply_->adjustSize();
    const QSize size(std::min(noReply_->width(), area.width()), noReply_->height());
    noReply_->setGeometry(QRect(
        QPoint(area.center().x() - size.width() / 2 + 1, area.center().y() - size.height() / 2 + 1),
        size));
}

} // namespace tavro
