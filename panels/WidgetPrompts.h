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
};

} // namespace tavro
