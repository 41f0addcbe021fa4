#include "ModuleHandlers.h"

#include "CommandSet.h"
#include "ModuleRegistry.h"
#include "Prompts.h"
#include "UnitControl.h"
#include "ValueFormat.h"

namespace tavro {

namespace {

QString generalText(double value) {
    return QString::fromStdString(ValueFormat::general(value));
}

std::optional<double> readNumber(const QString& text) {
    return ValueFormat::readNumber(text.toStdString());
}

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
    : control_(control), registry_(control.registry()), prompts_(prompts) {}

void ModuleHandlers::attenuatorChanged(int attenuator, double percent) {
    AttenuatorEntry& entry = registry_.attenuator(attenuator);
    entry.Position = percent;
    control_.QueuedCommandToPort(CommandSet::attenuatorPosition(
        addressOf(attenuatorModule(attenuator)), percent, entry.DecimalPosition));
}

void ModuleHandlers::laserAttenuatorChanged(double percent) {
    registry_.LaserAttenuatorPosition = percent;
    control_.QueuedCommandToPort(CommandSet::laserAttenuatorPosition(percent));
}

void ModuleHandlers::polarizerAngleChanged(double angle) {
    registry_.PolarizerAngle = angle;
    control_.QueuedCommandToPort(CommandSet::polarizerAngle(angle));
}

void ModuleHandlers::filterWheelChanged(int index) {
    registry_.FilterWheelPosition = index + 1;
    control_.QueuedCommandToPort(CommandSet::filterWheelPosition(index + 1));
}

void ModuleHandlers::wavelengthClicked(int index) {
    registry_.TubeLensWavelength = index + 1;
    control_.QueuedCommandToPort(CommandSet::tubeLensWavelength(index + 1));
}

void ModuleHandlers::shutterClicked(int attenuator, bool ticked) {
    control_.QueuedCommandToPort(
        CommandSet::shutter(addressOf(attenuatorModule(attenuator)), ticked));
    registry_.attenuator(attenuator).ShutterClickPending = true;
}

void ModuleHandlers::homeClicked(ModuleId id) {
    const std::string command = CommandSet::home(addressOf(id));
    if (id == ModuleId::Polarizer) {
        control_.SendAtOnce(command);
    } else {
        control_.QueuedCommandToPort(command);
    }
}

ModuleHandlers::Entry ModuleHandlers::notANumber(const QString& text, bool integer) {
    prompts_.showError(integer
                           ? QStringLiteral("'%1' is not a valid integer value").arg(text)
                           : QStringLiteral("'%1' is not a valid floating point value").arg(text));
    return {Entry::Outcome::NotANumber, text};
}

ModuleHandlers::Entry ModuleHandlers::sizeEntered(SizeField field, const QString& xText,
                                                  const QString& yText) {
    const QString& own = field == SizeField::X ? xText : yText;
    const double last = field == SizeField::X ? registry_.ApertureX : registry_.ApertureY;
    const auto v = readNumber(own);
    if (!v) {
        return notANumber(own, false);
    }
    if (*v > registry_.ApertureMaxSize || *v < 0) {
        return {Entry::Outcome::Refused, generalText(last)};
    }
    const auto x = readNumber(xText);
    if (!x) {
        return notANumber(xText, false);
    }
    const auto y = readNumber(yText);
    if (!y) {
        return notANumber(yText, false);
    }
    SetAperture(*x, *y);
    return {Entry::Outcome::Sent, own};
}

ModuleHandlers::Entry ModuleHandlers::thetaEntered(const QString& text) {
    const auto n = ValueFormat::readInteger(text.toStdString());
    if (!n) {
        return notANumber(text, true);
    }
    if (*n > 450 || *n < -450) {
        return {Entry::Outcome::Refused, generalText(registry_.ApertureTheta)};
    }
    SetTheta(*n);
    return {Entry::Outcome::Sent, text};
}

ModuleHandlers::Entry ModuleHandlers::illuminationEntered(int channel, const QString& text) {
    double& last = channel == 0 ? registry_.Illumination1 : registry_.Illumination2;
    // The level is sent as typed, so nothing but digits may pass, whatever reached the field.
    const auto v = digitsOnly(text) ? readNumber(text) : std::nullopt;
    if (!v) {
        return notANumber(text, false);
    }
    if (*v > 1000 || *v < 0) {
        return {Entry::Outcome::Refused, generalText(last)};
    }
    last = *v;
    control_.QueuedCommandToPort(CommandSet::illumination(channel, text.toStdString()));
    return {Entry::Outcome::Sent, text};
}

void ModuleHandlers::SetAperture(double xSize, double ySize) {
    registry_.ApertureX = xSize;
    registry_.ApertureY = ySize;
    control_.QueuedCommandToPort(CommandSet::apertureSize(xSize, ySize));
}

void ModuleHandlers::SetTheta(double rotation) {
    registry_.ApertureTheta = rotation;
    control_.QueuedCommandToPort(CommandSet::apertureRotation(rotation));
}

void ModuleHandlers::terminalSend(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    control_.QueuedCommandToPort(
        std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

} // namespace tavro
