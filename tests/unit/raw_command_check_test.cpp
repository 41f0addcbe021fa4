/*
 * Checks RawCommandCheck against a unit with A3 in decimal positions, A2 in hexadecimal and the
 * aperture's largest size 2500. problem reads each ;-framed command in a typed text, ignoring case
 * and loose spacing. When a setting's value falls outside that module's limits, it returns a
 * reason starting with the module and the value. Otherwise it returns an empty string and the text
 * may go out. setsApertureSize tells whether a text sets the aperture size, whose limit depends on
 * the largest size found.
 */
#include "ModuleRegistry.h"
#include "RawCommandCheck.h"

#include <gtest/gtest.h>

using namespace tavro;

namespace {

// A decimal A3, a hexadecimal A2, the aperture with its largest size 2500; nothing else found.
ModuleRegistry unit() {
    ModuleRegistry r;
    r.attenuator(4).Present = true; // A3
    r.attenuator(4).DecimalPosition = true;
    // A2 is marked a cube rather than Present, yet the cases treat it as found and read its
    // positions as hexadecimal tenths against the same 0 to 100 limits.
    r.attenuator(3).IsCube = true; // A2
    r.attenuator(3).DecimalPosition = false;
    r.AperturePresent = true;
    r.ApertureMaxSize = 2500;
    return r;
}

} // namespace

// Each text, and the start of why it may not go out ("" for: it goes as it is).
TEST(RawCommandCheck, SettingsTheControlsSendAreHeldToTheirLimits) {
    // refused holds only the start of the expected reason, so any words after it are not checked.
    const struct {
        const char* text;
        const char* refused;
    } cases[] = {
        {";A3:AP 100", ""},
        {";A3:AP 150", "A3: '150' is outside the module's limits, 0 to 100"},
        {";A3:AP -0.5", "A3: '-0.5' is outside"},
        {";A3:AP nan", "A3: 'nan' is outside"},
        {";A3:AP 45.5abc", "A3: '45.5abc' is outside"},
        {";a3:ap 150", "A3: '150' is outside"},
        {" ; A3 : AP   150  ", "A3: '150' is outside"},
        {";A3:AP150", "A3: '150' is outside"},
        {";A3:AT:AP 150", "A3: '150' is outside"},
        {";A3:AP?;A3:AP 150", "A3: '150' is outside"},
        {";A3:AP?", ""},
        {";A3:AP ?", ""},
        {";A3:HM", ""},
        {";A3:AP 01C7", "A3: '01C7' is outside"}, // no decimal position
        {";A2:AP 01C7", ""},                      // hexadecimal tenths: 45.5
        {";A2:AP 03E8", ""},
        {";A2:AP 03E9", "A2: '03E9' is outside"},
        {";A2:AP 45.5", "A2: '45.5' is outside"},
        {";A3:SH 0", ""},
        {";A2:SH 1", ""},
        {";A2:SH 2", "A2: '2' is outside the module's limits, 0 to 1"},
        // Not found by discovery: its number mode is not known, so both readings must fit.
        {";A1:AP 50", ""},
        {";A1:AP 01C7", ""},
        {";A1:AP 150", "A1: '150' is outside"},
        {";A1:AP 0400", "A1: '0400' is outside"},
        {";LA:AT:AP 100", ""},
        {";LA:AT:AP 100.5", "LA: '100.5' is outside the module's limits, 0 to 100"},
        {";la:ap 101", "LA: '101' is outside"},
        {";LA:AT:EN 1", ""},
        {";RP:PA -90", ""},
        {";RP:PA 90.5", "RP: '90.5' is outside the module's limits, -90 to 90"},
        {";TL:WL 5", ""},
        {";TL:WL 6", "TL: '6' is outside the module's limits, 1 to 5"},
        {";TL:WL 2.5", "TL: '2.5' is outside"},
        {";FW:FP 0", ""}, // none
        {";FW:FP 5", ""},
        {";FW:FP 6", "FW: '6' is outside the module's limits, 1 to 5"},
        {";SL:SP 2500,0", ""},
        {";SL:SP 10,2501", "SL: '10,2501' is outside the module's limits, 0 to 2500"},
        {";SL:SP 10", "SL: '10' is outside"},
        {";SL:SA -450", ""},
        {";SL:SA 451", "SL: '451' is outside the module's limits, -450 to 450"},
        {";SL:SA 12.5", "SL: '12.5' is outside"},
        {";MC:IL 0,1000", ""},
        {";MC:IL 1, 250", ""},
        {";MC:IL 1,1001", "MC: '1,1001' is outside the module's limits, channel 0 or 1 and level "
                          "0 to 1000"},
        {";MC:IL 2,10", "MC: '2,10' is outside"},
        {";MC:IL 0,+5", "MC: '0,+5' is outside"},
        {";MC:IL 0,$32", "MC: '0,$32' is outside"},
        {";LC:SEC 1234567", ""},
        {";LC:SL 574", ""},
        {";XX:AP 150", ""},
        {"A3:AP 150", ""}, // no frame: no module takes it
    };
    // One registry serves every case; modules it does not mark, such as A1, fall back to the
    // unknown-mode rule.
    const ModuleRegistry registry = unit();
    for (const auto& c : cases) {
        // For A2, 03E8 is 1000 tenths, 100.0, and passes, while 03E9 is 100.1 and is refused. For
        // A1, 150 is refused because its decimal reading exceeds 100, though its hexadecimal
        // reading would fit.
        const QString why = RawCommandCheck::problem(c.text, registry);
        // An empty refused text expects no reason at all.
        if (*c.refused == '\0') {
            EXPECT_TRUE(why.isEmpty()) << c.text << " -> " << why.toStdString();
        } else {
            EXPECT_TRUE(why.startsWith(QString::fromUtf8(c.refused)))
                << c.text << " -> " << why.toStdString();
        }
    }
}

TEST(RawCommandCheck, TheAperturesSizeNeedsTheUnitsLargest) {
    // Only an SL:SP command with values counts, in any letter case and after other commands; a
    // query or a rotation setting does not.
    EXPECT_TRUE(RawCommandCheck::setsApertureSize(";SL:SP 10,10"));
    EXPECT_TRUE(RawCommandCheck::setsApertureSize(";SL:SP?;sl:sp 1,1"));
    EXPECT_FALSE(RawCommandCheck::setsApertureSize(";SL:SP?"));
    EXPECT_FALSE(RawCommandCheck::setsApertureSize(";SL:SA 10"));
    // Not known yet: no size but 0 fits.
    EXPECT_FALSE(RawCommandCheck::problem(";SL:SP 10,10", ModuleRegistry{}).isEmpty());
}
