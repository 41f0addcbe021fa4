#include "StatusCsv.h"
#include "StatusHistory.h"
#include "StatusTimeline.h"
#include "StatusTimelineWindow.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <cmath>

using namespace tavro;

namespace {

// 2026-03-01T13:05:09.250Z
constexpr std::int64_t kT0 = 1772370309250;

std::int64_t sec(double s) {
    return kT0 + std::llround(s * 1000);
}

// A known minute, polled once a second:
//   A3 (cube): 0 until 10 s, bits 0 and 1 until 20 s, no reply 20..24 s, bit 6 until 40 s,
//   then bit 0; FW: bit 2 throughout. Commands at 12 s (operator), 30 s (terminal), 45 s
//   (script).
void fillKnownMinute(StatusHistory& h) {
    h.setKind(ModuleId::A3, StatusLayout::Kind::Cube);
    h.setKind(ModuleId::FilterWheel, StatusLayout::Kind::FilterWheel);
    for (int s = 0; s < 60; ++s) {
        const std::int32_t word = s < 10 ? 0 : s < 20 ? 3 : s < 40 ? 64 : 1;
        h.addSample(sec(s), ModuleId::A3, word, s < 20 || s >= 25);
        h.addSample(sec(s), ModuleId::FilterWheel, 4, true);
    }
    h.addExchange(sec(12), ExchangeOrigin::Operator, ";A3:AP 45.5");
    h.addExchange(sec(30), ExchangeOrigin::Terminal, ";A3:SH 0");
    h.addExchange(sec(45), ExchangeOrigin::Script, ";FW:PS 3");
}

void sendWheel(QWidget& w, QPoint at, int angleY) {
    QWheelEvent event(QPointF(at), QPointF(w.mapToGlobal(at)), QPoint(), QPoint(0, angleY),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&w, &event);
}

class TimelinePaint : public ::testing::Test {
protected:
    TimelinePaint() : timeline(history) {
        fillKnownMinute(history);
        timeline.setZone(QTimeZone(0));
        timeline.resize(StatusTimeline::kLabelWidth + 600, 260);
        timeline.historyChanged();
        timeline.setView(sec(5), 50.0); // 5 s to 35 s across 600 pixels
    }
    QImage frame() {
        QImage image(timeline.size(), QImage::Format_ARGB32_Premultiplied);
        QPainter p(&image);
        timeline.paint(p, image.rect());
        return image;
    }
    // The colour in the lane of `bit`, `dx` pixels after the column of second `s`.
    QColor lane(const QImage& image, ModuleId id, int bit, double s, int dx) {
        const auto rect = timeline.laneRect(id, bit);
        EXPECT_TRUE(rect);
        const int x = static_cast<int>(std::floor(timeline.xOf(sec(s)))) + dx;
        return image.pixelColor(x, rect->center().y());
    }

    StatusHistory history;
    StatusTimeline timeline;
};

bool same(const QColor& a, const QColor& b) {
    return a.rgb() == b.rgb();
}

} // namespace

TEST_F(TimelinePaint, BitsChangeAtTheirEdgesAndGapsBandTheModule) {
    ASSERT_EQ(timeline.viewStart(), sec(5));
    ASSERT_FALSE(timeline.following());
    const QImage image = frame();
    const QColor bit = StatusTimeline::kBitColor;
    const QColor gap = StatusTimeline::kGapColor;
    struct Probe {
        ModuleId id;
        int bit;
        double second;
        int dx;
        QColor expected;
        bool set; // true: must be `expected`; false: must not
    };
    const Probe probes[] = {
        {ModuleId::A3, 0, 10, -2, bit, false}, // before the rising edge at 10 s
        {ModuleId::A3, 0, 10, 1, bit, true},
        {ModuleId::A3, 1, 10, 1, bit, true},
        {ModuleId::A3, 2, 15, 0, bit, false}, // a bit never set
        {ModuleId::A3, 0, 20, -2, bit, true}, // up to the gap
        {ModuleId::A3, 0, 20, 1, gap, true},  // the gap bands every lane of the module
        {ModuleId::A3, 7, 22, 0, gap, true},
        {ModuleId::A3, 6, 24.9, -1, gap, true}, // the gap holds until the next reply
        {ModuleId::A3, 6, 25, 1, bit, true},
        {ModuleId::A3, 0, 25, 1, bit, false},
        {ModuleId::FilterWheel, 2, 5, 0, bit, true}, // steady: the whole width
        {ModuleId::FilterWheel, 2, 34.9, -1, bit, true},
        {ModuleId::FilterWheel, 0, 22, 0, gap, false}, // another module's gap
    };
    for (const Probe& p : probes) {
        const QColor c = lane(image, p.id, p.bit, p.second, p.dx);
        EXPECT_EQ(same(c, p.expected), p.set)
            << "module " << index(p.id) << " bit " << p.bit << " at " << p.second << " s " << p.dx
            << " px: " << c.name().toStdString();
    }
    // Marks in the lane under the axis, in their origin's colour.
    const int markY = timeline.marksRect().center().y();
    const auto markAt = [&](double s) {
        return image.pixelColor(static_cast<int>(std::floor(timeline.xOf(sec(s)))), markY);
    };
    EXPECT_TRUE(same(markAt(12), StatusTimeline::originColor(ExchangeOrigin::Operator)));
    EXPECT_TRUE(same(markAt(30), StatusTimeline::originColor(ExchangeOrigin::Terminal)));
    EXPECT_FALSE(same(markAt(21), StatusTimeline::originColor(ExchangeOrigin::Operator)));
}

TEST_F(TimelinePaint, ZoomedOutABitFasterThanAColumnIsOneSolidBar) {
    StatusHistory busy;
    busy.setKind(ModuleId::A4, StatusLayout::Kind::Attenuator);
    for (int s = 0; s < 3600; ++s) {
        busy.addSample(sec(s), ModuleId::A4, (s % 3 == 0 ? 1 : 0) | (s >= 1800 ? 512 : 0), true);
    }
    StatusTimeline wide(busy);
    wide.resize(StatusTimeline::kLabelWidth + 600, 200);
    wide.historyChanged();
    wide.showAll();
    ASSERT_GT(wide.msPerPixel(), 5000.0) << "several polls to a column";
    QImage image(wide.size(), QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    wide.paint(p, image.rect());
    const int y0 = wide.laneRect(ModuleId::A4, 0)->center().y();
    const int y9 = wide.laneRect(ModuleId::A4, 9)->center().y();
    const int left = static_cast<int>(std::ceil(wide.xOf(sec(0)))) + 1;
    const int half = static_cast<int>(std::floor(wide.xOf(sec(1800))));
    const int right = static_cast<int>(std::floor(wide.xOf(sec(3599)))) - 1;
    for (int x = left; x < right; ++x) {
        ASSERT_TRUE(same(image.pixelColor(x, y0), StatusTimeline::kBitColor)) << x;
        ASSERT_EQ(same(image.pixelColor(x, y9), StatusTimeline::kBitColor), x >= half) << x;
    }
}

class TimelineWindow : public ::testing::Test {
protected:
    TimelineWindow() : window(history) {
        fillKnownMinute(history);
        window.timeline().setZone(QTimeZone(0));
        window.resize(900, 400);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.historyChanged();
    }
    StatusTimeline& timeline() { return window.timeline(); }
    QLabel& readout() { return *window.findChild<QLabel*>("CursorReadout"); }
    QPushButton& button(const char* name) { return *window.findChild<QPushButton*>(name); }
    int yIn(ModuleId id, int bit) { return timeline().laneRect(id, bit)->center().y(); }
    int xAt(double s) { return static_cast<int>(std::lround(timeline().xOf(sec(s)))); }

    StatusHistory history;
    StatusTimelineWindow window;
};

TEST_F(TimelineWindow, TheWheelZoomsAroundThePointer) {
    timeline().setView(sec(0), 50.0);
    const double before = timeline().msPerPixel();
    const int x = xAt(20);
    const std::int64_t under = timeline().timeAt(x);
    sendWheel(timeline(), QPoint(x, yIn(ModuleId::A3, 0)), 120);
    EXPECT_NEAR(timeline().msPerPixel(), before / 1.25, 1e-9) << "one notch forward zooms in";
    EXPECT_NEAR(static_cast<double>(timeline().timeAt(x)), static_cast<double>(under), 1.0)
        << "the moment under the pointer stays under it";
    sendWheel(timeline(), QPoint(x, yIn(ModuleId::A3, 0)), -240);
    EXPECT_NEAR(timeline().msPerPixel(), before * 1.25, 1e-9);

    for (int i = 0; i < 60; ++i) {
        sendWheel(timeline(), QPoint(x, yIn(ModuleId::A3, 0)), -120);
    }
    EXPECT_TRUE(timeline().following()) << "fully zoomed out the view ends at the newest poll";
    EXPECT_EQ(timeline().viewEnd(), sec(59));
    EXPECT_LE(timeline().viewStart(), sec(0)) << "and shows all of it";
}

TEST_F(TimelineWindow, TheCursorShowsTheTimeAndTheBitsUnderIt) {
    timeline().setView(sec(0), 50.0);
    QTest::mouseMove(&timeline(), QPoint(xAt(15.5), yIn(ModuleId::A3, 4)));
    EXPECT_EQ(timeline().cursorX(), xAt(15.5));
    EXPECT_EQ(readout().text(), "2026-03-01 13:05:24.750  A3 3: Bus Active, Motor Active");
    QTest::mouseMove(&timeline(), QPoint(xAt(22), yIn(ModuleId::A3, 0)));
    EXPECT_TRUE(readout().text().endsWith("A3: no reply")) << readout().text().toStdString();
    QTest::mouseMove(&timeline(), QPoint(xAt(22), yIn(ModuleId::FilterWheel, 3)));
    EXPECT_TRUE(readout().text().endsWith("FW 4: Motor Calibrated"));
    QTest::mouseMove(&timeline(), QPoint(xAt(12) + 2, timeline().marksRect().center().y()));
    EXPECT_TRUE(readout().text().endsWith("13:05:21.250 operator: ;A3:AP 45.5"))
        << readout().text().toStdString();

    // The line is painted where the pointer is.
    const QImage shot = timeline().grab().toImage();
    const QColor line = shot.pixelColor(xAt(12) + 2, yIn(ModuleId::FilterWheel, 0));
    EXPECT_EQ(line.red(), 200);
    EXPECT_EQ(line.green(), 0);
}

TEST_F(TimelineWindow, DraggingPansAndTheViewFollowsOnlyAtTheRightEdge) {
    timeline().setView(sec(100), 20.0); // asks past the end: held at the newest poll
    ASSERT_TRUE(timeline().following());
    ASSERT_EQ(timeline().viewEnd(), sec(59));
    EXPECT_TRUE(button("FollowNowButton").isChecked());

    const int y = yIn(ModuleId::A3, 0);
    const QPoint from(xAt(50), y);
    const std::int64_t start = timeline().viewStart();
    QTest::mousePress(&timeline(), Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(&timeline(), from + QPoint(100, 0));
    QTest::mouseRelease(&timeline(), Qt::LeftButton, Qt::NoModifier, from + QPoint(100, 0));
    EXPECT_EQ(timeline().viewStart(), start - 100 * 20) << "dragging right shows earlier times";
    EXPECT_FALSE(timeline().following());
    EXPECT_FALSE(button("FollowNowButton").isChecked());

    history.addSample(sec(60), ModuleId::A3, 1, true);
    window.historyChanged();
    EXPECT_EQ(timeline().viewStart(), start - 100 * 20) << "a reader of the past is left there";

    QTest::mouseClick(&button("FollowNowButton"), Qt::LeftButton);
    EXPECT_TRUE(timeline().following());
    EXPECT_EQ(timeline().viewEnd(), sec(60));
    history.addSample(sec(61), ModuleId::A3, 0, true);
    window.historyChanged();
    EXPECT_EQ(timeline().viewEnd(), sec(61)) << "following: new polls scroll the view";
}

TEST_F(TimelineWindow, TheWheelOverTheCaptionsScrollsTheLanes) {
    window.resize(900, 200);
    QApplication::processEvents();
    ASSERT_GT(timeline().maxVerticalOffset(), 0);
    const auto* bar = window.findChild<QScrollBar*>("LanesScrollBar");
    sendWheel(timeline(), QPoint(20, yIn(ModuleId::A3, 0)), -120);
    EXPECT_GT(timeline().verticalOffset(), 0);
    EXPECT_EQ(bar->value(), timeline().verticalOffset());
    EXPECT_EQ(bar->maximum(), timeline().maxVerticalOffset());
    for (int i = 0; i < 10; ++i) {
        sendWheel(timeline(), QPoint(20, 60), -120);
    }
    EXPECT_EQ(timeline().verticalOffset(), timeline().maxVerticalOffset());
    ASSERT_LT(yIn(ModuleId::FilterWheel, 2), timeline().height());
    QTest::mouseMove(&timeline(), QPoint(xAt(30), yIn(ModuleId::FilterWheel, 2)));
    EXPECT_TRUE(readout().text().endsWith("FW 4: Motor Calibrated"))
        << "the cursor reads the lanes as scrolled";
}

TEST_F(TimelineWindow, ExportsTheWholeHistoryOrTheVisibleSpan) {
    QTemporaryDir dir;
    QString answer;
    int asked = 0;
    QStringList warnings;
    StatusTimelineWindow::Dialogs dialogs;
    dialogs.saveFileName = [&](QWidget*, const QString&) {
        // A second click while the dialog is open starts no second export.
        if (++asked == 1) {
            EXPECT_FALSE(window.exportCsv(false));
        }
        return answer;
    };
    dialogs.warn = [&](QWidget*, const QString& message) { warnings << message; };
    window.setDialogs(dialogs);
    const auto readBack = [](const QString& path) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        const StatusCsv::Parsed p = StatusCsv::read(f.readAll());
        EXPECT_TRUE(p.error.isEmpty()) << p.error.toStdString();
        return p.rows;
    };

    answer = dir.filePath("all.csv");
    QTest::mouseClick(&button("ExportAllButton"), Qt::LeftButton);
    EXPECT_EQ(asked, 1);
    // A3: 0, 3, the gap (two rows), 64, 1; FW: 4.
    EXPECT_EQ(readBack(answer).size(), 7U);

    timeline().setView(sec(30), 10.0);
    answer = dir.filePath("span.csv");
    QTest::mouseClick(&button("ExportVisibleButton"), Qt::LeftButton);
    const auto rows = readBack(answer);
    ASSERT_EQ(rows.size(), 2U) << "the words in force in the span: A3 64 since 25 s, FW 4";
    EXPECT_EQ(rows[0].timeMs, sec(0));
    EXPECT_EQ(rows[1].timeMs, sec(25));
    EXPECT_EQ(rows[1].word, 64);

    answer.clear();
    EXPECT_FALSE(window.exportCsv(false)) << "cancelled";
    answer = dir.filePath("no-such-folder/x.csv");
    EXPECT_FALSE(window.exportCsv(false));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains(answer));
}
