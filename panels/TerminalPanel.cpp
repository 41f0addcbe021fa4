#include "TerminalPanel.h"

#include "CommandSet.h"
#include "ModuleHandlers.h"
#include "TranscriptView.h"
#include "panels/WidgetPrompts.h"

#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

#include <vector>

namespace tavro {

namespace {

// The transcript's edges inside the group.
constexpr int kTranscriptTop = 50;
constexpr int kTranscriptBottomMargin = 7;

} // namespace

TerminalPanel::TerminalPanel(QWidget& area, WidgetPrompts& prompts) : QObject(&area) {
    TerminalBoxgrp = new QGroupBox(QStringLiteral("Command Terminal"), &area);
    TerminalBoxgrp->setObjectName(QStringLiteral("TerminalBoxgrp"));
    TerminalBoxgrp->setToolTip(QStringLiteral("Send and receive commands directly to unit"));
    TerminalBoxgrp->setGeometry(5, 331, 339, kDesignHeight);
    SendEdit = new QComboBox(TerminalBoxgrp);
    SendEdit->setObjectName(QStringLiteral("SendEdit"));
    SendEdit->setEditable(true);
    SendEdit->setInsertPolicy(QComboBox::NoInsert);
    SendEdit->setDuplicatesEnabled(true);
    SendEdit->setGeometry(8, 20, 250, 24);
    // Keys reach the combo box first, which hands them to its line edit without passing that
    // one's event filters; tests may also type into the line edit directly.
    SendEdit->installEventFilter(this);
    SendEdit->lineEdit()->installEventFilter(this);
    SendBtn = new QPushButton(QStringLiteral("Send"), TerminalBoxgrp);
    SendBtn->setObjectName(QStringLiteral("SendBtn"));
    SendBtn->setGeometry(264, 20, 67, 24);
    ResponseList = new TranscriptView(prompts, TerminalBoxgrp);
    ResponseList->setObjectName(QStringLiteral("ResponseList"));
    ResponseList->setGeometry(8, kTranscriptTop, 323,
                              kDesignHeight - kTranscriptTop - kTranscriptBottomMargin);
    // The transcript follows the group's height.
    TerminalBoxgrp->installEventFilter(this);

    // No inline completion from the history: Enter would send the completed text, a masked
    // code or another value than the one typed, whatever the operator meant.
    SendEdit->setCompleter(nullptr);
    // The combo box shows an entry's text in the field before either signal; the arrow keys and
    // the wheel pick an entry as the list does.
    connect(SendEdit, &QComboBox::activated, this, [this](int index) {
        chosen_ = index;
        entryPicked(index);
    });
    connect(SendEdit, &QComboBox::currentIndexChanged, this, &TerminalPanel::entryPicked);
    connect(SendEdit->lineEdit(), &QLineEdit::textEdited, this, [this] { chosen_ = -1; });
}

namespace {

constexpr int kHeldCodeRole = Qt::UserRole;

std::vector<CommandSet::Span> codesIn(const QString& text) {
    // One byte per character, as the command goes on the line, so offsets are the same.
    const QByteArray bytes = text.toLatin1();
    return CommandSet::accessCodes(
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

QString masked(const QString& text) {
    QString shown = text;
    const auto codes = codesIn(text);
    for (auto code = codes.rbegin(); code != codes.rend(); ++code) {
        shown.replace(static_cast<qsizetype>(code->offset), static_cast<qsizetype>(code->length),
                      QString::fromLatin1(CommandSet::kCodeMask));
    }
    return shown;
}

} // namespace

bool TerminalPanel::entryHeldCode(int index) const {
    return SendEdit->itemData(index, kHeldCodeRole).toBool();
}

void TerminalPanel::showWithoutCodes(const QString& text) {
    QString rest = text;
    const auto codes = codesIn(text);
    for (auto code = codes.rbegin(); code != codes.rend(); ++code) {
        rest.remove(static_cast<qsizetype>(code->offset), static_cast<qsizetype>(code->length));
    }
    SendEdit->setEditText(rest);
    SendEdit->lineEdit()->setCursorPosition(codes.empty() ? static_cast<int>(rest.size())
                                                          : static_cast<int>(codes.front().offset));
}

void TerminalPanel::entryPicked(int index) {
    if (!adding_ && index >= 0 && entryHeldCode(index)) {
        showWithoutCodes(SendEdit->itemText(index));
    }
}

void TerminalPanel::connectHandlers(ModuleHandlers& handlers) {
    handlers_ = &handlers;
    connect(SendBtn, &QPushButton::clicked, this, &TerminalPanel::send);
}

void TerminalPanel::send() {
    const QString text = SendEdit->currentText();
    if (handlers_) {
        handlers_->terminalSend(text);
    }
    // Every send goes into the history, repeats and empty text included; the field keeps its
    // text so the command can go again at once, except for an access code.
    const bool heldCode = CommandSet::carriesAccessCode(text.toLatin1().toStdString());
    int chosen = chosen_;
    adding_ = true;
    SendEdit->addItem(heldCode ? masked(text) : text);
    if (heldCode) {
        SendEdit->setItemData(SendEdit->count() - 1, true, kHeldCodeRole);
    }
    while (SendEdit->count() > maxHistory_) {
        SendEdit->removeItem(0);
        chosen = chosen > 0 ? chosen - 1 : -1;
    }
    adding_ = false;
    if (heldCode) {
        showWithoutCodes(text);
    } else {
        SendEdit->setEditText(text);
    }
    chosen_ = chosen;
}

void TerminalPanel::removeChosenEntry() {
    if (chosen_ < 0 || chosen_ >= SendEdit->count()) {
        return;
    }
    const QString text = SendEdit->currentText();
    SendEdit->removeItem(chosen_);
    SendEdit->setEditText(text);
    chosen_ = -1;
}

bool TerminalPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == TerminalBoxgrp && event->type() == QEvent::Resize) {
        ResponseList->resize(ResponseList->width(),
                             TerminalBoxgrp->height() - kTranscriptTop - kTranscriptBottomMargin);
    }
    if ((watched == SendEdit || watched == SendEdit->lineEdit()) &&
        event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            send();
            return true;
        }
        const bool del127 =
            key->text() == QString(QChar(127)) ||
            (key->key() == Qt::Key_Backspace && (key->modifiers() & Qt::ControlModifier));
        if (del127) {
            removeChosenEntry();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace tavro
