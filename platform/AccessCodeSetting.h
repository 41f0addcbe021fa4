#pragma once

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
    // $XDG_CONFIG_HOME/Tavro/TavroModuleApp.conf (XDG_CONFIG_HOME defaults to ~/.config).
    static QString settingsFilePath(const QProcessEnvironment& env);
    // Where the file lives, for messages: "$XDG_CONFIG_HOME/Tavro/TavroModuleApp.conf (usually
    // ~/.config/...)".
    static QString settingsFileHint();
    static bool isValid(const std::string& code);
};

} // namespace tavro
