#pragma once

#include "panels/WidgetPrompts.h"

class QWidget;

namespace tavro {

// Prompts shown as real Qt message boxes and dialogs.
class QtPrompts : public WidgetPrompts {
public:
    explicit QtPrompts(QWidget* parent = nullptr) : parent_(parent) {}

    Answer askYesNo(const QString& text) override;
    Answer askYesNoDetailed(const QString& text, const QString& details) override;
    Answer askAbortRetry(const QString& text) override;
    void inform(const QString& text) override;
    void warn(const QString& text) override;
    void showError(const QString& text) override;
    bool execDialog(QDialog& dialog) override;

    // The text as a message box shows it: each line break written as LF CR, CR LF or a lone CR
    // becomes one LF, since the box would show LF and CR each as a break of its own.
    static QString boxText(const QString& text);

private:
    QWidget* parent_;
};

} // namespace tavro
