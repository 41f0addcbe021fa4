#pragma once

#include "control/StatusLayout.h"

#include <QListWidget>

#include <cstdint>
#include <optional>

class QLabel;

namespace tavro {

// A module's status list: item i shows bit i of the word the poll read. It is an indicator, not
// a control: a click, a double click or Space changes nothing, while each item still reads its
// caption and whether it is set to a screen reader. A fault or limit bit that is set is drawn
// in red with a mark beside its caption. A list without a fresh word (no reply to the last poll,
// or a word the poll kept) shows every item as unknown, greyed out, and since when over the
// items.
class StatusList : public QListWidget {
    Q_OBJECT

public:
    // Beside the caption of a fault or limit bit that is set.
    static const QString kMark;

    explicit StatusList(QWidget* parent = nullptr);

    // Replaces the items by the captions of `kind`'s word, all unset, and lays them out whole in
    // the panels' font where they fit (with their marks), else a pixel smaller at a time.
    void setKind(StatusLayout::Kind kind);
    StatusLayout::Kind kind() const { return kind_; }

    // The word of a reply. Items that already show it are left alone.
    void showWord(std::int32_t word);
    // No fresh word since `since` (the clock's text, "12:34:56").
    void showNoReply(const QString& since);

    bool known() const { return known_; }
    // The captions of the fault and limit bits set in the word shown; empty while unknown.
    const QStringList& alarms() const { return alarms_; }
    // Shown over the items while the list is unknown.
    QLabel* noReplyLabel() const { return noReply_; }

protected:
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Whether bit `item` of the kind's word is a fault or a limit.
    bool alarmBit(int item) const;
    bool itemsFit(int columns) const;
    void placeNoReply();

    StatusLayout::Kind kind_ = StatusLayout::Kind::Polarizer;
    bool known_ = true;
    // What the items show now: a poll that changes nothing touches no item.
    std::optional<std::int32_t> word_;
    QString since_;
    QStringList alarms_;
    QLabel* noReply_ = nullptr;
};

} // namespace tavro
