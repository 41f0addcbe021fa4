/*
 * Runs CtlTool inside the test process against the fixture's simulated unit and checks what it
 * sends, prints and exits with for each command. ctl() builds a CtlContext whose output and error
 * callbacks collect lines into a Run and whose environment comes from the fixture. Its pause and
 * now hooks let a test drive the clock and the poll loop. Every run is also checked for the access
 * code in any printed line. Tests read the unit's side through sim->received(port), clearing it
 * between cases so only one run's traffic is judged.
 */
#include "CtlFixture.h"
#include "CtlTool.h"
#include "Loopback.h"
#include "PosixSerialDevice.h"
#include "StatusCsv.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tavro;
using namespace tavro::ctl;
using namespace tavro::test;
using sim::AttenuatorConfig;
using sim::UnitConfig;

namespace {

// The tool run in this process against the simulated unit.
class CtlToolTest : public CtlFixture {
protected:
    // Result of one in-process run: the exit code from CtlTool::run and the lines given to the
    // output and error callbacks.
    struct Run {
        int code = -1;
        QStringList out;
        QStringList err;
        QJsonObject json(qsizetype line = 0) const { return CtlFixture::json(out.value(line)); }
        QString errText() const { return err.join('\n'); }
    };

    // `code`, when given, is the environment's access code in place of the unit's.
    Run ctl(const QStringList& arguments, bool withCode = true,
            std::optional<QString> code = std::nullopt) {
        // withCode is passed on to the fixture's toolEnvironment; the access-code test passes
        // false and then expects the tool to find no code. A given code is inserted afterwards, so
        // it replaces any code the environment held.
        Run r;
        CtlContext context;
        context.environment = toolEnvironment(withCode);
        if (code) {
            context.environment.insert("TAVRO_LSC_ACCESS_CODE", *code);
        }
        // Output text is split at newlines, so each printed line is one entry even when the tool
        // hands over several at once; error text is kept as given, one entry per call.
        context.out = [&r](const QString& line) { r.out << line.split('\n'); };
        context.err = [&r](const QString& line) { r.err << line; };
        // Copied as they stand: an empty hook lets the tool use its own pause and clock.
        context.pause = pause;
        context.now = now;
        r.code = CtlTool(context).run(arguments);
        // Every line on either stream is checked, so no test can pass while the access code is
        // printed.
        for (const QString& line : r.out + r.err) {
            EXPECT_FALSE(line.contains(kAccessCode))
                << "the access code shows: " << line.toStdString();
        }
        return r;
    }

    // Collects the bits array of a JSON status object as strings; an object without one gives an
    // empty list.
    static QStringList bits(const QJsonObject& o) {
        QStringList out;
        for (const QJsonValue& v : o.value("bits").toArray()) {
            out << v.toString();
        }
        return out;
    }

    // Left empty, the tool's own.
    std::function<bool(int ms)> pause;
    // now replaces the tool's clock, so the CSV timestamps are known in advance.
    std::function<QDateTime()> now;

    // A unit with a standard decimal attenuator at A3 and a hexadecimal Cube at A2.
    static UnitConfig mixedUnit() {
        UnitConfig c = UnitConfig::fullUnit();
        c.attenuators[3] = AttenuatorConfig::cube(true, 0.0); // A2
        return c;
    }
};

} // namespace

TEST_F(CtlToolTest, FindReportsPortAndModulesInThePanelsOrderWithTheirVariants) {
    // The demo unit answers at COM2, so the JSON must report port 2 and that port's device path.
    simulate(UnitConfig::demoUnit(), 2, 1);
    const Run r = ctl({"find", "--json"});
    ASSERT_EQ(r.code, 0) << r.errText().toStdString();
    ASSERT_EQ(r.out.size(), 1);
    const QJsonObject o = r.json();
    EXPECT_EQ(o.value("port").toInt(), 2);
    EXPECT_EQ(o.value("path").toString(), QString::fromStdString(dir.entry(2)));
    EXPECT_TRUE(o.value("laserController").toBool());
    QStringList names;
    QMap<QString, QJsonObject> byName;
    // Records the modules in the order printed and keeps each object by name for the variant
    // checks.
    for (const QJsonValue& v : o.value("modules").toArray()) {
        names << v.toObject().value("module").toString();
        byName[names.back()] = v.toObject();
    }
    // Fourteen modules in the panel's order. TL has no variant, so the variant checks cover the
    // attenuators A2, A3 and A4.
    EXPECT_EQ(names, (QStringList{"LC", "SL", "AT", "A0", "A1", "A2", "A3", "A4", "A5", "TL", "LA",
                                  "RP", "FW", "MC"}));
    // A2 and A4 are both cubes but differ in number mode; A3 is a standard attenuator.
    EXPECT_EQ(byName["A2"].value("variant").toString(), "cube");
    EXPECT_EQ(byName["A2"].value("positions").toString(), "hexadecimal");
    EXPECT_EQ(byName["A4"].value("variant").toString(), "cube");
    EXPECT_EQ(byName["A4"].value("positions").toString(), "decimal");
    EXPECT_EQ(byName["A3"].value("variant").toString(), "standard");
    EXPECT_EQ(byName["SL"].value("identification").toString(), "TavroSlit,31245,1.4.02,2.5mm");
    EXPECT_FALSE(byName["TL"].contains("variant"));
    // Without -v a successful find writes nothing to standard error; with -v it adds the panel's
    // notice as one line.
    EXPECT_TRUE(r.err.isEmpty()) << "quiet on success: " << r.errText().toStdString();
    EXPECT_EQ(ctl({"find", "-v", "--port", "2"}).err,
              QStringList{"tavro-ctl: Laser Controller has been found. Unit must be power cycled "
                          "after closing application."})
        << "the panel's notice, with --verbose";

    // The text form starts with the COM name and device path. Then comes one line per module with
    // its identification and, where a variant is reported as for A2, variant and number mode in
    // parentheses.
    const Run text = ctl({"find"});
    ASSERT_EQ(text.code, 0);
    EXPECT_EQ(text.out.value(0), "COM2 " + QString::fromStdString(dir.entry(2)));
    EXPECT_TRUE(text.out.contains("A2 Attenuator Cube,22343,1.2.03 (cube, hexadecimal positions)"))
        << text.out.join('\n').toStdString();
}

TEST_F(CtlToolTest, SetSendsThePanelsCommandTextsForEachModuleKind) {
    simulate(mixedUnit());
    // For the hexadecimal cube A2 the percent goes out in tenths as four hex digits: 45.5 as 455 =
    // 01C7, 100 as 1000 = 03E8, 12.25 as 007A = 122 tenths. Decimal positions get one decimal
    // place (0 as 0.0, 7 as 7.0). LA's commands are addressed through AT, and illum1 and illum2
    // become channels 0 and 1 of MC's IL.
    const struct {
        QStringList arguments;
        const char* sent;
    } cases[] = {
        {{"set", "A3", "45.5"}, ";A3:AP 45.5"},
        {{"set", "A2", "45.5"}, ";A2:AP 01C7"},
        {{"set", "A2", "12.25"}, ";A2:AP 007A"},
        {{"set", "A2", "100"}, ";A2:AP 03E8"},
        {{"set", "A3", "0"}, ";A3:AP 0.0"},
        {{"set", "AT", "7"}, ";AT:AP 7.0"},
        {{"set", "LA", "12.5"}, ";LA:AT:AP 12.5"},
        {{"set", "RP", "-45"}, ";RP:PA -45.0"},
        {{"set", "RP", "-90"}, ";RP:PA -90.0"},
        {{"set", "FW", "3"}, ";FW:FP 3"},
        {{"set", "FW", "5"}, ";FW:FP 5"},
        {{"set", "TL", "2"}, ";TL:WL 2"},
        {{"set", "SL", "size", "100,200.5"}, ";SL:SP 100,200.5"},
        {{"set", "SL", "size", "2500,0"}, ";SL:SP 2500,0"},
        {{"set", "SL", "theta", "-30"}, ";SL:SA -30"},
        {{"set", "SL", "theta", "450"}, ";SL:SA 450"},
        {{"set", "MC", "illum2", "250"}, ";MC:IL 1,250"},
        {{"set", "MC", "illum1", "1000"}, ";MC:IL 0,1000"},
        {{"home", "FW"}, ";FW:HM"},
        {{"home", "LA"}, ";LA:AT:HM"},
        {{"home", "RP"}, ";RP:HM"},
        {{"shutter", "A2", "close"}, ";A2:SH 0"},
        {{"shutter", "A2", "open"}, ";A2:SH 1"},
    };
    for (const auto& c : cases) {
        // Each case runs with --port 1 and --json, so the reported command is compared both with
        // the expected text and with the last line the simulator read.
        const Run r = ctl(c.arguments + QStringList{"--port", "1", "--json"});
        const std::string what = c.arguments.join(' ').toStdString();
        ASSERT_EQ(r.code, 0) << what << ": " << r.errText().toStdString();
        const QJsonObject o = r.json();
        EXPECT_EQ(o.value("command").toString(), c.sent) << what;
        EXPECT_EQ(o.value("reply").toString(), "OK") << what;
        EXPECT_EQ(sim->received(1).back(), c.sent) << what;
    }
}

TEST_F(CtlToolTest, ValuesOutsideTheControlsLimitsNeverReachTheUnit) {
    simulate(mixedUnit());
    // The limit text is the one the tool must quote. Each value is refused with code 2, no output
    // and one error line built from the module, the value and the limits.
    const struct {
        QStringList arguments;
        const char* limits;
    } cases[] = {
        {{"set", "A3", "150"}, "0 to 100"},
        {{"set", "A3", "-0.1"}, "0 to 100"},
        {{"set", "A2", "-5"}, "0 to 100"}, // hexadecimal: it would go out as -0032
        {{"set", "A2", "100.1"}, "0 to 100"},
        {{"set", "AT", "1e9"}, "0 to 100"},
        {{"set", "LA", "101"}, "0 to 100"},
        {{"set", "RP", "500"}, "-90 to 90"},
        {{"set", "RP", "-90.5"}, "-90 to 90"},
        {{"set", "FW", "9"}, "1 to 5"},
        {{"set", "FW", "0"}, "1 to 5"},
        {{"set", "TL", "6"}, "1 to 5"},
        {{"set", "SL", "theta", "451"}, "-450 to 450"},
        {{"set", "SL", "theta", "-451"}, "-450 to 450"},
        {{"set", "MC", "illum1", "1001"}, "0 to 1000"},
        {{"set", "MC", "illum2", "-1"}, "0 to 1000"},
        // The aperture's limit is the unit's largest size: asked first, never exceeded.
        {{"set", "SL", "size", "2500.5,10"}, "0 to 2500"},
        {{"set", "SL", "size", "10,3000"}, "0 to 2500"},
        {{"set", "SL", "size", "-1,10"}, "0 to 2500"},
    };
    for (const auto& c : cases) {
        // Cleared so received holds only what this refused run sent.
        sim->clearReceived();
        const Run r = ctl(c.arguments + QStringList{"--port", "1"});
        const std::string what = c.arguments.join(' ').toStdString();
        EXPECT_EQ(r.code, 2) << what;
        EXPECT_TRUE(r.out.isEmpty()) << what;
        EXPECT_EQ(r.errText().toStdString(),
                  QString("tavro-ctl: %1: '%2' is outside the module's limits, %3")
                      .arg(c.arguments[1], c.arguments.back(), c.limits)
                      .toStdString());
        const auto received = sim->received(1);
        // Only for the slit size is the third argument the field "size"; elsewhere it is the
        // value. Every other refusal happens before the port is opened, so the simulator reads
        // nothing.
        if (c.arguments[2] != "size") {
            EXPECT_TRUE(received.empty()) << what << ": the port was not even opened";
        }
        for (const std::string& line : received) {
            // The search's unlock aside, the aperture was only asked.
            EXPECT_TRUE(!line.starts_with(";SL:") || line.ends_with('?')) << what << ": " << line;
        }
    }
}

// Every control's limits at both ends: the end itself goes out, one step beyond is refused
// with the limits and reaches nothing.
TEST_F(CtlToolTest, EveryControlsLimitsAreSentAtBothEndsAndRefusedOneStepBeyond) {
    simulate(mixedUnit());
    // low and high are the ends themselves, each with the exact text it must produce; the A2 row
    // shows 0 and 100 going out as 0000 and 03E8 (1000 tenths). belowLow and aboveHigh are one
    // step beyond: a tenth for the attenuator, rotation and slit-size values, one for the
    // whole-number controls.
    const struct {
        QStringList setting; // set MODULE [FIELD]
        const char* low;
        const char* lowSent;
        const char* high;
        const char* highSent;
        const char* belowLow;
        const char* aboveHigh;
        const char* limits;
    } cases[] = {
        {{"A3"}, "0", ";A3:AP 0.0", "100", ";A3:AP 100.0", "-0.1", "100.1", "0 to 100"},
        {{"A2"}, "0", ";A2:AP 0000", "100", ";A2:AP 03E8", "-0.1", "100.1", "0 to 100"},
        {{"LA"}, "0", ";LA:AT:AP 0.0", "100", ";LA:AT:AP 100.0", "-0.1", "100.1", "0 to 100"},
        {{"RP"}, "-90", ";RP:PA -90.0", "90", ";RP:PA 90.0", "-90.1", "90.1", "-90 to 90"},
        {{"FW"}, "1", ";FW:FP 1", "5", ";FW:FP 5", "0", "6", "1 to 5"},
        {{"TL"}, "1", ";TL:WL 1", "5", ";TL:WL 5", "0", "6", "1 to 5"},
        {{"SL", "theta"}, "-450", ";SL:SA -450", "450", ";SL:SA 450", "-451", "451", "-450 to 450"},
        {{"MC", "illum1"}, "0", ";MC:IL 0,0", "1000", ";MC:IL 0,1000", "-1", "1001", "0 to 1000"},
        {{"SL", "size"},
         "0,0",
         ";SL:SP 0,0",
         "2500,2500",
         ";SL:SP 2500,2500",
         "-0.1,0",
         "2500,2500.1",
         "0 to 2500"},
    };
    for (const auto& c : cases) {
        const QStringList set = QStringList{"set"} + c.setting;
        for (const auto& [value, sent] :
             {std::pair(c.low, c.lowSent), std::pair(c.high, c.highSent)}) {
            // An end value must succeed and be the last line the unit read.
            const Run r = ctl(set + QStringList{value, "--port", "1"});
            const std::string what = (set.join(' ') + ' ' + value).toStdString();
            EXPECT_EQ(r.code, 0) << what << ": " << r.errText().toStdString();
            EXPECT_EQ(sim->received(1).back(), sent) << what;
        }
        // Each value beyond an end is refused with code 2; clearing first limits the check to this
        // run.
        for (const char* value : {c.belowLow, c.aboveHigh}) {
            sim->clearReceived();
            const Run r = ctl(set + QStringList{value, "--port", "1"});
            const std::string what = (set.join(' ') + ' ' + value).toStdString();
            EXPECT_EQ(r.code, 2) << what;
            EXPECT_EQ(r.errText().toStdString(),
                      QString("tavro-ctl: %1: '%2' is outside the module's limits, %3")
                          .arg(c.setting[0], value, c.limits)
                          .toStdString());
            // Anything the unit read is a query, such as the aperture's largest size, or a
            // controller line, never the setting.
            for (const std::string& line : sim->received(1)) {
                EXPECT_TRUE(line.ends_with('?') || line.starts_with(";LC:"))
                    << what << ": " << line;
            }
        }
    }
}

TEST_F(CtlToolTest, WaitReachesInPositionAndGetReadsTheDecimalAndTheHexadecimalAttenuator) {
    simulate(mixedUnit());
    // unitReads for the hexadecimal A2 is 333 tenths, 014D, for the 33.3 asked.
    const struct {
        const char* module;
        const char* value;
        const char* unitReads; // the unit's own reply to its position query
    } cases[] = {{"A3", "20", "20.0"}, {"A2", "33.3", "014D"}};
    for (const auto& c : cases) {
        // No --port here, so each set first searches for the unit; --wait returns only once the
        // module reports it has arrived.
        const Run set = ctl({"set", c.module, c.value, "--wait", "--json"});
        ASSERT_EQ(set.code, 0) << c.module << ": " << set.errText().toStdString();
        const QJsonObject o = set.json();
        EXPECT_TRUE(o.value("arrived").toBool()) << c.module;
        EXPECT_FALSE(bits(o).contains("Motor Active")) << c.module;
        EXPECT_EQ(sim->ask(std::string(";") + c.module + ":AP?"), c.unitReads)
            << c.module << ": the wait ended before the motor arrived";

        // get converts back: the JSON position is the number set, and the text form prints it as
        // given, 33.3 for the cube as well.
        const Run get = ctl({"get", c.module, "--json"});
        ASSERT_EQ(get.code, 0) << get.errText().toStdString();
        EXPECT_DOUBLE_EQ(get.json().value("position").toDouble(), std::stod(c.value));
        EXPECT_EQ(ctl({"get", c.module, "--port", "1"}).out,
                  QStringList{QString(c.module) + " " + c.value});
    }
    // After a wait, A3's status bits include the in-position caption.
    EXPECT_TRUE(
        bits(ctl({"set", "A3", "25", "--wait", "--json"}).json()).contains("Motor In Posiiton"));

    // A home run takes at least a second and reports in position only at its end.
    const Run home = ctl({"home", "A3", "--wait", "--port", "1"});
    ASSERT_EQ(home.code, 0) << home.errText().toStdString();
    // A home ends at position 0.0, and the second output line reports the time it took.
    EXPECT_EQ(sim->ask(";A3:AP?"), "0.0");
    EXPECT_TRUE(home.out.value(1).startsWith("A3 arrived after "))
        << home.out.join('\n').toStdString();

    // The cube's shutter: arrival is the closed bit showing what was asked.
    ASSERT_EQ(ctl({"shutter", "A2", "close", "--wait"}).code, 0);
    // The cube's status reply is parsed as base 16 before bit 0x40 is tested.
    EXPECT_NE(std::stoi(*sim->ask(";A2:SS?"), nullptr, 16) & 0x40, 0);
    ASSERT_EQ(ctl({"shutter", "A2", "open", "--wait"}).code, 0);
    EXPECT_EQ(std::stoi(*sim->ask(";A2:SS?"), nullptr, 16) & 0x40, 0);
}

TEST_F(CtlToolTest, WaitThatRunsOutOfTimeExitsWithTheTimeOutCode) {
    UnitConfig config = mixedUnit();
    config.motion.attenuatorSpeed = 1.0; // percent per second: 90 % takes a minute and a half
    simulate(config);
    // 300 ms is far below the move's length, so the wait runs out. The run ends with code 5,
    // arrived false and the motor still active, and the time-out is named on standard error.
    const Run r = ctl({"set", "A3", "90", "--wait", "--timeout", "300", "--json"});
    EXPECT_EQ(r.code, 5);
    EXPECT_FALSE(r.json().value("arrived").toBool());
    EXPECT_TRUE(bits(r.json()).contains("Motor Active"));
    EXPECT_TRUE(r.errText().contains("A3 has not arrived within 300 ms"))
        << r.errText().toStdString();
}

TEST_F(CtlToolTest, StatusDecodesWordsIntoTheCaptionsOfTheStatusLists) {
    UnitConfig config = mixedUnit();
    // At 5 % per second the move to 80 takes sixteen seconds, and set without --wait returns at
    // once, so A3 is still moving when status runs.
    config.motion.attenuatorSpeed = 5.0;
    simulate(config);
    ASSERT_EQ(ctl({"set", "A3", "80"}).code, 0);
    const Run r = ctl({"status", "A3", "A2", "AT", "--json"});
    ASSERT_EQ(r.code, 0) << r.errText().toStdString();
    ASSERT_EQ(r.out.size(), 3);
    // The poll's order, not the order asked.
    const QJsonObject at = r.json(0);
    const QJsonObject a2 = r.json(1);
    const QJsonObject a3 = r.json(2);
    EXPECT_EQ(at.value("module").toString(), "AT");
    EXPECT_EQ(at.value("kind").toString(), "attenuator");
    EXPECT_EQ(at.value("word").toInt(), 108);
    EXPECT_EQ(bits(at), (QStringList{"Motor Calibrated", "Motor In Posiiton", "Shutter Initialized",
                                     "Shutter Open"}));
    EXPECT_EQ(a2.value("kind").toString(), "cube");
    EXPECT_EQ(bits(a2), (QStringList{"Bus Active", "Motor Installed", "Limit A"}))
        << "the cube's hexadecimal word read with its own layout";
    EXPECT_TRUE(a3.value("replied").toBool());
    EXPECT_TRUE(bits(a3).contains("Motor Active"));
    EXPECT_FALSE(bits(a3).contains("Motor In Posiiton"));

    // The text form is one line per module: name, word and captions.
    const Run text = ctl({"status", "A2", "--port", "1"});
    EXPECT_EQ(text.out, QStringList{"A2 41: Bus Active, Motor Installed, Limit A"});

    // Status with no modules polls the twelve that have a status word; find's LC and MC are left
    // out.
    const Run all = ctl({"status", "--json"});
    ASSERT_EQ(all.code, 0);
    QStringList polled;
    for (const QString& line : all.out) {
        polled << json(line).value("module").toString();
    }
    EXPECT_EQ(polled,
              (QStringList{"SL", "AT", "A0", "A1", "A2", "A3", "A4", "A5", "TL", "LA", "RP", "FW"}))
        << "every module with a status word";
}

TEST_F(CtlToolTest, WatchAsCsvWritesTheHistoryExportsRowsForChangesAndSilence) {
    simulate(mixedUnit());
    // A clock a second on at each pause; the unit is silent for the third and fourth poll.
    const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1772370309250, QTimeZone(0));
    int polls = 0;
    // now reads polls by reference, so each pause moves the clock one second.
    now = [&] { return t0.addSecs(polls); };
    // Traced: polls run at t0 + 0 s through t0 + 5 s. The pauses after the polls at 1 and 2 s set
    // polls to 2 and 3 and silence the unit, so the polls at 2 and 3 s get no reply. The pause
    // that sets polls to 4 lifts the silence, and the sixth pause returns true, ending the watch
    // after six polls.
    pause = [&](int) {
        ++polls;
        sim->setSilent(polls == 2 || polls == 3);
        return polls == 6;
    };
    const Run r = ctl({"status", "A2", "FW", "--watch", "--csv"});
    ASSERT_EQ(r.code, 0) << r.errText().toStdString();
    ASSERT_FALSE(r.out.isEmpty());
    // The first line is the history export's header, and the whole output must read back through
    // StatusCsv without an error.
    EXPECT_EQ(r.out.front(), StatusCsv::kHeader);
    const StatusCsv::Parsed parsed = StatusCsv::read(r.out.join('\n').toUtf8());
    ASSERT_TRUE(parsed.error.isEmpty())
        << parsed.error.toStdString() << " at line " << parsed.errorLine;

    const auto ms = [&](int s) { return t0.addSecs(s).toMSecsSinceEpoch(); };
    const std::optional<std::int32_t> a2 = 41; // Bus Active, Motor Installed, Limit A
    // The filter wheel's word is taken from the output itself; the size guards let a short result
    // fail the comparison instead of indexing out of range.
    const std::optional<std::int32_t> fw = parsed.rows.size() > 1 ? parsed.rows[1].word : 0;
    const QStringList a2Bits{"Bus Active", "Motor Installed", "Limit A"};
    const QStringList fwBits = parsed.rows.size() > 1 ? parsed.rows[1].bits : QStringList{};
    // Steady words: a row each at the first poll, then only where the replies stop (first and
    // last silent poll) and resume.
    const std::vector<StatusCsv::Row> expected = {
        {ms(0), ModuleId::A2, a2, a2Bits}, {ms(0), ModuleId::FilterWheel, fw, fwBits},
        {ms(2), ModuleId::A2, {}, {}},     {ms(2), ModuleId::FilterWheel, {}, {}},
        {ms(3), ModuleId::A2, {}, {}},     {ms(3), ModuleId::FilterWheel, {}, {}},
        {ms(4), ModuleId::A2, a2, a2Bits}, {ms(4), ModuleId::FilterWheel, fw, fwBits},
    };
    EXPECT_EQ(parsed.rows, expected);
    EXPECT_TRUE(fwBits.contains("Motor Calibrated"));

    // The port's loss ends the watch with the rows still owed and one line.
    polls = 0;
    // Second run: only the poll at 2 s is silent, and the fourth pause removes COM1, so the poll
    // at 4 s finds no port.
    pause = [&](int) {
        ++polls;
        sim->setSilent(polls == 2);
        if (polls == 4) {
            sim->vanishPort(1);
        }
        return polls == 10;
    };
    const Run lost = ctl({"status", "A2", "--watch", "--csv", "--port", "1"});
    // Losing the port ends the watch with code 3 and one line. The rows for 0, 2 and 3 s were
    // already written; a single silent poll gives one row for the silence and one for the resumed
    // reply.
    EXPECT_EQ(lost.code, 3);
    EXPECT_EQ(lost.err, QStringList{"tavro-ctl: the port is no longer available"});
    const StatusCsv::Parsed lostRows = StatusCsv::read(lost.out.join('\n').toUtf8());
    ASSERT_TRUE(lostRows.error.isEmpty()) << lostRows.error.toStdString();
    const std::vector<StatusCsv::Row> beforeTheLoss = {
        {ms(0), ModuleId::A2, a2, a2Bits},
        {ms(2), ModuleId::A2, {}, {}},
        {ms(3), ModuleId::A2, a2, a2Bits},
    };
    EXPECT_EQ(lostRows.rows, beforeTheLoss);

    // Where the columns mean nothing, or with another output form: refused in one line.
    const QList<QStringList> refusedLines = {
        {"find", "--csv"}, {"get", "A3", "--csv"}, {"status", "--csv", "--json"}};
    for (const QStringList& line : refusedLines) {
        const Run refused = ctl(line);
        EXPECT_EQ(refused.code, 2) << line.join(' ').toStdString();
        EXPECT_EQ(refused.err.size(), 1) << line.join(' ').toStdString();
    }
}

TEST_F(CtlToolTest, ExitCodesForNoUnitMissingModuleBadArgumentsAndRefusal) {
    // No unit at all: an empty port directory but for a file that is no terminal at COM3. After
    // the one-line error, find says why port by port in the words of the panel's "No device
    // found" details; the other commands keep to the one line.
    const auto entry = [this](int n) { return QString::fromStdString(dir.entry(n)); };
    // Opening for writing creates an empty regular file at COM3's path, which the search reports
    // as not a terminal.
    QFile(entry(3)).open(QIODevice::WriteOnly);
    Run r = ctl({"find"});
    EXPECT_EQ(r.code, 3);
    // Consecutive ports with the same reason are grouped into one range line, so the list is three
    // lines; a blank line then separates it from the advice.
    EXPECT_EQ(r.err.mid(0, 6),
              (QStringList{
                  "tavro-ctl: no unit answered on ports 1 to 100", "Ports tried:",
                  QString("COM1-COM2 (%1 - %2): no such device").arg(entry(1), entry(2)),
                  QString("COM3 (%1): not a terminal (regular file)").arg(entry(3)),
                  QString("COM4-COM100 (%1 - %2): no such device").arg(entry(4), entry(100)), ""}))
        << r.errText().toStdString();
    EXPECT_EQ(r.err.mid(6, 1), QStringList{"What to do:"});
    EXPECT_TRUE(r.err.contains("- not a terminal: that file is no serial port; point the port's "
                               "entry at a serial device."))
        << r.errText().toStdString();
    // Only find gives the details; status prints the one line.
    r = ctl({"status"});
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(r.err, QStringList{"tavro-ctl: no unit answered on ports 1 to 100"});
    // With --port the message names that port and why it could not be opened.
    r = ctl({"get", "A3", "--port", "5"});
    EXPECT_EQ(r.code, 3);
    EXPECT_TRUE(r.errText().contains("COM5")) << r.errText().toStdString();
    EXPECT_TRUE(r.errText().contains("no such device")) << r.errText().toStdString();

    UnitConfig config = mixedUnit();
    config.attenuators[5] = {}; // no A4
    config.apertureRotation = false;
    simulate(config);
    // Without --port the search finds the unit at COM1, which the message names.
    r = ctl({"get", "A4"});
    EXPECT_EQ(r.code, 4);
    EXPECT_EQ(r.err, QStringList{"tavro-ctl: A4 is not present on the unit at COM1"});
    EXPECT_EQ(ctl({"set", "A4", "5", "--port", "1"}).code, 4);
    r = ctl({"shutter", "A3", "close"});
    EXPECT_EQ(r.code, 4) << "a standard attenuator has no shutter control";

    // Cleared so the next checks can show that argument errors send nothing.
    sim->clearReceived();
    // A value that does not parse, a missing module and a filter slot below 1 are all refused with
    // code 2 before any port is opened.
    r = ctl({"set", "A3", "abc"});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err, QStringList{"tavro-ctl: 'abc' is not a number"});
    EXPECT_EQ(ctl({"get"}).code, 2);
    EXPECT_EQ(ctl({"set", "TL", "0"}).code, 2);
    EXPECT_TRUE(sim->received(1).empty()) << "bad arguments touch no line";
    // A size over the largest size is refused only after the tool has asked the unit for it, so it
    // runs after the check for an empty line.
    r = ctl({"set", "SL", "size", "3000,10", "--port", "1"});
    EXPECT_EQ(r.code, 2) << "beyond the aperture's largest size, as the panel's entry refuses";
    EXPECT_TRUE(r.errText().contains("outside the module's limits"));
    EXPECT_EQ(ctl({"set", "MC", "illum1", "1001", "--port", "1"}).code, 2);

    // An aperture without rotation does not know the command.
    r = ctl({"set", "SL", "theta", "30", "--json"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.json().value("reply").toString(), "?");
    EXPECT_EQ(r.err, QStringList{"tavro-ctl: SL: the unit refused ;SL:SA 30: ?"});
}

TEST_F(CtlToolTest, SendIsOneRawExchangeWithTheCodeMaskedInTheOutput) {
    simulate(mixedUnit());
    // The search finds the unit, and the raw reply is printed as it came: the cube A2 at 0 reports
    // 0000.
    Run r = ctl({"send", ";A2:AP?"});
    ASSERT_EQ(r.code, 0) << r.errText().toStdString();
    EXPECT_EQ(r.out, QStringList{"0000"});
    // The output masks the code's digits with asterisks, while the unit reads them unmasked.
    r = ctl({"send", ";LC:SEC 7654321", "--json", "--port", "1"});
    ASSERT_EQ(r.code, 0);
    EXPECT_EQ(r.json().value("command").toString(), ";LC:SEC *******");
    EXPECT_EQ(r.json().value("reply").toString(), "OK");
    EXPECT_EQ(sim->received(1).back(), ";LC:SEC 7654321") << "the wire gets the digits";
    // An address nothing answers gives code 5, the same as a wait's time-out, and no output.
    r = ctl({"send", ";XX:ID?", "--port", "1"});
    EXPECT_EQ(r.code, 5) << "an address that is not present does not reply";
    EXPECT_TRUE(r.out.isEmpty());

    // The unit's refusals, an unknown command and a bad argument, exit with code 1. (A known
    // setting whose value does not read never reaches the unit: see the limits test below.)
    const struct {
        const char* command;
        const char* reply;
    } refusals[] = {{";A3:BOGUS", "?"}, {";LA:AT:EN 5", "?ARG"}};
    // A refusal prints the unit's reply on standard output and a line quoting command and reply on
    // standard error, with code 1.
    for (const auto& c : refusals) {
        r = ctl({"send", c.command, "--port", "1"});
        EXPECT_EQ(r.code, 1) << c.command;
        EXPECT_EQ(r.out, QStringList{c.reply}) << c.command;
        EXPECT_EQ(
            r.err,
            QStringList{QString("tavro-ctl: the unit refused %1: %2").arg(c.command, c.reply)})
            << c.command;
    }
}

// A raw command that sets what a control sets is held to that control's limits; with --port no
// module is known, so an attenuator's position must fit in either number mode, and the aperture
// is asked for its largest size first.
TEST_F(CtlToolTest, SendRefusesASettingNoControlCouldSend) {
    simulate(mixedUnit());
    // An empty err means standard error must stay empty, which *c.err, the first character, tells
    // apart. 01C7 is accepted because as hexadecimal it is 455 tenths, 45.5 %.
    const struct {
        QStringList arguments;
        int code;
        const char* err;
    } cases[] = {
        {{"send", ";A3:AP 150"},
         2,
         "tavro-ctl: A3: '150' is outside the module's limits, 0 to 100"},
        {{"send", ";A2:AP 45.5"}, 2, "tavro-ctl: A2: '45.5' is outside"}, // hexadecimal
        {{"send", ";A3:AP 150", "--port", "1"}, 2, "tavro-ctl: A3: '150' is outside"},
        {{"send", ";SL:SP 2501,10", "--port", "1"},
         2,
         "tavro-ctl: SL: '2501,10' is outside the module's limits, 0 to 2500"},
        {{"send", ";A2:AP 01C7"}, 0, ""},
        {{"send", ";SL:SP 2500,10", "--port", "1"}, 0, ""},
    };
    for (const auto& c : cases) {
        sim->clearReceived();
        const Run r = ctl(c.arguments);
        const std::string what = c.arguments.join(' ').toStdString();
        EXPECT_EQ(r.code, c.code) << what << ": " << r.errText().toStdString();
        EXPECT_TRUE(*c.err ? r.errText().startsWith(c.err) : r.err.isEmpty())
            << what << ": " << r.errText().toStdString();
        const std::string sent = c.arguments[1].toStdString();
        const auto received = sim->received(1);
        // The exact command must reach the unit once when accepted and never when refused.
        EXPECT_EQ(std::count(received.begin(), received.end(), sent), c.code == 0 ? 1 : 0) << what;
    }
}

TEST_F(CtlToolTest, AccessCodeComesFromTheEnvironmentOrTheSettingsFileAsForThePanel) {
    UnitConfig unit = mixedUnit();
    unit.locked = true; // modules answer only after the unlock with the right code
    simulate(unit);
    // withCode false leaves the code out of the environment, and no settings file gives one yet,
    // so the locked modules stay out of reach: code 4.
    Run r = ctl({"get", "A3", "--port", "1"}, false);
    EXPECT_EQ(r.code, 4) << "locked without a code";
    EXPECT_TRUE(r.errText().contains("no access code is configured")) << r.errText().toStdString();

    // A code of the wrong length says so, wherever it came from, and is not sent.
    r = ctl({"get", "A3", "--port", "1"}, false, "12345");
    EXPECT_EQ(r.code, 4);
    EXPECT_TRUE(r.errText().contains("but the access code in TAVRO_LSC_ACCESS_CODE is not seven "
                                     "digits, so the modules behind it cannot be unlocked"))
        << r.errText().toStdString();
    EXPECT_FALSE(r.errText().contains("no access code is configured"));
    EXPECT_FALSE(r.errText().contains("12345")) << "the code given is never shown";

    QDir(config.path()).mkpath("Tavro");
    const QString path = config.path() + "/Tavro/TavroModuleApp.conf";
    QFile file(path);
    // Rewrites the whole settings file each time, with only the [General] code entry.
    const auto write = [&](const QByteArray& code) {
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("[General]\nLaserControllerAccessCode=" + code + "\n");
        file.close();
    };
    write("12345");
    // Owner-only permissions, so no permission warning mixes in with the length error, which names
    // the file and key.
    ASSERT_TRUE(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    r = ctl({"get", "A3", "--port", "1"}, false);
    EXPECT_EQ(r.code, 4);
    EXPECT_TRUE(r.errText().contains("the access code in LaserControllerAccessCode of " + path +
                                     " is not seven digits"))
        << r.errText().toStdString();

    // A file others may read still gives the code, with the panel's warning about it.
    write(kAccessCode);
    const QString othersMayRead = "warning: The settings file " + path +
                                  " holds the laser system controller's access code and can be "
                                  "read or changed by other users.";
    // The right code from the file unlocks either way: exit 0, with the warning only when others
    // may read the file.
    for (const bool private_ : {true, false}) {
        ASSERT_TRUE(
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                (private_ ? QFileDevice::Permissions{} : QFileDevice::ReadOther)));
        r = ctl({"get", "A3", "--port", "1"}, false);
        EXPECT_EQ(r.code, 0) << r.errText().toStdString();
        EXPECT_EQ(r.errText().contains(othersMayRead), !private_) << r.errText().toStdString();
    }
    // The last pass left the file readable by others; with the code from the environment the tool
    // does not warn about it.
    r = ctl({"get", "A3", "--port", "1"});
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(r.err.isEmpty()) << "the environment's code leaves the file's permissions alone";
}

// What the settings file held that is not used is named on standard error, once, by every
// command that reads the port table.
TEST_F(CtlToolTest, SettingsEntriesLeftOutAreNamedOnStandardError) {
    // [Ports] maps COM13 to text that is no address.
    QDir(config.path()).mkpath("Tavro");
    const QString path = config.path() + "/Tavro/TavroModuleApp.conf";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Ports]\n13=bogus\n");
    file.close();
    const QString line = "tavro-ctl: warning: the settings file " + path +
                         ", group [Ports]: 13=bogus: not an address (rfc2217://HOST:PORT, "
                         "tcp://HOST:PORT or an absolute device path); the entry is left out";
    // ports, find and get with --port 13 each read the port table and must print the warning
    // exactly once.
    for (const QStringList& arguments :
         {QStringList{"ports"}, QStringList{"find"}, QStringList{"get", "A3", "--port", "13"}}) {
        const Run r = ctl(arguments);
        EXPECT_EQ(r.err.count(line), 1)
            << arguments.join(' ').toStdString() << ": " << r.errText().toStdString();
    }
}

TEST_F(CtlToolTest, PortHeldInThisProcessIsReportedBusyAndLeftAlone) {
    simulate(mixedUnit());
    // The test process opens COM1 itself, as the panel would; the tool, run in the same process,
    // still finds the port held and names this process's pid.
    PosixSerialDevice panel;
    ASSERT_TRUE(panel.open(dir.entry(1)));
    const QString holder = QString("(pid %1)").arg(::getpid());
    // Both an explicit port and the search stop at the held port with code 6 and one line, and
    // send nothing.
    for (const QStringList& arguments :
         {QStringList{"get", "A3", "--port", "1"}, QStringList{"status"}}) {
        sim->clearReceived();
        const Run r = ctl(arguments);
        EXPECT_EQ(r.code, 6) << arguments.join(' ').toStdString();
        ASSERT_EQ(r.err.size(), 1);
        EXPECT_TRUE(r.err[0].contains("COM1")) << r.err[0].toStdString();
        EXPECT_TRUE(r.err[0].contains("held by another program")) << r.err[0].toStdString();
        EXPECT_TRUE(r.err[0].contains(holder)) << r.err[0].toStdString();
        EXPECT_TRUE(r.err[0].endsWith("not sharing the line"));
        EXPECT_TRUE(sim->received(1).empty());
    }
    // ports --json reports the port as busy and not openable, with the holder's pid.
    const Run ports = ctl({"ports", "--json"});
    ASSERT_EQ(ports.out.size(), 1);
    const QJsonObject port = ports.json();
    EXPECT_EQ(port.value("access").toString(), "busy");
    EXPECT_FALSE(port.value("canOpen").toBool());
    EXPECT_EQ(port.value("holders").toArray().at(0).toObject().value("pid").toInt(), ::getpid());
    // Once the test closes it, the port opens again and ports reports it free.
    panel.close();
    EXPECT_EQ(ctl({"get", "A3", "--port", "1"}).code, 0);
    EXPECT_EQ(ctl({"ports", "--json"}).json().value("access").toString(), "free");
}

TEST_F(CtlToolTest, PortsListsMappedNetworkPortsWithTheirAddressAndWhetherTheyCanBeReached) {
    // A raw TCP server on 127.0.0.1 that takes the connection, and a port nothing listens on.
    const auto loopback = bindLoopback;
    // The listening socket takes connections into its backlog; the closed probe's number has no
    // listener, and the .invalid name never resolves.
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    const QString listening = QString("tcp://127.0.0.1:%1").arg(loopback(server));
    ASSERT_EQ(::listen(server, 8), 0);
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    const QString closed = QString("tcp://127.0.0.1:%1").arg(loopback(probe));
    ::close(probe);
    const QString unknown = "rfc2217://no-such-host.invalid:4001";
    QDir(config.path()).mkpath("Tavro");
    QFile file(config.path() + "/Tavro/TavroModuleApp.conf");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QString("[Ports]\n5=%1\n6=%2\n7=%3\n").arg(listening, closed, unknown).toUtf8());
    file.close();

    // Listed in port order 5, 6, 7, which both output forms must follow line for line.
    const struct {
        int port;
        QString address;
        QString access;
        QString reason; // the start of it: a name server that never answers adds "within N ms"
    } expected[] = {
        {5, listening, "free", "can be reached"},
        {6, closed, "unreachable", "cannot be reached: connection refused"},
        {7, unknown, "unreachable", "cannot be reached: name not resolved"},
    };
    // Both forms are checked against the same expectations.
    const Run text = ctl({"ports"});
    const Run json = ctl({"ports", "--json"});
    EXPECT_EQ(text.code, 0);
    EXPECT_EQ(json.code, 0);
    ASSERT_EQ(text.out.size(), std::size(expected)) << text.out.join('\n').toStdString();
    ASSERT_EQ(json.out.size(), std::size(expected)) << json.out.join('\n').toStdString();
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& e = expected[i];
        const int line = static_cast<int>(i);
        EXPECT_TRUE(
            text.out[line].startsWith(QString("COM%1 %2: %3").arg(e.port).arg(e.address, e.reason)))
            << text.out[line].toStdString();
        const QJsonObject o = json.json(line);
        EXPECT_EQ(o.value("port").toInt(), e.port);
        EXPECT_EQ(o.value("path").toString(), e.address);
        EXPECT_EQ(o.value("access").toString(), e.access);
        // canOpen is true only for a free port.
        EXPECT_EQ(o.value("canOpen").toBool(), e.access == "free");
        EXPECT_TRUE(o.value("reason").toString().startsWith(e.reason)) << line;
        // The text line must end with the same reason the JSON object gives.
        EXPECT_TRUE(text.out[line].endsWith(o.value("reason").toString())) << "the same reason";
    }
    ::close(server);
}
