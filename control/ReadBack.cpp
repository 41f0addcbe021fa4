/*
 * Lays out a panel for each module discovery found and reads each module's current settings over
 * the line into the registry and the view. Initialize walks aperture, attenuators AT to A5, tube
 * lens, laser attenuator, polarizer, filter wheel and module controller in that order, advancing
 * x_ past each panel, and then sizes the window. readModule records every value it reads; a reply
 * that does not read is reported and taken as 0. For the settings checked by fitsControl, a value
 * outside the control's range stays in the registry but leaves the control untouched.
 */
#include "ReadBack.h"

#include "CommandSet.h"
#include "LineExchange.h"
#include "ModuleRegistry.h"
#include "Prompts.h"
#include "ValueFormat.h"

namespace tavro {

namespace {

QString generalText(double value) {
    return QString::fromStdString(ValueFormat::general(value));
}

QString latin1(const std::string& text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

ReadBack::ReadBack(ModuleRegistry& registry, LineExchange& line, Prompts& prompts)
    : registry_(registry), line_(line), prompts_(prompts) {}

// Each panel sits 5 past the running x_, and x_ then moves past it by its width plus 5: with a
// first panel 100 wide, that panel sits at 5 and the next at 110.
void ReadBack::place(ReadBackView& view, ModuleId id, bool atTop) {
    view.placePanel(id, x_ + 5, atTop);
    x_ += view.panelWidth(id) + 5;
}

// The query is shown with its "?" and passed through maskedForDisplay; the message says 0 because
// callers fall back to 0.0.
void ReadBack::reportUnreadable(const char* module, const std::string& command,
                                const std::string& reply) {
    prompts_.showError(QStringLiteral("%1: the reply \"%2\" to \"%3\" could not be read; the "
                                      "value it should give reads 0.")
                           .arg(QString::fromLatin1(module), latin1(reply),
                                latin1(CommandSet::maskedForDisplay(command + "?"))));
}

// Uses the registry-dependent limits; shows an error and returns false when the value lies outside
// them.
bool ReadBack::fitsControl(const QString& module, ControlLimits::Setting setting, double value) {
    const ControlLimits::Range range = ControlLimits::of(setting, registry_);
    if (range.admits(value)) {
        return true;
    }
    prompts_.showError(QStringLiteral("%1: the unit reports %2, outside the control's range of %3; "
                                      "the control keeps its value and nothing is sent.")
                           .arg(module, generalText(value), range.text()));
    return false;
}

// Both values come from one query; if either half does not read, one error covers the reply, and
// only the unreadable half becomes 0: "12,abc" gives 12 and 0.
std::pair<double, double> ReadBack::readPair(const char* module, const std::string& command) {
    const std::string reply = line_.QueryCommand(command);
    const ValueFormat::Pair fields = ValueFormat::splitPair(reply);
    const auto first = ValueFormat::readNumber(fields.first);
    const auto second = ValueFormat::readNumber(fields.second);
    if (!first || !second) {
        reportUnreadable(module, command, reply);
    }
    return {first.value_or(0.0), second.value_or(0.0)};
}

void ReadBack::Initialize(ReadBackView& view) {
    // Reset so that each call lays the panels out again from the left.
    x_ = 0;
    if (registry_.AperturePresent) {
        place(view, ModuleId::Aperture);
        readModule(ModuleId::Aperture, view);
    }
    for (int a = 0; a < 7; ++a) {
        const AttenuatorEntry& entry = registry_.attenuator(a);
        if (!entry.present()) {
            continue;
        }
        place(view, attenuatorModule(a));
        // Only a cube attenuator keeps its shutter box; the others have it hidden.
        if (!entry.IsCube) {
            view.setShutterBoxShown(a, false);
        }
        readModule(attenuatorModule(a), view);
    }
    if (registry_.TubeLensPresent) {
        place(view, ModuleId::TubeLens, true);
        readModule(ModuleId::TubeLens, view);
    }
    if (registry_.LaserAttenuatorPresent) {
        place(view, ModuleId::LaserAttenuator);
        readModule(ModuleId::LaserAttenuator, view);
    }
    if (registry_.PolarizerPresent) {
        place(view, ModuleId::Polarizer);
        readModule(ModuleId::Polarizer, view);
    }
    if (registry_.FilterWheelPresent) {
        place(view, ModuleId::FilterWheel);
        readModule(ModuleId::FilterWheel, view);
    }
    if (registry_.ModuleControllerPresent) {
        place(view, ModuleId::ModuleController, true);
        readModule(ModuleId::ModuleController, view);
    }

    // Example: with x_ at 400 and a terminal group 600 wide, 420 is too narrow, so the window
    // becomes 630.
    view.setWindowWidth(x_ + 20);
    if (x_ + 20 < view.terminalGroupWidth()) {
        view.setWindowWidth(view.terminalGroupWidth() + 30);
    }
    view.clearTerminal();
}

void ReadBack::readModule(ModuleId id, ReadBackView& view) {
    using Field = ReadBackView::Field;
    if (const auto a = attenuatorIndex(id)) {
        AttenuatorEntry& entry = registry_.attenuator(*a);
        const std::string query = CommandSet::attenuatorPositionQuery(addressOf(id));
        const std::string name =
            "Motorized Attenuator (" + std::string(CommandSet::addressName(addressOf(id))) + ")";
        // Decimal mode reads a float through QueryFloat; hex mode parses the raw reply as tenths
        // and reports a reply that does not read.
        if (entry.DecimalPosition) {
            entry.Position = line_.QueryFloat(query);
        } else {
            const std::string reply = line_.QueryCommand(query);
            const auto tenths = ValueFormat::readHexTenths(reply);
            if (!tenths) {
                reportUnreadable(name.c_str(), query, reply);
            }
            entry.Position = tenths.value_or(0.0);
        }
        if (fitsControl(QString::fromStdString(name), ControlLimits::Setting::AttenuatorPosition,
                        entry.Position)) {
            view.setSpinValue(id, entry.Position);
        }
        return;
    }
    switch (id) {
    case ModuleId::Aperture: {
        // A "?" anywhere in the reply to the rotation query marks a unit without rotation: the
        // field is hidden and the flag cleared. Otherwise the rotation is queried again and read
        // as a float.
        if (line_.QueryCommand(CommandSet::apertureRotationQuery()).find('?') !=
            std::string::npos) {
            registry_.ApertureThetaPresent = false;
            view.setThetaShown(false);
        } else {
            registry_.ApertureThetaPresent = true;
            registry_.ApertureTheta = line_.QueryFloat(CommandSet::apertureRotationQuery());
            view.setThetaShown(true);
            view.setFieldText(Field::SlitT, generalText(registry_.ApertureTheta));
        }
        // The sizes are written to the fields without a range check.
        const auto [x, y] = readPair("Motorized Aperture", CommandSet::apertureSizeQuery());
        registry_.ApertureX = x;
        registry_.ApertureY = y;
        view.setFieldText(Field::SlitX, generalText(x));
        view.setFieldText(Field::SlitY, generalText(y));
        registry_.ApertureMaxSize = line_.QueryInteger(CommandSet::apertureMaxSizeQuery());
        break;
    }
    case ModuleId::TubeLens: {
        registry_.TubeLensWavelength = line_.QueryInteger(CommandSet::tubeLensWavelengthQuery());
        // 0 is what a silent module reads: no selection, as for any index before the first.
        const int wavelength = registry_.TubeLensWavelength;
        // 0 clears the selection; any other wavelength must fit the control, and wavelength 3 then
        // selects index 2.
        if (wavelength == 0) {
            view.selectWavelength(-1);
        } else if (fitsControl(QStringLiteral("Tube Lens"),
                               ControlLimits::Setting::TubeLensWavelength, wavelength)) {
            view.selectWavelength(wavelength - 1);
        }
        break;
    }
    case ModuleId::LaserAttenuator:
        registry_.LaserAttenuatorPosition =
            line_.QueryFloat(CommandSet::laserAttenuatorPositionQuery());
        if (fitsControl(QStringLiteral("Motorized Attenuator (Laser)"),
                        ControlLimits::Setting::LaserAttenuatorPosition,
                        registry_.LaserAttenuatorPosition)) {
            view.setSpinValue(ModuleId::LaserAttenuator, registry_.LaserAttenuatorPosition);
        }
        break;
    case ModuleId::Polarizer:
        registry_.PolarizerAngle = line_.QueryFloat(CommandSet::polarizerAngleQuery());
        if (fitsControl(QStringLiteral("Motorized Polarizer"),
                        ControlLimits::Setting::PolarizerAngle, registry_.PolarizerAngle)) {
            view.setSpinValue(ModuleId::Polarizer, registry_.PolarizerAngle);
        }
        break;
    case ModuleId::FilterWheel:
        // No range check here: position 0 selects -1, which means nothing selected.
        registry_.FilterWheelPosition = line_.QueryInteger(CommandSet::filterWheelPositionQuery());
        view.selectFilter(registry_.FilterWheelPosition - 1);
        break;
    case ModuleId::ModuleController: {
        // Both levels come from one query and are shown without a range check.
        const auto [one, two] = readPair("Module Controller", CommandSet::illuminationQuery());
        registry_.Illumination1 = one;
        registry_.Illumination2 = two;
        view.setFieldText(Field::Illum1, generalText(one));
        view.setFieldText(Field::Illum2, generalText(two));
        break;
    }
    default:
        break;
    }
}

} // namespace tavro
