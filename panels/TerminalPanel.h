#pragma once

#include <QObject>

class QComboBox;
class QGroupBox;
class QPushButton;
class QWidget;

namespace tavro {

class ModuleHandlers;
class WidgetPrompts;
class TranscriptView;

// The "Command Terminal" group: the entry with its drop-down history, the Send button and the
// transcript, which takes whatever height the group gets beyond its design. Enter or Send queues
// the entry's text unchanged and appends it to the history every time; Ctrl+Backspace (character
// 127) removes the history entry chosen last, and does nothing when none is chosen.
//
// An access code never stays on the screen: a command that carried one goes into the history
// masked, and the entry keeps the command without its code, the cursor where the code goes.
// Picking such an entry from the history does the same, so the mask itself is never sent: the
// operator types the code again.
class TerminalPanel : public QObject {
    Q_OBJECT

public:
    // Entries the history keeps; the oldest drops off, so that a session of many sends holds
    // bounded memory, as the transcript does.
    static constexpr int kMaxHistory = 1000;

    // The group's height as designed, and the least it keeps (three lines of transcript).
    static constexpr int kDesignHeight = 145;
    static constexpr int kShortestHeight = 100;

    // The group goes on `area` (the window's designed part).
    TerminalPanel(QWidget& area, WidgetPrompts& prompts);
    void setMaxHistory(int entries) { maxHistory_ = entries; }

    void connectHandlers(ModuleHandlers& handlers);

    // Sends the entry's text and appends it to the history.
    void send();
    // Removes the chosen history entry, if any.
    void removeChosenEntry();
    // The history entry chosen from the drop-down list since the text was last edited; -1 for
    // none.
    int chosenEntry() const { return chosen_; }
    // Whether history entry `index` carried an access code (and so shows it masked).
    bool entryHeldCode(int index) const;

    QGroupBox* TerminalBoxgrp;
    QComboBox* SendEdit;
    QPushButton* SendBtn;
    TranscriptView* ResponseList;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Puts `text` into the entry with its access codes left out, the cursor at the first one.
    void showWithoutCodes(const QString& text);
    void entryPicked(int index);

    ModuleHandlers* handlers_ = nullptr;
    bool adding_ = false; // the history changes from send(): no pick of the operator's
    int chosen_ = -1;
    int maxHistory_ = kMaxHistory;
};

} // namespace tavro
