#pragma once

#include <QPlainTextEdit>

namespace tavro {

class WidgetPrompts;

// The command terminal's transcript: read-only coloured lines that can be selected and copied,
// saved to a text file from the context menu, and that follow new lines only while the reader
// is at the bottom. It keeps the newest kMaxLines lines, so a panel left running for days holds
// bounded memory and appending stays cheap.
class TranscriptView : public QPlainTextEdit {
    Q_OBJECT

public:
    static constexpr int kMaxLines = 100000;

    TranscriptView(WidgetPrompts& prompts, QWidget* parent = nullptr);

    // The number of lines kept (kMaxLines unless set); older lines drop off the top.
    void setMaxLines(int lines) { setMaximumBlockCount(lines); }

    // Appends one line in `color`, as plain text (a reply is never taken as markup).
    void appendLine(const QString& line, const QColor& color);
    // Asks for a file name and writes the whole transcript there; false when cancelled or the
    // file could not be written (the operator has been told why).
    bool saveAs();
    bool writeTo(const QString& path, QString* error = nullptr) const;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    WidgetPrompts& prompts_;
};

} // namespace tavro
