// The spin edit on a desktop where a screen reader listens (run by with-accessibility-bus): its
// value changes reach assistive technology, whoever makes them.
#include "SpinArrowButton.h"
#include "TPlusSpinEdit.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// The values announced for the spin edit under test, in order.
QObject* watched = nullptr;
std::vector<double> announced;

void recordValueChange(QAccessibleEvent* event) {
    if (event->type() == QAccessible::ValueChanged && event->object() == watched) {
        announced.push_back(static_cast<QAccessibleValueChangeEvent*>(event)->value().toDouble());
    }
}

class AccessibilityBusTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<QWidget>();
        auto* caption = new QLabel("Angle", window.get());
        edit = new TPlusSpinEdit(window.get());
        caption->setBuddy(edit);
        edit->move(0, 20);
        edit->SetMinValue(-90);
        edit->SetMaxValue(90);
        window->show();
        // Qt turns its accessibility on once it has reached the bus.
        ASSERT_TRUE(QTest::qWaitFor([] { return QAccessible::isActive(); }, 20000))
            << "no assistive-technology bus: run under tests/gui/with-accessibility-bus";
        watched = edit;
        announced.clear();
        previous = QAccessible::installUpdateHandler(recordValueChange);
    }
    void TearDown() override {
        QAccessible::installUpdateHandler(previous);
        window.reset();
    }

    std::unique_ptr<QWidget> window;
    TPlusSpinEdit* edit = nullptr;
    QAccessible::UpdateHandler previous = nullptr;
};

} // namespace

TEST_F(AccessibilityBusTest, EveryValueChangeIsAnnouncedOnce) {
    edit->SetValue(12.5);       // the program's change, not notified to the owner
    edit->SetValueNotify(12.5); // no change
    edit->SetValueNotify(-45);
    edit->SetValueNotify(-120); // limited to -90
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(edit);
    ASSERT_NE(iface, nullptr);
    iface->valueInterface()->setCurrentValue(100.0); // refused: outside the limits
    iface->valueInterface()->setCurrentValue(30.0);
    iface->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    QTest::mouseClick(edit->downButton(), Qt::LeftButton, Qt::NoModifier,
                      edit->downButton()->rect().center());
    EXPECT_EQ(announced, (std::vector<double>{12.5, -45, -90, 30, 31, 30}));
}
