/*
 * Tests ArrivalRule::motion and ArrivalRule::shutter with status words built from bit captions, so
 * each case names bits instead of numbers. For each module kind the cases pin down which bit
 * combinations count as arrived, still moving or faulted. The Cube cases check arrival without an
 * in-position bit, and the aperture cases check that only the blades and the rotation's active bit
 * decide.
 */
#include "ArrivalRule.h"

#include <gtest/gtest.h>

using namespace tavro;
using namespace tavro::ctl;
using Kind = StatusLayout::Kind;
using Verdict = ArrivalRule::Verdict;

namespace {

// The word that sets exactly the bits with these captions in the kind's layout.
std::int32_t word(Kind kind, const QStringList& set) {
    // A caption's bit number is its index in the kind's caption list. Captions at indices 1 and 3
    // give 0b1010, which is 10. A caption missing from the layout fails the expectation.
    const QStringList captions = StatusLayout::captions(kind);
    std::uint32_t w = 0;
    for (const QString& caption : set) {
        const qsizetype bit = captions.indexOf(caption);
        EXPECT_GE(bit, 0) << caption.toStdString();
        w |= 1U << bit;
    }
    // The word is built unsigned so bit 31 can be set, then reinterpreted as the signed word the
    // rule takes.
    return static_cast<std::int32_t>(w);
}

// The four blade in-position captions; all four must be set for an aperture to arrive.
const QStringList kBlades = {"X1 In Position", "X2 In Position", "Y1 In Position",
                             "Y2 In Position"};

} // namespace

TEST(ArrivalRule, MotionArrivesWhenInPositionAndNothingMovesOrHomes) {
    const struct {
        Kind kind;
        QStringList bits;
        Verdict verdict;
    } cases[] = {
        {Kind::Attenuator,
         {"Motor Calibrated", "Motor In Posiiton", "Shutter Open"},
         Verdict::Arrived},
        {Kind::Attenuator, {"Motor In Posiiton", "Shutter Active"}, Verdict::Arrived},
        {Kind::Attenuator, {"Motor Active", "Motor Calibrated"}, Verdict::Moving},
        {Kind::Attenuator, {"Motor Active", "Motor In Posiiton"}, Verdict::Moving},
        {Kind::Attenuator, {"Motor Calibrated"}, Verdict::Moving},
        {Kind::Attenuator, {"Motor Homing", "Motor In Posiiton"}, Verdict::Moving},
        {Kind::Attenuator, {"Motor In Posiiton", "Motor Stalled"}, Verdict::Fault},
        {Kind::Attenuator, {"Motor Active", "Motor Error"}, Verdict::Fault},
        // No in-position bit: arrival is the motor going quiet; the bus bit is no motion.
        {Kind::Cube, {"Bus Active", "Motor Installed"}, Verdict::Arrived},
        {Kind::Cube, {"Bus Active", "Motor Installed", "Limit B"}, Verdict::Arrived},
        {Kind::Cube, {"Bus Active", "Motor Active"}, Verdict::Moving},
        {Kind::Cube, {"Homing", "Motor Installed"}, Verdict::Moving},
        {Kind::Cube, {"Motor Fault"}, Verdict::Fault},
        // The four blades count; the rotation only through its active bit.
        {Kind::Aperture, kBlades, Verdict::Arrived},
        {Kind::Aperture, kBlades + QStringList{"T In Position", "T Calibrated"}, Verdict::Arrived},
        {Kind::Aperture, {"X1 In Position", "X2 In Position", "Y1 In Position"}, Verdict::Moving},
        {Kind::Aperture, kBlades + QStringList{"T Active"}, Verdict::Moving},
        {Kind::Aperture, kBlades + QStringList{"Y2 Active"}, Verdict::Moving},
        {Kind::Aperture, kBlades + QStringList{"System Homing"}, Verdict::Moving},
        {Kind::TubeLens, {"Motor In Posiiton"}, Verdict::Arrived},
        {Kind::TubeLens, {"Motor In Posiiton", "Motor Error"}, Verdict::Fault},
        {Kind::LaserAttenuator, {"Motor In Posiiton"}, Verdict::Arrived},
        {Kind::LaserAttenuator, {"Motor Stalled"}, Verdict::Fault},
        {Kind::Polarizer, {"Motor Calibrated"}, Verdict::Moving},
        {Kind::Polarizer, {"Motor Calibrated", "Motor In Posiiton"}, Verdict::Arrived},
        {Kind::FilterWheel, {"Motor Active"}, Verdict::Moving},
        {Kind::FilterWheel, {"Motor In Posiiton"}, Verdict::Arrived},
    };
    // A failing case is printed as the kind's integer value with its caption list, so it can be
    // found in the table.
    for (const auto& c : cases) {
        EXPECT_EQ(ArrivalRule::motion(c.kind, word(c.kind, c.bits)), c.verdict)
            << static_cast<int>(c.kind) << ": " << c.bits.join(", ").toStdString();
    }
    // Bits beyond the layout (a 32-bit pattern from a hexadecimal reply) mean nothing.
    EXPECT_EQ(ArrivalRule::motion(Kind::Polarizer,
                                  word(Kind::Polarizer, {"Motor In Posiiton"}) | (1 << 31)),
              Verdict::Arrived);
}

// For a Cube, shutter arrival compares the Shutter Closed bit with the requested state (true asks
// for closed). A fault bit wins even when the state matches.
TEST(ArrivalRule, ShutterArrivesWhenClosedBitShowsWhatWasAsked) {
    // Both words carry Bus Active, so they differ only in Shutter Closed.
    const std::int32_t closed = word(Kind::Cube, {"Bus Active", "Shutter Closed"});
    const std::int32_t open = word(Kind::Cube, {"Bus Active"});
    EXPECT_EQ(ArrivalRule::shutter(Kind::Cube, closed, true), Verdict::Arrived);
    EXPECT_EQ(ArrivalRule::shutter(Kind::Cube, open, true), Verdict::Moving);
    EXPECT_EQ(ArrivalRule::shutter(Kind::Cube, open, false), Verdict::Arrived);
    EXPECT_EQ(ArrivalRule::shutter(Kind::Cube, closed, false), Verdict::Moving);
    EXPECT_EQ(
        ArrivalRule::shutter(Kind::Cube, word(Kind::Cube, {"Shutter Closed", "Motor Fault"}), true),
        Verdict::Fault);
}
