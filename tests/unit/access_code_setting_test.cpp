#include "AccessCodeSetting.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tavro;

TEST(AccessCodeSetting, EnvironmentFirstThenSettingsFileSevenDigitsOnly) {
    QTemporaryDir config;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    ASSERT_EQ(AccessCodeSetting::settingsFilePath(), config.path() + "/Tavro/TavroModuleApp.conf");
    QDir(config.path()).mkpath("Tavro");
    auto writeFile = [&](const char* line) {
        QFile f(AccessCodeSetting::settingsFilePath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray("[General]\n") + line + "\n");
    };
    const struct {
        const char* env; // nullptr: unset
        const char* file;
        std::optional<std::string> code;
    } cases[] = {
        {"7654321", "LaserControllerAccessCode=1111111", "7654321"},
        {nullptr, "LaserControllerAccessCode=1111111", "1111111"},
        {nullptr, "Other=1", std::nullopt},
        {"123456", "LaserControllerAccessCode=1111111", std::nullopt},
        {"12345678", "", std::nullopt},
        {"12a4567", "", std::nullopt},
        {" 7654321 ", "", "7654321"},
        {nullptr, "LaserControllerAccessCode=abc", std::nullopt},
    };
    for (const auto& c : cases) {
        c.env ? qputenv("TAVRO_LSC_ACCESS_CODE", c.env) : qunsetenv("TAVRO_LSC_ACCESS_CODE");
        writeFile(c.file);
        EXPECT_EQ(AccessCodeSetting::load(), c.code) << (c.env ? c.env : "-") << " " << c.file;
    }
    qunsetenv("TAVRO_LSC_ACCESS_CODE");
    QFile::remove(AccessCodeSetting::settingsFilePath());
    EXPECT_EQ(AccessCodeSetting::load(), std::nullopt) << "no built-in value";
    qunsetenv("XDG_CONFIG_HOME");
}
