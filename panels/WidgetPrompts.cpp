/*
 * Fills the port-pick dialog with the given choices, greying out the disabled ones, and returns
 * the port of the enabled entry the operator accepts, or nothing.
 */
#include "panels/WidgetPrompts.h"

#include "panels/TformPickPort.h"

#include <QComboBox>
#include <QStandardItemModel>

namespace tavro {

namespace {

bool entryEnabled(const QComboBox& list, int index) {
    const auto* model = qobject_cast<const QStandardItemModel*>(list.model());
    // Without a QStandardItemModel no entry could have been disabled above, so every entry counts
    // as enabled.
    return !model || model->item(index)->isEnabled();
}

} // namespace

std::optional<int> WidgetPrompts::pickPort(const std::vector<PortChoice>& choices, int current) {
    TformPickPort dialog;
    QComboBox& list = *dialog.listPorts;
    for (const PortChoice& c : choices) {
        list.addItem(c.text, c.port);
        if (!c.enabled) {
            if (auto* model = qobject_cast<QStandardItemModel*>(list.model())) {
                model->item(list.count() - 1)->setEnabled(false);
            }
        }
    }
    const int preselected = list.findData(current);
    // The current port is preselected only when it is listed and enabled; otherwise nothing is
    // selected and the operator has to choose.
    list.setCurrentIndex(preselected >= 0 && entryEnabled(list, preselected) ? preselected : -1);
    dialog.fitToEntries();

    // Checked again after OK, since the selection may be empty or a disabled entry.
    if (!execDialog(dialog) || list.currentIndex() < 0 ||
        !entryEnabled(list, list.currentIndex())) {
        return std::nullopt;
    }
    return list.currentData().toInt();
}

} // namespace tavro
