/*
 * Turns the panel's control actions into recorded settings and queued unit commands. Each spin or
 * selection handler checks its value against fixed limits, writes it into the shared
 * ModuleRegistry and queues the text CommandSet builds; only the polarizer's Home goes out at
 * once. Typed entries return an Entry that tells the caller what the field shows next, and
 * unreadable text is shown through whichever Prompts a live ReportScope installed. The static
 * checks apply the entry rules without touching the registry.
 */
#include "ModuleHandlers.h"

#include "CommandSet.h"
#include "ControlLimits.h"
#include "ModuleRegistry.h"
#include "Prompts.h"
#include "UnitControl.h"
#include "ValueFormat.h"

#include <cmath>

namespace tavro {

namespace {

using Setting = ControlLimits::Setting;

// Only for limits that do not depend on the registry; the aperture size, whose limits do, goes
// through ControlLimits::of instead.
bool admitted(Setting setting, double value) {
    return ControlLimits::fixed(setting).admits(value);
}

QString generalText(double value) {
    return QString::fromStdString(ValueFormat::general(value));
}

std::optional<double> readNumber(const QString& text) {
    return ValueFormat::readNumber(text.toStdString());
}

QString notANumberText(const QString& text, bool integer) {
    return integer ? QStringLiteral("'%1' is not a valid integer value").arg(text)
                   : QStringLiteral("'%1' is not a valid floating point value").arg(text);
}

// Empty text fails, as does any sign, point, blank or exponent: "012" passes, while "12.0" and
// "+12" do not.
bool digitsOnly(const QString& text) {
    if (text.isEmpty()) {
        return false;
    }
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return false;
        }
    }
    return true;
}

} // namespace

ModuleHandlers::ModuleHandlers(UnitControl& control, Prompts& prompts)
    : control_(control), registry_(control.registry()), prompts_(&prompts) {}

// The entry is updated before queueing, and its DecimalPosition picks the number format of the
// command. The index must be 0 to 6: registry_.attenuator uses std::array::at, which throws for
// any other.
bool ModuleHandlers::attenuatorChanged(int attenuator, double percent) {
    if (!admitted(Setting::AttenuatorPosition, percent)) {
        return false;
    }
    AttenuatorEntry& entry = registry_.attenuator(attenuator);
    entry.Position = percent;
    control_.QueuedCommandToPort(CommandSet::attenuatorPosition(
        addressOf(attenuatorModule(attenuator)), percent, entry.DecimalPosition));
    return true;
}

bool ModuleHandlers::laserAttenuatorChanged(double percent) {
    if (!admitted(Setting::LaserAttenuatorPosition, percent)) {
        return false;
    }
    registry_.LaserAttenuatorPosition = percent;
    control_.QueuedCommandToPort(CommandSet::laserAttenuatorPosition(percent));
    return true;
}

bool ModuleHandlers::polarizerAngleChanged(double angle) {
    if (!admitted(Setting::PolarizerAngle, angle)) {
        return false;
    }
    registry_.PolarizerAngle = angle;
    control_.QueuedCommandToPort(CommandSet::polarizerAngle(angle));
    return true;
}

// The list's -1 becomes position 0 and skips the limit check; index 2 becomes position 3 and must
// be admitted.
bool ModuleHandlers::filterWheelChanged(int index) {
    const int position = index + 1;
    if (index != -1 && !admitted(Setting::FilterWheelPosition, position)) {
        return false;
    }
    registry_.FilterWheelPosition = position;
    control_.QueuedCommandToPort(CommandSet::filterWheelPosition(position));
    return true;
}

// Index -1 gets no exemption here: it becomes wavelength 0 and is checked like any other.
bool ModuleHandlers::wavelengthClicked(int index) {
    const int wavelength = index + 1;
    if (!admitted(Setting::TubeLensWavelength, wavelength)) {
        return false;
    }
    registry_.TubeLensWavelength = wavelength;
    control_.QueuedCommandToPort(CommandSet::tubeLensWavelength(wavelength));
    return true;
}

// No limit check; the pending flag makes the next poll of this attenuator leave the box as the
// operator set it.
void ModuleHandlers::shutterClicked(int attenuator, bool ticked) {
    control_.QueuedCommandToPort(
        CommandSet::shutter(addressOf(attenuatorModule(attenuator)), ticked));
    registry_.attenuator(attenuator).ShutterClickPending = true;
}

// The polarizer's Home bypasses the queue through SendAtOnce; every other Home waits in the queue.
void ModuleHandlers::homeClicked(ModuleId id) {
    const std::string command = CommandSet::home(addressOf(id));
    if (id == ModuleId::Polarizer) {
        control_.SendAtOnce(command);
    } else {
        control_.QueuedCommandToPort(command);
    }
}

// The typed text is returned so that the field keeps it for correction.
ModuleHandlers::Entry ModuleHandlers::notANumber(const QString& text, bool integer) {
    prompts_->showError(notANumberText(text, integer));
    return {Entry::Outcome::NotANumber, text};
}

// Called only with a check that is not Sent: NotANumber shows its prepared message and keeps the
// text, and Refused puts the last accepted value back in the field.
ModuleHandlers::Entry ModuleHandlers::refusedOrNotANumber(const Check& check, const QString& text,
                                                          double last) {
    if (check.outcome == Entry::Outcome::NotANumber) {
        prompts_->showError(check.message);
        return {Entry::Outcome::NotANumber, text};
    }
    return {Entry::Outcome::Refused, generalText(last)};
}

ModuleHandlers::Entry ModuleHandlers::sizeEntered(SizeField field, const QString& xText,
                                                  const QString& yText) {
    const bool isX = field == SizeField::X;
    const QString& own = isX ? xText : yText;
    const QString& other = isX ? yText : xText;
    const double lastOwn = isX ? registry_.ApertureX : registry_.ApertureY;
    const double lastOther = isX ? registry_.ApertureY : registry_.ApertureX;
    const ControlLimits::Range limits = ControlLimits::of(Setting::ApertureSize, registry_);
    // The own field is judged first: if it does not read or lies outside the limits, the other
    // field is never looked at.
    const auto v = readNumber(own);
    if (!v) {
        return notANumber(own, false);
    }
    if (!limits.admits(*v)) {
        return {Entry::Outcome::Refused, generalText(lastOwn)};
    }
    const auto o = readNumber(other);
    if (!o) {
        return notANumber(other, false);
    }
    Entry entry{Entry::Outcome::Sent, own};
    double otherSize = *o;
    // The other field still shows the last size, which may be one the unit reported beyond the
    // largest size it reported: sent as it is, it moves nothing on that axis.
    const bool otherUnchanged = generalText(*o) == generalText(lastOther);
    // Example with limits 0 to 200: a Y field typed as 250 with last Y 100 sends Y 100 and the
    // field shows "100"; a Y field still showing a reported 300, with last Y 300, counts as
    // unchanged and sends 300.
    if (!limits.admits(otherSize) && !otherUnchanged) {
        // Typed without its Enter: refused as its own Enter would refuse it, and the last
        // accepted size takes its place, in the command and in the field.
        const QString typed = other;
        otherSize = lastOther;
        entry.otherFieldText = generalText(lastOther);
        if (!limits.admits(lastOther)) {
            // The unit's own size would go out for a size the operator typed: ask for one.
            prompts_->showError(
                QStringLiteral("The %1 size was not sent: the %2 size '%3' lies outside the "
                               "aperture's sizes (%4), and so does its last size, %5. Enter a "
                               "%2 size within them first.")
                    .arg(isX ? QStringLiteral("X") : QStringLiteral("Y"),
                         isX ? QStringLiteral("Y") : QStringLiteral("X"), typed, limits.text(),
                         generalText(lastOther)));
            entry.outcome = Entry::Outcome::Refused;
            return entry;
        }
    }
    if (isX) {
        SetAperture(*v, otherSize);
    } else {
        SetAperture(otherSize, *v);
    }
    return entry;
}

// Uses readInteger, and a failure gets the integer message; a Refused check carries no message,
// since its caller shows nothing.
ModuleHandlers::Check ModuleHandlers::thetaCheck(const QString& text) {
    const auto n = ValueFormat::readInteger(text.toStdString());
    if (!n) {
        return {Entry::Outcome::NotANumber, notANumberText(text, true)};
    }
    if (!admitted(Setting::ApertureTheta, *n)) {
        return {Entry::Outcome::Refused};
    }
    return {Entry::Outcome::Sent};
}

ModuleHandlers::Entry ModuleHandlers::thetaEntered(const QString& text) {
    const Check check = thetaCheck(text);
    if (check.outcome != Entry::Outcome::Sent) {
        return refusedOrNotANumber(check, text, registry_.ApertureTheta);
    }
    // thetaCheck has already shown that the text reads as an integer, so the optional holds a
    // value.
    SetTheta(*ValueFormat::readInteger(text.toStdString()));
    return {Entry::Outcome::Sent, text};
}

// The order decides the message: unreadable text gets the floating point one, a fraction (when
// whole numbers are required) or non-digit text gets the integer one. Example: "12.0" reads as 12
// and is whole, then fails digitsOnly.
ModuleHandlers::Check ModuleHandlers::illuminationCheck(const QString& text) {
    const ControlLimits::Range limits = ControlLimits::fixed(Setting::IlluminationLevel);
    const auto v = readNumber(text);
    if (!v) {
        return {Entry::Outcome::NotANumber, notANumberText(text, false)};
    }
    if (limits.wholeNumbers && std::floor(*v) != *v) {
        return {Entry::Outcome::NotANumber, notANumberText(text, true)};
    }
    if (!limits.admits(*v)) {
        return {Entry::Outcome::Refused};
    }
    // The level is sent as typed, so nothing but digits may pass, whatever reached the field.
    if (!digitsOnly(text)) {
        return {Entry::Outcome::NotANumber, notANumberText(text, true)};
    }
    return {Entry::Outcome::Sent};
}

ModuleHandlers::Entry ModuleHandlers::illuminationEntered(int channel, const QString& text) {
    // Channel 0 picks Illumination1 and any other channel Illumination2; `last` is a reference, so
    // the assignment below records into the registry.
    double& last = channel == 0 ? registry_.Illumination1 : registry_.Illumination2;
    const Check check = illuminationCheck(text);
    if (check.outcome != Entry::Outcome::Sent) {
        return refusedOrNotANumber(check, text, last);
    }
    last = *readNumber(text);
    // The typed text itself goes into the command, not a reformatted number.
    control_.QueuedCommandToPort(CommandSet::illumination(channel, text.toStdString()));
    return {Entry::Outcome::Sent, text};
}

// No limit check here; both axes are recorded before the command is queued.
void ModuleHandlers::SetAperture(double xSize, double ySize) {
    registry_.ApertureX = xSize;
    registry_.ApertureY = ySize;
    control_.QueuedCommandToPort(CommandSet::apertureSize(xSize, ySize));
}

void ModuleHandlers::SetTheta(double rotation) {
    registry_.ApertureTheta = rotation;
    control_.QueuedCommandToPort(CommandSet::apertureRotation(rotation));
}

// toLatin1 turns characters with no Latin-1 form into '?'; the explicit length keeps embedded null
// bytes. No limits are checked.
void ModuleHandlers::terminalSend(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    control_.QueuedCommandToPort(
        std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())),
        ExchangeOrigin::Terminal);
}

} // namespace tavro
