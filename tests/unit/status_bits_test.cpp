/*
 * Checks that, for each module kind, each StatusBits mask holds exactly the bit positions whose
 * layout caption matches a wording rule for that meaning. Each rule is a lambda over the kind and
 * the caption. The loops compare all 32 bits of every mask with the rule applied to the caption at
 * that bit's index.
 */
#include "control/StatusBits.h"

#include <gtest/gtest.h>

using namespace tavro;
using Kind = StatusLayout::Kind;
using Meaning = StatusBits::Meaning;

TEST(StatusBits, EveryMeaningCoversExactlyTheCaptionsThatSayIt) {
    // A bit moved or renamed in the layout would silently change what a client waits for.
    const Kind kinds[] = {Kind::Aperture,        Kind::Attenuator, Kind::Cube,       Kind::TubeLens,
                          Kind::LaserAttenuator, Kind::Polarizer,  Kind::FilterWheel};
    // Each entry pairs a meaning with the rule deciding which captions should be in its mask.
    const struct {
        Meaning meaning;
        bool (*says)(Kind, const QString&);
    } meanings[] = {
        {Meaning::Active,
         [](Kind, const QString& c) {
             // The bus and the shutter working are no motion of a motor.
             return c.endsWith(" Active") && c != "Bus Active" && c != "Shutter Active";
         }},
        {Meaning::Homing, [](Kind, const QString& c) { return c.contains("Homing"); }},
        {Meaning::InPosition,
         [](Kind k, const QString& c) {
             // An aperture without rotation need not report its rotation in position.
             return c.contains(" In Posi") && !(k == Kind::Aperture && c == "T In Position");
         }},
        {Meaning::Fault,
         [](Kind, const QString& c) {
             // Any caption naming a stall, an error or a fault counts as a fault bit.
             return c.contains("Stalled") || c.contains("Error") || c.contains("Fault");
         }},
        {Meaning::Limit, [](Kind, const QString& c) { return c.startsWith("Limit "); }},
        {Meaning::ShutterClosed, [](Kind, const QString& c) { return c == "Shutter Closed"; }},
    };
    for (const Kind k : kinds) {
        const QStringList captions = StatusLayout::captions(k);
        for (const auto& m : meanings) {
            const std::uint32_t mask = StatusBits::mask(k, m.meaning);
            for (int bit = 0; bit < 32; ++bit) {
                const bool inMask = ((mask >> bit) & 1U) != 0;
                // A bit past the end of the caption list has no caption to match, so its mask bit
                // must be clear.
                const bool says = bit < captions.size() && m.says(k, captions[bit]);
                EXPECT_EQ(inMask, says)
                    << "kind " << static_cast<int>(k) << ", meaning " << static_cast<int>(m.meaning)
                    << ", bit " << bit << " "
                    << (bit < captions.size() ? captions[bit].toStdString() : "(beyond the list)");
            }
        }
    }
}
