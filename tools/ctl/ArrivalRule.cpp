#include "ArrivalRule.h"

namespace tavro::ctl {

namespace {

bool anyOf(const QStringList& set, const QStringList& wanted) {
    for (const QString& caption : wanted) {
        if (set.contains(caption)) {
            return true;
        }
    }
    return false;
}

} // namespace

const QStringList& ArrivalRule::activeCaptions() {
    static const QStringList captions = {"Motor Active", "X1 Active", "X2 Active",
                                         "Y1 Active",    "Y2 Active", "T Active"};
    return captions;
}

const QStringList& ArrivalRule::homingCaptions() {
    static const QStringList captions = {"Motor Homing", "Homing",    "X1 Homing", "X2 Homing",
                                         "Y1 Homing",    "Y2 Homing", "T Homing",  "System Homing"};
    return captions;
}

const QStringList& ArrivalRule::faultCaptions() {
    static const QStringList captions = {"Motor Stalled", "Motor Error", "Motor Fault"};
    return captions;
}

QStringList ArrivalRule::inPositionCaptions(StatusLayout::Kind kind) {
    switch (kind) {
    case StatusLayout::Kind::Aperture:
        return {"X1 In Position", "X2 In Position", "Y1 In Position", "Y2 In Position"};
    case StatusLayout::Kind::Cube:
        return {};
    default:
        return {"Motor In Posiiton"};
    }
}

QString ArrivalRule::shutterClosedCaption() {
    return QStringLiteral("Shutter Closed");
}

ArrivalRule::Verdict ArrivalRule::motion(StatusLayout::Kind kind, std::int32_t word) {
    const QStringList set = StatusLayout::setBits(kind, word);
    if (anyOf(set, faultCaptions())) {
        return Verdict::Fault;
    }
    if (anyOf(set, activeCaptions()) || anyOf(set, homingCaptions())) {
        return Verdict::Moving;
    }
    for (const QString& caption : inPositionCaptions(kind)) {
        if (!set.contains(caption)) {
            return Verdict::Moving;
        }
    }
    return Verdict::Arrived;
}

ArrivalRule::Verdict ArrivalRule::shutter(StatusLayout::Kind kind, std::int32_t word, bool close) {
    const QStringList set = StatusLayout::setBits(kind, word);
    if (anyOf(set, faultCaptions())) {
        return Verdict::Fault;
    }
    return set.contains(shutterClosedCaption()) == close ? Verdict::Arrived : Verdict::Moving;
}

} // namespace tavro::ctl
