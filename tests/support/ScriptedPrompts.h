#pragma once

#include "Prompts.h"

#include <QDialog>
#include <QString>

#include <deque>
#include <functional>
#include <vector>

namespace tavro::test {

// Prompts that answer from a script and record every box. A box asked with no scripted answer
// gets `fallback` (No, Abort, or a rejected dialog).
class ScriptedPrompts : public Prompts {
public:
    struct Box {
        QString kind; // "yesno", "abortretry", "inform", "warn", "error", "dialog"
        QString text;
    };

    Answer askYesNo(const QString& text) override {
        boxes.push_back({"yesno", text});
        return next(Answer::No);
    }
    Answer askAbortRetry(const QString& text) override {
        boxes.push_back({"abortretry", text});
        if (onAbortRetry) {
            onAbortRetry();
        }
        return next(Answer::Abort);
    }
    void inform(const QString& text) override { boxes.push_back({"inform", text}); }
    void warn(const QString& text) override { boxes.push_back({"warn", text}); }
    void showError(const QString& text) override { boxes.push_back({"error", text}); }
    bool execDialog(QDialog& dialog) override {
        boxes.push_back({"dialog", dialog.windowTitle()});
        return onDialog ? onDialog(dialog) : false;
    }

    std::vector<QString> textsOf(const QString& kind) const {
        std::vector<QString> out;
        for (const Box& b : boxes) {
            if (b.kind == kind) {
                out.push_back(b.text);
            }
        }
        return out;
    }

    std::deque<Answer> answers;
    std::vector<Box> boxes;
    std::function<bool(QDialog&)> onDialog;
    std::function<void()> onAbortRetry;

private:
    Answer next(Answer fallback) {
        if (answers.empty()) {
            return fallback;
        }
        const Answer a = answers.front();
        answers.pop_front();
        return a;
    }
};

} // namespace tavro::test
