#pragma once

#include "PortChoice.h"

#include <QString>

#include <optional>
#include <vector>

namespace tavro {

// Every modal box of the program and the port pick go through this interface, so that
// tests can answer them from a script and record what was asked.
class Prompts {
public:
    enum class Answer { Yes, No, Abort, Retry, Ok, Cancel };

    virtual ~Prompts() = default;

    // Warning with the buttons Yes and No.
    virtual Answer askYesNo(const QString& text) = 0;
    // The same warning with a longer explanation the operator may unfold (the box's details).
    // Boxes that cannot unfold anything ask the question alone.
    virtual Answer askYesNoDetailed(const QString& text, const QString& details) {
        (void)details;
        return askYesNo(text);
    }
    // Warning with the buttons Abort and Retry. Closing the box otherwise answers Cancel.
    virtual Answer askAbortRetry(const QString& text) = 0;
    // Information box with an OK button, centred on the screen.
    virtual void inform(const QString& text) = 0;
    // Warning with an OK button, for reports that carry on afterwards.
    virtual void warn(const QString& text) = 0;
    // The application's general error box (text that does not convert, and the like).
    virtual void showError(const QString& text) = 0;
    // "Select Serial Port": offers `choices` with the entry of port `current` selected (when it
    // is there and enabled); the chosen port, or nothing when cancelled or nothing enabled was
    // chosen.
    virtual std::optional<int> pickPort(const std::vector<PortChoice>& choices, int current) = 0;
};

} // namespace tavro
