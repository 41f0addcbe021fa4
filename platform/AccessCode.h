#pragma once

#include <QString>

#include <optional>
#include <string>

namespace tavro {

// The laser system controller's access code as configured: the code, or why the one given is not
// used. A plain optional code converts to it, with no reason.
struct AccessCode {
    AccessCode() = default;
    AccessCode(std::nullopt_t) {}
    AccessCode(std::optional<std::string> c) : code(std::move(c)) {}

    std::optional<std::string> code;
    // Set when a code was given but is not seven digits ("the access code in
    // TAVRO_LSC_ACCESS_CODE is not seven digits"); the value itself is never part of it.
    QString problem;
};

} // namespace tavro
