/*
 * Checks the status timeline against a known minute of polls: painted lane colours at bit edges,
 * reply gaps and command marks; zooming, panning, following the newest poll, lane scrolling and
 * folding; and the cursor read-out, axis labels, legend and CSV export. TimelinePaint paints a
 * StatusTimeline straight into an image without showing it. TimelineWindow shows a full
 * StatusTimelineWindow under a private XDG config, so settings and the proposed documents folder
 * live in a temporary directory. Every time is built from kT0 through sec(), and views are set by
 * a start and milliseconds per pixel. Small RAII helpers drop root's permission overrides or cap
 * the file size for the failing export cases, restoring the previous state when they leave scope.
 */
#include "ElidedLabel.h"
#include "ExportFolder.h"
#include "QtPrinters.h"
#include "StatusCsv.h"
#include "StatusHistory.h"
#include "StatusTimeline.h"
#include "StatusTimelineWindow.h"
#include "platform/AccessCodeSetting.h"
#include "platform/PortTable.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cmath>
#include <csignal>

using namespace tavro;

namespace {

// 2026-03-01T13:05:09.250Z
constexpr std::int64_t kT0 = 1772370309250;

// Converts seconds after kT0 to epoch milliseconds, rounding to the nearest. For example,
// sec(24.9) is kT0 + 24900.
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
        // The silent polls from 20 to 24 s still carry 64, so the gap comes from the reply flag
        // alone, not from the word.
        const std::int32_t word = s < 10 ? 0 : s < 20 ? 3 : s < 40 ? 64 : 1;
        h.addSample(sec(s), ModuleId::A3, word, s < 20 || s >= 25);
        // Every filter wheel poll replies with the same word, so its lanes are steady all minute.
        h.addSample(sec(s), ModuleId::FilterWheel, 4, true);
    }
    h.addExchange(sec(12), ExchangeOrigin::Operator, ";A3:AP 45.5");
    h.addExchange(sec(30), ExchangeOrigin::Terminal, ";A3:SH 0");
    h.addExchange(sec(45), ExchangeOrigin::Script, ";FW:PS 3");
}

// One notch is an angle delta of 120. The pixel delta stays empty and the delta is not inverted.
void sendWheel(QWidget& w, QPoint at, int angleY) {
    QWheelEvent event(QPointF(at), QPointF(w.mapToGlobal(at)), QPoint(), QPoint(0, angleY),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&w, &event);
}

class TimelinePaint : public ::testing::Test {
protected:
    // The timeline is built on `history`, which is declared first so it exists before the
    // timeline. setView clamps to the recorded range (a request past the end is held at the newest
    // poll), so historyChanged must come before it.
    TimelinePaint() : timeline(history) {
        fillKnownMinute(history);
        // A zero offset makes time labels the same on every machine.
        timeline.setZone(QTimeZone(0));
        timeline.resize(StatusTimeline::kLabelWidth + 600, 260);
        timeline.historyChanged();
        timeline.setView(sec(5), 50.0); // 5 s to 35 s across 600 pixels
    }
    QImage frame() {
        // Painting through paint() into an image of the widget's size needs no shown window.
        QImage image(timeline.size(), QImage::Format_ARGB32_Premultiplied);
        QPainter p(&image);
        timeline.paint(p, image.rect());
        return image;
    }
    // The colour in the lane of `bit`, `dx` pixels after the column of second `s`.
    QColor lane(const QImage& image, ModuleId id, int bit, double s, int dx) {
        const auto rect = timeline.laneRect(id, bit);
        EXPECT_TRUE(rect);
        // The floor gives the column that holds the moment, and dx then steps off it to probe
        // either side of an edge.
        const int x = static_cast<int>(std::floor(timeline.xOf(sec(s)))) + dx;
        return image.pixelColor(x, rect->center().y());
    }

    StatusHistory history;
    StatusTimeline timeline;
};

bool same(const QColor& a, const QColor& b) {
    // Compares RGB only, so a difference in alpha does not count.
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
    // Offsets of one or two pixels keep each probe clearly on one side of the column where a
    // change falls.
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
        // Bit 0 (value 1) is on every third poll, and bit 9 (value 512) from the middle of the
        // hour on.
        busy.addSample(sec(s), ModuleId::A4, (s % 3 == 0 ? 1 : 0) | (s >= 1800 ? 512 : 0), true);
    }
    StatusTimeline wide(busy);
    wide.resize(StatusTimeline::kLabelWidth + 600, 200);
    wide.historyChanged();
    wide.showAll();
    // An hour across 600 pixels is about six seconds a column. Each column holds several polls, so
    // bit 0 goes on and off inside every one, yet it must be drawn as one solid bar.
    ASSERT_GT(wide.msPerPixel(), 5000.0) << "several polls to a column";
    QImage image(wide.size(), QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    wide.paint(p, image.rect());
    const int y0 = wide.laneRect(ModuleId::A4, 0)->center().y();
    const int y9 = wide.laneRect(ModuleId::A4, 9)->center().y();
    // The first and last columns of the data are left out of the check.
    const int left = static_cast<int>(std::ceil(wide.xOf(sec(0)))) + 1;
    const int half = static_cast<int>(std::floor(wide.xOf(sec(1800))));
    const int right = static_cast<int>(std::floor(wide.xOf(sec(3599)))) - 1;
    for (int x = left; x < right; ++x) {
        ASSERT_TRUE(same(image.pixelColor(x, y0), StatusTimeline::kBitColor)) << x;
        // Bit 9 must be set exactly from the column of 1800 s on.
        ASSERT_EQ(same(image.pixelColor(x, y9), StatusTimeline::kBitColor), x >= half) << x;
    }
}

// A private XDG_CONFIG_HOME with a documents folder of its own (user-dirs.dirs): the window's
// settings file and the folder it proposes, never the real user's.
class PrivateConfig {
public:
    // The previous value is saved so the destructor can put it back, or unset it if it was not
    // set.
    PrivateConfig() : had_(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")) {
        previous_ = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path()));
        // QStandardPaths reads the documents location from user-dirs.dirs in the config home,
        // which now points into the temporary directory.
        EXPECT_TRUE(QDir(dir.path()).mkpath("Documents"));
        QFile dirs(dir.filePath("user-dirs.dirs"));
        EXPECT_TRUE(dirs.open(QIODevice::WriteOnly));
        dirs.write("XDG_DOCUMENTS_DIR=\"" + QFile::encodeName(documents()) + "\"\n");
    }
    ~PrivateConfig() {
        if (had_) {
            qputenv("XDG_CONFIG_HOME", previous_);
        } else {
            qunsetenv("XDG_CONFIG_HOME");
        }
    }
    QString documents() const { return dir.filePath("Documents"); }
    QString settingsFile() const { return dir.filePath("Tavro/TavroModuleApp.conf"); }

    // Declared before had_ and previous_, the temporary directory exists before the constructor
    // body uses its path. It is removed only after the destructor body has restored the variable.
    QTemporaryDir dir;

private:
    bool had_;
    QByteArray previous_;
};

class TimelineWindow : public ::testing::Test {
protected:
    // `config` is the first member, so XDG_CONFIG_HOME already points at the private folder when
    // the window is built and the window never sees the real user's config.
    TimelineWindow() : window(history) {
        fillKnownMinute(history);
        window.timeline().setZone(QTimeZone(0));
        window.resize(900, 400);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.historyChanged();
    }
    StatusTimeline& timeline() { return window.timeline(); }
    // Found by object name among the window's children.
    ElidedLabel& readout() { return *window.findChild<ElidedLabel*>("CursorReadout"); }
    QPushButton& button(const char* name) { return *window.findChild<QPushButton*>(name); }
    int yIn(ModuleId id, int bit) { return timeline().laneRect(id, bit)->center().y(); }
    // Rounded to the nearest pixel, whereas the paint tests use the column that contains the
    // moment.
    int xAt(double s) { return static_cast<int>(std::lround(timeline().xOf(sec(s)))); }

    PrivateConfig config;
    StatusHistory history;
    StatusTimelineWindow window;
};

TEST_F(TimelineWindow, TheWheelZoomsAroundThePointer) {
    timeline().setView(sec(0), 50.0);
    const double before = timeline().msPerPixel();
    const int x = xAt(20);
    // Records the time under the pointer before zooming, to compare after.
    const std::int64_t under = timeline().timeAt(x);
    sendWheel(timeline(), QPoint(x, yIn(ModuleId::A3, 0)), 120);
    // One notch forward divides the milliseconds per pixel by 1.25. Two notches back then multiply
    // by 1.25 twice, ending at 1.25 times the start.
    EXPECT_NEAR(timeline().msPerPixel(), before / 1.25, 1e-9) << "one notch forward zooms in";
    EXPECT_NEAR(static_cast<double>(timeline().timeAt(x)), static_cast<double>(under), 1.0)
        << "the moment under the pointer stays under it";
    sendWheel(timeline(), QPoint(x, yIn(ModuleId::A3, 0)), -240);
    EXPECT_NEAR(timeline().msPerPixel(), before * 1.25, 1e-9);

    // Sixty notches out pass the widest zoom, which shows the whole history and holds the view end
    // at the newest poll, sec(59).
    for (int i = 0; i < 60; ++i) {
        sendWheel(timeline(), QPoint(x, yIn(ModuleId::A3, 0)), -120);
    }
    EXPECT_TRUE(timeline().following()) << "fully zoomed out the view ends at the newest poll";
    EXPECT_EQ(timeline().viewEnd(), sec(59));
    EXPECT_LE(timeline().viewStart(), sec(0)) << "and shows all of it";
}

TEST_F(TimelineWindow, TheCursorShowsTheTimeAndTheBitsUnderIt) {
    timeline().setView(sec(0), 50.0);
    // The pointer is in bit 4's lane of A3. The read-out names the word in force and the captions
    // of its set bits, whichever lane the pointer is on, after the time kT0 plus 15.5 s in the
    // fixed zone.
    QTest::mouseMove(&timeline(), QPoint(xAt(15.5), yIn(ModuleId::A3, 4)));
    EXPECT_EQ(timeline().cursorX(), xAt(15.5));
    EXPECT_EQ(readout().text(), "2026-03-01 13:05:24.750  A3 3: Bus Active, Motor Active");
    // Inside the gap, the read-out says there was no reply instead of giving a word.
    QTest::mouseMove(&timeline(), QPoint(xAt(22), yIn(ModuleId::A3, 0)));
    EXPECT_TRUE(readout().text().endsWith("A3: no reply")) << readout().text().toStdString();
    QTest::mouseMove(&timeline(), QPoint(xAt(22), yIn(ModuleId::FilterWheel, 3)));
    EXPECT_TRUE(readout().text().endsWith("FW 4: Motor Calibrated"));
    // Two pixels right of the 12 s mark, the read-out gives the mark's own time, origin and
    // command rather than the pointer's time.
    QTest::mouseMove(&timeline(), QPoint(xAt(12) + 2, timeline().marksRect().center().y()));
    EXPECT_TRUE(readout().text().endsWith("13:05:21.250 operator: ;A3:AP 45.5"))
        << readout().text().toStdString();

    // The line is painted where the pointer is.
    const QImage shot = timeline().grab().toImage();
    // The cursor line is sampled in a filter wheel lane, where it must show red 200 with no green.
    const QColor line = shot.pixelColor(xAt(12) + 2, yIn(ModuleId::FilterWheel, 0));
    EXPECT_EQ(line.red(), 200);
    EXPECT_EQ(line.green(), 0);
}

TEST_F(TimelineWindow, DraggingPansAndTheViewFollowsOnlyAtTheRightEdge) {
    // A start past the end is held so the view ends at the newest poll, which turns on following
    // and checks the Follow button.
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
    // Dragging 100 pixels right at 20 ms a pixel moves the start 2000 ms earlier and ends
    // following.
    EXPECT_EQ(timeline().viewStart(), start - 100 * 20) << "dragging right shows earlier times";
    EXPECT_FALSE(timeline().following());
    EXPECT_FALSE(button("FollowNowButton").isChecked());

    history.addSample(sec(60), ModuleId::A3, 1, true);
    window.historyChanged();
    EXPECT_EQ(timeline().viewStart(), start - 100 * 20) << "a reader of the past is left there";

    // The Follow button jumps to the newest poll and resumes following, so the next poll moves the
    // view end with it.
    QTest::mouseClick(&button("FollowNowButton"), Qt::LeftButton);
    EXPECT_TRUE(timeline().following());
    EXPECT_EQ(timeline().viewEnd(), sec(60));
    history.addSample(sec(61), ModuleId::A3, 0, true);
    window.historyChanged();
    EXPECT_EQ(timeline().viewEnd(), sec(61)) << "following: new polls scroll the view";
}

TEST_F(TimelineWindow, TheWheelOverTheCaptionsScrollsTheLanes) {
    // A 200-pixel-high window cannot show all lanes, so there is a vertical range to scroll.
    window.resize(900, 200);
    QApplication::processEvents();
    ASSERT_GT(timeline().maxVerticalOffset(), 0);
    const auto* bar = window.findChild<QScrollBar*>("LanesScrollBar");
    // x = 20 lies in the caption column, where the wheel scrolls the lanes instead of zooming. The
    // scroll bar mirrors both the value and the maximum.
    sendWheel(timeline(), QPoint(20, yIn(ModuleId::A3, 0)), -120);
    EXPECT_GT(timeline().verticalOffset(), 0);
    EXPECT_EQ(bar->value(), timeline().verticalOffset());
    EXPECT_EQ(bar->maximum(), timeline().maxVerticalOffset());
    // Ten more notches stop at the maximum offset.
    for (int i = 0; i < 10; ++i) {
        sendWheel(timeline(), QPoint(20, 60), -120);
    }
    EXPECT_EQ(timeline().verticalOffset(), timeline().maxVerticalOffset());
    ASSERT_LT(yIn(ModuleId::FilterWheel, 2), timeline().height());
    // Lane positions come from laneRect after scrolling, and the read-out must match them.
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
    // Dialogs are injected so the save name and the warnings are answered in code. An empty answer
    // is taken as a cancel, as checked below.
    dialogs.saveFileName = [&](QWidget*, const QString&) {
        // A second click while the dialog is open starts no second export.
        if (++asked == 1) {
            EXPECT_FALSE(window.exportCsv(false));
        }
        return answer;
    };
    dialogs.warn = [&](QWidget*, const QString& message) { warnings << message; };
    window.setDialogs(dialogs);
    // readBack parses a status CSV, fails the test on any parse error and returns the rows.
    // commandsIn does the same for the commands file.
    const auto readBack = [](const QString& path) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        const StatusCsv::Parsed p = StatusCsv::read(f.readAll());
        EXPECT_TRUE(p.error.isEmpty()) << p.error.toStdString();
        return p.rows;
    };

    const auto commandsIn = [](const QString& path) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
        const StatusCsv::ParsedCommands p = StatusCsv::readCommands(f.readAll());
        EXPECT_TRUE(p.error.isEmpty()) << p.error.toStdString();
        return p.rows;
    };

    answer = dir.filePath("all.csv");
    QTest::mouseClick(&button("ExportAllButton"), Qt::LeftButton);
    EXPECT_EQ(asked, 1);
    // A3: 0, 3, the gap (two rows), 64, 1; FW: 4.
    EXPECT_EQ(readBack(answer).size(), 7U);
    // The commands go to a second file whose name inserts -commands before the extension, all
    // three with their origin.
    const auto commands = commandsIn(dir.filePath("all-commands.csv"));
    ASSERT_EQ(commands.size(), 3U);
    EXPECT_EQ(commands[0],
              (StatusCsv::CommandRow{sec(12), ExchangeOrigin::Operator, ";A3:AP 45.5"}));
    EXPECT_EQ(commands[2].origin, ExchangeOrigin::Script);
    // After a save, the read-out names both files and the folder.
    EXPECT_EQ(readout().fullText(),
              QStringLiteral("Saved all.csv and all-commands.csv in %1").arg(dir.path()));

    timeline().setView(sec(30), 10.0);
    answer = dir.filePath("span.csv");
    QTest::mouseClick(&button("ExportVisibleButton"), Qt::LeftButton);
    const auto rows = readBack(answer);
    ASSERT_EQ(rows.size(), 2U) << "the words in force in the span: A3 64 since 25 s, FW 4";
    // Each row carries the time its word began, even when that is before the span: the filter
    // wheel's from 0 s, A3's from 25 s.
    EXPECT_EQ(rows[0].timeMs, sec(0));
    EXPECT_EQ(rows[1].timeMs, sec(25));
    EXPECT_EQ(rows[1].word, 64);
    const auto spanCommands = commandsIn(dir.filePath("span-commands.csv"));
    ASSERT_EQ(spanCommands.size(), 1U) << "the commands sent within the span";
    EXPECT_EQ(spanCommands[0].command, ";A3:SH 0");

    // An empty answer cancels without a warning. A path in a missing folder fails with exactly one
    // warning, which names the path.
    answer.clear();
    EXPECT_FALSE(window.exportCsv(false)) << "cancelled";
    answer = dir.filePath("no-such-folder/x.csv");
    EXPECT_FALSE(window.exportCsv(false));
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings[0].contains(answer));
}

TEST_F(TimelinePaint, ZoomedOutABitEndsInTheColumnWhereItWentOff) {
    // An hour of polls across 600 pixels (six polls a column). Bit 0 is set in the stretches
    // of each case; bit 1 from 3000 s on, so the word changes again long after bit 0 went off.
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> on; // seconds [from, to)
    };
    const Case cases[] = {
        {"a long stretch that ends inside a column", {{600, 1803}}},
        {"a pulse within one column", {{1201, 1203}}},
        {"off and on again within one column", {{600, 1801}, {1803, 2400}}},
        {"on within one column, then steady", {{1205, 2400}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        StatusHistory h;
        h.setKind(ModuleId::A4, StatusLayout::Kind::Attenuator);
        // bit0 tells whether second s lies in any of the case's half-open stretches.
        const auto bit0 = [&](int s) {
            return std::any_of(c.on.begin(), c.on.end(),
                               [&](const auto& r) { return s >= r.first && s < r.second; });
        };
        for (int s = 0; s < 3600; ++s) {
            h.addSample(sec(s), ModuleId::A4, (bit0(s) ? 1 : 0) | (s >= 3000 ? 2 : 0), true);
        }
        StatusTimeline wide(h);
        wide.resize(StatusTimeline::kLabelWidth + 600, 200);
        wide.historyChanged();
        wide.showAll();
        // As above, several polls share each column, so a stretch can begin and end inside one.
        ASSERT_GT(wide.msPerPixel(), 5000.0) << "several polls to a column";
        QImage image(wide.size(), QImage::Format_ARGB32_Premultiplied);
        QPainter p(&image);
        wide.paint(p, image.rect());
        const int y = wide.laneRect(ModuleId::A4, 0)->center().y();
        // Column x holds the moments [xOf^-1(x), xOf^-1(x + 1)): a stretch is drawn from the
        // column of its start to the last column that begins before its end.
        const auto setAt = [&](int x) {
            // x of the end always exceeds x of the start, so this range holds at least one column
            // and even a two-second pulse must be drawn.
            return std::any_of(c.on.begin(), c.on.end(), [&](const auto& r) {
                return x >= static_cast<int>(std::floor(wide.xOf(sec(r.first)))) &&
                       x <= static_cast<int>(std::ceil(wide.xOf(sec(r.second)))) - 1;
            });
        };
        // Edge columns are left out, as in the solid bar test.
        const int left = static_cast<int>(std::ceil(wide.xOf(sec(0)))) + 1;
        const int right = static_cast<int>(std::floor(wide.xOf(sec(3599)))) - 1;
        for (int x = left; x < right; ++x) {
            ASSERT_EQ(same(image.pixelColor(x, y), StatusTimeline::kBitColor), setAt(x))
                << "column " << x;
        }
    }
}

TEST_F(TimelinePaint, AxisLabelsStandWholeInThePlotAndClearOfTheCursorsTime) {
    // The view runs from 13:05:14.250 at 50 ms a pixel: a tick every 5 s, 100 pixels apart,
    // the first (13:05:15) 15 pixels into the plot.
    const int plot = StatusTimeline::kLabelWidth;
    // At 50 ms a pixel, one second is 20 pixels, so tickX(25) is plot + 215.
    const auto tickX = [&](int secondOfMinute) { return plot + 15 + (secondOfMinute - 15) * 20; };
    struct Case {
        const char* what;
        int width;
        std::optional<int> cursorX;
        QStringList ticks; // the tick labels drawn
    };
    // The six tick labels a 600-pixel plot shows over its 30 s.
    const QStringList all = {"13:05:15", "13:05:20", "13:05:25",
                             "13:05:30", "13:05:35", "13:05:40"};
    QStringList withoutLast = all;
    withoutLast.removeLast();
    QStringList without25 = all;
    without25.removeAt(2);
    QStringList without35 = withoutLast;
    without35.removeLast();
    // In the cursor cases, the tick whose label the cursor's time would cover is dropped. That is
    // the 25 s tick for a cursor 12 pixels into it or 3 pixels left of it, and the 35 s tick for
    // the cursor at plot + 547, where the narrower width has already dropped the last tick.
    const Case cases[] = {
        {"every tick has room", plot + 600, std::nullopt, all},
        {"the last tick's label would be cut", plot + 550, std::nullopt, withoutLast},
        {"the cursor on a tick's label", plot + 600, tickX(25) + 12, without25},
        {"the cursor just left of a tick", plot + 600, tickX(25) - 3, without25},
        {"the cursor at the right edge", plot + 550, plot + 547, without35},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        timeline.resize(c.width, 260);
        timeline.setView(sec(5), 50.0);
        ASSERT_EQ(timeline.viewStart(), sec(5));
        if (c.cursorX) {
            // A move with no button pressed places the cursor, and a Leave event removes it, so
            // each case starts from a known cursor.
            QMouseEvent move(QEvent::MouseMove, QPointF(*c.cursorX, 100),
                             QPointF(timeline.mapToGlobal(QPoint(*c.cursorX, 100))), Qt::NoButton,
                             Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(&timeline, &move);
            ASSERT_EQ(timeline.cursorX(), c.cursorX);
        } else {
            QEvent leave(QEvent::Leave);
            QApplication::sendEvent(&timeline, &leave);
            ASSERT_FALSE(timeline.cursorX());
        }
        const auto labels = timeline.axisLabels();
        const QFontMetrics fm(timeline.labelFont());
        QStringList ticks;
        int cursors = 0;
        // Every label must lie whole inside the plot, be at least as wide as its text and overlap
        // no other. A cursor label shows the cursor's time to the millisecond.
        for (std::size_t i = 0; i < labels.size(); ++i) {
            const auto& l = labels[i];
            EXPECT_GE(l.rect.left(), plot) << l.text.toStdString();
            EXPECT_LT(l.rect.right(), c.width) << l.text.toStdString() << " is cut";
            EXPECT_GE(l.rect.width(), fm.horizontalAdvance(l.text)) << l.text.toStdString();
            for (std::size_t j = i + 1; j < labels.size(); ++j) {
                EXPECT_FALSE(l.rect.intersects(labels[j].rect))
                    << l.text.toStdString() << " covers " << labels[j].text.toStdString();
            }
            if (l.cursor) {
                ++cursors;
                EXPECT_EQ(l.text,
                          QDateTime::fromMSecsSinceEpoch(timeline.timeAt(*c.cursorX), QTimeZone(0))
                              .toString("HH:mm:ss.zzz"));
            } else {
                ticks << l.text;
            }
        }
        EXPECT_EQ(cursors, c.cursorX ? 1 : 0);
        EXPECT_EQ(ticks, c.ticks);

        // What is painted in the axis's text band is those labels and nothing else.
        const QImage image = frame();
        // The background is sampled near the top left of the plot's text band. The cursor's own
        // column is skipped, since its line crosses the band.
        const QRgb background = image.pixel(plot + 2, 1);
        // Only the top kAxisHeight - 6 rows are scanned, the band where label text is drawn.
        for (int y = 0; y < StatusTimeline::kAxisHeight - 6; ++y) {
            for (int x = plot; x < c.width; ++x) {
                if ((c.cursorX && x == *c.cursorX) || image.pixel(x, y) == background) {
                    continue;
                }
                const bool inLabel = std::any_of(labels.begin(), labels.end(), [&](const auto& l) {
                    return l.rect.contains(x, y);
                });
                ASSERT_TRUE(inLabel) << "ink outside every label at " << x << "," << y;
            }
        }
    }
}

TEST_F(TimelineWindow, TheKeysZoomAndPanTheTimeline) {
    EXPECT_EQ(window.focusWidget(), &timeline()) << "the keys work from the start";
    QTest::mouseClick(&button("ShowAllButton"), Qt::LeftButton);
    button("ShowAllButton").setFocus();
    QTest::mouseClick(&timeline(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(xAt(30), yIn(ModuleId::A3, 0)));
    EXPECT_EQ(window.focusWidget(), &timeline()) << "a click on the plot takes the keys back";
    timeline().setView(sec(10), 20.0);
    const int width = timeline().plotRect().width();
    // A pan step is a tenth of the plot width in time. For a plot of 700 pixels at 20 ms, that is
    // 1400 ms.
    const std::int64_t tenth = std::llround(width / 10.0 * 20.0);
    // The middle of the plot is the fixed point for + and - when no cursor is on the plot.
    const int middle = timeline().plotRect().left() + width / 2;
    const std::int64_t atMiddle = timeline().timeAt(middle);
    struct Step {
        Qt::Key key;
        std::int64_t start; // -1: not checked
        double scale;
        bool following;
    };
    // Each step starts where the previous one ended. + divides the scale by 1.25 (20 to 16) and -
    // multiplies it back, both keeping the middle moment in place; = zooms like +. Home goes to
    // the oldest record, and End to the newest poll with following on. While following, a zoom
    // keeps the end at the newest poll and Right cannot go further.
    const Step steps[] = {
        {Qt::Key_Right, sec(10) + tenth, 20.0, false},
        {Qt::Key_Left, sec(10), 20.0, false},
        {Qt::Key_Plus, atMiddle - std::llround(width / 2 * 16.0), 16.0, false},  // the middle
        {Qt::Key_Minus, atMiddle - std::llround(width / 2 * 20.0), 20.0, false}, // stays put
        {Qt::Key_Equal, -1, 16.0, false},
        {Qt::Key_Minus, -1, 20.0, false},
        {Qt::Key_Home, sec(0), 20.0, false},
        {Qt::Key_Left, sec(0), 20.0, false}, // not before the oldest record
        {Qt::Key_End, sec(59) - std::llround(width * 20.0), 20.0, true},
        {Qt::Key_Plus, sec(59) - std::llround(width * 16.0), 16.0, true}, // at the newest poll
        {Qt::Key_Right, sec(59) - std::llround(width * 16.0), 16.0, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(QKeySequence(step.key).toString().toStdString());
        QTest::keyClick(&timeline(), step.key);
        if (step.start != -1) {
            EXPECT_EQ(timeline().viewStart(), step.start);
        }
        EXPECT_DOUBLE_EQ(timeline().msPerPixel(), step.scale);
        EXPECT_EQ(timeline().following(), step.following);
        EXPECT_EQ(button("FollowNowButton").isChecked(), step.following);
    }

    // With the cursor on the plot, + and - keep the moment under it.
    timeline().setView(sec(10), 20.0);
    const int x = xAt(15);
    QTest::mouseMove(&timeline(), QPoint(x, yIn(ModuleId::A3, 0)));
    const std::int64_t under = timeline().timeAt(x);
    QTest::keyClick(&timeline(), Qt::Key_Minus);
    // With the cursor on the plot, - zooms from 20 to 25 ms a pixel around the cursor's moment
    // instead of the middle.
    EXPECT_DOUBLE_EQ(timeline().msPerPixel(), 25.0);
    EXPECT_NEAR(static_cast<double>(timeline().timeAt(x)), static_cast<double>(under), 1.0);

    // Up, Down, Page Up and Page Down scroll the lanes.
    window.resize(900, 200);
    QApplication::processEvents();
    ASSERT_GT(timeline().maxVerticalOffset(), StatusTimeline::kLaneHeight);
    // Down and Up scroll one lane height. Page Down here reaches the maximum offset at once, and
    // Page Up returns to the top.
    QTest::keyClick(&timeline(), Qt::Key_Down);
    EXPECT_EQ(timeline().verticalOffset(), StatusTimeline::kLaneHeight);
    QTest::keyClick(&timeline(), Qt::Key_PageDown);
    EXPECT_EQ(timeline().verticalOffset(), timeline().maxVerticalOffset());
    QTest::keyClick(&timeline(), Qt::Key_Up);
    EXPECT_EQ(timeline().verticalOffset(),
              timeline().maxVerticalOffset() - StatusTimeline::kLaneHeight);
    QTest::keyClick(&timeline(), Qt::Key_PageUp);
    EXPECT_EQ(timeline().verticalOffset(), 0);
}

TEST_F(TimelineWindow, AClickOnAModulesHeaderFoldsItsLanes) {
    window.resize(900, 200);
    QApplication::processEvents();
    timeline().setView(sec(0), 50.0);
    ASSERT_GT(timeline().maxVerticalOffset(), 0) << "the lanes need scrolling";
    const QRect a3 = *timeline().groupRect(ModuleId::A3);
    const int lanes = static_cast<int>(StatusLayout::captions(StatusLayout::Kind::Cube).size());
    const QRect fwBefore = *timeline().groupRect(ModuleId::FilterWheel);
    const int heightBefore = timeline().contentHeight();
    const int maxBefore = timeline().maxVerticalOffset();
    // A y coordinate in the middle of A3's header row.
    const int header = a3.top() + StatusTimeline::kGroupHeaderHeight / 2;

    // The same row clicked in the plot starts a drag and leaves the module unfolded; only the
    // caption column folds.
    QTest::mouseClick(&timeline(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(StatusTimeline::kLabelWidth + 100, header));
    EXPECT_FALSE(timeline().folded(ModuleId::A3)) << "a click on the plot is a drag, not a fold";

    QTest::mouseClick(&timeline(), Qt::LeftButton, Qt::NoModifier, QPoint(20, header));
    ASSERT_TRUE(timeline().folded(ModuleId::A3));
    EXPECT_FALSE(timeline().laneRect(ModuleId::A3, 0));
    EXPECT_EQ(timeline().groupRect(ModuleId::A3)->height(), StatusTimeline::kGroupHeaderHeight);
    // Folding removes the height of all A3 lanes from everything below: the Cube kind's caption
    // count times the lane height.
    EXPECT_EQ(timeline().groupRect(ModuleId::FilterWheel)->top(),
              fwBefore.top() - lanes * StatusTimeline::kLaneHeight)
        << "the next module moves up";
    EXPECT_EQ(timeline().contentHeight(), heightBefore - lanes * StatusTimeline::kLaneHeight);
    const auto* bar = window.findChild<QScrollBar*>("LanesScrollBar");
    EXPECT_LT(timeline().maxVerticalOffset(), maxBefore);
    EXPECT_EQ(bar->maximum(), timeline().maxVerticalOffset()) << "the scroll bar follows";

    // Painted so: the filter wheel's steady bit where A3's lanes were, A3's bits nowhere.
    const QImage shot = timeline().grab().toImage();
    const int fwBit2 = timeline().laneRect(ModuleId::FilterWheel, 2)->center().y();
    ASSERT_LT(fwBit2, timeline().height());
    EXPECT_TRUE(same(shot.pixelColor(xAt(15), fwBit2), StatusTimeline::kBitColor));
    // No pixel between A3's top and the filter wheel's group may carry the bit colour.
    for (int y = a3.top(); y < timeline().groupRect(ModuleId::FilterWheel)->top(); ++y) {
        EXPECT_FALSE(same(shot.pixelColor(xAt(15), y), StatusTimeline::kBitColor)) << y;
    }
    // The folded header still reads out the module.
    QTest::mouseMove(&timeline(), QPoint(xAt(15.5), header));
    EXPECT_TRUE(readout().fullText().endsWith("A3 3: Bus Active, Motor Active"))
        << readout().fullText().toStdString();

    // A second click unfolds, restoring the filter wheel's place and the scroll maximum.
    QTest::mouseClick(&timeline(), Qt::LeftButton, Qt::NoModifier, QPoint(20, header));
    EXPECT_FALSE(timeline().folded(ModuleId::A3));
    EXPECT_EQ(timeline().groupRect(ModuleId::FilterWheel), fwBefore);
    EXPECT_TRUE(timeline().laneRect(ModuleId::A3, lanes - 1));
    EXPECT_EQ(bar->maximum(), maxBefore);

    // Scrolled to the bottom, a fold pulls the lanes back into view.
    timeline().setVerticalOffset(maxBefore);
    timeline().setFolded(ModuleId::A3, true);
    EXPECT_EQ(timeline().verticalOffset(), timeline().maxVerticalOffset());
    EXPECT_EQ(bar->value(), timeline().verticalOffset());
}

TEST_F(TimelineWindow, TheReadOutHasARowOfItsOwnAndIsCutWithAnEllipsis) {
    // The aperture with every bit set: the longest read-out there is.
    history.setKind(ModuleId::Aperture, StatusLayout::Kind::Aperture);
    for (int s = 0; s < 60; ++s) {
        history.addSample(sec(s), ModuleId::Aperture, 0x3FFFFF, true);
    }
    window.historyChanged();
    timeline().setView(sec(0), 50.0);
    QApplication::processEvents();
    ElidedLabel& label = readout();
    // The read-out has its own row, so it must overlap no button and not the legend.
    for (QPushButton* b : window.findChildren<QPushButton*>()) {
        EXPECT_FALSE(label.geometry().intersects(b->geometry())) << b->objectName().toStdString();
    }
    const QWidget* legend = window.findChild<QWidget*>("MarkLegend");
    ASSERT_NE(legend, nullptr);
    EXPECT_FALSE(label.geometry().intersects(legend->geometry()));

    const int y = timeline().laneRect(ModuleId::Aperture, 0)->center().y();
    QTest::mouseMove(&timeline(), QPoint(xAt(20), y));
    const QString whole = label.fullText();
    ASSERT_TRUE(whole.contains("SL 4194303: Reserved, X1 Active")) << whole.toStdString();
    // The whole text is wider than the label, so the shown text must be a prefix that fits and
    // ends in an ellipsis, with the whole text in the tooltip.
    ASSERT_GT(label.fontMetrics().horizontalAdvance(whole), label.contentsRect().width());
    EXPECT_TRUE(label.text().endsWith(QChar(0x2026))) << label.text().toStdString();
    EXPECT_TRUE(whole.startsWith(label.text().chopped(1)));
    EXPECT_LE(label.fontMetrics().horizontalAdvance(label.text()), label.contentsRect().width());
    EXPECT_EQ(label.toolTip(), whole) << "the whole text is in the tooltip";

    // Wide enough again: the whole text and no tooltip; a short text never changes the row.
    const int rowHeight = label.height();
    // A window wider than the whole text shows it unshortened and drops the tooltip. After Leave,
    // the label is empty but keeps its height.
    window.resize(label.fontMetrics().horizontalAdvance(whole) + 100, 400);
    QApplication::processEvents();
    EXPECT_EQ(label.text(), whole);
    EXPECT_TRUE(label.toolTip().isEmpty());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&timeline(), &leave);
    QApplication::processEvents();
    EXPECT_TRUE(label.text().isEmpty());
    EXPECT_EQ(label.height(), rowHeight) << "the lanes do not jump when the read-out empties";
}

TEST_F(TimelineWindow, TheLegendShowsEachMarkedOriginInItsColour) {
    const QWidget* legend = window.findChild<QWidget*>("MarkLegend");
    ASSERT_NE(legend, nullptr);
    EXPECT_TRUE(legend->isVisible());
    std::vector<QRgb> colours;
    for (const ExchangeOrigin origin : StatusTimeline::kMarkedOrigins) {
        const QString name = QString::fromLatin1(originName(origin));
        SCOPED_TRACE(name.toStdString());
        // The swatch and caption labels are found by object names built from the origin's name.
        const auto* swatch = legend->findChild<QLabel*>("MarkSwatch_" + name);
        const auto* caption = legend->findChild<QLabel*>("MarkName_" + name);
        ASSERT_NE(swatch, nullptr);
        ASSERT_NE(caption, nullptr);
        EXPECT_EQ(caption->text(), name);
        EXPECT_TRUE(swatch->isVisible() && caption->isVisible());
        const QImage image = swatch->pixmap().toImage();
        ASSERT_FALSE(image.isNull());
        // The swatch centre must show the origin's colour, and no two origins may share one.
        const QRgb shown = image.pixel(image.width() / 2, image.height() / 2);
        EXPECT_EQ(shown, StatusTimeline::originColor(origin).rgb());
        EXPECT_EQ(std::count(colours.begin(), colours.end(), shown), 0) << "one colour each";
        colours.push_back(shown);
    }
    // Every origin that leaves a mark is in the legend.
    StatusHistory each;
    // One exchange per origin, at time o ms. Marks over the whole time range must all come from
    // origins the legend lists, while origins that leave no mark may be missing from it.
    for (int o = 0; o < kExchangeOriginCount; ++o) {
        each.addExchange(o, static_cast<ExchangeOrigin>(o), ";A3:HM");
    }
    for (const auto& m : each.marks(std::numeric_limits<std::int64_t>::min(),
                                    std::numeric_limits<std::int64_t>::max())) {
        EXPECT_NE(std::find(StatusTimeline::kMarkedOrigins.begin(),
                            StatusTimeline::kMarkedOrigins.end(), m.origin),
                  StatusTimeline::kMarkedOrigins.end())
            << originName(m.origin);
    }
}

namespace {

// Answers the export's dialogs: the file name asked for, and what the operator was told.
struct ExportAnswers {
    // The lambdas keep `this`, so the object must stay where it is for as long as the window may
    // open its dialogs. Each suggested name is recorded and the current answer is returned.
    explicit ExportAnswers(StatusTimelineWindow& window) {
        StatusTimelineWindow::Dialogs dialogs;
        dialogs.saveFileName = [this](QWidget*, const QString& suggested) {
            suggestions << suggested;
            return answer;
        };
        dialogs.warn = [this](QWidget*, const QString& message) { warnings << message; };
        window.setDialogs(dialogs);
    }
    // An empty answer makes the export count as cancelled.
    QString answer;
    QStringList suggestions;
    QStringList warnings;
};

// Root passes every permission check; without these two capabilities (of this thread, where
// the export runs) it meets a folder's mode bits as anyone does.
class WithoutPermissionOverride {
public:
    WithoutPermissionOverride() {
        // A process that is not root has no override to drop, so nothing is changed.
        if (::geteuid() != 0) {
            ok_ = true;
            return;
        }
        // Version 3 capabilities span two data structures, and capget fills both into saved_ for
        // the calling thread (pid 0 in the header). On failure, ok_ stays false.
        if (::syscall(SYS_capget, &header_, saved_) != 0) {
            return;
        }
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        // Only the effective set is reduced. The permitted set keeps both capabilities, so the
        // destructor can raise them again.
        reduced[0].effective &= ~((1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH));
        // dropped_ records a successful capset, so only a real change is undone.
        ok_ = dropped_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~WithoutPermissionOverride() {
        if (dropped_) {
            ::syscall(SYS_capset, &header_, saved_);
        }
    }
    bool ok() const { return ok_; }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool ok_ = false;
    bool dropped_ = false;
};

// Files of this process may grow to `bytes` only: a write past it fails as on a full disk
// (EFBIG, "File too large", with SIGXFSZ ignored).
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // By default SIGXFSZ would end the process at a write past the limit. With the signal
        // ignored, the write fails with EFBIG instead.
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        // Only the soft limit changes and the hard limit stays, so restoring the old soft limit is
        // allowed for any user.
        limit.rlim_cur = bytes;
        ok_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        // The old limit is restored before the old handler returns.
        std::signal(SIGXFSZ, previous_);
    }
    bool ok() const { return ok_; }

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
    bool ok_ = false;
};

} // namespace

TEST_F(TimelineWindow, ExportProposesTheDocumentsFolderThenTheLastOneAcrossRuns) {
    ExportAnswers answers(window);
    QTemporaryDir elsewhere;
    ASSERT_FALSE(QFile::exists(config.settingsFile()));

    // Before any export, both kinds propose the documents folder: status-history.csv for the whole
    // history and status-span.csv for the visible span.
    EXPECT_FALSE(window.exportCsv(false)) << "cancelled";
    EXPECT_FALSE(window.exportCsv(true));
    EXPECT_EQ(answers.suggestions, QStringList({config.documents() + "/status-history.csv",
                                                config.documents() + "/status-span.csv"}));
    EXPECT_FALSE(QFile::exists(config.settingsFile())) << "nothing to remember yet";

    // A successful export elsewhere also writes the commands file beside it, and makes that folder
    // the proposal for either kind.
    answers.answer = elsewhere.filePath("lab.csv");
    ASSERT_TRUE(window.exportCsv(false)) << answers.warnings.join("; ").toStdString();
    EXPECT_TRUE(QFile::exists(elsewhere.filePath("lab-commands.csv")));
    answers.answer.clear();
    window.exportCsv(true);
    EXPECT_EQ(answers.suggestions.last(), elsewhere.filePath("status-span.csv"));

    // Kept in the per-user settings file, readable by its owner only, for the next run.
    ASSERT_TRUE(QFile::exists(config.settingsFile()));
    EXPECT_EQ(QSettings(config.settingsFile(), QSettings::IniFormat)
                  .value("StatusHistory/ExportFolder")
                  .toString(),
              elsewhere.path());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(config.settingsFile()).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600U);
    {
        // A second window stands in for the next run, reading the folder back from the settings
        // file.
        StatusTimelineWindow next(history);
        ExportAnswers nextAnswers(next);
        next.exportCsv(false);
        EXPECT_EQ(nextAnswers.suggestions, QStringList{elsewhere.filePath("status-history.csv")});
    }

    // A folder that is gone is not proposed; without documents, the home folder is.
    ASSERT_TRUE(elsewhere.remove());
    window.exportCsv(false);
    EXPECT_EQ(answers.suggestions.last(), config.documents() + "/status-history.csv");
    ASSERT_TRUE(QDir(config.documents()).removeRecursively());
    window.exportCsv(false);
    EXPECT_EQ(answers.suggestions.last(), QDir::homePath() + "/status-history.csv");
}

TEST_F(TimelineWindow, RememberingTheFolderKeepsTheRestOfTheSettingsFile) {
    ASSERT_TRUE(QDir(config.dir.path()).mkpath("Tavro"));
    {
        // A settings file with other groups and keys already in it, private to its owner.
        QFile file(config.settingsFile());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[General]\nLaserControllerAccessCode=1234567\n\n[Ports]\n"
                   "5=rfc2217://lab-pi.example:4001\n6=tcp://10.0.0.7:4002\n7=/dev/ttyUSB3\n");
    }
    ASSERT_TRUE(QFile::setPermissions(config.settingsFile(), QFile::ReadOwner | QFile::WriteOwner));
    // AccessCodeSetting reads the config home from this environment, pointed at the same private
    // folder.
    QProcessEnvironment env;
    env.insert("XDG_CONFIG_HOME", config.dir.path());
    const auto ports = PortTable::readAddresses(config.settingsFile());
    ASSERT_EQ(ports.size(), 3U);

    ExportAnswers answers(window);
    QTemporaryDir target;
    answers.answer = target.filePath("x.csv");
    ASSERT_TRUE(window.exportCsv(false));
    EXPECT_EQ(QSettings(config.settingsFile(), QSettings::IniFormat)
                  .value("StatusHistory/ExportFolder")
                  .toString(),
              target.path());
    // After the export, the access code, the port table and the private mode are all as before;
    // only the export folder key was added.
    EXPECT_EQ(AccessCodeSetting::load(env), std::optional<std::string>("1234567"));
    EXPECT_EQ(PortTable::readAddresses(config.settingsFile()), ports);
    EXPECT_EQ(AccessCodeSetting::settingsFileProblem(env), std::nullopt) << "still private";

    // A FIFO in the settings file's place is neither read (which would block the window) nor
    // replaced.
    ASSERT_TRUE(QFile::remove(config.settingsFile()));
    ASSERT_EQ(::mkfifo(QFile::encodeName(config.settingsFile()).constData(), 0600), 0);
    StatusTimelineWindow next(history);
    ExportAnswers nextAnswers(next);
    nextAnswers.answer = target.filePath("y.csv");
    // The export still succeeds and proposes the documents folder, since nothing was read. The
    // FIFO stays in place, and the folder is remembered only in memory.
    EXPECT_TRUE(next.exportCsv(false));
    EXPECT_EQ(nextAnswers.suggestions.front(), config.documents() + "/status-history.csv");
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(config.settingsFile()).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    next.exportCsv(false);
    EXPECT_EQ(nextAnswers.suggestions.last(), target.filePath("status-history.csv"))
        << "remembered for this run";
}

TEST_F(TimelineWindow, AFailedExportSaysWhySavesNothingAndLeavesWhatWasThere) {
    QTemporaryDir work;
    const QString locked = work.filePath("locked");
    ASSERT_TRUE(QDir(work.path()).mkpath("locked"));
    // A folder named like the commands file of taken.csv, for the case where only the second file
    // cannot be written.
    ASSERT_TRUE(QDir(work.path()).mkpath("taken-commands.csv"));
    const auto writeFile = [](const QString& path, const QByteArray& text) {
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    };
    // An earlier export and its commands, which a failed export over them must leave as they were.
    writeFile(work.filePath("old.csv"), "the previous export\n");
    writeFile(work.filePath("old-commands.csv"), "its commands\n");
    // A named pipe, which the export must refuse rather than write to.
    ASSERT_EQ(::mkfifo(QFile::encodeName(work.filePath("pipe.csv")).constData(), 0600), 0);
    // More rows than one write takes (64 KiB), for a failure at a write rather than the last.
    StatusHistory big;
    big.setKind(ModuleId::A4, StatusLayout::Kind::Attenuator);
    for (int s = 0; s < 3000; ++s) {
        big.addSample(sec(s), ModuleId::A4, s, true);
    }
    // One status row and many commands: only the commands' file outgrows the limit.
    StatusHistory chatty;
    chatty.addSample(sec(0), ModuleId::A3, 1, true);
    for (int s = 0; s < 20; ++s) {
        chatty.addExchange(sec(s), ExchangeOrigin::Terminal, ";A3:AP 12.5");
    }
    struct Case {
        const char* what;
        QString answer;
        const char* reason;
        // The restriction around the export: none, capabilities dropped for the locked folder, or
        // the file size limit.
        enum { None, Locked, Full } limit;
        const StatusHistory* history; // the fixture's when null
        QString named;                // the file the message names, when not the answer
    };
    const Case cases[] = {
        {"a full device", "/dev/full", "it is not a regular file", Case::None, nullptr, {}},
        {"a named pipe, which would block the window",
         work.filePath("pipe.csv"),
         "it is not a regular file",
         Case::None,
         nullptr,
         {}},
        {"a folder without write permission",
         locked + "/x.csv",
         "Permission denied",
         Case::Locked,
         nullptr,
         {}},
        {"the disk fills up at the last write",
         work.filePath("full.csv"),
         "File too large",
         Case::Full,
         nullptr,
         {}},
        {"the disk fills up in the middle",
         work.filePath("full.csv"),
         "File too large",
         Case::Full,
         &big,
         {}},
        {"the disk fills up over an earlier export",
         work.filePath("old.csv"),
         "File too large",
         Case::Full,
         nullptr,
         {}},
        {"the disk fills up in the commands", work.filePath("old.csv"), "File too large",
         Case::Full, &chatty, work.filePath("old-commands.csv")},
        {"the commands' file name is a folder", work.filePath("taken.csv"), "it is a folder",
         Case::None, nullptr, work.filePath("taken-commands.csv")},
    };
    // The locked folder gets read and search permission for its owner only, with no write. This is
    // set after the paths above are built.
    ASSERT_TRUE(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case uses a fresh window and answers, so no remembered folder carries over between
        // cases.
        StatusTimelineWindow w(c.history ? *c.history : history);
        ExportAnswers answers(w);
        answers.answer = c.answer;
        // The listing includes hidden entries, so a leftover temporary file would show up as a
        // difference.
        const QStringList before = QDir(work.path()).entryList(QDir::AllEntries | QDir::Hidden);
        bool saved = false;
        // Each helper stays in scope for this one export only, so the follow-up export below runs
        // unrestricted.
        if (c.limit == Case::Locked) {
            WithoutPermissionOverride unprivileged;
            ASSERT_TRUE(unprivileged.ok());
            saved = w.exportCsv(false);
        } else if (c.limit == Case::Full) {
            // 200 bytes is small enough that even the fixture's short export outgrows it.
            FileSizeLimit limit(200);
            ASSERT_TRUE(limit.ok());
            saved = w.exportCsv(false);
        } else {
            saved = w.exportCsv(false);
        }
        EXPECT_FALSE(saved);
        // Each failure gives exactly one warning, which names the file, says why and ends by
        // saying that nothing was saved.
        ASSERT_EQ(answers.warnings.size(), 1);
        const QString& message = answers.warnings[0];
        EXPECT_TRUE(message.contains(QLatin1String(c.reason))) << message.toStdString();
        EXPECT_TRUE(
            message.startsWith(QStringLiteral("The status history could not be saved to %1 (")
                                   .arg(c.named.isEmpty() ? c.answer : c.named)))
            << message.toStdString();
        EXPECT_TRUE(message.endsWith("Nothing was saved.")) << message.toStdString();
        EXPECT_FALSE(w.findChild<ElidedLabel*>("CursorReadout")->fullText().startsWith("Saved"));
        EXPECT_EQ(QDir(work.path()).entryList(QDir::AllEntries | QDir::Hidden), before)
            << "no file and no temporary file left behind";
        EXPECT_TRUE(QDir(locked).isEmpty());
        // Not remembered: the next export proposes the documents folder still.
        answers.answer.clear();
        w.exportCsv(false);
        EXPECT_EQ(answers.suggestions.last(), config.documents() + "/status-history.csv");
    }
    // The earlier export and its commands must be byte for byte as before.
    for (const auto& [name, text] : {std::pair{"old.csv", "the previous export\n"},
                                     std::pair{"old-commands.csv", "its commands\n"}}) {
        QFile old(work.filePath(name));
        ASSERT_TRUE(old.open(QIODevice::ReadOnly));
        EXPECT_EQ(old.readAll(), QByteArray(text)) << name;
    }
    // The device and the pipe must keep their file types, so neither was replaced.
    struct stat st {};
    ASSERT_EQ(::stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "the device was left alone";
    ASSERT_EQ(::stat(QFile::encodeName(work.filePath("pipe.csv")).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe was left alone";
    // Write permission comes back so the temporary directory can be removed.
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}
