/*
 * Drives ModuleHandlers through a real UnitControl over a FakeLine and checks which command texts
 * the handlers queue, which settings they record in ModuleRegistry, and what they report through
 * ScriptedPrompts. Each fixture owns one registry, line, prompts, control and handlers, and
 * queued() flushes the control's task queue so a test sees just the batch its last action
 * produced. Cases cover each setting's numeric limits, the aperture's two linked size fields, text
 * that does not convert, and redirecting error reports to another Prompts for the length of a
 * scope.
 */
#include "FakeLine.h"
#include "ModuleHandlers.h"
#include "ModuleRegistry.h"
#include "ScriptedPrompts.h"
#include "UnitControl.h"

#include <gtest/gtest.h>

#include <limits>
#include <tuple>

using namespace tavro;
using namespace tavro::test;

namespace {

class HandlersTest : public ::testing::Test {
public:
    // Members are built in declaration order, so registry, line and prompts exist before control
    // takes them, and control exists before handlers; moving a member declaration above what it
    // uses would hand over an object not yet built.
    HandlersTest() : control(registry, line, prompts, {}), handlers(control, prompts) {}

    // The commands the handlers queued, as the next batch sends them.
    std::vector<std::string> queued() {
        // The log is cleared first, so the result holds only what this ProcessTasks call sends and
        // not commands sent directly earlier.
        line.log.clear();
        control.ProcessTasks();
        return line.sent();
    }

    ModuleRegistry registry;
    FakeLine line;
    ScriptedPrompts prompts;
    UnitControl control;
    ModuleHandlers handlers;
};

using Outcome = ModuleHandlers::Entry::Outcome;

} // namespace

// Each case runs one handler and expects exactly one queued command; queued() clears the log, so
// the cases do not see each other's output.
TEST_F(HandlersTest, SettingsBecomeCommandTextsAndAreRecorded) {
    const struct {
        std::function<void(HandlersTest&)> act;
        const char* command;
    } cases[] = {
        {[](HandlersTest& t) {
             t.registry.attenuator(0).DecimalPosition = true;
             t.handlers.attenuatorChanged(0, 45.5);
         },
         ";AT:AP 45.5"},
        {[](HandlersTest& t) {
             t.registry.attenuator(0).DecimalPosition = false;
             t.handlers.attenuatorChanged(0, 45.5);
         },
         ";AT:AP 01C7"},
        {[](HandlersTest& t) { t.handlers.attenuatorChanged(4, 100); }, ";A3:AP 03E8"},
        {[](HandlersTest& t) { t.handlers.attenuatorChanged(6, 0); }, ";A5:AP 0000"},
        {[](HandlersTest& t) {
             t.registry.attenuator(1).DecimalPosition = true;
             t.handlers.attenuatorChanged(1, 7);
         },
         ";A0:AP 7.0"},
        {[](HandlersTest& t) { t.handlers.laserAttenuatorChanged(12.5); }, ";LA:AT:AP 12.5"},
        {[](HandlersTest& t) { t.handlers.polarizerAngleChanged(-90); }, ";RP:PA -90.0"},
        {[](HandlersTest& t) { t.handlers.filterWheelChanged(2); }, ";FW:FP 3"},
        {[](HandlersTest& t) { t.handlers.filterWheelChanged(-1); }, ";FW:FP 0"},
        {[](HandlersTest& t) { t.handlers.wavelengthClicked(3); }, ";TL:WL 4"},
        {[](HandlersTest& t) { t.handlers.shutterClicked(3, true); }, ";A2:SH 0"},
        {[](HandlersTest& t) { t.handlers.shutterClicked(3, false); }, ";A2:SH 1"},
        {[](HandlersTest& t) { t.handlers.homeClicked(ModuleId::Aperture); }, ";SL:HM"},
        {[](HandlersTest& t) { t.handlers.homeClicked(ModuleId::A4); }, ";A4:HM"},
        {[](HandlersTest& t) { t.handlers.homeClicked(ModuleId::LaserAttenuator); }, ";LA:AT:HM"},
        {[](HandlersTest& t) { t.handlers.homeClicked(ModuleId::FilterWheel); }, ";FW:HM"},
        {[](HandlersTest& t) { t.handlers.homeClicked(ModuleId::TubeLens); }, ";TL:HM"},
        {[](HandlersTest& t) { t.handlers.terminalSend(QString::fromUtf8(";A1:SS?")); }, ";A1:SS?"},
        {[](HandlersTest& t) { t.handlers.terminalSend(QString()); }, ""},
    };
    for (const auto& c : cases) {
        c.act(*this);
        EXPECT_EQ(queued(), std::vector<std::string>{c.command}) << c.command;
    }
    // The last call of each kind is what stays recorded: the wheel holds 0 from the -1 case and
    // the tube lens 4 from index 3.
    EXPECT_EQ(registry.attenuator(4).Position, 100);
    EXPECT_EQ(registry.LaserAttenuatorPosition, 12.5);
    EXPECT_EQ(registry.PolarizerAngle, -90);
    EXPECT_EQ(registry.FilterWheelPosition, 0);
    EXPECT_EQ(registry.TubeLensWavelength, 4);
}

// Each handler returns true exactly when it queued a command, and a refusal must leave every
// recorded setting unchanged.
TEST_F(HandlersTest, SettingsOutsideTheirLimitsAreNeitherRecordedNorQueued) {
    // With A1 decimal and A2 hexadecimal, the cases show that both modes share the 0 to 100 limit.
    registry.attenuator(2).DecimalPosition = true; // A1; A2 stays hexadecimal
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* what;
        std::function<bool(HandlersTest&)> act;
        const char* command; // nullptr: refused
    } cases[] = {
        {"A1 100", [](auto& t) { return t.handlers.attenuatorChanged(2, 100); }, ";A1:AP 100.0"},
        {"A1 100.04", [](auto& t) { return t.handlers.attenuatorChanged(2, 100.04); }, nullptr},
        {"A1 -0.04", [](auto& t) { return t.handlers.attenuatorChanged(2, -0.04); }, nullptr},
        {"A2 0", [](auto& t) { return t.handlers.attenuatorChanged(3, 0); }, ";A2:AP 0000"},
        {"A2 -5", [](auto& t) { return t.handlers.attenuatorChanged(3, -5); }, nullptr},
        {"A2 150", [](auto& t) { return t.handlers.attenuatorChanged(3, 150); }, nullptr},
        {"A2 NaN", [nan](auto& t) { return t.handlers.attenuatorChanged(3, nan); }, nullptr},
        {"LA 0", [](auto& t) { return t.handlers.laserAttenuatorChanged(0); }, ";LA:AT:AP 0.0"},
        {"LA -0.1", [](auto& t) { return t.handlers.laserAttenuatorChanged(-0.1); }, nullptr},
        {"LA 100", [](auto& t) { return t.handlers.laserAttenuatorChanged(100); },
         ";LA:AT:AP 100.0"},
        {"LA 100.5", [](auto& t) { return t.handlers.laserAttenuatorChanged(100.5); }, nullptr},
        {"LA -1", [](auto& t) { return t.handlers.laserAttenuatorChanged(-1); }, nullptr},
        {"RP 90", [](auto& t) { return t.handlers.polarizerAngleChanged(90); }, ";RP:PA 90.0"},
        {"RP -90.5", [](auto& t) { return t.handlers.polarizerAngleChanged(-90.5); }, nullptr},
        {"RP 500", [](auto& t) { return t.handlers.polarizerAngleChanged(500); }, nullptr},
        {"FW 1", [](auto& t) { return t.handlers.filterWheelChanged(0); }, ";FW:FP 1"},
        {"FW 5", [](auto& t) { return t.handlers.filterWheelChanged(4); }, ";FW:FP 5"},
        {"FW 6", [](auto& t) { return t.handlers.filterWheelChanged(5); }, nullptr},
        {"FW 9", [](auto& t) { return t.handlers.filterWheelChanged(8); }, nullptr},
        {"FW -1", [](auto& t) { return t.handlers.filterWheelChanged(-2); }, nullptr},
        {"TL 1", [](auto& t) { return t.handlers.wavelengthClicked(0); }, ";TL:WL 1"},
        {"TL 5", [](auto& t) { return t.handlers.wavelengthClicked(4); }, ";TL:WL 5"},
        {"TL 6", [](auto& t) { return t.handlers.wavelengthClicked(5); }, nullptr},
        {"TL 0", [](auto& t) { return t.handlers.wavelengthClicked(-1); }, nullptr},
    };
    // A snapshot of every setting these cases touch, compared before and after each refused call.
    auto settings = [this] {
        return std::tuple(registry.attenuator(2).Position, registry.attenuator(3).Position,
                          registry.LaserAttenuatorPosition, registry.PolarizerAngle,
                          registry.FilterWheelPosition, registry.TubeLensWavelength);
    };
    for (const auto& c : cases) {
        const auto before = settings();
        EXPECT_EQ(c.act(*this), c.command != nullptr) << c.what;
        EXPECT_EQ(queued(),
                  c.command ? std::vector<std::string>{c.command} : std::vector<std::string>{})
            << c.what;
        if (!c.command) {
            EXPECT_EQ(settings(), before) << c.what << ": a refused setting is not recorded";
        }
    }
}

// A shutter click only marks the attenuator as pending and sends nothing; the polarizer's home
// goes straight to the line, ahead of the queued shutter command.
TEST_F(HandlersTest, ShutterClickMarksThePendingClickAndPolarizerHomeGoesAtOnce) {
    handlers.shutterClicked(2, true);
    EXPECT_TRUE(registry.attenuator(2).ShutterClickPending);
    EXPECT_TRUE(line.log.empty());
    handlers.homeClicked(ModuleId::Polarizer);
    EXPECT_EQ(line.sent(), std::vector<std::string>{";RP:HM"}) << "not through the queue";
    EXPECT_EQ(queued(), std::vector<std::string>{";A1:SH 0"});
}

// Each case continues from the last: a refused size puts the last accepted value back into its
// field, so after 3 is accepted X, 3.01 and -1 both reset the field to "3".
TEST_F(HandlersTest, ApertureSizeEntriesWithinZeroAndTheLargestSize) {
    registry.ApertureMaxSize = 3;
    registry.ApertureX = 1.5;
    registry.ApertureY = 2;
    using F = ModuleHandlers::SizeField;
    const struct {
        F field;
        const char* x;
        const char* y;
        Outcome outcome;
        const char* fieldText;
        const char* otherText; // nullptr: the other field is left as it is
        const char* command;   // nullptr: nothing sent
    } cases[] = {
        {F::X, "2.50", "1", Outcome::Sent, "2.50", nullptr, ";SL:SP 2.5,1"},
        {F::X, "3", "1", Outcome::Sent, "3", nullptr, ";SL:SP 3,1"},
        {F::X, "3.01", "1", Outcome::Refused, "3", nullptr, nullptr},
        {F::X, "-1", "1", Outcome::Refused, "3", nullptr, nullptr},
        {F::Y, "0.5", "1e0", Outcome::Sent, "1e0", nullptr, ";SL:SP 0.5,1"},
        {F::Y, "0.5", "4", Outcome::Refused, "1", nullptr, nullptr},
        // The other size, typed without its Enter, lies outside: the last accepted one goes.
        {F::X, "2", "4", Outcome::Sent, "2", "1", ";SL:SP 2,1"},
        {F::Y, "-1", "0.5", Outcome::Sent, "0.5", "2", ";SL:SP 2,0.5"},
    };
    for (const auto& c : cases) {
        const auto r = handlers.sizeEntered(c.field, c.x, c.y);
        EXPECT_EQ(r.outcome, c.outcome) << c.x << " " << c.y;
        EXPECT_EQ(r.fieldText, c.fieldText) << c.x << " " << c.y;
        EXPECT_EQ(r.otherFieldText.value_or("(left)"),
                  QString(c.otherText ? c.otherText : "(left)"))
            << c.x << " " << c.y;
        EXPECT_EQ(queued(),
                  c.command ? std::vector<std::string>{c.command} : std::vector<std::string>{})
            << c.x << " " << c.y;
    }
    // None of these refusals opens a box; the field reset is the only sign.
    EXPECT_TRUE(prompts.boxes.empty());

    // With a largest size of 0 only 0 passes, so 0.1 is refused and 0,0 is sent.
    registry.ApertureMaxSize = 0; // no reply to the size query at read-back
    EXPECT_EQ(handlers.sizeEntered(F::X, "0.1", "0").outcome, Outcome::Refused);
    EXPECT_EQ(handlers.sizeEntered(F::X, "0", "0").outcome, Outcome::Sent);
    EXPECT_EQ(queued(), std::vector<std::string>{";SL:SP 0,0"});
}

// With the largest size 0, the reported sizes 1.25 and 2 both lie beyond it; a field whose text
// equals the unit's reported size still goes out, but a size typed into the field whose Enter was
// pressed does not.
TEST_F(HandlersTest, ApertureSizeBesideTheUnitsOwnSizeBeyondTheLargest) {
    // No reply to the size query at read-back, and sizes read back beyond that 0.
    registry.ApertureMaxSize = 0;
    registry.ApertureX = 1.25;
    registry.ApertureY = 2;
    using F = ModuleHandlers::SizeField;
    const struct {
        F field;
        const char* x;
        const char* y;
        Outcome outcome;
        const char* fieldText;
        const char* otherText; // nullptr: the other field is left as it is
        const char* command;   // nullptr: nothing sent
        const char* box;       // the start of the error box's text; nullptr: no box
    } cases[] = {
        // A size typed beyond the largest beside the one confirmed: the unit's size comes back
        // into that field, and the box says why nothing went out.
        {F::Y, "-3", "0", Outcome::Refused, "0", "1.25", nullptr,
         "The Y size was not sent: the X size '-3' lies outside the aperture's sizes (0 to 0), "
         "and so does its last size, 1.25."},
        // The other field shows what the unit reported: it goes as it is.
        {F::X, "0", "2", Outcome::Sent, "0", nullptr, ";SL:SP 0,2", nullptr},
        // Its own Enter refuses that size, as any size beyond the largest.
        {F::Y, "0", "2", Outcome::Refused, "2", nullptr, nullptr, nullptr},
        {F::X, "0", "7", Outcome::Refused, "0", "2", nullptr,
         "The X size was not sent: the Y size '7' lies outside"},
        {F::Y, "0", "0", Outcome::Sent, "0", nullptr, ";SL:SP 0,0", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.x) + " " + c.y);
        prompts.boxes.clear();
        const auto r = handlers.sizeEntered(c.field, c.x, c.y);
        EXPECT_EQ(r.outcome, c.outcome);
        EXPECT_EQ(r.fieldText, c.fieldText);
        EXPECT_EQ(r.otherFieldText.value_or("(left)"),
                  QString(c.otherText ? c.otherText : "(left)"));
        EXPECT_EQ(queued(),
                  c.command ? std::vector<std::string>{c.command} : std::vector<std::string>{});
        if (c.box) {
            ASSERT_EQ(prompts.textsOf("error").size(), 1u);
            EXPECT_TRUE(prompts.textsOf("error")[0].startsWith(c.box))
                << prompts.textsOf("error")[0].toStdString();
        } else {
            EXPECT_TRUE(prompts.boxes.empty());
        }
    }

    // A reported size with more digits than a field shows still counts as the field's.
    registry.ApertureMaxSize = 1;
    registry.ApertureY = 1.23456789012345678;
    const auto r = handlers.sizeEntered(F::X, "0.5", "1.23456789012346");
    EXPECT_EQ(r.outcome, Outcome::Sent);
    EXPECT_EQ(queued(), std::vector<std::string>{";SL:SP 0.5,1.23456789012346"});
}

// Each text that does not convert gives NotANumber and one error box, in call order; rotation and
// illumination expect an integer, the sizes a floating point value.
TEST_F(HandlersTest, TextThatDoesNotConvertGoesToTheGeneralErrorBox) {
    registry.ApertureMaxSize = 3;
    using F = ModuleHandlers::SizeField;
    EXPECT_EQ(handlers.sizeEntered(F::X, "----", "1").outcome, Outcome::NotANumber);
    // X 2 is acceptable, so the Y text is checked next, and its empty text is the one named in the
    // box.
    EXPECT_EQ(handlers.sizeEntered(F::X, "2", "").outcome, Outcome::NotANumber)
        << "an accepted X meets a Y text that is not a number";
    EXPECT_EQ(handlers.thetaEntered("12.5").outcome, Outcome::NotANumber);
    EXPECT_EQ(handlers.illuminationEntered(0, "----").outcome, Outcome::NotANumber);
    // A level is whole digits: a number that is not one, read back or typed, is no integer.
    EXPECT_EQ(handlers.illuminationEntered(1, "12.5").outcome, Outcome::NotANumber);
    EXPECT_EQ(prompts.textsOf("error"),
              (std::vector<QString>{"'----' is not a valid floating point value",
                                    "'' is not a valid floating point value",
                                    "'12.5' is not a valid integer value",
                                    "'----' is not a valid floating point value",
                                    "'12.5' is not a valid integer value"}));
    EXPECT_TRUE(queued().empty());
}

// Rotation accepts -450 to 450 inclusive; after -450 is accepted, each refusal puts "-450" back
// into the field.
TEST_F(HandlersTest, RotationEntriesWithinFourHundredFiftyDegrees) {
    registry.ApertureTheta = 90;
    const struct {
        const char* text;
        Outcome outcome;
        const char* command;
    } cases[] = {{"450", Outcome::Sent, ";SL:SA 450"},
                 {"-450", Outcome::Sent, ";SL:SA -450"},
                 {"451", Outcome::Refused, nullptr},
                 {"-451", Outcome::Refused, nullptr}};
    for (const auto& c : cases) {
        const auto r = handlers.thetaEntered(c.text);
        EXPECT_EQ(r.outcome, c.outcome) << c.text;
        if (c.outcome == Outcome::Refused) {
            EXPECT_EQ(r.fieldText, "-450") << "the last accepted rotation";
        }
        EXPECT_EQ(queued(),
                  c.command ? std::vector<std::string>{c.command} : std::vector<std::string>{})
            << c.text;
    }
}

// Illumination 0 to 1000 is sent as typed, leading zeros and all, while the registry records the
// integer, 500.
TEST_F(HandlersTest, IlluminationGoesOutAsTypedAndOnlyDigitsPass) {
    registry.Illumination1 = 20;
    auto r = handlers.illuminationEntered(0, "0500");
    EXPECT_EQ(r.outcome, Outcome::Sent);
    EXPECT_EQ(registry.Illumination1, 500);
    EXPECT_EQ(queued(), std::vector<std::string>{";MC:IL 0,0500"});

    // 1001 is refused, and the field goes back to the recorded 500.
    r = handlers.illuminationEntered(0, "1001");
    EXPECT_EQ(r.outcome, Outcome::Refused);
    EXPECT_EQ(r.fieldText, "500");
    EXPECT_EQ(handlers.illuminationEntered(0, "-5").outcome, Outcome::Refused);
    EXPECT_EQ(handlers.illuminationEntered(1, "1000").outcome, Outcome::Sent);
    EXPECT_EQ(queued(), std::vector<std::string>{";MC:IL 1,1000"});

    // Whatever reaches the handler, a text that is not plain digits never becomes a command.
    for (const char* hostile : {"1e3", "5;FW:HM", " 5", "+5", "5\r\n;LC:SEC 1", "٥"}) {
        EXPECT_EQ(handlers.illuminationEntered(0, QString::fromUtf8(hostile)).outcome,
                  Outcome::NotANumber)
            << hostile;
    }
    EXPECT_TRUE(queued().empty());
}

// A handler run for a script tells its words to the script's prompts, never the panel's boxes,
// and only inside the scope.
TEST_F(HandlersTest, WhatAnEntrySaysGoesWhereTheCallerAsks) {
    // The scope returned by reportTo sends errors to the script until it is destroyed at the
    // closing brace; after that they go to the fixture's prompts again.
    ScriptedPrompts script;
    {
        const auto scope = handlers.reportTo(script);
        EXPECT_EQ(handlers.illuminationEntered(0, "+5").outcome, Outcome::NotANumber);
        EXPECT_EQ(handlers.thetaEntered("x").outcome, Outcome::NotANumber);
    }
    EXPECT_TRUE(prompts.boxes.empty());
    EXPECT_EQ(script.textsOf("error"), (std::vector<QString>{"'+5' is not a valid integer value",
                                                             "'x' is not a valid integer value"}));
    // Outside the scope, the panel's own prompts get the box again.
    handlers.illuminationEntered(0, "-0");
    EXPECT_EQ(prompts.textsOf("error"), std::vector<QString>{"'-0' is not a valid integer value"});
    EXPECT_TRUE(queued().empty());
}
