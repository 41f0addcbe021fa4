// The simulated unit's behaviour, driven with chosen instants (no line, no waiting).
#include "sim/DeviceText.h"
#include "sim/Unit.h"
#include "sim/UnitConfig.h"

#include <gtest/gtest.h>

#include <charconv>
#include <climits>
#include <optional>
#include <string>

using namespace tavro::sim;
using namespace std::chrono_literals;

namespace {

// Builds a Unit directly and hands it each line together with an instant, so every timing check is
// exact and nothing sleeps or touches a line.
class SimUnitTest : public ::testing::Test {
protected:
    // Replaces any earlier unit, so each call starts from the given config with fresh motion, lock
    // and shutter state; tests that loop or change the config call it again.
    void build(const UnitConfig& config) { unit = std::make_unique<Unit>(config); }
    // Offsets count from t0, not from the previous call, so at(500ms, ...) followed by at(1001ms,
    // ...) means 501 ms later, not 1001 ms.
    std::optional<std::string> at(Clock::duration offset, const std::string& line) {
        return unit->handle(line, t0 + offset);
    }
    // Status word read at an instant, in decimal or (hex) hexadecimal digits.
    long word(Clock::duration offset, const std::string& address, bool hex = false) {
        // Every module that has a status word answers ";XX:SS?"; the reply is parsed as one number
        // in the chosen base.
        auto reply = at(offset, ";" + address + ":SS?");
        EXPECT_TRUE(reply.has_value()) << address;
        if (!reply) {
            // -1 has every bit set, so bit() checks on a missing reply would pass by accident; the
            // failed expectation above is what marks the test.
            return -1;
        }
        long value = -1;
        // from_chars takes no sign prefix or "0x" and accepts either letter case in base 16. The
        // check below requires the whole reply to be digits; "00C9" parses to 201.
        auto [end, ec] =
            std::from_chars(reply->data(), reply->data() + reply->size(), value, hex ? 16 : 10);
        EXPECT_TRUE(ec == std::errc() && end == reply->data() + reply->size()) << *reply;
        return value;
    }
    // For example, word 0b1100 gives true for indexes 2 and 3 and false for 0 and 1.
    static bool bit(long word, int index) { return (word >> index) & 1; }

    // A fixed instant one hour past the clock's epoch; all offsets in a test are measured from it.
    TimePoint t0 = TimePoint{} + 1h;
    std::unique_ptr<Unit> unit;
};

TEST_F(SimUnitTest, IdentifiesEveryModuleWithTagAndSeparator) {
    UnitConfig config = UnitConfig::demoUnit();
    // The override holds a ';', and the expected reply shows it is passed back whole rather than
    // cut at that character.
    config.identification["FW"] = "WZ;Custom Wheel";
    build(config);
    struct Case {
        const char* address;
        const char* reply;
    } cases[] = {
        {"LC", "WZ,Laser System Controller,20417,2.1.04"},
        {"SL", "WZ,TavroSlit,31245,1.4.02,2.5mm"},
        {"AT", "WZ,Attenuator,12340,1.0.07"},
        {"A0", "WZ,Attenuator,12341,1.0.07"},
        {"A2", "WZ,Attenuator Cube,22343,1.2.03"},
        {"A4", "WZ,Attenuator Cube,22345,1.2.03"},
        {"A5", "WZ,Attenuator,12346,1.0.07"},
        {"TL", "WZ,Tube Lens,40112,1.0.03"},
        {"LA", "WZ,Laser Attenuator,50218,1.1.00"},
        {"RP", "WZ,Rotating Polar,60331,1.0.05"},
        {"FW", "WZ;Custom Wheel"},
        {"MC", "WZ,Module Controller,80553,2.0.01"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(at(0s, std::string(";") + c.address + ":ID?"), c.reply) << c.address;
    }
}

TEST_F(SimUnitTest, AbsentAddressesAndUnframedLinesGetNoReply) {
    UnitConfig config;
    config.laserController = true;
    config.attenuators[attenuatorIndex("A1")] = AttenuatorConfig::standard();
    build(config);
    // Covers absent modules, a lowercase address, a missing leading ';', a missing ':' and an
    // empty line; each gets no reply at all, not "?".
    for (const char* line : {";SL:ID?", ";AT:ID?", ";A0:ID?", ";A2:SS?", ";TL:ID?", ";LA:ID?",
                             ";RP:ID?", ";FW:ID?", ";MC:ID?", ";lc:ID?", "LC:ID?", ";LCID?", ""}) {
        EXPECT_EQ(at(0s, line), std::nullopt) << line;
    }
    EXPECT_TRUE(at(0s, ";A1:ID?").has_value());
    EXPECT_TRUE(at(0s, ";LC:ID?").has_value());
    // Bytes before the ';' are dropped, so line noise ahead of a frame does not cost the command.
    EXPECT_TRUE(at(0s, "\x13\xFF;LC:ID?").has_value()) << "noise before the frame is skipped";
}

TEST_F(SimUnitTest, ShortRepliesToSettingsAndQuestionMarksToWhatIsNotUnderstood) {
    build(UnitConfig::fullUnit());
    struct Case {
        const char* line;
        const char* reply;
    } cases[] = {
        {";LC:SL 574", "OK"},
        {";LC:SEC 1234567", "OK"}, // no access code configured: any seven digits
        {";LC:SEC 123456", "ERR"},
        {";AT:AP 45.5", "OK"},
        {";AT:AP 100", "OK"},
        {";AT:AP 100.1", "?ARG"},
        {";AT:AP -1", "?ARG"},
        {";AT:AP 01C7", "?ARG"}, // a standard attenuator reads decimal only
        {";A3:HM", "OK"},
        {";A3:SH 0", "OK"},
        {";A3:SH 2", "?ARG"},
        {";AT:FL?", "?"}, // only a Cube knows its number mode
        {";AT:XX?", "?"},
        {";AT:AP", "?"},
        {";AT:AP?5", "?"},
        {";AT:ID 5", "?"},
        {";AT:ss?", "?"},
        {";SL:SP 1.25,2", "OK"},
        {";SL:SP 1.25", "?ARG"},
        {";SL:SP 2501,0", "?ARG"},
        {";SL:SA 450", "OK"},
        {";SL:SA -451", "?ARG"},
        {";SL:SZ?", "2500"},
        {";TL:WL 5", "OK"},
        {";TL:WL 6", "?ARG"},
        {";TL:WL 2.5", "?ARG"},
        {";FW:FP 0", "OK"},
        {";FW:FP 5", "OK"},
        {";RP:PA -90", "OK"},
        {";RP:PA 90.1", "?ARG"},
        {";RP:HM ", "OK"},
        {";LA:AT:AP 12.3", "OK"},
        {";LA:AP?", "?"}, // the laser attenuator's motor needs its sub-address
        {";LA:ID?", "WZ,Laser Attenuator,50218,1.1.00"},
        {";MC:IL 0,250", "OK"},
        {";MC:IL 1,1000", "OK"},
        {";MC:IL 2,5", "?ARG"},
        {";MC:IL 1,abc", "?ARG"},
        {";MC:IL 1 250", "?ARG"},
        {";MC:IL?", "250,1000"},
        {";MC:SS?", "?"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(at(0s, c.line), std::optional<std::string>(c.reply)) << c.line;
    }
}

TEST_F(SimUnitTest, CubeNumberModeAndLaserEnabledRepliesAreAsConfigured) {
    const std::optional<std::string> replies[] = {"1", "0", "10", "?", std::nullopt};
    // nullopt is one of the configured replies, meaning the module stays quiet for that query; the
    // same value drives the cube's FL? and the laser attenuator's EN?.
    for (const auto& reply : replies) {
        UnitConfig config;
        config.attenuators[attenuatorIndex("A3")] = AttenuatorConfig::cube(false);
        config.attenuators[attenuatorIndex("A3")].flReply = reply;
        config.laserAttenuator = true;
        config.laserEnabledReply = reply;
        build(config);
        EXPECT_EQ(at(0s, ";A3:FL?"), reply) << reply.value_or("(none)");
        EXPECT_EQ(at(0s, ";LA:AT:EN?"), reply) << reply.value_or("(none)");
        EXPECT_NE(at(0s, ";A3:ID?")->find("Cube"), std::string::npos);
    }
}

TEST_F(SimUnitTest, AttenuatorMovesAtFiniteSpeedWithActiveThenInPosition) {
    UnitConfig config;
    config.attenuators[0] = AttenuatorConfig::standard(0.0); // AT, 50 %/s
    build(config);
    // Before any move: bit 0 (Motor Active) is clear and bit 3 (In Position) is set.
    long before = word(0s, "AT");
    EXPECT_FALSE(bit(before, 0));
    EXPECT_TRUE(bit(before, 3));
    ASSERT_EQ(at(0s, ";AT:AP 50"), "OK");

    // Halfway: 500 ms at 50 %/s is 25 % of the 50 % move, so the position reads 25.0 and the motor
    // is still active.
    long moving = word(500ms, "AT");
    EXPECT_TRUE(bit(moving, 0)) << "Motor Active";
    EXPECT_FALSE(bit(moving, 3)) << "In Position";
    EXPECT_EQ(at(500ms, ";AT:AP?"), "25.0");

    // The 50 % move takes exactly 1000 ms, so 1001 ms is just after arrival.
    long arrived = word(1001ms, "AT");
    EXPECT_FALSE(bit(arrived, 0));
    EXPECT_TRUE(bit(arrived, 3));
    EXPECT_TRUE(bit(arrived, 2)) << "Motor Calibrated";
    EXPECT_EQ(at(1001ms, ";AT:AP?"), "50.0");
}

TEST_F(SimUnitTest, HomingRunsItsSequenceAndAMoveOrderedMeanwhileFollows) {
    UnitConfig config;
    config.attenuators[0] = AttenuatorConfig::standard(30.0);
    config.startCalibrated = false;
    config.motion.homingTime = 1000ms;
    build(config);
    // startCalibrated is false, so bit 2 (Motor Calibrated) starts clear.
    EXPECT_FALSE(bit(word(0s, "AT"), 2));
    ASSERT_EQ(at(0s, ";AT:HM"), "OK");
    long homing = word(300ms, "AT");
    EXPECT_TRUE(bit(homing, 0));
    EXPECT_TRUE(bit(homing, 1)) << "Motor Homing";
    EXPECT_FALSE(bit(homing, 2));
    EXPECT_FALSE(bit(homing, 3));

    long homed = word(1001ms, "AT");
    // 0b1100 means bits 2 and 3 are set and bits 0 and 1 are clear; homing ends at position 0.0,
    // not at the starting 30.
    EXPECT_EQ(homed & 0xF, 0b1100) << "calibrated and in position, neither active nor homing";
    EXPECT_EQ(at(1001ms, ";AT:AP?"), "0.0");

    // The second home run ends at 1100 + 1000 = 2100 ms. The move ordered at 1200 ms waits until
    // then, so the position reads 0.0 at 2100 ms and 10.0 by 2400 ms, once the 10 % move at 50 %/s
    // has had its 200 ms.
    ASSERT_EQ(at(1100ms, ";AT:HM"), "OK");
    ASSERT_EQ(at(1200ms, ";AT:AP 10"), "OK");
    EXPECT_TRUE(bit(word(2000ms, "AT"), 1)) << "still homing";
    EXPECT_EQ(at(2100ms, ";AT:AP?"), "0.0");
    EXPECT_EQ(at(2400ms, ";AT:AP?"), "10.0") << "moved after the home run";
}

TEST_F(SimUnitTest, ShutterBitsFollowTheShutterCommands) {
    UnitConfig config;
    config.attenuators[attenuatorIndex("A0")] = AttenuatorConfig::standard();
    config.attenuators[attenuatorIndex("A1")] = AttenuatorConfig::cube(true);
    config.motion.shutterTime = 100ms;
    build(config);
    // Standard: 4 active, 5 initialized, 6 open, 7 closed.
    long open = word(0s, "A0");
    EXPECT_TRUE(bit(open, 5) && bit(open, 6) && !bit(open, 7));
    ASSERT_EQ(at(0s, ";A0:SH 0"), "OK");
    // Halfway through the 100 ms shutter travel, bit 4 (active) is set and neither bit 6 (open)
    // nor bit 7 (closed) is set.
    long travelling = word(50ms, "A0");
    EXPECT_TRUE(bit(travelling, 4) && !bit(travelling, 6) && !bit(travelling, 7));
    long closed = word(150ms, "A0");
    EXPECT_TRUE(!bit(closed, 4) && !bit(closed, 6) && bit(closed, 7));
    ASSERT_EQ(at(200ms, ";A0:SH 1"), "OK");
    // Reopened at 200 ms, so the shutter is open again by 300 ms; 400 ms leaves margin.
    long reopened = word(400ms, "A0");
    EXPECT_TRUE(bit(reopened, 6) && !bit(reopened, 7));

    // Cube: bit 6 "Shutter Closed".
    EXPECT_FALSE(bit(word(0s, "A1", true), 6));
    ASSERT_EQ(at(0s, ";A1:SH 0"), "OK");
    EXPECT_TRUE(bit(word(150ms, "A1", true), 6));
    ASSERT_EQ(at(200ms, ";A1:SH 1"), "OK");
    EXPECT_FALSE(bit(word(400ms, "A1", true), 6));
}

TEST_F(SimUnitTest, HexadecimalCubeExchangesTenthsAndStatusInHexDigits) {
    UnitConfig config;
    config.attenuators[attenuatorIndex("A2")] = AttenuatorConfig::cube(true, 0.0);
    config.attenuators[attenuatorIndex("A4")] = AttenuatorConfig::cube(false, 0.0);
    build(config);
    // Hex positions are tenths of a percent: 01C7 is 455, or 45.5 %. The status 0x29 sets bits 0,
    // 3 and 5.
    EXPECT_EQ(at(0s, ";A2:AP?"), "0000");
    EXPECT_EQ(at(0s, ";A2:SS?"), "0029") << "bus active, motor installed, limit A";
    ASSERT_EQ(at(0s, ";A2:AP 01C7"), "OK");
    ASSERT_EQ(at(0s, ";A4:AP 45.5"), "OK");
    // A second order to the same target, sent with lowercase hex and without leading zeros.
    EXPECT_EQ(at(0s, ";A2:AP 1c7"), "OK") << "either letter case, fewer digits";
    // 03E9 is 1001 tenths, just over 100 %; the hex cube also refuses decimal text, and the
    // decimal cube A4 takes 45.5 as text.
    EXPECT_EQ(at(0s, ";A2:AP 03E9"), "?ARG") << "100.1 %";
    EXPECT_EQ(at(0s, ";A2:AP 45.5"), "?ARG");

    long moving = word(100ms, "A2", true);
    EXPECT_TRUE(bit(moving, 0) && bit(moving, 1) && bit(moving, 3)) << moving;
    EXPECT_FALSE(bit(moving, 5)) << "left limit A";

    EXPECT_EQ(at(2s, ";A2:AP?"), "01C7");
    EXPECT_EQ(at(2s, ";A4:AP?"), "45.5");
    EXPECT_EQ(at(2s, ";A2:SS?"), "0009");
    // The decimal cube's status comes unpadded: 9 is bits 0 and 3, the same word as A2's 0009.
    EXPECT_EQ(at(2s, ";A4:SS?"), "9");
    ASSERT_EQ(at(2s, ";A2:AP 03E8"), "OK");
    ASSERT_EQ(at(2s, ";A2:SH 0"), "OK");
    EXPECT_EQ(at(4s, ";A2:AP?"), "03E8");
    // 0xC9 adds bit 7 (limit B, reached at 03E8 = 100 %) and bit 6 (shutter closed) to bits 0 and
    // 3.
    EXPECT_EQ(at(4s, ";A2:SS?"), "00C9") << "limit B and shutter closed";
}

TEST_F(SimUnitTest, ApertureStatusUsesItsTwentyTwoBitLayout) {
    UnitConfig config;
    config.aperture = true;
    config.apertureX = 1000;
    config.apertureY = 1000;
    config.motion.apertureSpeed = 1000;
    config.motion.homingTime = 500ms;
    build(config);
    // Five bits per group (four blade bits plus a rotation bit at the top): calibrated in bits 12
    // to 16 and in position in bits 17 to 21; active bits are 1 to 5 and homing bits 6 to 10.
    const long calibrated = 0x1F << 12, inPosition = 0x1F << 17;
    EXPECT_EQ(word(0s, "SL"), calibrated | inPosition);
    EXPECT_EQ(at(0s, ";SL:SA?"), "0");
    ASSERT_EQ(at(0s, ";SL:SP 1.25,2"), "OK");
    // X and Y each move their two blades; rotation stays in position.
    EXPECT_EQ(word(100ms, "SL"), 0b11110 | calibrated | (1L << 21));
    EXPECT_EQ(at(2s, ";SL:SP?"), "1.25,2");
    EXPECT_EQ(word(2s, "SL"), calibrated | inPosition);

    ASSERT_EQ(at(2s, ";SL:SA -300"), "OK");
    // Only rotation moves: its active bit 5 is set and its in-position bit 21 is clear, while the
    // four blade bits 17 to 20 stay set.
    EXPECT_EQ(word(2100ms, "SL"), (1L << 5) | calibrated | (0xF << 17));
    EXPECT_EQ(at(4s, ";SL:SA?"), "-300");

    ASSERT_EQ(at(4s, ";SL:HM"), "OK");
    long homing = word(4100ms, "SL");
    // While homing, all calibrated and in-position bits are clear; the active bits 1 to 5, the
    // homing bits 6 to 10 and bit 11 are set.
    EXPECT_EQ(homing, 0b111110 | (0x1F << 6) | (1L << 11)) << homing;
    EXPECT_EQ(word(6s, "SL"), calibrated | inPosition);

    // Without rotation, the rotation commands get "?" and each group has only four bits (0xF).
    config.apertureRotation = false;
    build(config);
    EXPECT_EQ(at(0s, ";SL:SA?"), "?");
    EXPECT_EQ(at(0s, ";SL:SA 10"), "?");
    EXPECT_EQ(word(0s, "SL"), (0xF << 12) | (0xF << 17)) << "no T bits without rotation";
}

TEST_F(SimUnitTest, OtherModulesMoveAndReportInTheirFormats) {
    UnitConfig config = UnitConfig::fullUnit();
    config.motion.wheelSpeed = 2.0;
    config.motion.polarizerSpeed = 45.0;
    config.motion.attenuatorSpeed = 50.0;
    build(config);
    ASSERT_EQ(at(0s, ";TL:WL 4"), "OK");
    ASSERT_EQ(at(0s, ";FW:FP 3"), "OK");
    ASSERT_EQ(at(0s, ";RP:PA -45.5"), "OK");
    ASSERT_EQ(at(0s, ";LA:AT:AP 12.3"), "OK");
    for (const char* address : {"TL", "FW", "RP"}) {
        // 0b0101 is Motor Active plus Motor Calibrated, with In Position (bit 3) clear while
        // moving.
        EXPECT_EQ(word(100ms, address) & 0xF, 0b0101) << address << " active, calibrated";
    }
    // The laser attenuator's status word uses the same layout in decimal: 5 is 0b0101 while moving
    // and 12 is 0b1100 once it has arrived.
    EXPECT_EQ(at(100ms, ";LA:AT:SS?"), "5");
    EXPECT_EQ(at(3s, ";TL:WL?"), "4");
    EXPECT_EQ(at(3s, ";FW:FP?"), "3");
    EXPECT_EQ(at(3s, ";RP:PA?"), "-45.5");
    EXPECT_EQ(at(3s, ";LA:AT:AP?"), "12.3");
    for (const char* address : {"TL", "FW", "RP"}) {
        EXPECT_EQ(word(3s, address), 0b1100) << address;
    }
    EXPECT_EQ(at(3s, ";LA:AT:SS?"), "12");
    ASSERT_EQ(at(3s, ";FW:FP 0"), "OK");
    // FP 0 is accepted ("OK") but leaves the wheel where it was, neither moving nor changing its
    // reported position.
    EXPECT_EQ(word(3100ms, "FW"), 0b1100) << "no position selected: nothing moves";
    EXPECT_EQ(at(3100ms, ";FW:FP?"), "3");
}

TEST_F(SimUnitTest, LockedUnitAnswersOnlyTheControllerUntilUnlocked) {
    UnitConfig config = UnitConfig::fullUnit();
    config.locked = true;
    config.accessCode = "4711007";
    build(config);
    EXPECT_TRUE(unit->locked());
    EXPECT_TRUE(at(0s, ";LC:ID?").has_value());
    EXPECT_EQ(at(0s, ";SL:ID?"), std::nullopt);
    // A wrong seven-digit code and an eight-digit code that starts with the right seven are both
    // refused.
    EXPECT_EQ(at(0s, ";LC:SEC 4711008"), "ERR");
    EXPECT_EQ(at(0s, ";LC:SEC 47110071"), "ERR");
    EXPECT_EQ(at(0s, ";AT:ID?"), std::nullopt);
    EXPECT_EQ(at(0s, ";LC:SEC 4711007"), "OK");
    EXPECT_FALSE(unit->locked());
    EXPECT_TRUE(at(0s, ";AT:ID?").has_value());
    // Once the unit is unlocked, a wrong code gets "ERR" but the modules keep answering.
    EXPECT_EQ(at(0s, ";LC:SEC 0000000"), "ERR");
    EXPECT_TRUE(at(0s, ";SL:ID?").has_value()) << "a later wrong code does not lock again";
}

} // namespace

TEST(SimDeviceTextTest, TenthsWritesEveryCountIncludingTheExtremes) {
    const struct {
        long count;
        const char* text;
    } cases[] = {
        {0, "0.0"},
        {455, "45.5"},
        {-5, "-0.5"},
        {-123, "-12.3"},
        {LONG_MAX, "922337203685477580.7"},
        // Its magnitude is no long: taken as one, it came out as "--922337203685477580.-8".
        {LONG_MIN, "-922337203685477580.8"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DeviceText::tenths(c.count), c.text) << c.count;
    }
}
