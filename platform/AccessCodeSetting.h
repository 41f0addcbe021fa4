#pragma once

#include "AccessCode.h"

#include <QProcessEnvironment>
#include <QString>

#include <optional>
#include <string>

namespace tavro {

// The laser system controller's access code (setting LaserControllerAccessCode): from the
// environment variable TAVRO_LSC_ACCESS_CODE, else from the per-user settings file. There is no
// built-in value. Only a code of exactly seven decimal digits counts as configured.
class AccessCodeSetting {
public:
    static std::optional<std::string> load(const QProcessEnvironment& env);
    // The same, with the reason when a code is given but is not seven digits.
    static AccessCode read(const QProcessEnvironment& env);
    // $XDG_CONFIG_HOME/Tavro/TavroModuleApp.conf (XDG_CONFIG_HOME defaults to ~/.config).
    static QString settingsFilePath(const QProcessEnvironment& env);
    // Where the file lives, for messages: "$XDG_CONFIG_HOME/Tavro/TavroModuleApp.conf (usually
    // ~/.config/...)".
    static QString settingsFileHint();
    // What the operator should hear about the settings file before the code is used: that it
    // cannot be read, or that it can be read by others than its owner (the code unlocks the
    // laser system controller, so it is treated like a private key). Nothing when the code
    // comes from the environment or the file is fine, missing or no regular file (not read).
    static std::optional<QString> settingsFileProblem(const QProcessEnvironment& env);
    static bool isValid(const std::string& code);
};

} // namespace tavro
