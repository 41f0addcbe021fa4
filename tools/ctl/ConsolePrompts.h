#pragma once

#include "platform/Prompts.h"

#include <functional>

namespace tavro::ctl {

// The panel's boxes for a program without a window: each box's text becomes one line for
// standard error, questions are answered No (without a line: the command says what the answer
// ended) and Abort, and the port pick lists the ports and is cancelled (a port is given on the
// command line). Counts the error
// boxes, so that a command can fail when the core reported something it could not read.
class ConsolePrompts : public Prompts {
public:
    using LineSink = std::function<void(const QString& line)>;

    explicit ConsolePrompts(LineSink sink) : sink_(std::move(sink)) {}

    Answer askYesNo(const QString& text) override;
    Answer askAbortRetry(const QString& text) override;
    void inform(const QString& text) override;
    void warn(const QString& text) override;
    void showError(const QString& text) override;
    std::optional<int> pickPort(const std::vector<PortChoice>& choices, int current) override;

    int errorsShown() const { return errorsShown_; }

    // The text on one line: every run of line breaks becomes one blank.
    static QString oneLine(const QString& text);

private:
    LineSink sink_;
    int errorsShown_ = 0;
};

} // namespace tavro::ctl
