#include "AccessCodeSetting.h"

#include <QDir>
#include <QFile>
#include <QSettings>

namespace tavro {

bool AccessCodeSetting::isValid(const std::string& code) {
    if (code.size() != 7) {
        return false;
    }
    for (char c : code) {
        if (c < '0' || c > '9') {
            return false;
        }
    }
    return true;
}

QString AccessCodeSetting::settingsFilePath() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty()) {
        base = QDir::homePath() + QStringLiteral("/.config");
    }
    return base + QStringLiteral("/Tavro/TavroModuleApp.conf");
}

std::optional<std::string> AccessCodeSetting::load() {
    std::string code;
    if (qEnvironmentVariableIsSet("TAVRO_LSC_ACCESS_CODE")) {
        code = qgetenv("TAVRO_LSC_ACCESS_CODE").trimmed().toStdString();
    } else if (QFile::exists(settingsFilePath())) {
        const QSettings file(settingsFilePath(), QSettings::IniFormat);
        code = file.value(QStringLiteral("LaserControllerAccessCode"))
                   .toString()
                   .trimmed()
                   .toStdString();
    }
    if (!isValid(code)) {
        return std::nullopt;
    }
    return code;
}

} // namespace tavro
