#include "ConsolePrompts.h"
#include "CtlOptions.h"

#include <gtest/gtest.h>

using namespace tavro;
using namespace tavro::ctl;
using Command = CtlOptions::Command;
using Field = CtlOptions::Field;

namespace {

QStringList args(std::initializer_list<const char*> list) {
    QStringList out;
    for (const char* a : list) {
        out << QString::fromUtf8(a);
    }
    return out;
}

} // namespace

TEST(CtlOptions, CommandsModulesFieldsAndOptionsAnywhere) {
    auto o = CtlOptions::parse(args({"--port", "3", "status", "A3", "sl"})).options;
    ASSERT_TRUE(o);
    EXPECT_EQ(o->command, Command::Status);
    EXPECT_EQ(o->port, 3);
    EXPECT_EQ(o->modules, (std::vector<ModuleId>{ModuleId::A3, ModuleId::Aperture}));
    EXPECT_FALSE(o->watchSeconds);
    EXPECT_FALSE(o->portAddress);

    o = CtlOptions::parse(args({"find", "--port=rfc2217://lab-server:4001"})).options;
    ASSERT_TRUE(o);
    EXPECT_EQ(o->portAddress, "rfc2217://lab-server:4001");
    EXPECT_FALSE(o->port);
    o = CtlOptions::parse(args({"--port", "tcp://[::1]:2000", "find"})).options;
    ASSERT_TRUE(o);
    EXPECT_EQ(o->portAddress, "tcp://[::1]:2000");

    o = CtlOptions::parse(args({"set", "a2", "45.5", "--wait", "--timeout=500", "--json"})).options;
    ASSERT_TRUE(o);
    EXPECT_EQ(o->command, Command::Set);
    EXPECT_EQ(o->modules, (std::vector<ModuleId>{ModuleId::A2}));
    EXPECT_EQ(o->value, "45.5");
    EXPECT_TRUE(o->wait);
    EXPECT_EQ(o->timeoutMs, 500);
    EXPECT_TRUE(o->json);
    EXPECT_FALSE(o->port);

    // A negative value is a value, not an option.
    o = CtlOptions::parse(args({"set", "RP", "-45", "--log"})).options;
    ASSERT_TRUE(o);
    EXPECT_EQ(o->value, "-45");
    EXPECT_TRUE(o->log);

    const struct {
        std::initializer_list<const char*> line;
        ModuleId module;
        Field field;
        const char* value;
    } fields[] = {
        {{"set", "SL", "size", "1.25,2"}, ModuleId::Aperture, Field::Size, "1.25,2"},
        {{"set", "SL", "Theta", "-450"}, ModuleId::Aperture, Field::Theta, "-450"},
        {{"set", "MC", "illum1", "250"}, ModuleId::ModuleController, Field::Illumination1, "250"},
        {{"set", "mc", "illum2", "0"}, ModuleId::ModuleController, Field::Illumination2, "0"},
        {{"set", "FW", "3"}, ModuleId::FilterWheel, Field::None, "3"},
        {{"set", "LA", "12.5"}, ModuleId::LaserAttenuator, Field::None, "12.5"},
    };
    for (const auto& c : fields) {
        o = CtlOptions::parse(args(c.line)).options;
        ASSERT_TRUE(o) << c.value;
        EXPECT_EQ(o->modules.at(0), c.module) << c.value;
        EXPECT_EQ(o->field, c.field) << c.value;
        EXPECT_EQ(o->value, c.value);
    }

    o = CtlOptions::parse(args({"shutter", "A4", "close", "--wait"})).options;
    ASSERT_TRUE(o);
    EXPECT_TRUE(o->close);
    EXPECT_FALSE(CtlOptions::parse(args({"shutter", "A4", "open"})).options->close);

    o = CtlOptions::parse(args({"status", "--watch"})).options;
    ASSERT_TRUE(o);
    EXPECT_EQ(o->watchSeconds, 1.0) << "the panel's poll interval";
    EXPECT_TRUE(o->modules.empty());
    o = CtlOptions::parse(args({"status", "--watch", "2.5", "A3"})).options;
    ASSERT_TRUE(o);
    EXPECT_EQ(o->watchSeconds, 2.5);
    EXPECT_EQ(o->modules, (std::vector<ModuleId>{ModuleId::A3}));
    o = CtlOptions::parse(args({"status", "--watch", "A3"})).options;
    ASSERT_TRUE(o);
    EXPECT_EQ(o->watchSeconds, 1.0);
    EXPECT_EQ(o->modules, (std::vector<ModuleId>{ModuleId::A3}));

    o = CtlOptions::parse(args({"--json", "send", ";A3:AP?"})).options;
    ASSERT_TRUE(o);
    EXPECT_EQ(o->command, Command::Send);
    EXPECT_EQ(o->value, ";A3:AP?");
    o = CtlOptions::parse(args({"send", "--", "-raw"})).options;
    ASSERT_TRUE(o);
    EXPECT_EQ(o->value, "-raw");

    EXPECT_EQ(CtlOptions::parse({}).options->command, Command::Help);
    EXPECT_EQ(CtlOptions::parse(args({"get", "A3", "--help"})).options->command, Command::Help);
    EXPECT_EQ(CtlOptions::parse(args({"--version"})).options->command, Command::Version);
    EXPECT_TRUE(CtlOptions::parse(args({"ports", "--all"})).options->all);
}

TEST(CtlOptions, BadCommandLinesSayWhyInOneLine) {
    const struct {
        std::initializer_list<const char*> line;
        const char* says;
    } cases[] = {
        {{"move", "A3"}, "unknown command 'move'"},
        {{"get"}, "wrong number of arguments"},
        {{"get", "A3", "A4"}, "wrong number of arguments"},
        {{"get", "A9"}, "unknown module 'A9'"},
        {{"get", "LC"}, "unknown module 'LC'"},
        {{"status", "A3", "XX"}, "unknown module 'XX'"},
        {{"status", "MC"}, "MC reports no status word"},
        {{"set", "A3"}, "wrong number of arguments"},
        {{"set", "SL", "1,2"}, "set SL takes a field"},
        {{"set", "MC", "250"}, "set MC takes a field"},
        {{"set", "A3", "size", "1"}, "set A3 takes no field"},
        {{"set", "A3", "speed", "1"}, "unknown field 'speed'"},
        {{"shutter", "A3", "half"}, "'open' or 'close'"},
        {{"shutter", "RP", "open"}, "goes with the attenuators"},
        {{"home", "MC"}, "MC has no home run"},
        {{"--port", "0", "find"}, "--port takes a port number from 1 to 100"},
        {{"--port", "101", "find"}, "--port takes"},
        {{"--port", "x", "find"}, "--port takes"},
        {{"find", "--port"}, "--port takes"},
        {{"--port", "/dev/ttyS0", "find"}, "--port takes"},
        {{"--port", "ftp://host:21", "find"}, "--port takes"},
        {{"--port", "tcp://host:0", "find"}, "--port takes"},
        {{"--timeout", "-5", "set", "A3", "1", "--wait"}, "--timeout takes"},
        {{"get", "A3", "--wait"}, "--wait goes with set, home and shutter"},
        {{"set", "MC", "illum1", "5", "--wait"}, "MC reports no status word"},
        {{"find", "--watch"}, "--watch goes with status"},
        {{"status", "--watch=0"}, "--watch takes seconds"},
        {{"find", "--all"}, "--all goes with ports"},
        {{"get", "A3", "--csv"}, "--csv goes with status"},
        {{"status", "--csv", "--json"}, "--csv and --json exclude each other"},
        {{"find", "extra"}, "find takes no arguments"},
        {{"send"}, "send takes one command"},
        {{"send", ""}, "send takes one command"},
        {{"send", "a", "b"}, "send takes one command"},
        {{"send", ";A3:AP?\r;A3:HM"}, "control character"},
        {{"send", ";A3:HM\n"}, "control character"},
        {{"--frobnicate", "find"}, "unknown option '--frobnicate'"},
    };
    for (const auto& c : cases) {
        const ParsedOptions p = CtlOptions::parse(args(c.line));
        EXPECT_FALSE(p.options) << c.says;
        EXPECT_TRUE(p.error.contains(QString::fromUtf8(c.says)))
            << "expected '" << c.says << "', got '" << p.error.toStdString() << "'";
        EXPECT_FALSE(p.error.contains(u'\n'));
    }
}

TEST(ConsolePrompts, BoxesBecomeOneLineAndQuestionsAreAnsweredNo) {
    QStringList lines;
    ConsolePrompts prompts([&lines](const QString& line) { lines << line; });
    EXPECT_EQ(prompts.askYesNo("No device found. Try to reconnect?\n\r\n\rMake sure unit is fully "
                               "powered on\n\rbefore selecting Yes"),
              Prompts::Answer::No);
    EXPECT_EQ(prompts.askAbortRetry("Timeout waiting for response."), Prompts::Answer::Abort);
    prompts.warn("line one\r\nline two\n");
    prompts.inform("Entering Demo Mode");
    EXPECT_EQ(prompts.errorsShown(), 0);
    prompts.showError("'x' is not a valid floating point value");
    EXPECT_EQ(prompts.errorsShown(), 1);
    EXPECT_EQ(prompts.pickPort({{3, "COM3 (/dev/ttyS2)", true}, {7, "COM7 (x)\n- busy", false}}, 3),
              std::nullopt)
        << "no port is picked without an operator";
    // A question answered No leaves no line: the command reports what the answer ended (the
    // port's loss) in its own.
    EXPECT_EQ(lines, (QStringList{"Timeout waiting for response. (answered Abort)",
                                  "warning: line one line two", "Entering Demo Mode",
                                  "error: 'x' is not a valid floating point value",
                                  "Select Serial Port: COM3 (/dev/ttyS2); COM7 (x) - busy "
                                  "(cancelled)"}));
}
