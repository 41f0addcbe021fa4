// Every fault the simulated unit can put on the line, in every phase of the panel's work: the
// real main window against the real simulator, with the debug log on. Each row of the table
// names the exchange the fault meets (the victim), what the log shows received in it, what the
// panel holds afterwards, the boxes shown, and how many exchanges may wait out the response
// time before the phase ends, which bounds its time. Every row also checks what must always
// hold: the log pairs every Sent line with one Received line, and the unit received nothing
// that the log does not show as sent.
#include "CommandSet.h"
#include "ModulePanels.h"
#include "NullServices.h"
#include "PortDir.h"
#include "QtPrinters.h"
#include "ScriptedWidgetPrompts.h"
#include "StartUpOver.h"
#include "TMainForm.h"
#include "TWZComPort.h"
#include "TerminalPanel.h"
#include "TranscriptView.h"
#include "UnitControl.h"
#include "UnitSession.h"
#include "ValueFormat.h"
#include "sim/Simulator.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <thread>

using namespace tavro;
using namespace tavro::test;
using namespace std::chrono_literals;

namespace {

enum class Fault { Silent, Vanish, Garbage, Garble, Split, Slow, Flood };
enum class Phase { Discovery, ReadBack, Poll, Batch, Terminal };
// How the run ends: still working, the "No device found" question, or the port-loss question.
enum class End { Running, NoDevice, PortLost };

const char* name(Fault f) {
    const char* names[] = {"Silent", "Vanish", "Garbage", "Garble", "Split", "Slow", "Flood"};
    return names[static_cast<int>(f)];
}
const char* name(Phase p) {
    const char* names[] = {"Discovery", "ReadBack", "Poll", "Batch", "Terminal"};
    return names[static_cast<int>(p)];
}

// What the panel holds after the fault, as text (see Observed below):
// - discovery: the modules found with their variants;
// - read-back: the values read back;
// - poll: the words the first two polls after the fault showed;
// - batch and terminal: each command with the reply the transcript shows, then the words of
//   the first poll after them.
struct Cell {
    Cell(Fault f, Phase p, End e, std::string victim, QString received, QString after,
         std::vector<QString> boxes, int timeouts)
        : fault(f), phase(p), end(e), victim(std::move(victim)), received(std::move(received)),
          after(std::move(after)), boxes(std::move(boxes)), timeouts(timeouts) {}

    Fault fault;
    Phase phase;
    End end;
    std::string victim; // the exchange the fault meets; empty: none (the port is gone)
    QString received;   // the victim's Received text in the log
    QString after;
    std::vector<QString> boxes; // "kind: text" beginnings, in order
    int timeouts;               // exchanges that may wait out the response time
};

void PrintTo(const Cell& c, std::ostream* os) {
    *os << name(c.fault) << "In" << name(c.phase);
}

// The garbage the simulator puts in front of a reply, as the log and the terminal show it.
const QString kGarbled = QString::fromLatin1("\xA5\\x00\xFF\\x13~#");
// What is kept of a 200 kB reply.
const QString kFlooded(64 * 1024, QLatin1Char('Z'));

const QString kModules = "SL AT(cube,hex) A0(std,dec) FW MC";
const QString kReadBack =
    "theta 0, size 1000,1000, max 2500, AT 45.5, A0 12.5, FW 3, illum 250,500";
const QString kNothingRead = "theta 0, size 0,0, max 0, AT 0, A0 0, FW 0, illum 0,0";
const QString kPoll = "SL 4190208, AT 9, A0 108, FW 12";
// Silent or late: decimal words read 0, the hexadecimal attenuator keeps its word.
const QString kSilentPoll = "SL 0, AT 9, A0 0, FW 0";
const QString kBatch = ";A0:AP? -> 12.5, ;FW:FP? -> 3";
const QString kNoReplies = ";A0:AP? -> , ;FW:FP? -> ";
const QString kNoDevice = "yesno: No device found.";
const QString kPortLost = "yesno: Port no longer available, restart?";
const std::vector<QString> kThreeUnreadable = {"error: Motorized Aperture: the reply",
                                               "error: Motorized Attenuator (AT): the reply",
                                               "error: Module Controller: the reply"};
const QString kAtUnreadable = "error: Motorized Attenuator (AT): the reply";

// What the design does with each fault in each phase. Discovery scans wait 300 ms for a reply
// (to keep the many empty probes short), the rest 1000 ms.
std::vector<Cell> matrix() {
    using F = Fault;
    using P = Phase;
    const std::string atId = ";AT:ID?";
    return {
        // Discovery: the fault is on the line before the search begins.
        Cell(F::Silent, P::Discovery, End::NoDevice, ";LC:ID?", "", "", {kNoDevice}, 14),
        Cell(F::Vanish, P::Discovery, End::NoDevice, "", "", "", {kNoDevice}, 0),
        Cell(F::Garbage, P::Discovery, End::Running, ";LC:ID?", "", kModules, {}, 9),
        Cell(F::Garble, P::Discovery, End::Running, atId,
             kGarbled + "WZ,Attenuator Cube,22340,1.2.03", kModules, {}, 9),
        Cell(F::Split, P::Discovery, End::Running, atId, "WZ,Attenuator Cube,22340,1.2.03",
             kModules, {}, 9),
        Cell(F::Slow, P::Discovery, End::NoDevice, ";LC:ID?", "", "", {kNoDevice}, 14),
        // No tag in the 64 KiB kept: that module is not found, the others are.
        Cell(F::Flood, P::Discovery, End::Running, atId, kFlooded, "SL A0(std,dec) FW MC", {}, 9),

        // Read-back: the fault comes in the pause after discovery.
        Cell(F::Silent, P::ReadBack, End::Running, ";SL:SA?", "", kNothingRead, kThreeUnreadable,
             8),
        Cell(F::Vanish, P::ReadBack, End::PortLost, ";SL:SA?", "", kNothingRead,
             {kThreeUnreadable[0], kThreeUnreadable[1], kThreeUnreadable[2], kPortLost}, 0),
        Cell(F::Garbage, P::ReadBack, End::Running, ";SL:SA?", "0", kReadBack, {}, 0),
        Cell(F::Garble, P::ReadBack, End::Running, ";AT:AP?", kGarbled + "01C7",
             QString(kReadBack).replace("AT 45.5", "AT 0"), {kAtUnreadable}, 0),
        Cell(F::Split, P::ReadBack, End::Running, ";AT:AP?", "01C7", kReadBack, {}, 0),
        Cell(F::Slow, P::ReadBack, End::Running, ";SL:SA?", "", kNothingRead, kThreeUnreadable, 8),
        Cell(F::Flood, P::ReadBack, End::Running, ";AT:AP?", kFlooded,
             QString(kReadBack).replace("AT 45.5", "AT 0"), {kAtUnreadable}, 0),

        // Status poll: the fault comes between two polls.
        Cell(F::Silent, P::Poll, End::Running, ";SL:SS?", "", kSilentPoll + " / " + kSilentPoll, {},
             8),
        Cell(F::Vanish, P::Poll, End::PortLost, "", "", "-", {kPortLost}, 0),
        Cell(F::Garbage, P::Poll, End::Running, ";SL:SS?", "4190208", kPoll + " / " + kPoll, {}, 0),
        Cell(F::Garble, P::Poll, End::Running, ";A0:SS?", kGarbled + "108",
             QString(kPoll).replace("A0 108", "A0 0") + " / " + kPoll, {}, 0),
        Cell(F::Split, P::Poll, End::Running, ";A0:SS?", "108", kPoll + " / " + kPoll, {}, 0),
        Cell(F::Slow, P::Poll, End::Running, ";SL:SS?", "", kSilentPoll + " / " + kSilentPoll, {},
             8),
        Cell(F::Flood, P::Poll, End::Running, ";A0:SS?", kFlooded,
             QString(kPoll).replace("A0 108", "A0 0") + " / " + kPoll, {}, 0),

        // A queued batch of two queries whose replies differ: a reply read for the other
        // command would show.
        Cell(F::Silent, P::Batch, End::Running, ";A0:AP?", "", kNoReplies + " / " + kSilentPoll, {},
             6),
        Cell(F::Vanish, P::Batch, End::PortLost, ";A0:AP?", "", kNoReplies + " / -", {kPortLost},
             0),
        Cell(F::Garbage, P::Batch, End::Running, ";A0:AP?", "12.5", kBatch + " / " + kPoll, {}, 0),
        Cell(F::Garble, P::Batch, End::Running, ";A0:AP?", kGarbled + "12.5",
             ";A0:AP? -> " + kGarbled + "12.5, ;FW:FP? -> 3 / " + kPoll, {}, 0),
        Cell(F::Split, P::Batch, End::Running, ";A0:AP?", "12.5", kBatch + " / " + kPoll, {}, 0),
        Cell(F::Slow, P::Batch, End::Running, ";A0:AP?", "", kNoReplies + " / " + kSilentPoll, {},
             6),
        Cell(F::Flood, P::Batch, End::Running, ";A0:AP?", kFlooded,
             ";A0:AP? -> " + kFlooded + ", ;FW:FP? -> 3 / " + kPoll, {}, 0),

        // A command typed into the terminal and sent with the button.
        Cell(F::Silent, P::Terminal, End::Running, ";A0:AP?", "", ";A0:AP? ->  / " + kSilentPoll,
             {}, 5),
        Cell(F::Vanish, P::Terminal, End::PortLost, ";A0:AP?", "", ";A0:AP? ->  / -", {kPortLost},
             0),
        Cell(F::Garbage, P::Terminal, End::Running, ";A0:AP?", "12.5", ";A0:AP? -> 12.5 / " + kPoll,
             {}, 0),
        Cell(F::Garble, P::Terminal, End::Running, ";A0:AP?", kGarbled + "12.5",
             ";A0:AP? -> " + kGarbled + "12.5 / " + kPoll, {}, 0),
        Cell(F::Split, P::Terminal, End::Running, ";A0:AP?", "12.5", ";A0:AP? -> 12.5 / " + kPoll,
             {}, 0),
        Cell(F::Slow, P::Terminal, End::Running, ";A0:AP?", "", ";A0:AP? ->  / " + kSilentPoll, {},
             5),
        Cell(F::Flood, P::Terminal, End::Running, ";A0:AP?", kFlooded,
             ";A0:AP? -> " + kFlooded + " / " + kPoll, {}, 0),
    };
}

QString address(ModuleId id) {
    const std::string_view name = CommandSet::addressName(addressOf(id));
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

// The words the poll reads, as the session tells the panel's status lists.
class WordRecorder : public SessionObserver {
public:
    void statusSampled(const StatusSample& sample) override {
        shown.emplace_back(sample.module, sample.word);
    }

    // The complete polls (every module up to the filter wheel, polled last) from `from` on.
    std::vector<QString> polls(std::size_t from) const {
        std::vector<QString> out;
        QStringList words;
        for (std::size_t i = from; i < shown.size(); ++i) {
            const auto [id, word] = shown[i];
            words << address(id) + " " + QString::number(word);
            if (id == ModuleId::FilterWheel) {
                out.push_back(words.join(", "));
                words.clear();
            }
        }
        return out;
    }

    std::vector<std::pair<ModuleId, std::int32_t>> shown;
};

// The first `count` polls, "-" for none.
QString joined(const std::vector<QString>& polls, std::size_t count) {
    QStringList out;
    for (std::size_t i = 0; i < polls.size() && i < count; ++i) {
        out << polls[i];
    }
    return out.isEmpty() ? QStringLiteral("-") : out.join(" / ");
}

struct Exchange {
    QString sent;
    QString received;
};

class FaultMatrix : public ::testing::TestWithParam<Cell> {
protected:
    static constexpr int kWaitMs = 120000;
    // Everything a phase does besides waiting for replies (start-up, poll intervals), on a
    // loaded machine.
    static constexpr qint64 kSlackMs = 20000;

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
        c.illumination = {250, 500};
        return c;
    }

    void inject(const Cell& cell) {
        const bool search = cell.phase == Phase::Discovery;
        injected = exchanges().size();
        clock.start();
        switch (cell.fault) {
        case Fault::Silent:
            sim->setSilent(true);
            break;
        case Fault::Vanish:
            ASSERT_TRUE(sim->vanishPort(1));
            break;
        case Fault::Garbage:
            sim->sendGarbage();
            waitUntilGarbageArrived(!search);
            break;
        case Fault::Garble:
            sim->aimReplyFaults(cell.victim);
            sim->garbleNextReply();
            break;
        case Fault::Split:
            // Well inside the response time: the two writes are one reply.
            sim->aimReplyFaults(cell.victim);
            sim->splitNextReply(true, search ? 100ms : 300ms);
            break;
        case Fault::Slow:
            // Beyond the response time; a late reply is thrown away up to twice it.
            sim->setReplyDelay(search ? 450ms : 1500ms);
            break;
        case Fault::Flood:
            sim->aimReplyFaults(cell.victim);
            sim->garbleNextReply(std::string(200000, 'Z')); // a reply of 200 kB
            break;
        }
    }

    // Garbage on an idle line: the panel, which runs this code, starts no exchange until the
    // bytes are written and, once the port is open, waiting in its input.
    void waitUntilGarbageArrived(bool portOpen) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        auto arrived = [&] {
            return !sim->outputPending() &&
                   (!portOpen || form->ComPort()->InCount() >=
                                     static_cast<int>(sim::Simulator::defaultGarbage().size()));
        };
        while (!arrived() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(arrived());
    }

    // The exchanges of the debug log so far, in order.
    std::vector<Exchange> exchanges() const {
        std::vector<Exchange> out;
        for (const QString& line : logLines()) {
            if (line.startsWith("Sent    : ")) {
                out.push_back({line.mid(10), {}});
            } else if (line.startsWith("Received(") && !out.empty()) {
                out.back().received = line.mid(line.indexOf("): ") + 3);
            }
        }
        return out;
    }

    QStringList logLines() const {
        if (!form) {
            return {};
        }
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

    bool waitFor(const std::function<bool()>& condition) {
        return QTest::qWaitFor([&] { return condition() || quits > 0; }, kWaitMs);
    }

    // The command terminal's transcript from line `from` on, as "command -> reply" pairs.
    QString transcript(int from) const {
        QStringList lines = form->ResponseList->toPlainText().split('\n').mid(from);
        QStringList pairs;
        for (int i = 0; i + 1 < lines.size(); i += 2) {
            // Each line begins with its time stamp, "(hh:mm:ss.zzz) ".
            pairs << lines[i].mid(15) + " -> " + lines[i + 1].mid(15);
        }
        return pairs.join(", ");
    }

    QString modules() const {
        const ModuleRegistry& r = form->Registry();
        QStringList found;
        for (const ModuleId id : kAllModuleIds) {
            if (!r.present(id)) {
                continue;
            }
            QString text = address(id);
            if (const auto a = attenuatorIndex(id)) {
                const AttenuatorEntry& e = r.attenuator(*a);
                text += QString("(%1,%2)").arg(e.IsCube ? "cube" : "std",
                                               e.DecimalPosition ? "dec" : "hex");
            }
            found << text;
        }
        return found.join(' ');
    }

    QString readBack() const {
        const ModuleRegistry& r = form->Registry();
        auto n = [](double v) { return QString::fromStdString(ValueFormat::general(v)); };
        return QString("theta %1, size %2,%3, max %4, AT %5, A0 %6, FW %7, illum %8,%9")
            .arg(r.ApertureThetaPresent ? n(r.ApertureTheta) : "none", n(r.ApertureX),
                 n(r.ApertureY), QString::number(r.ApertureMaxSize), n(r.attenuator(0).Position),
                 n(r.attenuator(1).Position), QString::number(r.FilterWheelPosition),
                 n(r.Illumination1), n(r.Illumination2));
    }

    QTemporaryDir cwd;
    PortDir dir;
    std::unique_ptr<sim::Simulator> sim;
    ScriptedWidgetPrompts prompts;
    NoKeys keys;
    NoLauncher launcher;
    int quits = 0;
    std::unique_ptr<TMainForm> form;
    std::unique_ptr<WordRecorder> words;
    std::size_t injected = 0; // exchanges in the log when the fault came
    QElapsedTimer clock;
};

} // namespace

TEST_P(FaultMatrix, OutcomeOfTheDesignAndNothingLost) {
    const Cell cell = GetParam();
    sim = std::make_unique<sim::Simulator>(dir.path(), unit(), 1);
    ASSERT_TRUE(sim->start());
    if (cell.phase == Phase::Discovery) {
        inject(cell);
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
                                        inject(cell);
                                    }
                                },
                            .quit = [this] { ++quits; },
                            .scanTimings = PortScan::Timings{300, 300}});
    TMainForm& f = *form;
    words = std::make_unique<WordRecorder>();
    f.Session().addObserver(words.get());
    f.show();
    ASSERT_TRUE(waitFor([&] { return startUpOver(f); }));

    QString after;
    switch (cell.phase) {
    case Phase::Discovery:
        after = modules();
        break;
    case Phase::ReadBack:
        after = readBack();
        if (cell.end == End::PortLost) {
            ASSERT_TRUE(waitFor([&] { return quits > 0; })) << "the first poll asks";
        }
        break;
    case Phase::Poll: {
        // Between two polls; nothing else waits to go out.
        ASSERT_TRUE(waitFor([&] { return !words->polls(0).empty(); }));
        const std::size_t mark = words->shown.size();
        inject(cell);
        ASSERT_TRUE(waitFor([&] { return words->polls(mark).size() >= 2; }));
        after = joined(words->polls(mark), 2);
        break;
    }
    case Phase::Batch:
    case Phase::Terminal: {
        ASSERT_TRUE(waitFor([&] { return !words->polls(0).empty(); }));
        const int lines =
            f.ResponseList->toPlainText().isEmpty() ? 0 : f.ResponseList->document()->blockCount();
        if (cell.phase == Phase::Batch) {
            f.QueuedCommandToPort(";A0:AP?");
            f.QueuedCommandToPort(";FW:FP?");
        } else {
            f.Terminal().SendEdit->setEditText(";A0:AP?");
            QTest::mouseClick(f.Terminal().SendBtn, Qt::LeftButton);
        }
        inject(cell);
        // The task tick, now: the batch is the exchange the fault meets, ahead of any poll.
        f.TaskTimerTimer();
        const std::size_t mark = words->shown.size();
        ASSERT_TRUE(waitFor([&] { return !words->polls(mark).empty(); }));
        after = transcript(lines) + " / " + joined(words->polls(mark), 1);
        break;
    }
    }
    const qint64 elapsed = clock.elapsed();

    // The outcome of this cell.
    switch (cell.end) {
    case End::Running:
        EXPECT_EQ(quits, 0);
        EXPECT_TRUE(f.StatusTimer->isActive() || f.Control().UpdatingStatus());
        break;
    case End::NoDevice:
    case End::PortLost:
        EXPECT_EQ(quits, 1);
        EXPECT_EQ(f.ComPort(), nullptr);
        break;
    }
    EXPECT_EQ(after, cell.after);
    std::vector<QString> boxes;
    for (const auto& b : prompts.boxes) {
        boxes.push_back(b.kind + ": " + b.text);
    }
    ASSERT_EQ(boxes.size(), cell.boxes.size()) << ::testing::PrintToString(boxes);
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        EXPECT_TRUE(boxes[i].startsWith(cell.boxes[i])) << boxes[i].toStdString();
    }
    const int responseMs = cell.phase == Phase::Discovery ? 300 : 1000;
    // A late reply costs the next exchange up to one more response time.
    EXPECT_LE(elapsed, cell.timeouts * 2 * responseMs + kSlackMs);

    // The victim: the exchange the fault met, and the fault used up in it.
    const std::vector<Exchange> log = exchanges();
    if (cell.victim.empty()) {
        EXPECT_EQ(log.size(), injected) << "no exchange after the port went";
    } else {
        const QString victim = QString::fromStdString(cell.victim);
        std::size_t at = injected;
        while (at < log.size() && log[at].sent != victim) {
            ++at;
        }
        ASSERT_LT(at, log.size()) << "no " << cell.victim << " after the fault";
        const bool oneShot =
            cell.fault == Fault::Garble || cell.fault == Fault::Split || cell.fault == Fault::Flood;
        if (!oneShot) {
            EXPECT_EQ(at, injected) << "the fault meets the next exchange";
        }
        EXPECT_EQ(log[at].received, cell.received);
    }
    EXPECT_FALSE(sim->replyFaultPending()) << "the one-shot fault went into a reply";
    if (cell.fault == Fault::Garbage) {
        EXPECT_FALSE(sim->outputPending());
    }

    // What must always hold: the log pairs its lines, and the unit got only what was sent.
    form->close();
    const QStringList lines = logLines();
    if (cell.fault != Fault::Vanish || cell.phase != Phase::Discovery) {
        ASSERT_FALSE(lines.isEmpty());
    }
    QStringList sent;
    bool open = false;
    for (const QString& line : lines) {
        if (line.startsWith("Sent    : ")) {
            EXPECT_FALSE(open) << "two Sent lines in a row: " << line.toStdString();
            open = true;
            sent << line.mid(10);
        } else if (line.startsWith("Received(")) {
            EXPECT_TRUE(open) << "a Received line without its Sent line";
            open = false;
        } else {
            ADD_FAILURE() << "a log line cut short, mixed or foreign: "
                          << line.left(200).toStdString();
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
