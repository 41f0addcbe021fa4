// Every fault the simulated unit can put on the line, in every phase of the panel's work: the
// real main window against the real simulator, with the debug log on. Each row states what the
// design does with that fault there, and every row also checks what must always hold: the panel
// survives, ends in bounded time, its log pairs every Sent line with one Received line, and the
// unit received nothing that the log does not show as sent.
#include "ModulePanels.h"
#include "NullServices.h"
#include "PortDir.h"
#include "ScriptedPrompts.h"
#include "TMainForm.h"
#include "TWZComPort.h"
#include "TerminalPanel.h"
#include "TranscriptView.h"
#include "UnitControl.h"
#include "sim/Simulator.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using namespace tavro;
using namespace tavro::test;
using namespace std::chrono_literals;

namespace {

enum class Fault { Silent, Vanish, Garbage, Garble, Split, Slow, Flood };
enum class Phase { Discovery, ReadBack, Poll, Batch, Terminal };
// How the run ends: still working, the "No device found" question, or the port-loss question.
enum class End { Running, NoDevice, PortLost };

struct Cell {
    Fault fault;
    Phase phase;
    End end;
};

const char* name(Fault f) {
    const char* names[] = {"Silent", "Vanish", "Garbage", "Garble", "Split", "Slow", "Flood"};
    return names[static_cast<int>(f)];
}
const char* name(Phase p) {
    const char* names[] = {"Discovery", "ReadBack", "Poll", "Batch", "Terminal"};
    return names[static_cast<int>(p)];
}

// What the design does with each fault in each phase.
std::vector<Cell> matrix() {
    std::vector<Cell> cells;
    for (const Fault f : {Fault::Silent, Fault::Vanish, Fault::Garbage, Fault::Garble, Fault::Split,
                          Fault::Slow, Fault::Flood}) {
        for (const Phase p :
             {Phase::Discovery, Phase::ReadBack, Phase::Poll, Phase::Batch, Phase::Terminal}) {
            End end = End::Running;
            if (p == Phase::Discovery &&
                (f == Fault::Silent || f == Fault::Vanish || f == Fault::Slow)) {
                end = End::NoDevice; // no reply in time on any port
            } else if (f == Fault::Vanish) {
                end = End::PortLost; // the next poll cannot reopen the port
            }
            cells.push_back({f, p, end});
        }
    }
    return cells;
}

class FaultMatrix : public ::testing::TestWithParam<Cell> {
protected:
    FaultMatrix() { QDir::setCurrent(cwd.path()); }
    ~FaultMatrix() override { QDir::setCurrent(QDir::tempPath()); }

    static sim::UnitConfig unit() {
        sim::UnitConfig c;
        c.aperture = true;
        c.attenuators[0] = sim::AttenuatorConfig::cube(true, 45.5); // AT: hexadecimal
        c.attenuators[1] = sim::AttenuatorConfig::standard(12.5);   // A0: decimal
        c.filterWheel = true;
        c.filterPosition = 3;
        c.moduleController = true;
        return c;
    }

    // Scans in these tests wait 300 ms for a reply, the panel's work afterwards 1000 ms.
    void inject(Fault f, Phase p) {
        switch (f) {
        case Fault::Silent:
            sim->setSilent(true);
            break;
        case Fault::Vanish:
            sim->vanishPort(1);
            break;
        case Fault::Garbage:
            sim->sendGarbage();
            break;
        case Fault::Garble:
            sim->garbleNextReply();
            break;
        case Fault::Split:
            sim->splitNextReply(true, 300ms);
            break;
        case Fault::Slow:
            // Beyond the response time (the late reply is thrown away up to twice it).
            sim->setReplyDelay(p == Phase::Discovery ? 450ms : 1500ms);
            break;
        case Fault::Flood:
            sim->garbleNextReply(std::string(200000, 'Z')); // a reply of 200 kB
            break;
        }
    }

    bool polledSince(std::size_t lines) {
        return QTest::qWaitFor(
            [&] {
                const auto r = sim->received(1);
                return std::find(r.begin() + static_cast<long>(std::min(lines, r.size())), r.end(),
                                 ";FW:SS?") != r.end() ||
                       quits > 0;
            },
            60000);
    }

    QStringList logLines() const {
        QFile f(QDir(cwd.path()).filePath(form->debugLogPath()));
        if (!f.open(QIODevice::ReadOnly)) {
            return {};
        }
        QStringList lines = QString::fromLatin1(f.readAll()).split(QStringLiteral("\r\n"));
        if (!lines.isEmpty() && lines.back().isEmpty()) {
            lines.pop_back();
        }
        return lines;
    }

    QTemporaryDir cwd;
    PortDir dir;
    std::unique_ptr<sim::Simulator> sim;
    ScriptedPrompts prompts;
    NoKeys keys;
    NoLauncher launcher;
    int quits = 0;
    std::unique_ptr<TMainForm> form;
};

} // namespace

TEST_P(FaultMatrix, OutcomeOfTheDesignAndNothingLost) {
    const Cell cell = GetParam();
    sim = std::make_unique<sim::Simulator>(dir.path(), unit(), 1);
    ASSERT_TRUE(sim->start());
    if (cell.phase == Phase::Discovery) {
        inject(cell.fault, cell.phase);
    }
    form = std::make_unique<TMainForm>(
        MainFormEnvironment{.prompts = prompts,
                            .keys = keys,
                            .launcher = launcher,
                            .options = StartupOptions::parse({"-log"}),
                            .portTable = PortTable(dir.path()),
                            .sleep =
                                [&](int) {
                                    // The pause after discovery: the read-back comes next.
                                    if (cell.phase == Phase::ReadBack) {
                                        inject(cell.fault, cell.phase);
                                    }
                                },
                            .quit = [this] { ++quits; },
                            .scanTimings = PortScan::Timings{300, 300}});
    TMainForm& f = *form;
    f.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.TaskTimer->isActive() || quits > 0; }, 120000));

    if (cell.phase == Phase::Poll || cell.phase == Phase::Batch || cell.phase == Phase::Terminal) {
        ASSERT_TRUE(polledSince(0));
        const std::size_t mark = sim->received(1).size();
        inject(cell.fault, cell.phase);
        if (cell.phase == Phase::Batch) {
            f.QueuedCommandToPort(";A0:HM");
            f.QueuedCommandToPort(";FW:HM");
        } else if (cell.phase == Phase::Terminal) {
            f.Terminal().SendEdit->setEditText(";A0:SS?");
            QTest::mouseClick(f.Terminal().SendBtn, Qt::LeftButton);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return f.Control().queue().QueuedCount() == 0; }, 60000));
        if (cell.end != End::PortLost) {
            ASSERT_TRUE(polledSince(mark)) << "no poll after the fault";
        }
    } else if (cell.phase == Phase::ReadBack && cell.end == End::PortLost) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return quits > 0; }, 60000));
    }
    if (cell.end == End::PortLost) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return quits > 0; }, 60000));
    }

    // The outcome the design gives.
    const auto questions = prompts.textsOf("yesno");
    switch (cell.end) {
    case End::Running:
        EXPECT_EQ(quits, 0);
        EXPECT_TRUE(questions.empty());
        EXPECT_TRUE(f.StatusTimer->isActive() || f.Control().UpdatingStatus());
        break;
    case End::NoDevice:
        ASSERT_EQ(questions.size(), 1u);
        EXPECT_TRUE(questions[0].startsWith("No device found."));
        EXPECT_EQ(quits, 1);
        break;
    case End::PortLost:
        EXPECT_EQ(questions, std::vector<QString>{"Port no longer available, restart?"});
        EXPECT_EQ(quits, 1);
        EXPECT_EQ(f.ComPort(), nullptr);
        break;
    }
    if ((cell.fault == Fault::Silent || cell.fault == Fault::Slow) && cell.end == End::Running) {
        const ModuleRegistry& r = f.Registry();
        if (cell.phase == Phase::ReadBack) {
            // Nothing read: zeros everywhere, never a late reply taken for another query.
            EXPECT_EQ(r.attenuator(0).Position, 0);
            EXPECT_EQ(r.attenuator(1).Position, 0);
            EXPECT_EQ(r.FilterWheelPosition, 0);
            EXPECT_EQ(r.ApertureMaxSize, 0);
            EXPECT_EQ(prompts.textsOf("error").size(), 3u) << "SP, AT's position, IL";
        } else if (cell.phase == Phase::Poll) {
            EXPECT_EQ(f.Control().StatusWord(ModuleId::A0), 0) << "decimal: no reply reads 0";
            EXPECT_NE(f.Control().StatusWord(ModuleId::AT), 0) << "hexadecimal: keeps its word";
        }
    } else if (cell.end == End::Running && cell.phase != Phase::Discovery) {
        EXPECT_EQ(f.Registry().attenuator(1).Position, 12.5);
        EXPECT_EQ(f.Registry().FilterWheelPosition, 3);
    }

    // What must always hold: the log pairs its lines, and the unit got only what was sent.
    form->close();
    const QStringList log = logLines();
    if (cell.fault != Fault::Vanish || cell.phase != Phase::Discovery) {
        ASSERT_FALSE(log.isEmpty());
    }
    QStringList sent;
    bool open = false;
    for (const QString& line : log) {
        if (line.startsWith("Sent    : ")) {
            EXPECT_FALSE(open) << "two Sent lines in a row: " << line.toStdString();
            open = true;
            sent << line.mid(10);
        } else if (line.startsWith("Received(")) {
            EXPECT_TRUE(open) << "a Received line without its Sent line";
            open = false;
        } else if (cell.end == End::NoDevice &&
                   (line.startsWith("No unit on ") || line.startsWith("To do: "))) {
            // Why the search found nothing, written once it is over.
            EXPECT_FALSE(open);
        } else {
            ADD_FAILURE() << "a log line cut short or mixed: " << line.toStdString();
        }
    }
    EXPECT_FALSE(open) << "the last exchange has no Received line";
    const auto received = sim->received(1);
    ASSERT_LE(received.size(), static_cast<std::size_t>(sent.size()));
    for (std::size_t i = 0; i < received.size(); ++i) {
        EXPECT_EQ(QString::fromStdString(received[i]), sent[static_cast<int>(i)])
            << "line " << i << ": the unit got what nobody sent";
    }
    if (cell.fault != Fault::Vanish) {
        EXPECT_EQ(received.size(), static_cast<std::size_t>(sent.size()));
    }
}

INSTANTIATE_TEST_SUITE_P(, FaultMatrix, ::testing::ValuesIn(matrix()),
                         [](const ::testing::TestParamInfo<Cell>& info) {
                             return std::string(name(info.param.fault)) + "In" +
                                    name(info.param.phase);
                         });
