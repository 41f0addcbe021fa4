#pragma once

#include "PortDir.h"
#include "sim/Simulator.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace tavro::test {

inline constexpr const char* kAccessCode = "7654321";

// A simulated unit in a temporary port directory, and the environment the tool gets: that
// directory as TAVRO_PORT_DIR, the access code, and a settings directory of its own so that no
// settings file of the machine plays in.
class CtlFixture : public ::testing::Test {
protected:
    sim::Simulator& simulate(sim::UnitConfig config, int unitPort = 1, int silentPort = 0) {
        config.accessCode = kAccessCode;
        sim = std::make_unique<sim::Simulator>(dir.path(), std::move(config), unitPort);
        if (silentPort) {
            sim->addSilentDevice(silentPort);
        }
        std::string error;
        EXPECT_TRUE(sim->start(&error)) << error;
        return *sim;
    }

    QProcessEnvironment toolEnvironment(bool withCode = true) const {
        QProcessEnvironment env;
        env.insert("TAVRO_PORT_DIR", QString::fromStdString(dir.path()));
        env.insert("XDG_CONFIG_HOME", config.path());
        if (withCode) {
            env.insert("TAVRO_LSC_ACCESS_CODE", kAccessCode);
        }
        return env;
    }

    static QJsonObject json(const QString& line) {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8(), &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
        EXPECT_TRUE(doc.isObject()) << line.toStdString();
        return doc.object();
    }

    PortDir dir;
    QTemporaryDir config;
    std::unique_ptr<sim::Simulator> sim;
};

} // namespace tavro::test
