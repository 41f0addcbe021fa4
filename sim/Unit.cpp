/*
 * Builds the simulated unit's modules from a UnitConfig, each stored under its own address, and
 * routes each parsed command line to the module at its address. While the config asks for locked
 * mode, every module except the laser controller is ignored until that controller reports itself
 * unlocked.
 */
#include "Unit.h"

#include "Aperture.h"
#include "Attenuator.h"
#include "AxisModule.h"
#include "LaserController.h"
#include "ModuleController.h"

namespace tavro::sim {

Unit::Unit(const UnitConfig& config) : lockedMode_(config.locked) {
    const MotionConfig& motion = config.motion;
    const bool calibrated = config.startCalibrated;
    // Keyed by the address the module reports; a later module with the same address replaces the
    // earlier one.
    auto add = [this](std::unique_ptr<Module> module) {
        std::string address = module->address();
        modules_[address] = std::move(module);
    };
    if (config.laserController) {
        auto lc =
            std::make_unique<LaserController>(config.identificationOf("LC"), config.accessCode);
        // Taken before the move; the map owns the controller from here on, and locked() and
        // handle() use this pointer.
        controller_ = lc.get();
        add(std::move(lc));
    }
    if (config.aperture) {
        add(std::make_unique<Aperture>(config.identificationOf("SL"), config));
    }
    // Attenuator i gets the address kAttenuatorAddresses[i], and only those the config marks
    // present are built.
    for (std::size_t i = 0; i < config.attenuators.size(); ++i) {
        if (config.attenuatorPresent(int(i))) {
            std::string address = kAttenuatorAddresses[i];
            add(std::make_unique<Attenuator>(address, config.identificationOf(address),
                                             config.attenuators[i], motion, calibrated));
        }
    }
    auto homing = Clock::duration(motion.homingTime);
    if (config.tubeLens) {
        add(std::make_unique<AxisModule>(AxisModule::tubeLens(), config.identificationOf("TL"),
                                         config.tubeLensPosition, motion.wheelSpeed, calibrated,
                                         homing));
    }
    if (config.laserAttenuator) {
        add(std::make_unique<AxisModule>(
            AxisModule::laserAttenuator(config.laserEnabledReply), config.identificationOf("LA"),
            config.laserAttenuatorPosition, motion.attenuatorSpeed, calibrated, homing));
    }
    if (config.polarizer) {
        add(std::make_unique<AxisModule>(AxisModule::polarizer(), config.identificationOf("RP"),
                                         config.polarizerAngle, motion.polarizerSpeed, calibrated,
                                         homing));
    }
    if (config.filterWheel) {
        add(std::make_unique<AxisModule>(AxisModule::filterWheel(), config.identificationOf("FW"),
                                         config.filterPosition, motion.wheelSpeed, calibrated,
                                         homing));
    }
    if (config.moduleController) {
        add(std::make_unique<ModuleController>(config.identificationOf("MC"), config.illumination));
    }
}

Unit::~Unit() = default;

// In locked mode without a laser controller the unit never unlocks.
bool Unit::locked() const {
    return lockedMode_ && !(controller_ && controller_->unlocked());
}

bool Unit::has(std::string_view address) const {
    return modules_.find(std::string(address)) != modules_.end();
}

bool Unit::setForcedStatusBits(std::string_view address, int bits) {
    const auto it = modules_.find(std::string(address));
    if (it == modules_.end()) {
        return false;
    }
    it->second->setForcedStatusBits(bits);
    return true;
}

// nullopt means no answer at all: for a line that does not parse, an address with no module, or a
// locked unit.
std::optional<std::string> Unit::handle(std::string_view line, TimePoint now) {
    auto command = DeviceCommand::parse(line);
    if (!command) {
        return std::nullopt;
    }
    auto it = modules_.find(command->address);
    if (it == modules_.end()) {
        return std::nullopt;
    }
    // Only the controller still answers while locked, so that an unlock can reach it.
    if (locked() && it->second.get() != controller_) {
        return std::nullopt;
    }
    return it->second->handle(*command, now);
}

} // namespace tavro::sim
