#include "AccessCodeSetting.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tavro;

TEST(AccessCodeSetting, EnvironmentFirstThenSettingsFileSevenDigitsOnly) {
    QTemporaryDir config;
    QProcessEnvironment env;
    env.insert("XDG_CONFIG_HOME", config.path());
    const QString path = AccessCodeSetting::settingsFilePath(env);
    ASSERT_EQ(path, config.path() + "/Tavro/TavroModuleApp.conf");
    QDir(config.path()).mkpath("Tavro");
    auto writeFile = [&](const char* line) {
        QFile f(path);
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
        c.env ? env.insert("TAVRO_LSC_ACCESS_CODE", c.env) : env.remove("TAVRO_LSC_ACCESS_CODE");
        writeFile(c.file);
        EXPECT_EQ(AccessCodeSetting::load(env), c.code) << (c.env ? c.env : "-") << " " << c.file;
    }
    env.remove("TAVRO_LSC_ACCESS_CODE");
    QFile::remove(path);
    EXPECT_EQ(AccessCodeSetting::load(env), std::nullopt) << "no built-in value";

    QProcessEnvironment home;
    home.insert("HOME", "/home/op");
    EXPECT_EQ(AccessCodeSetting::settingsFilePath(home),
              "/home/op/.config/Tavro/TavroModuleApp.conf");
}

TEST(AccessCodeSetting, SettingsFileReadableByOthersOrUnreadableIsReported) {
    QTemporaryDir config;
    QProcessEnvironment env;
    env.insert("XDG_CONFIG_HOME", config.path());
    EXPECT_EQ(AccessCodeSetting::settingsFileProblem(env), std::nullopt) << "no file: no problem";
    QDir(config.path()).mkpath("Tavro");
    QFile f(AccessCodeSetting::settingsFilePath(env));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[General]\nLaserControllerAccessCode=1234567\n");
    f.close();

    ASSERT_TRUE(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    EXPECT_EQ(AccessCodeSetting::settingsFileProblem(env), std::nullopt);
    for (const auto extra :
         {QFileDevice::ReadGroup, QFileDevice::ReadOther, QFileDevice::WriteOther}) {
        ASSERT_TRUE(f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | extra));
        const auto problem = AccessCodeSetting::settingsFileProblem(env);
        ASSERT_TRUE(problem.has_value());
        EXPECT_TRUE(problem->contains("chmod 600"));
        EXPECT_FALSE(problem->contains("1234567")) << "the code itself is never shown";
    }
    env.insert("TAVRO_LSC_ACCESS_CODE", "7654321");
    EXPECT_EQ(AccessCodeSetting::settingsFileProblem(env), std::nullopt)
        << "the file is not used when the environment gives the code";
}
