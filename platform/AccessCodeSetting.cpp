/*
 * Finds the laser system controller's access code. The TAVRO_LSC_ACCESS_CODE environment variable
 * wins over the per-user INI settings file, and only exactly seven ASCII digits count. read names
 * where an unusable code came from, never its value. settingsFileProblem checks the file's
 * readability and its group and other permission bits only when the file, not the environment,
 * would supply the code.
 */
#include "AccessCodeSetting.h"

#include "SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

namespace tavro {

// "1234567" passes; "123456", "12345678" and "123456a" fail. The test is on bytes, so digits
// outside ASCII fail too.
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

QString AccessCodeSetting::settingsFilePath(const QProcessEnvironment& env) {
    QString base = env.value(QStringLiteral("XDG_CONFIG_HOME"));
    if (base.isEmpty()) {
        // When HOME is unset, QDir::homePath supplies the home directory.
        base = env.value(QStringLiteral("HOME"), QDir::homePath()) + QStringLiteral("/.config");
    }
    return base + QStringLiteral("/Tavro/TavroModuleApp.conf");
}

QString AccessCodeSetting::settingsFileHint() {
    return QStringLiteral("$XDG_CONFIG_HOME/Tavro/TavroModuleApp.conf (usually "
                          "~/.config/Tavro/TavroModuleApp.conf)");
}

std::optional<QString> AccessCodeSetting::settingsFileProblem(const QProcessEnvironment& env) {
    if (env.contains(QStringLiteral("TAVRO_LSC_ACCESS_CODE"))) {
        return std::nullopt;
    }
    const QString path = settingsFilePath(env);
    const QFileInfo info(path);
    // A missing file, or one SettingsFile::readable turns down, brings no message.
    if (!info.exists() || !SettingsFile::readable(path)) {
        return std::nullopt;
    }
    // The file passed SettingsFile::readable, so a failing isReadable here means its permissions
    // shut this user out.
    if (!info.isReadable()) {
        return QStringLiteral("The settings file %1 cannot be read, so the laser system "
                              "controller's access code is not known.")
            .arg(path);
    }
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ReadOther | QFileDevice::WriteOther;
    // Any group or other read or write bit counts: mode 0600 or 0400 passes, and 0640 or 0644 does
    // not.
    if (info.permissions() & others) {
        return QStringLiteral("The settings file %1 holds the laser system controller's access "
                              "code and can be read or changed by other users. It should be "
                              "readable by its owner only: chmod 600 %1")
            .arg(path);
    }
    return std::nullopt;
}

std::optional<std::string> AccessCodeSetting::load(const QProcessEnvironment& env) {
    return read(env).code;
}

AccessCode AccessCodeSetting::read(const QProcessEnvironment& env) {
    std::string code;
    QString source;
    const QString path = settingsFilePath(env);
    // A variable that is set wins even when empty: the file is not read, and the result has
    // neither a code nor a problem.
    if (env.contains(QStringLiteral("TAVRO_LSC_ACCESS_CODE"))) {
        // Trimmed, so " 1234567 " counts as a valid code.
        code = env.value(QStringLiteral("TAVRO_LSC_ACCESS_CODE")).trimmed().toStdString();
        source = QStringLiteral("TAVRO_LSC_ACCESS_CODE");
    } else if (SettingsFile::readable(path)) {
        const QSettings file(path, QSettings::IniFormat);
        code = file.value(QStringLiteral("LaserControllerAccessCode"))
                   .toString()
                   .trimmed()
                   .toStdString();
        source = QStringLiteral("LaserControllerAccessCode of %1").arg(path);
    }
    AccessCode result;
    if (isValid(code)) {
        result.code = code;
    } else if (!code.empty()) {
        result.problem = QStringLiteral("the access code in %1 is not seven digits").arg(source);
    }
    return result;
}

} // namespace tavro
