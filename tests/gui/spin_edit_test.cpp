/*
 * Drives TPlusSpinEdit as a live widget inside a shown, active window, next to a plain QLineEdit
 * that gives the tests somewhere else to put the focus. The fixture counts every OnChange emission
 * in `changes` and collects every reported error in `errors`, so tests check notifications and
 * messages directly. Tests send keys, clicks, held buttons, font changes and accessibility
 * requests, then compare the text, value, focused digit exponent, geometry, painted pixels and
 * change count. The render and accessibility fixtures derive from the same setup and rely on its
 * range of 0 to 100, increment of 1 and two shown decimals.
 */
#include "SpinArrowButton.h"
#include "SpinEditLayout.h"
#include "TPlusSpinEdit.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

namespace {

// The window is owned through a unique_ptr. The control and the line edit are its children and are
// deleted with it, so the raw pointers below are valid only between SetUp and TearDown.
class SpinEditGuiTest : public ::testing::Test {
protected:
    void SetUp() override {
        window = std::make_unique<QWidget>();
        window->resize(500, 200);
        edit = new TPlusSpinEdit(window.get());
        edit->setObjectName("A0AttenuatorAdj");
        edit->move(20, 20);
        edit->SetMaxValue(100);
        edit->SetIncrement(1);
        other = new QLineEdit(window.get());
        other->move(20, 120);
        // The handler checks the sender on every emission and counts it. Tests that measure
        // notifications set `changes` back to zero first, because earlier steps such as
        // SetValueNotify may already have emitted.
        QObject::connect(edit, &TPlusSpinEdit::OnChange, [this](TPlusSpinEdit* sender) {
            EXPECT_EQ(sender, edit);
            ++changes;
        });
        // Errors are collected here so a test can compare the exact messages the control reports.
        edit->setErrorReporter([this](const QString& m) { errors << m; });
        window->show();
        window->activateWindow();
        // Focus, caret and Tab tests need an active window, because hasFocus stays false in an
        // inactive one. The test stops here if the window never becomes active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    void TearDown() override { window.reset(); }

    // A failing ASSERT inside this void helper returns only from the helper. The calling test goes
    // on after the failure is recorded.
    void focusEdit() {
        edit->setFocus();
        ASSERT_TRUE(edit->hasFocus());
    }

    // Centre of the i-th character (0-based) of the display text, in widget coordinates.
    QPoint charCentre(int i) const {
        const QFontMetrics fm(edit->font());
        const QString text = edit->model().MeasuredText();
        // The x coordinate is the start of the text, plus the advances of all characters before
        // index i, plus half of character i, all measured in the control's own font on the model's
        // measured text. For index 0 it is CapXStart plus half the first character. The y
        // coordinate is the middle of the digit row, and clientOrigin shifts both into widget
        // coordinates.
        const int x = edit->model().CapXStart() + fm.horizontalAdvance(text.left(i)) +
                      fm.horizontalAdvance(text.mid(i, 1)) / 2;
        return edit->clientOrigin() +
               QPoint(x, edit->model().CapYStart() + edit->model().DigitHeight() / 2);
    }

    void sendKey(QEvent::Type type, Qt::Key key, bool autoRepeat) {
        // The event is built by hand so a test can mark each press and release as auto-repeated,
        // as a held key delivers them. sendEvent delivers it synchronously to the control.
        QKeyEvent event(type, key, Qt::NoModifier, QString(), autoRepeat);
        QApplication::sendEvent(edit, &event);
    }

    void moveHeld(QWidget* target, QPoint pos) {
        // The button that changed is NoButton while the held-buttons mask has LeftButton, which is
        // how a drag with the left button still down looks. The global position is derived from
        // the target so both positions agree.
        QMouseEvent move(QEvent::MouseMove, QPointF(pos), QPointF(target->mapToGlobal(pos)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &move);
    }

    std::unique_ptr<QWidget> window;
    TPlusSpinEdit* edit = nullptr;
    QLineEdit* other = nullptr;
    // Counts OnChange emissions since SetUp, or since a test last set it to zero.
    int changes = 0;
    QStringList errors;
};

TEST_F(SpinEditGuiTest, SizesItselfToWidestBoundAndPlacesButtons) {
    const QFontMetrics fm(edit->font());
    EXPECT_EQ(edit->font().pixelSize(), 16);
    EXPECT_EQ(edit->Text(), "0.00");
    // The height is the font height plus a third of it, raised by one when even. A font height of
    // 18 gives 18 + 6 = 24, then 25.
    int height = fm.height() + fm.height() / 3;
    height += height % 2 == 0 ? 1 : 0;
    EXPECT_EQ(edit->height(), height);
    const int dw = fm.horizontalAdvance("0");
    // The layout is computed for the client area, which is the widget minus one frame pixel on
    // each side. That is why the button rectangles are shifted by (1, 1) below.
    const SpinEditLayout l =
        SpinEditLayout::compute(edit->width() - 2, edit->height() - 2, dw, fm.height());
    // Chrome is the two frame pixels, the button column and half a digit of space between the
    // number and the buttons. The width fits the widest text, 100.00 at the maximum with two
    // decimals, plus the larger of the height and the chrome.
    const int chrome = 2 + l.buttonWidth + dw / 2;
    EXPECT_EQ(edit->width(), fm.horizontalAdvance("100.00") + std::max(height, chrome));
    // sizeHint reports the same size the control chose for itself.
    EXPECT_EQ(edit->sizeHint(), edit->size());
    // The widest text fits: 100.00 starts at the client's left edge or right of it.
    edit->SetValue(100);
    EXPECT_GE(edit->model().CapXStart(), 0);
    edit->SetValue(0);

    EXPECT_EQ(edit->upButton()->geometry(), l.upButton.translated(1, 1));
    EXPECT_EQ(edit->downButton()->geometry(), l.downButton.translated(1, 1));
    // The arrow glyph is one pixel wider than the layout's glyph extent and half the extent plus
    // two high. For example, an extent of 8 gives a glyph of 9 by 6.
    EXPECT_EQ(edit->upButton()->glyph().size(), QSize(l.glyphExtent + 1, l.glyphExtent / 2 + 2));
    EXPECT_EQ(edit->model().CapXStop(), l.capXStop);
    // The number is right-aligned half a digit before the buttons.
    EXPECT_EQ(edit->model().CapXStart() + fm.horizontalAdvance("0.00"), l.capXStop);
}

TEST_F(SpinEditGuiTest, TypedDigitsFillFromLeftToRight) {
    // Typing starts at the units digit. Each digit replaces the focused one and moves the focus
    // one column right, so three keys fill units, tenths and hundredths.
    focusEdit();
    const char* expected[] = {"1.00", "1.20", "1.23"};
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(edit, char('1' + i));
        EXPECT_EQ(edit->Text(), expected[i]);
    }
    EXPECT_DOUBLE_EQ(edit->Value(), 1.23);
    // Each typed digit counts as one change.
    EXPECT_EQ(changes, 3);

    // With the editor disabled, typed digits are ignored but the arrow keys still step.
    edit->SetEditorEnabled(false);
    QTest::keyClick(edit, '7');
    EXPECT_EQ(edit->Text(), "1.23");
    // The step stays at the written Increment 1 while a fraction digit is focused.
    QTest::keyClick(edit, Qt::Key_Up);
    EXPECT_DOUBLE_EQ(edit->Value(), 2.23);
}

TEST_F(SpinEditGuiTest, UnreadableTypedTextReportsAndChangesNothing) {
    edit->SetMinValue(-90);
    edit->SetMaxValue(90);
    edit->SetValueNotify(-5);
    focusEdit();
    // Two Lefts from the units digit move the focus to the hundreds column, left of the minus
    // sign. That column shows an underscore as a placeholder.
    QTest::keyClick(edit, Qt::Key_Left);
    QTest::keyClick(edit, Qt::Key_Left);
    ASSERT_EQ(edit->Text(), "_-5.00");
    changes = 0;
    // A 3 typed there would put a digit ahead of the sign, so the text cannot be read. The control
    // reports it once and keeps the value, text, focus column and change count.
    QTest::keyClick(edit, '3');
    EXPECT_EQ(errors, QStringList{"Not a valid number"});
    EXPECT_EQ(edit->Value(), -5.0);
    EXPECT_EQ(edit->Text(), "_-5.00");
    EXPECT_EQ(edit->model().IncExponent(), 2);
    EXPECT_EQ(changes, 0);
}

TEST_F(SpinEditGuiTest, ClickPicksDigitCells) {
    edit->SetMaxValue(100000);
    edit->SetThousandSeparator(u',');
    edit->SetValue(1234.5);
    // With a thousands separator, the character index and the digit exponent no longer line up,
    // which is what the cases below probe.
    ASSERT_EQ(edit->Text(), "1,234.50");
    struct Case {
        int charIndex;
        int exponent;
    };
    // The point belongs to the units digit, the integer separator to the digit right of it.
    const Case cases[] = {{5, 0}, {1, 2}, {0, 3}, {7, -2}, {6, -1}};
    // Every click here is a left click, and each one also gives the control focus.
    for (const Case& c : cases) {
        QTest::mouseClick(edit, Qt::LeftButton, Qt::NoModifier, charCentre(c.charIndex));
        EXPECT_EQ(edit->model().IncExponent(), c.exponent) << c.charIndex;
    }
    EXPECT_TRUE(edit->hasFocus());

    // Left of the number: the column left of the first one.
    const QPoint leftOfNumber = charCentre(0) - QPoint(edit->model().DigitWidth(), 0);
    QTest::mouseClick(edit, Qt::LeftButton, Qt::NoModifier, leftOfNumber);
    // One column left of the thousands digit is the ten-thousands column, exponent 4. The maximum
    // 100000 has six integer digits, so this column is allowed, and it shows as an underscore.
    EXPECT_EQ(edit->model().IncExponent(), 4);
    EXPECT_EQ(edit->Text(), "_1,234.50");

    // A right click focuses but picks no digit.
    QTest::mouseClick(edit, Qt::RightButton, Qt::NoModifier, charCentre(8));
    EXPECT_EQ(edit->model().IncExponent(), 4);
}

TEST_F(SpinEditGuiTest, ClickLeftOfNumberStopsAtRange) {
    // At the maximum 100, the hundreds digit (exponent 2) is the highest the range allows. A click
    // left of the number therefore stays there and adds no placeholder.
    edit->SetValue(100);
    QTest::mouseClick(edit, Qt::LeftButton, Qt::NoModifier,
                      edit->clientOrigin() + QPoint(edit->model().CapXStart() - 2, 5));
    EXPECT_EQ(edit->model().IncExponent(), 2);
    EXPECT_EQ(edit->Text(), "100.00");
}

TEST_F(SpinEditGuiTest, DoubleClickAndCtrlZeroClearDigitsRightOfFocus) {
    edit->SetValue(57.25);
    // A double click on the tens digit focuses it and zeroes every digit to its right, giving
    // 50.00.
    QTest::mouseDClick(edit, Qt::LeftButton, Qt::NoModifier, charCentre(0));
    EXPECT_EQ(edit->Text(), "50.00");
    EXPECT_EQ(edit->model().IncExponent(), 1);

    edit->SetValue(57.25);
    // The focus is still on the tens digit from the double click. Two Rights move it to the tenths
    // digit, so Ctrl+0 zeroes only the hundredths.
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_Right);
    QTest::keyClick(edit, Qt::Key_Right);
    QTest::keyClick(edit, Qt::Key_0, Qt::ControlModifier);
    EXPECT_EQ(edit->Text(), "57.20");
}

TEST_F(SpinEditGuiTest, LeftAndRightStopAtTheirLimits) {
    // A fixed width of 300 leaves room to the left of the number, so the first stops below come
    // from the range and not from the edge.
    edit->SetAutoSize(false);
    edit->resize(300, edit->height());
    focusEdit();
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(edit, Qt::Key_Left);
    }
    // From the units digit, six Lefts stop at the hundreds, the highest digit of the maximum 100,
    // with two placeholders shown.
    EXPECT_EQ(edit->model().IncExponent(), 2);
    EXPECT_EQ(edit->Text(), "__0.00");
    for (int i = 0; i < 8; ++i) {
        QTest::keyClick(edit, Qt::Key_Right);
    }
    // Rights stop at the last shown decimal, exponent -2, and the placeholders disappear again.
    EXPECT_EQ(edit->model().IncExponent(), -2);
    EXPECT_EQ(edit->Text(), "0.00");
    EXPECT_TRUE(edit->hasFocus());

    // Without a range, Left stops at the control's left edge.
    edit->SetMaxValue(0);
    for (int i = 0; i < 40; ++i) {
        QTest::keyClick(edit, Qt::Key_Left);
    }
    const int stopped = edit->model().IncExponent();
    EXPECT_GT(stopped, 2);
    // The focus cell has stopped less than a digit's width from the control's left edge, where one
    // more column would not fit.
    EXPECT_LE(edit->model().FocusRect().left(), edit->model().DigitWidth() - 2);
    EXPECT_GE(edit->model().FocusRect().left(), 0);
    QTest::keyClick(edit, Qt::Key_Left);
    EXPECT_EQ(edit->model().IncExponent(), stopped);
}

TEST_F(SpinEditGuiTest, ArrowKeysStayWithTheControl) {
    int shortcutHits = 0;
    // A window shortcut on Up would take the key from a control that does not claim it. The count
    // stays zero only if the control keeps the key.
    auto* shortcut = new QShortcut(QKeySequence(Qt::Key_Up), window.get());
    QObject::connect(shortcut, &QShortcut::activated, [&] { ++shortcutHits; });
    focusEdit();
    QTest::keyClick(edit, Qt::Key_Up);
    EXPECT_EQ(shortcutHits, 0);
    EXPECT_EQ(edit->Value(), 1.0);
    // Each press must be accepted, even the third Right, which finds the focus already on the last
    // decimal. None of them may move the focus out of the control.
    for (Qt::Key key : {Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Down, Qt::Key_Left}) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(edit, &press);
        EXPECT_TRUE(press.isAccepted()) << key;
        EXPECT_TRUE(edit->hasFocus());
    }
}

TEST_F(SpinEditGuiTest, HeldUpKeyStepsPerRepeatAndHidesCaretOnce) {
    // The test runs twice. With TrackSpin each step notifies; without it, the whole hold notifies
    // once at the end.
    for (bool trackSpin : {true, false}) {
        edit->SetValue(0);
        edit->SetTrackSpin(trackSpin);
        changes = 0;
        focusEdit();
        ASSERT_TRUE(edit->caret().isVisible());
        // The first press is not an auto-repeat. It steps once and hides the caret.
        sendKey(QEvent::KeyPress, Qt::Key_Up, false);
        EXPECT_FALSE(edit->caret().isVisible());
        // Nine auto-repeated release and press pairs add nine steps, ten in all, while the control
        // stays in the spinning state.
        for (int i = 0; i < 9; ++i) {
            sendKey(QEvent::KeyRelease, Qt::Key_Up, true);
            sendKey(QEvent::KeyPress, Qt::Key_Up, true);
        }
        EXPECT_EQ(edit->Value(), 10.0);
        EXPECT_EQ(changes, trackSpin ? 10 : 0);
        EXPECT_TRUE(edit->model().Spinning());
        // Only the final release without auto-repeat ends the spin and shows the caret again.
        // Without TrackSpin, it also sends the single change.
        sendKey(QEvent::KeyRelease, Qt::Key_Up, false);
        EXPECT_FALSE(edit->model().Spinning());
        EXPECT_TRUE(edit->caret().isVisible()) << "one hide needs one show";
        EXPECT_EQ(changes, trackSpin ? 10 : 1);
    }
}

TEST_F(SpinEditGuiTest, DisabledControlTakesTabFocusButIgnoresInput) {
    edit->SetValue(42);
    // Disabled through SetEnabled, the control still takes focus by Tab and shows a caret. Every
    // input below must leave the value, text, focus column and change count alone.
    edit->SetEnabled(false);
    other->setFocus();
    QTest::keyClick(other, Qt::Key_Tab);
    ASSERT_TRUE(edit->hasFocus());
    EXPECT_TRUE(edit->caret().exists());
    const int exponent = edit->model().IncExponent();

    for (Qt::Key key : {Qt::Key_Up, Qt::Key_Down, Qt::Key_Left, Qt::Key_Right, Qt::Key_5}) {
        QTest::keyClick(edit, key);
    }
    QTest::keyClick(edit, Qt::Key_0, Qt::ControlModifier);
    QTest::mouseClick(edit, Qt::LeftButton, Qt::NoModifier, charCentre(3));
    QTest::mouseDClick(edit, Qt::LeftButton, Qt::NoModifier, charCentre(3));
    QTest::mousePress(edit->upButton(), Qt::LeftButton);
    // A press on an arrow button must not even start the repeat timer.
    EXPECT_FALSE(edit->repeatTimer()->isActive());
    QTest::mouseRelease(edit->upButton(), Qt::LeftButton);

    EXPECT_EQ(edit->Value(), 42.0);
    EXPECT_EQ(edit->Text(), "42.00");
    EXPECT_EQ(edit->model().IncExponent(), exponent);
    EXPECT_EQ(changes, 0);

    // A click on a disabled control does not take the focus either.
    other->setFocus();
    QTest::mouseClick(edit, Qt::LeftButton, Qt::NoModifier, charCentre(0));
    EXPECT_FALSE(edit->hasFocus());
}

TEST_F(SpinEditGuiTest, HeldArrowButtonRepeatsAndPausesOffTheButton) {
    EXPECT_EQ(edit->InitialRepeatDelay(), 500);
    EXPECT_EQ(edit->RepeatInterval(), 150);
    for (bool trackSpin : {true, false}) {
        edit->SetValue(0);
        edit->SetTrackSpin(trackSpin);
        changes = 0;
        // The focus starts elsewhere to show that a press on the button moves it to the control.
        other->setFocus();
        SpinArrowButton* up = edit->upButton();
        const QPoint inside = up->rect().center();

        QTest::mousePress(up, Qt::LeftButton, Qt::NoModifier, inside);
        EXPECT_TRUE(edit->hasFocus());
        EXPECT_FALSE(edit->caret().isVisible());
        EXPECT_EQ(edit->Value(), 1.0) << "one step at the press";
        EXPECT_TRUE(edit->repeatTimer()->isActive());
        EXPECT_EQ(edit->repeatTimer()->interval(), 500);

        // The first repeat comes after the 500 ms initial delay, and from then on the timer runs
        // at the 150 ms interval. The 10 s limits only bound how long a failing wait lasts.
        ASSERT_TRUE(QTest::qWaitFor([&] { return edit->Value() == 2.0; }, 10000));
        EXPECT_EQ(edit->repeatTimer()->interval(), 150);
        ASSERT_TRUE(QTest::qWaitFor([&] { return edit->Value() == 3.0; }, 10000));

        // Moving off the button with the left button held clears its pressed state but keeps the
        // timer running. 700 ms spans several intervals, long enough for steps that must not come.
        moveHeld(up, QPoint(-20, -20));
        EXPECT_FALSE(up->isDown());
        const double paused = edit->Value();
        QTest::qWait(700);
        EXPECT_EQ(edit->Value(), paused) << "no steps while off the button";
        EXPECT_TRUE(edit->repeatTimer()->isActive());

        moveHeld(up, inside);
        EXPECT_TRUE(up->isDown());
        ASSERT_TRUE(QTest::qWaitFor([&] { return edit->Value() >= paused + 2; }, 10000));
        // Starting from 0 in steps of 1, the value equals the number of steps, and with TrackSpin
        // each step is one change.
        EXPECT_EQ(changes, trackSpin ? static_cast<int>(edit->Value()) : 0);

        QTest::mouseRelease(up, Qt::LeftButton, Qt::NoModifier, inside);
        EXPECT_FALSE(edit->repeatTimer()->isActive());
        EXPECT_FALSE(edit->model().Spinning());
        EXPECT_TRUE(edit->caret().isVisible());
        const double released = edit->Value();
        EXPECT_EQ(changes, trackSpin ? static_cast<int>(released) : 1);
        // Waiting longer than one interval after the release shows there is no late step.
        QTest::qWait(400);
        EXPECT_EQ(edit->Value(), released);
    }
}

TEST_F(SpinEditGuiTest, DownButtonStepsDownAtShortenedRepeat) {
    // Shortened delays keep the test quick. The interval still switches from the initial delay to
    // the repeat interval after the first repeat.
    edit->SetInitialRepeatDelay(50);
    edit->SetRepeatInterval(20);
    edit->SetValue(10);
    QTest::mousePress(edit->downButton(), Qt::LeftButton);
    EXPECT_EQ(edit->Value(), 9.0);
    EXPECT_EQ(edit->repeatTimer()->interval(), 50);
    ASSERT_TRUE(QTest::qWaitFor([&] { return edit->Value() <= 5.0; }, 10000));
    EXPECT_EQ(edit->repeatTimer()->interval(), 20);
    QTest::mouseRelease(edit->downButton(), Qt::LeftButton);
    EXPECT_FALSE(edit->repeatTimer()->isActive());
    const double released = edit->Value();
    QTest::qWait(200);
    EXPECT_EQ(edit->Value(), released);
    // The minimum of 0 bounds how far the held button can step down.
    EXPECT_GE(released, 0.0);
}

TEST_F(SpinEditGuiTest, FontChangeRemeasuresAndResizesAtOnce) {
    const QSize before = edit->size();
    QFont big = edit->font();
    big.setPixelSize(30);
    // setFont alone must update the digit metrics and, with AutoSize on, the size, without any
    // further event processing.
    edit->setFont(big);
    const QFontMetrics fm(big);
    EXPECT_EQ(edit->model().DigitWidth(), fm.horizontalAdvance("0"));
    EXPECT_EQ(edit->model().DigitHeight(), fm.height());
    int height = fm.height() + fm.height() / 3;
    height += height % 2 == 0 ? 1 : 0;
    const int dw = fm.horizontalAdvance("0");
    // The expectation takes buttonWidth from a layout of zero size, so it relies on the button
    // width following from the digit width alone.
    const int chrome = 2 + SpinEditLayout::compute(0, 0, dw, 0).buttonWidth + dw / 2;
    EXPECT_EQ(edit->size(),
              QSize(fm.horizontalAdvance("100.00") + std::max(height, chrome), height));
    EXPECT_NE(edit->size(), before);
    // right() is inclusive, so width - 2 is the last client column inside the one-pixel frame.
    EXPECT_EQ(edit->upButton()->geometry().right(), edit->width() - 2);

    // With AutoSize off the size stays and only the layout follows.
    edit->SetAutoSize(false);
    const QSize kept = edit->size();
    big.setPixelSize(12);
    edit->setFont(big);
    EXPECT_EQ(edit->size(), kept);
    EXPECT_EQ(edit->model().DigitHeight(), QFontMetrics(big).height());
}

TEST_F(SpinEditGuiTest, ExceptionFromChangeHandlerIsReportedNotThrown) {
    // This second handler runs after the fixture's counting handler and throws on every change.
    QObject::connect(edit, &TPlusSpinEdit::OnChange,
                     [](TPlusSpinEdit*) { throw std::runtime_error("handler failed"); });
    focusEdit();
    QTest::keyClick(edit, Qt::Key_Up);
    // The step is kept, and the exception's message arrives through the error reporter instead of
    // escaping the event handler.
    EXPECT_EQ(edit->Value(), 1.0);
    EXPECT_EQ(errors, QStringList{"handler failed"});
}

TEST_F(SpinEditGuiTest, HugeValueWithManyDecimalsPaintsAndTypes) {
    // A maximum of 0 leaves the value unbounded, so 1e300 is accepted and written out with all its
    // integer digits and 18 decimals.
    edit->SetMaxValue(0);
    edit->SetDecimals(18);
    edit->SetValue(1e300);
    EXPECT_GT(edit->Text().size(), 300);
    focusEdit();
    // Painting and typing on such a long text must neither fail nor report an error, and the
    // decimals must stay at eighteen zeros.
    const QImage image = edit->grab().toImage();
    EXPECT_FALSE(image.isNull());
    QTest::keyClick(edit, '3');
    EXPECT_TRUE(edit->Text().endsWith(".000000000000000000"));
    EXPECT_TRUE(errors.isEmpty());
}

// Adds helpers that read back painted pixels and character cells, in the client coordinates the
// model uses.
class SpinEditRenderTest : public SpinEditGuiTest {
protected:
    // Pixels of the painted control inside a rectangle given in client coordinates.
    QList<QColor> pixels(const QImage& image, const QRect& clientRect) const {
        QList<QColor> result;
        // QRect right() and bottom() are inclusive, so the loops take every pixel of the
        // rectangle, row by row.
        const QRect r = clientRect.translated(edit->clientOrigin());
        for (int y = r.top(); y <= r.bottom(); ++y) {
            for (int x = r.left(); x <= r.right(); ++x) {
                result << image.pixelColor(x, y);
            }
        }
        return result;
    }
    // A character's cell spans its advance in the control's font and the full digit height from
    // the top of the digits.
    QRect cellOf(int charIndex) const {
        const QFontMetrics fm(edit->font());
        const QString text = edit->model().MeasuredText();
        const int x = edit->model().CapXStart() + fm.horizontalAdvance(text.left(charIndex));
        return QRect(x, edit->model().CapYStart(), fm.horizontalAdvance(text.mid(charIndex, 1)),
                     edit->model().DigitHeight());
    }
};

// The threshold for digit ink is every channel below 80.
bool isDark(const QColor& c) {
    return c.red() < 80 && c.green() < 80 && c.blue() < 80;
}

TEST_F(SpinEditRenderTest, FocusCellIsBlueWithWhiteDigit) {
    edit->SetValue(57.25);
    focusEdit();
    const QImage image = edit->grab().toImage();
    const QRect& f = edit->model().FocusRect();
    // Leave out the bottom rows: the caret lives there.
    const QList<QColor> cell =
        pixels(image, QRect(f.left(), f.top(), f.right() - f.left(), f.bottom() - f.top() - 1));
    const auto blue = std::count(cell.begin(), cell.end(), QColor(0, 0, 255));
    const auto white = std::count_if(cell.begin(), cell.end(), [](const QColor& c) {
        return c.red() > 200 && c.green() > 200 && c.blue() > 200;
    });
    // Pure blue must fill more than a third of the cell, and at least one light pixel must show
    // the digit over it.
    EXPECT_GT(blue, cell.size() / 3);
    EXPECT_GT(white, 0);
    // The tens digit next to it is drawn dark on the window colour.
    const QList<QColor> tens = pixels(image, cellOf(0));
    EXPECT_GT(std::count_if(tens.begin(), tens.end(), isDark), 0);
    EXPECT_EQ(std::count(tens.begin(), tens.end(), QColor(0, 0, 255)), 0);
}

TEST_F(SpinEditRenderTest, UnfocusedControlUnderlinesFocusedDigit) {
    edit->SetValue(57.25);
    other->setFocus();
    const QImage image = edit->grab().toImage();
    const QRect& f = edit->model().FocusRect();
    // The bottom row of the focus cell is the underline, and it must be black across its whole
    // width.
    for (const QColor& c : pixels(image, QRect(f.left(), f.bottom(), f.right() - f.left(), 1))) {
        EXPECT_EQ(c, QColor(Qt::black));
    }
    const QList<QColor> cell = pixels(image, f);
    EXPECT_EQ(std::count(cell.begin(), cell.end(), QColor(0, 0, 255)), 0);
}

TEST_F(SpinEditRenderTest, DisabledControlIsGray) {
    edit->SetValue(57.25);
    edit->SetEnabled(false);
    other->setFocus();
    const QImage image = edit->grab().toImage();
    // The digit must still be drawn, so some pixels differ from the base colour, but none may be
    // dark.
    const QColor background = edit->palette().color(QPalette::Base);
    const QList<QColor> tens = pixels(image, cellOf(0));
    EXPECT_EQ(std::count_if(tens.begin(), tens.end(), isDark), 0);
    EXPECT_GT(
        std::count_if(tens.begin(), tens.end(), [&](const QColor& c) { return c != background; }),
        0);
    // The arrow glyph is sampled at its middle column, third row: gray while disabled, black after
    // enabling again.
    EXPECT_TRUE(edit->upButton()->glyph().pixelColor(edit->upButton()->glyph().width() / 2, 2) ==
                QColor(128, 128, 128));

    edit->SetEnabled(true);
    const QImage enabled = edit->grab().toImage();
    const QList<QColor> dark = pixels(enabled, cellOf(0));
    EXPECT_GT(std::count_if(dark.begin(), dark.end(), isDark), 0);
    EXPECT_TRUE(edit->upButton()->glyph().pixelColor(edit->upButton()->glyph().width() / 2, 2) ==
                QColor(Qt::black));
}

// What a screen reader sees, asked in process through QAccessible.
class SpinEditAccessTest : public SpinEditGuiTest {
protected:
    // The caption label is the control's buddy, which names it for assistive tools. A missing
    // value interface stops the test.
    void SetUp() override {
        SpinEditGuiTest::SetUp();
        auto* caption = new QLabel("Percentage", window.get());
        caption->setBuddy(edit);
        iface = QAccessible::queryAccessibleInterface(edit);
        ASSERT_NE(iface, nullptr);
        value = iface->valueInterface();
        ASSERT_NE(value, nullptr);
    }
    QAccessibleInterface* iface = nullptr;
    QAccessibleValueInterface* value = nullptr;
};

TEST_F(SpinEditAccessTest, SpinBoxNamedByItsCaptionWithValueLimitsAndNamedArrows) {
    edit->SetValue(45.5);
    EXPECT_EQ(iface->role(), QAccessible::SpinBox);
    EXPECT_EQ(iface->text(QAccessible::Name), "Percentage");
    EXPECT_EQ(iface->text(QAccessible::Value), "45.50");
    EXPECT_EQ(value->currentValue().toDouble(), 45.5);
    EXPECT_EQ(value->minimumValue().toDouble(), 0.0);
    EXPECT_EQ(value->maximumValue().toDouble(), 100.0);
    // The reported step size is the increment set in the fixture.
    EXPECT_EQ(value->minimumStepSize().toDouble(), 1.0);
    // A focused digit moved left of the number shows a placeholder, which is no part of it.
    focusEdit();
    for (int i = 0; i < 3; ++i) {
        QTest::keyClick(edit, Qt::Key_Left);
    }
    ASSERT_TRUE(edit->Text().startsWith('_')) << edit->Text().toStdString();
    EXPECT_EQ(iface->text(QAccessible::Value), "45.50");

    // The arrow buttons are the interface's children, in the order increase, then decrease.
    QStringList arrows;
    for (int i = 0; i < iface->childCount(); ++i) {
        EXPECT_EQ(iface->child(i)->role(), QAccessible::Button);
        arrows << iface->child(i)->text(QAccessible::Name);
    }
    EXPECT_EQ(arrows, QStringList({"Increase", "Decrease"}));

    edit->SetEnabled(false);
    EXPECT_TRUE(iface->state().disabled);
    edit->SetEnabled(true);
    EXPECT_FALSE(iface->state().disabled);
}

TEST_F(SpinEditAccessTest, ValueSetByAssistiveTechnologyIsTheOperatorsChangeWithinTheLimits) {
    struct Case {
        double asked;
        bool enabled;
        double stored; // what the control holds afterwards, from 50
    };
    const Case cases[] = {
        {12.345, true, 12.35}, // rounded to the shown decimals
        {100, true, 100},
        {0, true, 0},
        {100.01, true, 50}, // outside the limits: refused, not clamped
        {-1, true, 50},
        {std::nan(""), true, 50},
        {std::numeric_limits<double>::infinity(), true, 50},
        {20, false, 50}, // the control is disabled
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        edit->SetValue(50);
        edit->SetEnabled(c.enabled);
        changes = 0;
        // Each case starts from 50 with a freshly reset count. Any stored value other than 50
        // therefore means the request was taken and notified exactly once.
        value->setCurrentValue(c.asked);
        EXPECT_EQ(edit->Value(), c.stored);
        EXPECT_EQ(changes, c.stored != 50 ? 1 : 0) << "notified as the operator's change";
    }
    edit->SetEnabled(true);
    // A request that is not a number at all is refused too.
    value->setCurrentValue(QString("not a number"));
    EXPECT_EQ(edit->Value(), 50);
}

TEST_F(SpinEditAccessTest, StepsByActionOrArrowPressAsTheOperatorsSteps) {
    edit->SetValue(98.5);
    QAccessibleActionInterface* actions = iface->actionInterface();
    ASSERT_NE(actions, nullptr);
    ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::increaseAction()));
    // From 98.5, one increase gives 99.5. The next would pass 100, so it stops at 100.
    actions->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_EQ(edit->Value(), 99.5);
    actions->doAction(QAccessibleActionInterface::increaseAction());
    EXPECT_EQ(edit->Value(), 100.0) << "a step stops at the limit as the arrow buttons do";
    actions->doAction(QAccessibleActionInterface::decreaseAction());
    EXPECT_EQ(edit->Value(), 99.0);

    // Pressing the named arrow button through its own interface steps once.
    QAccessibleInterface* decrease = iface->child(1);
    // Pressing the button child may only take effect after events are processed, hence the wait.
    decrease->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    ASSERT_TRUE(QTest::qWaitFor([&] { return edit->Value() == 98.0; }, 10000));
    // A mouse click steps once too, on the press, and not again when it ends in a click.
    QTest::mouseClick(edit->upButton(), Qt::LeftButton, Qt::NoModifier,
                      edit->upButton()->rect().center());
    EXPECT_EQ(edit->Value(), 99.0);
    // The three actions, the button press and the mouse click each count once.
    EXPECT_EQ(changes, 5);
}

} // namespace
