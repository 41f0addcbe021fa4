/*
 * Exercises the transcript widget, which the fixture sizes, shows and wires to scripted prompts so
 * that its dialogs and warnings are answered by the test instead of a user. The tests fill it with
 * timestamped lines and check three things: the line cap drops the oldest lines; the vertical
 * scroll bar follows appended lines only while it sits at its maximum; and copy and saveAs both
 * yield the plain text, while saveAs returns false for a failed write or a cancelled dialog.
 */
#include "ScriptedWidgetPrompts.h"
#include "TranscriptView.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace tavro;
using namespace tavro::test;

namespace {

class TranscriptViewTest : public ::testing::Test {
protected:
    TranscriptViewTest() : view(prompts) {
        // Kept small so that forty lines overflow it and the scroll bar gets a nonzero range.
        view.resize(323, 88);
        view.show();
    }
    // The range is inclusive, so fill(1, 120) appends 120 lines numbered 1 to 120.
    void fill(int from, int to) {
        for (int i = from; i <= to; ++i) {
            view.appendLine(QStringLiteral("(10:00:00.000) line %1").arg(i), Qt::black);
        }
    }
    QScrollBar& bar() { return *view.verticalScrollBar(); }

    // Declared before view, so it is constructed first and still exists while the view that takes
    // it is destroyed.
    ScriptedWidgetPrompts prompts;
    TranscriptView view;
};

} // namespace

TEST_F(TranscriptViewTest, KeepsTheNewestLinesOnly) {
    // A panel left running for days keeps the newest 100000 lines.
    EXPECT_EQ(view.maximumBlockCount(), 100000);
    view.setMaxLines(50);
    fill(1, 120);
    EXPECT_EQ(view.blockCount(), 50);
    EXPECT_TRUE(view.toPlainText().startsWith("(10:00:00.000) line 71\n"));
    EXPECT_TRUE(view.toPlainText().endsWith("line 120"));
}

TEST_F(TranscriptViewTest, FollowsNewLinesOnlyWhileTheReaderIsAtTheBottom) {
    fill(1, 40);
    // Lets the layout update the scroll range before its maximum is read.
    QApplication::processEvents();
    ASSERT_GT(bar().maximum(), 0);
    EXPECT_EQ(bar().value(), bar().maximum());
    fill(41, 45);
    EXPECT_EQ(bar().value(), bar().maximum()) << "at the bottom: the view follows";

    // A value below the maximum stands for a reader who has scrolled up.
    bar().setValue(3);
    fill(46, 60);
    EXPECT_EQ(bar().value(), 3) << "scrolled up to read: the view stays";
    bar().setValue(bar().maximum());
    fill(61, 61);
    EXPECT_EQ(bar().value(), bar().maximum());
}

TEST_F(TranscriptViewTest, SelectionCanBeCopiedAndTheWholeTranscriptSaved) {
    view.appendLine("(10:00:00.000) ;SL:HM", Qt::black);
    view.appendLine("(10:00:00.012) OK", QColor(0, 128, 0));
    view.selectAll();
    view.copy();
    EXPECT_EQ(QApplication::clipboard()->text(), "(10:00:00.000) ;SL:HM\n(10:00:00.012) OK");

    QTemporaryDir dir;
    const QString path = dir.filePath("t.txt");
    // The scripted dialog hook receives the save dialog, picks the file and accepts it by
    // returning true.
    prompts.onDialog = [&](QDialog& d) {
        auto& files = static_cast<QFileDialog&>(d);
        EXPECT_EQ(files.acceptMode(), QFileDialog::AcceptSave);
        files.selectFile(path);
        return true;
    };
    EXPECT_TRUE(view.saveAs());
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), "(10:00:00.000) ;SL:HM\n(10:00:00.012) OK\n");

    // A place that cannot be written is reported, not taken for success.
    prompts.onDialog = [&](QDialog& d) {
        static_cast<QFileDialog&>(d).selectFile(dir.filePath("missing/dir/t.txt"));
        return true;
    };
    EXPECT_FALSE(view.saveAs());
    ASSERT_EQ(prompts.textsOf("warn").size(), 1u);
    EXPECT_TRUE(prompts.textsOf("warn")[0].contains("could not be saved"));
    // Returning false rejects the dialog, which saveAs must report as no save.
    prompts.onDialog = [](QDialog&) { return false; };
    EXPECT_FALSE(view.saveAs()) << "cancelled";
}
