/*
 * Exposes TPlusSpinEdit to Qt accessibility as a spin box with a value interface. A factory,
 * registered once with QAccessible, builds the interface for objects whose class name is
 * TPlusSpinEdit. Value reads come from the edit's getters. Writes and the increase and decrease
 * actions go through requestValue and requestStep, so the edit's own checks and notifications
 * apply.
 */
#include "TPlusSpinEditAccessible.h"

#include "TPlusSpinEdit.h"

#include <mutex>

namespace {

QAccessibleInterface* spinEditInterface(const QString& className, QObject* object) {
    if (className == QLatin1StringView(TPlusSpinEdit::staticMetaObject.className())) {
        // The qobject_cast confirms that the object really is a TPlusSpinEdit before it is
        // wrapped.
        if (auto* edit = qobject_cast<TPlusSpinEdit*>(object)) {
            return new TPlusSpinEditAccessible(edit);
        }
    }
    return nullptr;
}

} // namespace

TPlusSpinEditAccessible::TPlusSpinEditAccessible(TPlusSpinEdit* edit)
    : QAccessibleWidget(edit, QAccessible::SpinBox) {}

void TPlusSpinEditAccessible::installFactory() {
    static std::once_flag once;
    std::call_once(once, [] { QAccessible::installFactory(spinEditInterface); });
}

TPlusSpinEdit* TPlusSpinEditAccessible::edit() const {
    return static_cast<TPlusSpinEdit*>(widget());
}

QString TPlusSpinEditAccessible::text(QAccessible::Text t) const {
    if (t == QAccessible::Value) {
        // Placeholders left of the number are drawn as "0" but are no part of the value.
        QString shown = edit()->Text();
        // E.g. a display of "__12.5" reads as "12.5".
        while (shown.startsWith(u'_')) {
            shown.remove(0, 1);
        }
        return shown;
    }
    return QAccessibleWidget::text(t);
}

QAccessible::State TPlusSpinEditAccessible::state() const {
    QAccessible::State s = QAccessibleWidget::state();
    // The control's own enabled state: the widget stays enabled to keep its Tab stop.
    s.disabled = s.disabled || !edit()->Enabled();
    return s;
}

void* TPlusSpinEditAccessible::interface_cast(QAccessible::InterfaceType t) {
    if (t == QAccessible::ValueInterface) {
        // Advertising the value interface lets clients reach currentValue and the limits; every
        // other interface type is left to QAccessibleWidget.
        return static_cast<QAccessibleValueInterface*>(this);
    }
    return QAccessibleWidget::interface_cast(t);
}

QStringList TPlusSpinEditAccessible::actionNames() const {
    // Adds increase and decrease to the widget's own actions; doAction handles both.
    return QAccessibleWidget::actionNames() << QAccessibleActionInterface::increaseAction()
                                            << QAccessibleActionInterface::decreaseAction();
}

void TPlusSpinEditAccessible::doAction(const QString& actionName) {
    if (actionName == QAccessibleActionInterface::increaseAction()) {
        edit()->requestStep(true);
    } else if (actionName == QAccessibleActionInterface::decreaseAction()) {
        edit()->requestStep(false);
    } else {
        QAccessibleWidget::doAction(actionName);
    }
}

QVariant TPlusSpinEditAccessible::currentValue() const {
    return edit()->Value();
}

void TPlusSpinEditAccessible::setCurrentValue(const QVariant& value) {
    bool ok = false;
    const double v = value.toDouble(&ok);
    // A value that does not convert to a double changes nothing.
    if (ok) {
        edit()->requestValue(v);
    }
}

QVariant TPlusSpinEditAccessible::maximumValue() const {
    return edit()->MaxValue();
}

QVariant TPlusSpinEditAccessible::minimumValue() const {
    return edit()->MinValue();
}

QVariant TPlusSpinEditAccessible::minimumStepSize() const {
    return edit()->Increment();
}
