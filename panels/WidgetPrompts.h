#pragma once

#include "platform/Prompts.h"

class QDialog;

namespace tavro {

// Prompts for the panel, which also runs dialogs of its own (the port pick, saving the
// transcript): each goes through execDialog, so that tests fill and answer the real dialog.
class WidgetPrompts : public Prompts {
public:
    // Runs a modal dialog; true when it closed with OK (accepted).
    virtual bool execDialog(QDialog& dialog) = 0;

    // Shows the choices in the "Select Serial Port" dialog (TformPickPort).
    std::optional<int> pickPort(const std::vector<PortChoice>& choices, int current) override;

    // The boxes and dialogs open now (nested ones each count): while any is, its nested event
    // loop holds whatever opened it, the line included.
    virtual int openBoxes() const { return openBoxes_; }

protected:
    // Counts one open box for its lifetime; each implementation holds one while a box shows.
    class BoxOpen {
    public:
        explicit BoxOpen(WidgetPrompts& prompts) : prompts_(prompts) { ++prompts_.openBoxes_; }
        ~BoxOpen() { --prompts_.openBoxes_; }
        BoxOpen(const BoxOpen&) = delete;
        BoxOpen& operator=(const BoxOpen&) = delete;

    private:
        WidgetPrompts& prompts_;
    };

private:
    int openBoxes_ = 0;
};

} // namespace tavro
