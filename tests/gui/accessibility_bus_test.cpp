// The spin edit and the main window's status bar on a desktop where a screen reader listens (run
// by with-accessibility-bus): their changes reach assistive technology, whoever makes them.
#include "SpinArrowButton.h"
#include "TPlusSpinEdit.h"
#include "panels/UnitStatusBar.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// The values announced for the spin edit under test, in order, and the names announced for the
// status bar.
QObject* watched = nullptr;
std::vector<double> announced;
QObject* watchedBar = nullptr;
QStringList renamed;

void recordValueChange(QAccessibleEvent* event) {
    if (event->type() == QAccessible::ValueChanged && event->object() == watched) {
        announced.push_back(static_cast<QAccessibleValueChangeEvent*>(event)->value().toDouble());
    }
    if (event->type() == QAccessible::NameChanged && event->object() == watchedBar) {
        renamed << QAccessible::queryAccessibleInterface(watchedBar)->text(QAccessible::Name);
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
        renamed.clear();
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

TEST_F(AccessibilityBusTest, TheStatusBarAnnouncesEachNewTextOnce) {
    auto* bar = new tavro::UnitStatusBar(window.get());
    bar->move(0, 60);
    bar->show();
    watchedBar = bar;
    using Field = tavro::UnitStatusBar::Field;
    bar->setField(Field::Port, "COM1 (/dev/pts/4)");
    bar->setField(Field::Port, "COM1 (/dev/pts/4)"); // no change
    bar->setField(Field::Waiting, "Commands waiting: 2");
    bar->setField(Field::Mode, "Simulated unit");
    bar->setField(Field::Mode, ""); // hidden again
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(bar);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::StatusBar);
    EXPECT_EQ(renamed, (QStringList{"COM1 (/dev/pts/4)", "COM1 (/dev/pts/4); Commands waiting: 2",
                                    "COM1 (/dev/pts/4); Commands waiting: 2; Simulated unit",
                                    "COM1 (/dev/pts/4); Commands waiting: 2"}));
    watchedBar = nullptr;
}
