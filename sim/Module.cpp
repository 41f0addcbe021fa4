/*
 * Answers malformed commands and every ID command here; only the rest reach the concrete module.
 */
#include "Module.h"

namespace tavro::sim {

Module::Module(std::string address, std::string identification)
    : address_(std::move(address)), identification_(std::move(identification)) {}

std::optional<std::string> Module::handle(const DeviceCommand& command, TimePoint now) {
    if (command.kind == DeviceCommand::Kind::Malformed) {
        return kUnknown;
    }
    if (command.mnemonic == "ID") {
        // An ID setting answers "?" and never reaches respond.
        return command.kind == DeviceCommand::Kind::Query ? identification_ : kUnknown;
    }
    return respond(command, now);
}

} // namespace tavro::sim
