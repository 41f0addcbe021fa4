// The tavro-unit-sim executable: its help, its ports, its control FIFO and its clean exit.
#include "PortDir.h"
#include "SimSlaveLine.h"

#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using tavro::test::PortDir;
using tavro::test::SimSlaveLine;
using namespace std::chrono_literals;

namespace {

QString simBinary() {
    const char* dir = std::getenv("TAVRO_BIN_DIR");
    return dir ? QString::fromLocal8Bit(dir) + "/tavro-unit-sim" : QString();
}

class SimBinaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (simBinary().isEmpty()) {
            GTEST_SKIP() << "TAVRO_BIN_DIR is not set (ctest sets it)";
        }
        ASSERT_TRUE(QFile::exists(simBinary())) << simBinary().toStdString();
    }
    void TearDown() override {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    // Reads stdout until `lines` complete lines have arrived.
    QStringList readLines(int lines) {
        QString text;
        while (text.count('\n') < lines && process.waitForReadyRead(10000)) {
            text += QString::fromLocal8Bit(process.readAllStandardOutput());
        }
        return text.split('\n', Qt::SkipEmptyParts);
    }

    QProcess process;
};

TEST_F(SimBinaryTest, HelpDocumentsEveryOption) {
    process.start(simBinary(), {"--help"});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0);
    QString help = QString::fromLocal8Bit(process.readAllStandardOutput());
    for (const char* option : {"--port-dir",
                               "--unit-port",
                               "--silent-port",
                               "--foreign-port",
                               "--demo-unit",
                               "--modules",
                               "--cube",
                               "--id",
                               "--aperture-rotation",
                               "--no-aperture-rotation",
                               "--aperture-max",
                               "--laser-enabled",
                               "--position",
                               "--shutter",
                               "--uncalibrated",
                               "--speed",
                               "--homing-ms",
                               "--access-code",
                               "--locked",
                               "--pace",
                               "--reply-delay",
                               "--crlf",
                               "--control",
                               "SIGUSR1",
                               "silent on|off",
                               "vanish N",
                               "garbage",
                               "garble",
                               "split",
                               "delay MS",
                               "--help"}) {
        EXPECT_TRUE(help.contains(option)) << option;
    }

    process.start(simBinary(), {"--port-dir", "/tmp", "--cube", "SL"});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 2) << "a wrong option is refused";
    EXPECT_TRUE(process.readAllStandardError().contains("--cube"));
}

TEST_F(SimBinaryTest, DemoUnitPrintsItsPortsTakesControlsAndCleansUpOnSigterm) {
    PortDir dir;
    std::string fifo = dir.path() + "/control";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TAVRO_LSC_ACCESS_CODE", "4711007");
    process.setProcessEnvironment(env);
    process.start(simBinary(), {"--port-dir", QString::fromStdString(dir.path()), "--demo-unit",
                                "--foreign-port", "5:OK", "--locked", "--control",
                                QString::fromStdString(fifo)});
    QStringList lines = readLines(3);
    ASSERT_EQ(lines.size(), 3) << lines.join('|').toStdString();
    const QRegularExpression format(R"(^COM(\d+) -> (/dev/pts/\d+) \((\w+)\)$)");
    const char* roles[] = {"silent", "unit", "foreign"};
    const int numbers[] = {1, 2, 5};
    for (int i = 0; i < 3; ++i) {
        auto match = format.match(lines[i]);
        ASSERT_TRUE(match.hasMatch()) << lines[i].toStdString();
        EXPECT_EQ(match.captured(1).toInt(), numbers[i]);
        EXPECT_EQ(match.captured(3), roles[i]);
        EXPECT_EQ(std::filesystem::read_symlink(dir.entry(numbers[i])).string(),
                  match.captured(2).toStdString());
    }

    SimSlaveLine unit(dir.entry(2));
    ASSERT_TRUE(unit.ok());
    EXPECT_EQ(unit.ask(";LC:ID?"), "WZ,Laser System Controller,20417,2.1.04");
    EXPECT_EQ(unit.ask(";A2:ID?", 300ms), std::nullopt) << "locked";
    EXPECT_EQ(unit.ask(";LC:SEC 4711007"), "OK") << "code from the environment";
    EXPECT_EQ(unit.ask(";A2:FL?"), "0");
    EXPECT_EQ(unit.ask(";A4:FL?"), "1");
    EXPECT_EQ(unit.ask(";LA:AT:EN?"), "1");
    EXPECT_EQ(unit.ask(";SL:SA?"), "0");
    EXPECT_EQ(SimSlaveLine(dir.entry(5)).ask(";LC:ID?"), "OK");

    {
        std::ofstream control(fifo);
        control << "silent on\n";
    }
    std::optional<std::string> reply = "";
    for (int i = 0; i < 50 && reply; ++i) {
        reply = unit.ask(";LC:ID?", 200ms);
    }
    EXPECT_EQ(reply, std::nullopt) << "the FIFO made the unit silent";

    process.terminate();
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    for (int port : {1, 2, 5}) {
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(dir.entry(port))))
            << port;
    }
    EXPECT_FALSE(std::filesystem::exists(fifo)) << "the FIFO it created is removed";
}

} // namespace
