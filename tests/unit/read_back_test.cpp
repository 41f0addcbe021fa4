/*
 * Tests how ReadBack lays out the module panels, reads each present module's position or setting
 * over a FakeLine and hands the values to the window, and also tests the ModuleDiscovery reply
 * readers. FakeWindow stands in for the view and records each placement and field. It calls
 * ModuleHandlers when a spin or the wavelength changes, so the handlers queue commands in
 * UnitControl as the real controls would. Each test marks modules in the registry and sets canned
 * replies on the line, then runs the read-back. It then drains UnitControl's tasks to see what
 * would be sent, and checks the boxes ScriptedPrompts collected.
 */
#include "FakeLine.h"
#include "ModuleDiscovery.h"
#include "ModuleHandlers.h"
#include "ModuleRegistry.h"
#include "ReadBack.h"
#include "ScriptedPrompts.h"
#include "UnitControl.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

using namespace tavro;
using namespace tavro::test;

namespace {

// The window as the read-back sees it, with the panels' designed widths. Spin edits and the
// wavelength selector notify the handlers when their value moves, as the real controls do.
class FakeWindow : public ReadBackView {
public:
    explicit FakeWindow(ModuleHandlers& handlers) : handlers_(handlers) {}

    // These are the widths the layout packs with. Every module not listed, including each
    // attenuator, is 150 wide.
    int panelWidth(ModuleId id) const override {
        switch (id) {
        case ModuleId::Aperture:
            return 200;
        case ModuleId::Polarizer:
            return 166;
        case ModuleId::FilterWheel:
            return 158;
        case ModuleId::ModuleController:
            return 157;
        default:
            return 150;
        }
    }
    // Records the order and left edge of each placed panel, and which panels went to the top.
    void placePanel(ModuleId id, int left, bool atTop) override {
        order.push_back(id);
        lefts[id] = left;
        if (atTop) {
            movedToTop.push_back(id);
        }
    }
    void setThetaShown(bool shown) override { thetaShown = shown; }
    void setFieldText(Field field, const QString& text) override { fields[field] = text; }
    void setShutterBoxShown(int a, bool shown) override { shutterShown[a] = shown; }
    // Notifies only when the value actually changes, so a read value equal to the current one
    // queues no command. Attenuators go to attenuatorChanged by index, the laser attenuator to its
    // own handler, and any other id to the polarizer angle handler.
    void setSpinValue(ModuleId id, double value) override {
        double& current = spins[id];
        if (current == value) {
            return;
        }
        current = value;
        if (const auto a = attenuatorIndex(id)) {
            handlers_.attenuatorChanged(*a, value);
        } else if (id == ModuleId::LaserAttenuator) {
            handlers_.laserAttenuatorChanged(value);
        } else {
            handlers_.polarizerAngleChanged(value);
        }
    }
    void selectWavelength(int index) override {
        // Negative indices clear the selection to -1 and indices above 4 become 4. Only a valid
        // index that differs from the current one notifies wavelengthClicked, and it does so
        // before the stored selection changes.
        const int clamped = index < 0 ? -1 : std::min(index, 4);
        if (clamped >= 0 && clamped != wavelength) {
            handlers_.wavelengthClicked(clamped);
        }
        wavelength = clamped;
    }
    // Only 0 to 4 select a filter; anything else leaves none selected, and nothing is notified.
    void selectFilter(int index) override { filter = index >= 0 && index < 5 ? index : -1; }
    // The tests expect a 369 wide window whenever the packed panels need less than this group
    // does.
    int terminalGroupWidth() const override { return 339; }
    void setWindowWidth(int w) override { width = w; }
    void clearTerminal() override { ++clears; }

    // These are the calls the window received, read back by the tests after each read-back.
    std::vector<ModuleId> order;
    std::map<ModuleId, int> lefts;
    std::vector<ModuleId> movedToTop;
    std::optional<bool> thetaShown;
    std::map<Field, QString> fields;
    std::map<int, bool> shutterShown;
    std::map<ModuleId, double> spins;
    // 0 is the selection the wavelength control holds at creation, which the tests pair with a
    // read wavelength of 1; -1 means nothing selected.
    int wavelength = 0;
    int filter = -1;
    int width = 1775;
    int clears = 0;

private:
    ModuleHandlers& handlers_;
};

class ReadBackTest : public ::testing::Test {
protected:
    // Members are built in declaration order, so registry, line and prompts must be declared
    // before control, control before handlers, and handlers before window.
    ReadBackTest()
        : control(registry, line, prompts, {}), handlers(control, prompts), window(handlers) {}

    // Each call builds a fresh ReadBack over the shared registry, line and prompts and lays out
    // the same window again.
    void readBack() { ReadBack(registry, line, prompts).Initialize(window); }
    // Clears the line's log first, so the result holds only the commands the handlers queued
    // during the read-back, sent when the pending tasks run.
    std::vector<std::string> queued() {
        line.log.clear();
        control.ProcessTasks();
        return line.sent();
    }

    ModuleRegistry registry;
    FakeLine line;
    ScriptedPrompts prompts;
    UnitControl control;
    ModuleHandlers handlers;
    FakeWindow window;
};

using Field = ReadBackView::Field;

} // namespace

TEST_F(ReadBackTest, PanelsArePackedLeftToRightAndTheWindowFitsThem) {
    // No module (the manual-port start): nothing placed, the terminal sets the width.
    readBack();
    EXPECT_TRUE(window.order.empty());
    // With no panel placed, the terminal group's 339 decides the width.
    EXPECT_EQ(window.width, 369);
    EXPECT_EQ(window.clears, 1);
    EXPECT_TRUE(line.log.empty());

    // Only the module controller: left edge 5 at the top; 182 is narrower than the terminal.
    registry.ModuleControllerPresent = true;
    readBack();
    EXPECT_EQ(window.lefts[ModuleId::ModuleController], 5);
    EXPECT_EQ(window.movedToTop, std::vector<ModuleId>{ModuleId::ModuleController});
    EXPECT_EQ(window.width, 369);

    ModuleRegistry two;
    two.AperturePresent = true;
    two.attenuator(0).Present = true;
    FakeWindow w2(handlers);
    ReadBack(two, line, prompts).Initialize(w2);
    EXPECT_EQ(w2.lefts[ModuleId::Aperture], 5);
    EXPECT_EQ(w2.lefts[ModuleId::AT], 210);
    // The aperture sits at 5 and is 200 wide, and AT sits at 5 + 200 + 5 = 210 and is 150 wide.
    // Its right edge of 360 plus a 20 margin gives 380, wider than the terminal's 369.
    EXPECT_EQ(w2.width, 380);
}

TEST_F(ReadBackTest, AllThirteenPanels) {
    registry.AperturePresent = true;
    // Even indices are standard attenuators and odd ones cubes, so all seven attenuator panels are
    // placed.
    for (int a = 0; a < 7; ++a) {
        registry.attenuator(a).Present = a % 2 == 0;
        registry.attenuator(a).IsCube = a % 2 == 1;
    }
    registry.TubeLensPresent = true;
    registry.LaserAttenuatorPresent = true;
    registry.PolarizerPresent = true;
    registry.FilterWheelPresent = true;
    registry.ModuleControllerPresent = true;
    readBack();
    std::vector<int> lefts;
    for (const ModuleId id : window.order) {
        lefts.push_back(window.lefts[id]);
    }
    // The aperture is at 5, then nine 150 wide panels step by 155 from 210 to 1450. The 166 wide
    // polarizer is at 1605, the 158 wide filter wheel at 1776 and the 157 wide module controller
    // at 1939, so the width is 1939 + 157 + 20 = 2116.
    EXPECT_EQ(lefts, (std::vector<int>{5, 210, 365, 520, 675, 830, 985, 1140, 1295, 1450, 1605,
                                       1776, 1939}));
    EXPECT_EQ(window.order.back(), ModuleId::ModuleController);
    EXPECT_EQ(window.width, 2116);
    EXPECT_EQ(window.movedToTop,
              (std::vector<ModuleId>{ModuleId::TubeLens, ModuleId::ModuleController}));
    EXPECT_EQ(window.shutterShown,
              (std::map<int, bool>{{0, false}, {2, false}, {4, false}, {6, false}}))
        << "standard attenuators hide their shutter box, cubes keep it";
}

TEST_F(ReadBackTest, PositionsAndSettingsAreReadAndSentBackOnceWhenTheyMoved) {
    registry.attenuator(0).Present = true;
    registry.attenuator(0).DecimalPosition = true;
    registry.attenuator(1).IsCube = true; // hexadecimal
    registry.attenuator(2).Present = true;
    registry.attenuator(2).DecimalPosition = true;
    registry.TubeLensPresent = true;
    registry.LaserAttenuatorPresent = true;
    registry.PolarizerPresent = true;
    registry.FilterWheelPresent = true;
    // A1's reply 0 and the laser attenuator's 0 equal the controls' initial values, so neither
    // raises a command.
    line.replies = {{";AT:AP", "12.5"}, {";A0:AP", "0001"},   {";A1:AP", "0"}, {";TL:WL", "3"},
                    {";LA:AT:AP", "0"}, {";RP:PA", "-45.25"}, {";FW:FP", "2"}};
    readBack();
    EXPECT_EQ(registry.attenuator(0).Position, 12.5);
    // A0 is a cube read in hexadecimal tenths, so 0001 becomes 0.1.
    EXPECT_DOUBLE_EQ(registry.attenuator(1).Position, 0.1);
    EXPECT_EQ(registry.PolarizerAngle, -45.25);
    // Tube-lens wavelength 3 selects index 2 and filter position 2 selects index 1, one below the
    // read value.
    EXPECT_EQ(window.wavelength, 2);
    EXPECT_EQ(window.filter, 1);
    // The polarizer's -45.25 goes back on the line as -45.3, while the registry keeps -45.25.
    EXPECT_EQ(queued(),
              (std::vector<std::string>{";AT:AP 12.5", ";A0:AP 0001", ";TL:WL 3", ";RP:PA -45.3"}))
        << "values equal to the controls' initial ones raise nothing";
    EXPECT_TRUE(prompts.boxes.empty());
}

TEST_F(ReadBackTest, SilentModulesReadZeroAndSelectNothing) {
    registry.TubeLensPresent = true;
    registry.FilterWheelPresent = true;
    registry.attenuator(3).Present = true;
    registry.attenuator(3).DecimalPosition = true;
    readBack();
    // With no reply from the tube lens or filter wheel, both selections are -1 and the stored
    // wavelength is 0.
    EXPECT_EQ(window.wavelength, -1);
    EXPECT_EQ(window.filter, -1);
    EXPECT_EQ(registry.TubeLensWavelength, 0);
    EXPECT_TRUE(queued().empty());

    line.replies[";TL:WL"] = "1";
    // Resetting to index 0 means that reading wavelength 1 selects the same index and notifies
    // nothing.
    window.wavelength = 0;
    readBack();
    EXPECT_TRUE(queued().empty()) << "wavelength 1 is the selection at creation";
}

TEST_F(ReadBackTest, ValuesOutsideTheControlsLimitsAreReportedAndNeverSentBack) {
    // A control would hold its nearest limit, and the read-back's notification would then send
    // the motor there: the read value stays in the registry and the control keeps its own.
    const struct {
        const char* query;
        const char* reply;
        // present marks the one module found; stored fetches what the registry holds after the
        // read-back.
        std::function<void(ModuleRegistry&)> present;
        std::function<double(const ModuleRegistry&)> stored;
        // This is the value the registry must keep even though it lies outside the limits. For
        // example, AT's 03EA is 1002 hexadecimal tenths, 100.2.
        double value;
        const char* boxStart;
    } cases[] = {
        {";A3:AP", "150",
         [](auto& r) { r.attenuator(4).Present = r.attenuator(4).DecimalPosition = true; },
         [](auto& r) { return r.attenuator(4).Position; }, 150, "Motorized Attenuator (A3): "},
        {";AT:AP", "03EA", [](auto& r) { r.attenuator(0).Present = true; },
         [](auto& r) { return r.attenuator(0).Position; }, 100.2, "Motorized Attenuator (AT): "},
        {";LA:AT:AP", "-0.5", [](auto& r) { r.LaserAttenuatorPresent = true; },
         [](auto& r) { return r.LaserAttenuatorPosition; }, -0.5, "Motorized Attenuator (Laser): "},
        {";RP:PA", "120", [](auto& r) { r.PolarizerPresent = true; },
         [](auto& r) { return r.PolarizerAngle; }, 120, "Motorized Polarizer: "},
        {";RP:PA", "-90.5", [](auto& r) { r.PolarizerPresent = true; },
         [](auto& r) { return r.PolarizerAngle; }, -90.5, "Motorized Polarizer: "},
        {";TL:WL", "9", [](auto& r) { r.TubeLensPresent = true; },
         [](auto& r) { return double(r.TubeLensWavelength); }, 9, "Tube Lens: "},
        {";TL:WL", "-2", [](auto& r) { r.TubeLensPresent = true; },
         [](auto& r) { return double(r.TubeLensWavelength); }, -2, "Tube Lens: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.query) + " " + c.reply);
        ModuleRegistry fresh;
        // Each case starts from an empty registry, so only its one module is present and answers.
        registry = fresh;
        c.present(registry);
        line.replies = {{c.query, c.reply}};
        prompts.boxes.clear();
        FakeWindow w(handlers);
        w.wavelength = 3; // a selection the control holds already
        ReadBack(registry, line, prompts).Initialize(w);
        EXPECT_DOUBLE_EQ(c.stored(registry), c.value);
        EXPECT_TRUE(queued().empty()) << "nothing moves unasked";
        // Exactly one box reports each out-of-range value.
        ASSERT_EQ(prompts.boxes.size(), 1u);
        EXPECT_TRUE(prompts.boxes[0].text.startsWith(QString::fromLatin1(c.boxStart)))
            << prompts.boxes[0].text.toStdString();
        EXPECT_EQ(w.wavelength, 3) << "the wavelength keeps its selection as the spins their value";
    }
}

TEST_F(ReadBackTest, ApertureRotationSizesAndLargestSize) {
    registry.AperturePresent = true;
    const struct {
        std::optional<std::string> rotationReply;
        bool thetaShown;
        const char* thetaText;
    } cases[] = {{std::string("?"), false, nullptr},
                 {std::string("-12.5"), true, "-12.5"},
                 {std::nullopt, true, "0"}}; // no reply holds no "?"
    for (const auto& c : cases) {
        line.replies.clear();
        line.log.clear();
        if (c.rotationReply) {
            line.replies[";SL:SA"] = *c.rotationReply;
        }
        // Spaces before the comma and trailing zeros drop out: X reads 2.5 and Y reads 1.
        line.replies[";SL:SP"] = "2.50 ,1.0";
        line.replies[";SL:SZ"] = "3";
        window.fields.clear();
        readBack();
        EXPECT_EQ(window.thetaShown, c.thetaShown);
        EXPECT_EQ(registry.ApertureThetaPresent, c.thetaShown);
        if (c.thetaText) {
            EXPECT_EQ(window.fields[Field::SlitT], c.thetaText);
        }
        EXPECT_EQ(window.fields[Field::SlitX], "2.5");
        EXPECT_EQ(window.fields[Field::SlitY], "1");
        EXPECT_EQ(registry.ApertureMaxSize, 3);
        // The rotation is asked twice when the module has it: once whether, once how much.
        const std::vector<std::string> queries =
            c.thetaShown ? std::vector<std::string>{";SL:SA?", ";SL:SA?", ";SL:SP?", ";SL:SZ?"}
                         : std::vector<std::string>{";SL:SA?", ";SL:SP?", ";SL:SZ?"};
        EXPECT_EQ(line.log, queries);
    }
    EXPECT_TRUE(queued().empty()) << "the typed entries raise nothing";
}

TEST_F(ReadBackTest, UnreadableRepliesReadZeroAreReportedOnceAndStartUpGoesOn) {
    registry.AperturePresent = true;
    registry.attenuator(0).Present = true; // hexadecimal
    registry.ModuleControllerPresent = true;
    registry.PolarizerPresent = true;
    // The ? to SL:SA hides the rotation, and each of the other three replies is unreadable in
    // part.
    line.replies = {{";SL:SA", "?"},
                    {";SL:SP", "2.5"},
                    {";AT:AP", "0x1"},
                    {";MC:IL", "12,ab"},
                    {";RP:PA", "10"}};
    readBack();
    EXPECT_EQ(registry.ApertureX, 0) << "no \",\": the first field is empty";
    // With the X field empty, the lone field 2.5 is read as Y.
    EXPECT_EQ(registry.ApertureY, 2.5);
    EXPECT_EQ(registry.attenuator(0).Position, 0);
    // The readable first field 12 is kept, while the unreadable second reads 0.
    EXPECT_EQ(registry.Illumination1, 12);
    EXPECT_EQ(registry.Illumination2, 0);
    EXPECT_EQ(window.fields[Field::Illum2], "0");
    const auto errors = prompts.textsOf("error");
    // There are three reports, in panel order, each naming the module, the query or the reply.
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_TRUE(errors[0].contains("Motorized Aperture") && errors[0].contains(";SL:SP?") &&
                errors[0].contains("\"2.5\""));
    EXPECT_TRUE(errors[1].contains("Motorized Attenuator (AT)") && errors[1].contains("0x1"));
    EXPECT_TRUE(errors[2].contains("Module Controller") && errors[2].contains("12,ab"));
    EXPECT_EQ(registry.PolarizerAngle, 10) << "the read-back went on";
    // The aperture, AT, polarizer and module controller are packed with 5 gaps plus the 20 margin,
    // giving 713, which is wider than the terminal's 369.
    EXPECT_EQ(window.width, 5 + 200 + 5 + 150 + 5 + 166 + 5 + 157 + 20);
}

TEST(DiscoveryReaders, RepliesOfTheProbes) {
    // label drops the first comma-separated field and returns empty when there is no second field.
    EXPECT_EQ(ModuleDiscovery::label("WZ,Tube Lens,40112,1.0.03"), "Tube Lens,40112,1.0.03");
    EXPECT_EQ(ModuleDiscovery::label("WZ"), "");
    EXPECT_TRUE(ModuleDiscovery::isCube("WZ,Attenuator Cube,22341,1.2.03"));
    EXPECT_FALSE(ModuleDiscovery::isCube("WZ,Attenuator,12341,1.0.07"));
    EXPECT_FALSE(ModuleDiscovery::isCube("WZ,cube"));
    const struct {
        const char* reply;
        bool decimal;
    } modes[] = {{"1", true}, {"0", false}, {"10", false}, {"?", false}, {"", true}, {"2", true}};
    // Replies 0, 10 and ? mean hexadecimal positions, while 1, 2 and an empty reply mean decimal.
    for (const auto& m : modes) {
        EXPECT_EQ(ModuleDiscovery::decimalPositions(m.reply), m.decimal) << m.reply;
    }
    // The enabled flag is read with or without the EN prefix; 0 and an empty reply read as
    // disabled.
    EXPECT_TRUE(ModuleDiscovery::laserAttenuatorEnabled("1"));
    EXPECT_TRUE(ModuleDiscovery::laserAttenuatorEnabled("EN 1"));
    EXPECT_FALSE(ModuleDiscovery::laserAttenuatorEnabled("0"));
    EXPECT_FALSE(ModuleDiscovery::laserAttenuatorEnabled(""));
}
