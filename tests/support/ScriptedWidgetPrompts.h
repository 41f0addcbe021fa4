#pragma once

#include "ScriptedPrompts.h"
#include "panels/WidgetPrompts.h"

#include <QDialog>

namespace tavro::test {

// Scripted prompts for the panel: its dialogs, the port pick included, are built for real and
// handed to `onDialog`, which fills and answers them.
class ScriptedWidgetPrompts : public BasicScriptedPrompts<WidgetPrompts> {
public:
    bool execDialog(QDialog& dialog) override {
        boxes.push_back({"dialog", dialog.windowTitle(), {}});
        const BoxOpen open(*this);
        return onDialog ? onDialog(dialog) : false;
    }
    // The real dialogs, and a scripted box while `whileOpen` runs.
    int openBoxes() const override { return WidgetPrompts::openBoxes() + scriptedOpen; }
    std::optional<int> pickPort(const std::vector<PortChoice>& choices, int current) override {
        return WidgetPrompts::pickPort(choices, current);
    }

    std::function<bool(QDialog&)> onDialog;
};

} // namespace tavro::test
