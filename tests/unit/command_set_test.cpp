/*
 * Pins the exact text CommandSet builds for each module command and the masking of access codes
 * for display. Module addresses map to fixed prefixes in the order of kAllModuleAddresses, the
 * seven attenuators share one command set indexed in kAttenuatorAddresses order, and the unlock
 * command is found and starred wherever it stands in a line, while the command that is sent stays
 * unchanged.
 */
#include "CommandSet.h"

#include <gtest/gtest.h>

#include <string>

using tavro::CommandSet;
using tavro::ModuleAddress;

namespace {

// The prefix list is in the order of kAllModuleAddresses, and the size check fails first if a
// module is added or removed there.
TEST(CommandSetTest, PrefixesAndIdentificationFollowTheProbeOrder) {
    const char* const prefixes[] = {";LC:", ";SL:", ";AT:", ";A0:", ";A1:", ";A2:", ";A3:",
                                    ";A4:", ";A5:", ";TL:", ";LA:", ";RP:", ";FW:", ";MC:"};
    ASSERT_EQ(std::size(prefixes), tavro::kAllModuleAddresses.size());
    for (std::size_t i = 0; i < std::size(prefixes); ++i) {
        const ModuleAddress address = tavro::kAllModuleAddresses[i];
        SCOPED_TRACE(prefixes[i]);
        EXPECT_EQ(CommandSet::prefix(address), prefixes[i]);
        EXPECT_EQ(CommandSet::identify(address), std::string(prefixes[i]) + "ID");
        // identify also accepts the prefix text itself and gives the same identification command
        // as for the address.
        EXPECT_EQ(CommandSet::identify(prefixes[i]), std::string(prefixes[i]) + "ID");
    }
    // The laser attenuator identifies with its bare prefix, while its status and home commands
    // carry an extra AT: level, as the next test shows.
    EXPECT_EQ(CommandSet::identify(ModuleAddress::LA), ";LA:ID");
}

// Index 0 is AT and indexes 1 to 6 are A0 to A5; the mapping must hold in both directions, so a
// panel row and an address never drift apart.
TEST(CommandSetTest, AttenuatorTableMapsIndexAndAddressBothWays) {
    // The panels' order: the single attenuator first, then the cube's six.
    const struct {
        ModuleAddress address;
        int index;
        const char* prefix;
    } cases[] = {
        {ModuleAddress::AT, 0, ";AT:"}, {ModuleAddress::A0, 1, ";A0:"},
        {ModuleAddress::A1, 2, ";A1:"}, {ModuleAddress::A2, 3, ";A2:"},
        {ModuleAddress::A3, 4, ";A3:"}, {ModuleAddress::A4, 5, ";A4:"},
        {ModuleAddress::A5, 6, ";A5:"},
    };
    ASSERT_EQ(tavro::kAttenuatorAddresses.size(), std::size(cases));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix);
        EXPECT_EQ(CommandSet::attenuatorIndex(c.address), c.index);
        EXPECT_EQ(tavro::kAttenuatorAddresses[static_cast<std::size_t>(c.index)], c.address);
        EXPECT_EQ(CommandSet::prefix(c.address), c.prefix);
    }
    // Modules that are not attenuators have no index at all, rather than a default of 0.
    for (const ModuleAddress other :
         {ModuleAddress::LC, ModuleAddress::SL, ModuleAddress::LA, ModuleAddress::MC}) {
        EXPECT_EQ(CommandSet::attenuatorIndex(other), std::nullopt);
    }
}

// Worked values: in decimal mode the position is sent with one decimal, so 7 gives 7.0; otherwise
// it is sent as tenths in four hex digits, so 45.5 gives 455 = 01C7 and 100 gives 1000 = 03E8. The
// shutter argument is inverted, so true sends SH 0. A polarizer angle of -0.04 rounds to 0.0 with
// no minus sign. Aperture sizes drop trailing zeros, so 2.50 gives 2.5. The illumination level is
// a string and goes out as given, leading zeros included.
TEST(CommandSetTest, EveryCommandText) {
    struct Case {
        std::string actual;
        const char* expected;
    } const cases[] = {
        {CommandSet::lscSelect(), ";LC:SL 574"},
        {CommandSet::unlock("1234567"), ";LC:SEC 1234567"},
        {CommandSet::status(ModuleAddress::SL), ";SL:SS"},
        {CommandSet::status(ModuleAddress::A4), ";A4:SS"},
        {CommandSet::status(ModuleAddress::LA), ";LA:AT:SS"},
        {CommandSet::status(ModuleAddress::TL), ";TL:SS"},
        {CommandSet::status(ModuleAddress::RP), ";RP:SS"},
        {CommandSet::status(ModuleAddress::FW), ";FW:SS"},
        {CommandSet::home(ModuleAddress::FW), ";FW:HM"},
        {CommandSet::home(ModuleAddress::SL), ";SL:HM"},
        {CommandSet::home(ModuleAddress::AT), ";AT:HM"},
        {CommandSet::home(ModuleAddress::LA), ";LA:AT:HM"},
        {CommandSet::home(ModuleAddress::RP), ";RP:HM"},
        {CommandSet::home(ModuleAddress::TL), ";TL:HM"},
        {CommandSet::attenuatorPositionQuery(ModuleAddress::A5), ";A5:AP"},
        {CommandSet::attenuatorPosition(ModuleAddress::A0, 45.5, true), ";A0:AP 45.5"},
        {CommandSet::attenuatorPosition(ModuleAddress::A0, 45.5, false), ";A0:AP 01C7"},
        {CommandSet::attenuatorPosition(ModuleAddress::AT, 7, true), ";AT:AP 7.0"},
        {CommandSet::attenuatorPosition(ModuleAddress::AT, 100, false), ";AT:AP 03E8"},
        {CommandSet::attenuatorPosition(ModuleAddress::A3, 0, false), ";A3:AP 0000"},
        {CommandSet::shutter(ModuleAddress::A2, true), ";A2:SH 0"},
        {CommandSet::shutter(ModuleAddress::A2, false), ";A2:SH 1"},
        {CommandSet::numberMode(ModuleAddress::A3), ";A3:FL"},
        {CommandSet::laserAttenuatorEnabled(), ";LA:AT:EN"},
        {CommandSet::laserAttenuatorPositionQuery(), ";LA:AT:AP"},
        {CommandSet::laserAttenuatorPosition(12.5), ";LA:AT:AP 12.5"},
        {CommandSet::laserAttenuatorPosition(100), ";LA:AT:AP 100.0"},
        {CommandSet::tubeLensWavelengthQuery(), ";TL:WL"},
        {CommandSet::tubeLensWavelength(4), ";TL:WL 4"},
        {CommandSet::polarizerAngleQuery(), ";RP:PA"},
        {CommandSet::polarizerAngle(-90), ";RP:PA -90.0"},
        {CommandSet::polarizerAngle(-0.04), ";RP:PA 0.0"},
        {CommandSet::filterWheelPositionQuery(), ";FW:FP"},
        {CommandSet::filterWheelPosition(3), ";FW:FP 3"},
        {CommandSet::filterWheelPosition(0), ";FW:FP 0"},
        {CommandSet::apertureRotationQuery(), ";SL:SA"},
        {CommandSet::apertureRotation(-450), ";SL:SA -450"},
        {CommandSet::apertureSizeQuery(), ";SL:SP"},
        {CommandSet::apertureSize(1.25, 2), ";SL:SP 1.25,2"},
        {CommandSet::apertureSize(2.50, 1), ";SL:SP 2.5,1"},
        {CommandSet::apertureMaxSizeQuery(), ";SL:SZ"},
        {CommandSet::illuminationQuery(), ";MC:IL"},
        {CommandSet::illumination(1, "250"), ";MC:IL 1,250"},
        {CommandSet::illumination(0, "0500"), ";MC:IL 0,0500"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.actual, c.expected);
    }
}

// Whatever the address, each attenuator command is its prefix followed by the same text, so one
// case per command covers all seven units.
TEST(CommandSetTest, SameAttenuatorCommandsForEveryAddress) {
    for (const ModuleAddress address : tavro::kAttenuatorAddresses) {
        const std::string p = CommandSet::prefix(address);
        SCOPED_TRACE(p);
        EXPECT_EQ(CommandSet::attenuatorPosition(address, 45.5, false), p + "AP 01C7");
        EXPECT_EQ(CommandSet::attenuatorPosition(address, 45.5, true), p + "AP 45.5");
        EXPECT_EQ(CommandSet::shutter(address, true), p + "SH 0");
        EXPECT_EQ(CommandSet::numberMode(address), p + "FL");
        EXPECT_EQ(CommandSet::status(address), p + "SS");
        EXPECT_EQ(CommandSet::home(address), p + "HM");
    }
}

// The unlock command is recognised and masked for display, but the command itself keeps the real
// code.
TEST(CommandSetTest, AccessCodesAreMaskedWhereverTheyStandOnlyInTheDisplayCopy) {
    const std::string command = CommandSet::unlock("1234567");
    EXPECT_TRUE(CommandSet::carriesAccessCode(command));
    EXPECT_EQ(CommandSet::maskedForDisplay(command), ";LC:SEC *******");
    EXPECT_EQ(command, ";LC:SEC 1234567");

    using Spans = std::vector<CommandSet::Span>;
    // Each span is an offset and a length into the command: in ";lc:sec 1234567" the code starts
    // at 8 and runs 7 characters.
    struct Case {
        const char* command;
        Spans codes;
        const char* shown;
    } const cases[] = {
        // Typed by an operator: masked too, and the code's length does not show.
        {";lc:sec 1234567", {{8, 7}}, ";lc:sec *******"},
        {";Lc:sEc 2222222", {{8, 7}}, ";Lc:sEc *******"},
        {";LC:SEC 12", {{8, 2}}, ";LC:SEC *******"},
        {";LC:SEC 1234567890", {{8, 10}}, ";LC:SEC *******"},
        {";LC:SEC ", {{8, 0}}, ";LC:SEC *******"},
        {";LC:SEC   1234567", {{10, 7}}, ";LC:SEC   *******"},
        {";LC:SEC\t1234567", {{8, 7}}, ";LC:SEC\t*******"},
        {";LC:SEC1234567", {{7, 7}}, ";LC:SEC*******"},
        {"  ;LC:SEC 1234567", {{10, 7}}, "  ;LC:SEC *******"},
        // After other commands on the line, before others, and more than once.
        {";A3:AP?;A3:BOGUS;LC:SEC 1111111", {{24, 7}}, ";A3:AP?;A3:BOGUS;LC:SEC *******"},
        {";LC:SEC 1111111;A3:AP?", {{8, 7}}, ";LC:SEC *******;A3:AP?"},
        {";lc:sec 1;LC:SEC 22 33", {{8, 1}, {17, 5}}, ";lc:sec *******;LC:SEC *******"},
        {";LC:SEC 1234567\r\n;A3:AP?", {{8, 7}}, ";LC:SEC *******\r\n;A3:AP?"},
        {"x;LC:SEC 1234567", {{9, 7}}, "x;LC:SEC *******"},
        {"LC:SEC 1234567", {{7, 7}}, "LC:SEC *******"}, // the ";" forgotten
        // No code: a query, the bare mnemonic, other mnemonics and words.
        {";LC:SEC?", {}, ";LC:SEC?"},
        {";LC:SEC", {}, ";LC:SEC"},
        {";LC:SEC;LC:SEC?", {}, ";LC:SEC;LC:SEC?"},
        {";LC:SL 574", {}, ";LC:SL 574"},
        {";LC:SECX 1234567", {}, ";LC:SECX 1234567"},
        {";LA:SEC 1234567", {}, ";LA:SEC 1234567"},
        {"", {}, ""},
    };
    // carriesAccessCode must agree with accessCodes being non-empty in every case, so the two
    // never disagree on what is masked.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(CommandSet::accessCodes(c.command), c.codes);
        EXPECT_EQ(CommandSet::carriesAccessCode(c.command), !c.codes.empty());
        EXPECT_EQ(CommandSet::maskedForDisplay(c.command), c.shown);
    }
}

} // namespace
