#include "QtPrompts.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

using namespace tavro;

namespace {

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
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) {
            return;
        }
        poll.stop();
        shown = {box->windowTitle(), box->text(), box->detailedText()};
        QAbstractButton* b = box->button(button);
        ASSERT_NE(b, nullptr) << "the box lacks the button the case presses";
        b->click();
    });
    poll.start();
    ask();
    poll.stop();
    return shown;
}

} // namespace

TEST(QtPromptsBoxes, EveryBoxShowsOneBreakPerWrittenLineBreakAndMapsItsButtons) {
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
        A answer = A::Cancel;
        const ShownBox box = answerBox([&] { answer = c.ask(); }, c.press);
        EXPECT_EQ(box.text, shown) << c.kind;
        EXPECT_EQ(box.title, c.title) << c.kind;
        EXPECT_EQ(answer, c.expected) << c.kind;
    }
}

TEST(QtPromptsBoxes, YesNoWithDetailsCarriesThemInTheBox) {
    QtPrompts prompts;
    const QString details = QStringLiteral("Ports tried:\nCOM1 (/dev/ttyS0): no answer");
    for (const auto press : {QMessageBox::Yes, QMessageBox::No}) {
        Prompts::Answer answer = Prompts::Answer::Cancel;
        const ShownBox box = answerBox(
            [&] { answer = prompts.askYesNoDetailed(QStringLiteral("None.\n\rTry?"), details); },
            press);
        EXPECT_EQ(box.title, "Warning");
        EXPECT_EQ(box.text, "None.\nTry?");
        EXPECT_EQ(box.details, details);
        EXPECT_EQ(answer, press == QMessageBox::Yes ? Prompts::Answer::Yes : Prompts::Answer::No);
    }
    // Without details it is the plain question.
    const ShownBox plain =
        answerBox([&] { prompts.askYesNoDetailed(QStringLiteral("Try?"), {}); }, QMessageBox::No);
    EXPECT_EQ(plain.text, "Try?");
    EXPECT_TRUE(plain.details.isEmpty());
}
