/*
 * Tests that the Qt prompt boxes turn each written line break into one shown break, carry the
 * expected title and map the pressed button or key to the expected answer. A repeating 5 ms timer
 * is started before the blocking prompt call and keeps firing inside the box's own event loop.
 * Once it finds the modal box visible, it records what the box shows and answers it, so the call
 * returns to the test. The detailed yes/no question is driven the same way through
 * QuestionWithDetails. A last case opens that box directly to check how its details fold out and
 * back in.
 */
#include "QtPrompts.h"
#include "QuestionWithDetails.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLayout>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

using namespace tavro;

namespace {

// Filled in while the box is still open, because the box is gone once the prompt call returns.
struct ShownBox {
    QString title;
    QString text;
    QString details;
};

// Runs `ask`, which opens one modal message box, and presses `button` in it once it shows.
ShownBox answerBox(const std::function<void()>& ask, QMessageBox::StandardButton button) {
    ShownBox shown;
    QTimer poll;
    poll.setInterval(5);
    // The handler captures `poll` and `shown` by reference, which is sound only because `ask`
    // blocks until the box closes, so both outlive every firing.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Before the box's event loop has started, there is no active modal widget or it is not
        // yet visible, so the tick waits for a later one.
        if (!box || !box->isVisible()) {
            return;
        }
        // Stopping first keeps later ticks from reading the closing box or one that a later case
        // opens.
        poll.stop();
        shown = {box->windowTitle(), box->text(), box->detailedText()};
        QAbstractButton* b = box->button(button);
        ASSERT_NE(b, nullptr) << "the box lacks the button the case presses";
        b->click();
    });
    poll.start();
    ask();
    // Covers the case where `ask` returned without ever showing a box.
    poll.stop();
    return shown;
}

} // namespace

TEST(QtPromptsBoxes, EveryBoxShowsOneBreakPerWrittenLineBreakAndMapsItsButtons) {
    // Each of "\n\r" and "\r\n" counts as one break, so "\n\r\n\r" becomes two breaks, as the
    // expected text shows.
    const QString written = QStringLiteral("No device found.\n\r\n\rPower on\n\rthen Yes\r\nend");
    const QString shown = QStringLiteral("No device found.\n\nPower on\nthen Yes\nend");
    QtPrompts prompts;
    using A = Prompts::Answer;
    const struct {
        const char* kind;
        std::function<A()> ask; // the boxes without an answer give Ok
        QMessageBox::StandardButton press;
        QString title;
        A expected;
    } cases[] = {
        {"yes/no, Yes", [&] { return prompts.askYesNo(written); }, QMessageBox::Yes, "Warning",
         A::Yes},
        {"yes/no, No", [&] { return prompts.askYesNo(written); }, QMessageBox::No, "Warning",
         A::No},
        {"abort/retry, Abort", [&] { return prompts.askAbortRetry(written); }, QMessageBox::Abort,
         "Warning", A::Abort},
        {"abort/retry, Retry", [&] { return prompts.askAbortRetry(written); }, QMessageBox::Retry,
         "Warning", A::Retry},
        {"information", [&] { return prompts.inform(written), A::Ok; }, QMessageBox::Ok,
         "Information", A::Ok},
        {"warning", [&] { return prompts.warn(written), A::Ok; }, QMessageBox::Ok, "Warning",
         A::Ok},
        {"error", [&] { return prompts.showError(written), A::Ok; }, QMessageBox::Ok, "Error",
         A::Ok},
    };
    for (const auto& c : cases) {
        // None of the cases expects Cancel, so a call that never sets the answer fails the check.
        A answer = A::Cancel;
        const ShownBox box = answerBox([&] { answer = c.ask(); }, c.press);
        EXPECT_EQ(box.text, shown) << c.kind;
        EXPECT_EQ(box.title, c.title) << c.kind;
        EXPECT_EQ(answer, c.expected) << c.kind;
    }
}

// Runs `ask`, which opens the box with details, and hands it to `act` once it shows.
void withDetailsBox(const std::function<void()>& ask,
                    const std::function<void(QuestionWithDetails&)>& act) {
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible()) {
            return;
        }
        poll.stop();
        // The box is handed over as soon as it is visible, while its details are still folded.
        if (auto* box = qobject_cast<QuestionWithDetails*>(modal)) {
            act(*box);
            // An answer that never comes fails the case rather than hanging the test.
            QTimer::singleShot(20000, box, [box] {
                ADD_FAILURE() << "the box was not answered";
                box->reject();
            });
        } else if (auto* other = qobject_cast<QDialog*>(modal)) {
            ADD_FAILURE() << "another box: " << other->metaObject()->className();
            other->reject();
        }
    });
    poll.start();
    ask();
    poll.stop();
}

TEST(QtPromptsBoxes, YesNoWithDetailsCarriesThemInTheBox) {
    QtPrompts prompts;
    // Kept unchanged: the details are expected back exactly as passed, with no break rewriting.
    const QString details = QStringLiteral("Ports tried:\nCOM1 (/dev/ttyS0): no answer");
    const struct {
        const char* how;
        std::function<void(QuestionWithDetails&)> answer;
        Prompts::Answer expected;
    } cases[] = {
        {"Yes", [](QuestionWithDetails& b) { b.yesButton()->click(); }, Prompts::Answer::Yes},
        {"No", [](QuestionWithDetails& b) { b.noButton()->click(); }, Prompts::Answer::No},
        {"Return", [](QuestionWithDetails& b) { QTest::keyClick(&b, Qt::Key_Return); },
         Prompts::Answer::Yes},
        {"Escape", [](QuestionWithDetails& b) { QTest::keyClick(&b, Qt::Key_Escape); },
         Prompts::Answer::No},
        // The buttons' letters without Alt, as in a message box.
        {"N", [](QuestionWithDetails& b) { QTest::keyClick(&b, Qt::Key_N); }, Prompts::Answer::No},
        {"Y", [](QuestionWithDetails& b) { QTest::keyClick(&b, Qt::Key_Y); }, Prompts::Answer::Yes},
    };
    // SCOPED_TRACE names the key or button behind any failure inside this iteration, including
    // ones raised from the timer handlers.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        ShownBox shown;
        Prompts::Answer answer = Prompts::Answer::Cancel;
        withDetailsBox(
            [&] { answer = prompts.askYesNoDetailed(QStringLiteral("None.\n\rTry?"), details); },
            [&](QuestionWithDetails& box) {
                shown = {box.windowTitle(), box.text(), box.detailedText()};
                EXPECT_FALSE(box.detailsShown()) << "folded in at first";
                c.answer(box);
            });
        EXPECT_EQ(shown.title, "Warning");
        // Only the message goes through break rewriting: "\n\r" becomes one "\n".
        EXPECT_EQ(shown.text, "None.\nTry?");
        EXPECT_EQ(shown.details, details);
        EXPECT_EQ(answer, c.expected);
    }
    // Without details it is the plain question.
    const ShownBox plain =
        answerBox([&] { prompts.askYesNoDetailed(QStringLiteral("Try?"), {}); }, QMessageBox::No);
    EXPECT_EQ(plain.text, "Try?");
    EXPECT_TRUE(plain.details.isEmpty());
}

TEST(QtPromptsBoxes, DetailsFoldOutWholeRightBelowTheButtons) {
    // As many lines as the search writes for a few ports, one of them long.
    QStringList lines = {QStringLiteral("Ports tried:")};
    // Twelve short port lines plus a header and one long range line, fourteen lines in all.
    for (int n = 1; n <= 12; ++n) {
        lines << QStringLiteral("COM%1 (/tmp/shots.eApZd7/COM%1): no answer").arg(n);
    }
    lines << QStringLiteral("COM13-COM100 (/tmp/shots.eApZd7/COM13 - "
                            "/tmp/shots.eApZd7/COM100): no such device");
    const QString details = lines.join(u'\n');
    QuestionWithDetails box(QStringLiteral("No device found. Try to reconnect?\n\nMake sure "
                                           "unit is fully powered on\nbefore selecting Yes"),
                            details);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    // Taken before folding out, so the check at the end can show the box returns to this size.
    const QSize folded = box.size();
    QPlainTextEdit* view = box.detailsView();
    EXPECT_FALSE(view->isVisible());

    QTest::mouseClick(box.detailsButton(), Qt::LeftButton);
    ASSERT_TRUE(box.detailsShown());
    EXPECT_EQ(box.detailsButton()->text(), "Hide Details...");
    // Lets the layout and resize events settle before geometry and scroll ranges are read.
    QApplication::processEvents();
    ASSERT_TRUE(view->isVisible());
    const QRect shown = view->geometry();
    EXPECT_TRUE(box.rect().contains(shown)) << "the details end inside the box";
    const int buttonsBottom = box.yesButton()->geometry().bottom();
    EXPECT_GT(shown.top(), buttonsBottom);
    // For example, with a layout spacing of 6 the view may start at most 14 pixels below the
    // buttons' bottom edge.
    EXPECT_LE(shown.top() - buttonsBottom, 2 * box.layout()->spacing() + 2)
        << "no gap between the buttons and the details";
    // Every line whole: neither scroll bar is needed.
    EXPECT_EQ(view->verticalScrollBar()->maximum(), 0) << "all lines in view";
    EXPECT_EQ(view->horizontalScrollBar()->maximum(), 0) << "the longest line whole";
    EXPECT_EQ(view->toPlainText(), details);

    // A second click on the same button folds the details back in and restores its label.
    QTest::mouseClick(box.detailsButton(), Qt::LeftButton);
    EXPECT_FALSE(box.detailsShown());
    EXPECT_EQ(box.detailsButton()->text(), "Show Details...");
    EXPECT_EQ(box.size(), folded) << "folded in, the box is as small as before";
}
