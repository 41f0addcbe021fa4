#pragma once

#include "platform/Prompts.h"

#include <QString>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

namespace tavro::test {

// Prompts that answer from a script and record every box. A box asked with no scripted answer
// gets `fallback` (No, Abort, or a cancelled port pick). `Base` is Prompts, or the panel's
// WidgetPrompts (ScriptedWidgetPrompts).
template <class Base = Prompts> class BasicScriptedPrompts : public Base {
public:
    using Answer = Prompts::Answer;

    struct Box {
        QString kind; // "yesno", "abortretry", "inform", "warn", "error", "dialog"
        QString text;
        QString details; // the unfoldable explanation, when the box has one
    };

    Answer askYesNo(const QString& text) override {
        open("yesno", text);
        return next(Answer::No);
    }
    Answer askYesNoDetailed(const QString& text, const QString& details) override {
        open("yesno", text, details);
        return next(Answer::No);
    }
    Answer askAbortRetry(const QString& text) override {
        open("abortretry", text);
        if (onAbortRetry) {
            onAbortRetry();
        }
        return next(Answer::Abort);
    }
    void inform(const QString& text) override { open("inform", text); }
    void warn(const QString& text) override { open("warn", text); }
    void showError(const QString& text) override { open("error", text); }
    std::optional<int> pickPort(const std::vector<PortChoice>& choices, int current) override {
        boxes.push_back({"dialog", "Select Serial Port", {}});
        return onPick ? onPick(choices, current) : std::nullopt;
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
    std::function<std::optional<int>(const std::vector<PortChoice>&, int current)> onPick;
    std::function<void()> onAbortRetry;
    // Runs while any box is open, as the events a real box's nested event loop lets through.
    std::function<void(const Box&)> whileOpen;
    // The boxes open now: counted while `whileOpen` runs.
    int scriptedOpen = 0;

private:
    void open(const char* kind, const QString& text, const QString& details = {}) {
        boxes.push_back({kind, text, details});
        if (whileOpen) {
            const Box box = boxes.back();
            ++scriptedOpen;
            whileOpen(box);
            --scriptedOpen;
        }
    }
    Answer next(Answer fallback) {
        if (answers.empty()) {
            return fallback;
        }
        const Answer a = answers.front();
        answers.pop_front();
        return a;
    }
};

using ScriptedPrompts = BasicScriptedPrompts<>;

} // namespace tavro::test
