// The --help texts of both programs (the man pages are made from them): they fit a terminal,
// name what the programs read from outside, and show the port table the panel really uses.
#include "AccessCodeSetting.h"
#include "PortTable.h"
#include "StartupOptions.h"
#include "sim/SimOptions.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace tavro;

namespace {

// A program name paired with its full help text, so each failure message can say which program's
// text broke a rule.
struct Help {
    const char* program;
    std::string text;
};

// Both programs' help texts are checked under the same rules, the panel's from
// StartupOptions::usage and the simulator's from SimOptions::helpText.
std::vector<Help> helpTexts() {
    return {{"TavroModuleApp", StartupOptions::usage().toStdString()},
            {"tavro-unit-sim", sim::SimOptions::helpText()}};
}

// Splits on newlines with getline, so a trailing newline adds no empty last line.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        result.push_back(line);
    }
    return result;
}

} // namespace

// Only printable ASCII from space to tilde is allowed, so a tab or any non-ASCII character fails,
// as well as any line over 79 characters.
TEST(HelpText, FitsSeventyNineColumnsOfPlainText) {
    for (const Help& help : helpTexts()) {
        for (const std::string& line : lines(help.text)) {
            EXPECT_LE(line.size(), 79u) << help.program << ": " << line;
            for (char c : line) {
                EXPECT_TRUE(c >= 0x20 && c < 0x7f) << help.program << ": " << line;
            }
        }
    }
}

// Two expected paths are built: one with XDG_CONFIG_HOME set to a temporary directory and one
// without it, where the path falls back to HOME/.config.
TEST(HelpText, NamesTheEnvironmentAndTheSettingsFileThePanelReads) {
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    QProcessEnvironment env;
    env.insert("XDG_CONFIG_HOME", config.path());
    // HOME is the real home directory so the fallback path can be compared with QDir::homePath
    // below.
    env.insert("HOME", QDir::homePath());
    const std::string settingsFile = AccessCodeSetting::settingsFilePath(env).toStdString();
    env.remove("XDG_CONFIG_HOME");
    const std::string defaultSettingsFile = AccessCodeSetting::settingsFilePath(env).toStdString();

    // Captures the path the help text writes after $XDG_CONFIG_HOME, which must resolve to the
    // real settings file under both the given directory and the ~/.config default.
    const std::regex path(R"(\$XDG_CONFIG_HOME(/\S+\.conf))");
    for (const Help& help : helpTexts()) {
        for (const char* name :
             {"TAVRO_PORT_DIR", "TAVRO_LSC_ACCESS_CODE", "LaserControllerAccessCode"}) {
            EXPECT_NE(help.text.find(name), std::string::npos) << help.program << ": " << name;
        }
        std::smatch m;
        ASSERT_TRUE(std::regex_search(help.text, m, path)) << help.program;
        EXPECT_EQ(config.path().toStdString() + m[1].str(), settingsFile) << help.program;
        EXPECT_EQ(QDir::homePath().toStdString() + "/.config" + m[1].str(), defaultSettingsFile)
            << help.program << ": the default of XDG_CONFIG_HOME is ~/.config";
        EXPECT_NE(help.text.find("~/.config"), std::string::npos) << help.program;
    }
}

// Rows "ports 33-64   /dev/ttyUSB0 - /dev/ttyUSB31": together they cover 1..100, and every
// port of a row is the device the panel opens for it.
TEST(HelpText, PortTableIsTheOneThePanelUses) {
    // The table built from an empty string is what each help row is checked against, port by port.
    const PortTable table(std::string{});
    // The device stem matches non-digits only, so in "/dev/ttyUSB31" the stem is /dev/ttyUSB and
    // the index 31; the row for ports 33-64 then maps port 40 to /dev/ttyUSB7.
    const std::regex row(R"(^ +ports (\d+)-(\d+) +(/dev/\D+)(\d+) - (/dev/\D+)(\d+)$)");
    for (const Help& help : helpTexts()) {
        int next = 1;
        for (const std::string& line : lines(help.text)) {
            std::smatch m;
            if (!std::regex_match(line, m, row)) {
                continue;
            }
            const int first = std::stoi(m[1]), last = std::stoi(m[2]);
            const int firstIndex = std::stoi(m[4]), lastIndex = std::stoi(m[6]);
            // next starts at 1 and becomes one past each row's last port, so rows must follow each
            // other with no gap or overlap.
            EXPECT_EQ(first, next) << help.program << ": rows leave no gap: " << line;
            EXPECT_EQ(m[3], m[5]) << line;
            // A row spans as many ports as device indexes: 64 - 33 = 31 - 0.
            EXPECT_EQ(last - first, lastIndex - firstIndex) << line;
            for (int port = first; port <= last; ++port) {
                EXPECT_EQ(table.devicePath(port),
                          m[3].str() + std::to_string(firstIndex + port - first))
                    << help.program << ": port " << port;
            }
            next = last + 1;
        }
        // After the last row next is 101, and the table gives an empty path for that port, so the
        // help text covers ports 1 to 100 and none beyond.
        EXPECT_EQ(next, 101) << help.program << ": the table ends at port 100";
        EXPECT_EQ(table.devicePath(next), "") << "the panel has no port past the table";
    }
}
