/*
 * Answers the Prompts questions without asking anyone: yes/no gets No, abort/retry gets Abort, and
 * port choice is cancelled. Every message is written to sink_ as a single line.
 */
#include "ConsolePrompts.h"

#include <QStringList>

namespace tavro::ctl {

// Each run of CR and LF becomes one blank between text, so "a\r\n\r\nb" gives "a b". Breaks at the
// start add nothing, and breaks at the end are dropped.
QString ConsolePrompts::oneLine(const QString& text) {
    QString out;
    bool inBreak = false;
    for (const QChar c : text) {
        if (c == u'\n' || c == u'\r') {
            inBreak = true;
            continue;
        }
        if (inBreak && !out.isEmpty()) {
            out += u' ';
        }
        inBreak = false;
        out += c;
    }
    return out.trimmed();
}

Prompts::Answer ConsolePrompts::askYesNo(const QString&) {
    // The one question, whether to restart when the port is gone, ends the command, which
    // reports the loss in its own line.
    return Answer::No;
}

Prompts::Answer ConsolePrompts::askAbortRetry(const QString& text) {
    sink_(oneLine(text) + QStringLiteral(" (answered Abort)"));
    return Answer::Abort;
}

void ConsolePrompts::inform(const QString& text) {
    sink_(oneLine(text));
}

void ConsolePrompts::warn(const QString& text) {
    sink_(QStringLiteral("warning: ") + oneLine(text));
}

void ConsolePrompts::showError(const QString& text) {
    // errorsShown_ counts the errors written to sink_.
    ++errorsShown_;
    sink_(QStringLiteral("error: ") + oneLine(text));
}

// The choices are listed for the reader only; the result is always nullopt, the cancel answer, and
// the second argument is ignored.
std::optional<int> ConsolePrompts::pickPort(const std::vector<PortChoice>& choices, int) {
    QStringList entries;
    for (const PortChoice& c : choices) {
        entries << oneLine(c.text);
    }
    sink_(QStringLiteral("Select Serial Port: ") +
          (entries.isEmpty() ? QStringLiteral("no port") : entries.join(QStringLiteral("; "))) +
          QStringLiteral(" (cancelled)"));
    return std::nullopt;
}

} // namespace tavro::ctl
