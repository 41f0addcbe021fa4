#pragma once

#include <QAccessibleWidget>

class TPlusSpinEdit;

// What assistive technology sees of a TPlusSpinEdit: a spin box named by its caption label (the
// label whose buddy it is) or its accessible name, whose value is the shown number within
// MinValue..MaxValue, with the actions increase and decrease (one step, as the arrow buttons)
// and the arrow buttons as children "Increase" and "Decrease".
//
// A value set through the value interface is the operator's change: within the limits it is
// rounded to the shown decimals and assigned like a typed number (OnChange fires, so the panel
// sends it); outside the limits, not a number, or while the control is disabled it is refused
// and nothing changes.
class TPlusSpinEditAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit TPlusSpinEditAccessible(TPlusSpinEdit* edit);

    // Makes QAccessible::queryAccessibleInterface() answer for every TPlusSpinEdit; once per
    // process, repeated calls do nothing.
    static void installFactory();

    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType t) override;

    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;

    QVariant currentValue() const override;
    void setCurrentValue(const QVariant& value) override;
    QVariant maximumValue() const override;
    QVariant minimumValue() const override;
    QVariant minimumStepSize() const override;

private:
    TPlusSpinEdit* edit() const;
};
