/*
 * Tests CtlOptions::parse: commands, modules, fields and options in any order, and help requests
 * with the command they target. It also checks the one-line usage errors and the command whose
 * help each error points to. A last test covers ConsolePrompts, which turns dialog boxes into
 * single console lines and answers questions without an operator.
 */
#include "ConsolePrompts.h"
#include "CtlHelp.h"
#include "CtlOptions.h"

#include <gtest/gtest.h>

using namespace tavro;
using namespace tavro::ctl;
using Command = CtlOptions::Command;
using Field = CtlOptions::Field;

namespace {

// Turns C string literals into the QStringList the parser takes, decoding each as UTF-8.
QStringList args(std::initializer_list<const char*> list) {
    QStringList out;
    for (const char* a : list) {
        out << QString::fromUtf8(a);
    }
    return out;
}

} // namespace

TEST(CtlOptions, CommandsModulesFieldsAndOptionsAnywhere) {
    // Options may come before the command, and module names are matched case-insensitively: "sl"
    // becomes Aperture.
    auto o = CtlOptions::parse(args({"--port", "3", "status", "A3", "sl"})).options;
    ASSERT_TRUE(o);
    EXPECT_EQ(o->command, Command::Status);
    EXPECT_EQ(o->port, 3);
    EXPECT_EQ(o->modules, (std::vector<ModuleId>{ModuleId::A3, ModuleId::Aperture}));
    EXPECT_FALSE(o->watchSeconds);
    EXPECT_FALSE(o->portAddress);

    // A --port URL fills portAddress and leaves the numeric port empty; both the = form and a
    // separate argument are accepted.
    o = CtlOptions::parse(args({"find", "--port=rfc2217://lab-server:4001"})).options;
    ASSERT_TRUE(o);
    EXPECT_EQ(o->portAddress, "rfc2217://lab-server:4001");
    EXPECT_FALSE(o->port);
    o = CtlOptions::parse(args({"--port", "tcp://[::1]:2000", "find"})).options;
    ASSERT_TRUE(o);
    EXPECT_EQ(o->portAddress, "tcp://[::1]:2000");

    // --timeout=500 sets timeoutMs and needs no separate argument; --wait and --json are plain
    // flags after the value.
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

    // SL and MC need a field word before the value; every other module takes the value directly
    // and gets Field::None. Field words are case-insensitive too ("Theta").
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
    // modules.at(0) throws if the parse produced no module, so a missing module fails loudly.
    for (const auto& c : fields) {
        o = CtlOptions::parse(args(c.line)).options;
        ASSERT_TRUE(o) << c.value;
        EXPECT_EQ(o->modules.at(0), c.module) << c.value;
        EXPECT_EQ(o->field, c.field) << c.value;
        EXPECT_EQ(o->value, c.value);
    }

    // close is true only for the word "close"; "open" leaves it false.
    o = CtlOptions::parse(args({"shutter", "A4", "close", "--wait"})).options;
    ASSERT_TRUE(o);
    EXPECT_TRUE(o->close);
    EXPECT_FALSE(CtlOptions::parse(args({"shutter", "A4", "open"})).options->close);

    // A bare --watch defaults to 1.0 seconds. The next argument is taken as seconds only if it is
    // numeric; otherwise it stays a module, as with "A3".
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

    // The raw command keeps its text, and "--" ends option parsing so a value starting with "-" is
    // accepted.
    o = CtlOptions::parse(args({"--json", "send", ";A3:AP?"})).options;
    ASSERT_TRUE(o);
    EXPECT_EQ(o->command, Command::Send);
    EXPECT_EQ(o->value, ";A3:AP?");
    o = CtlOptions::parse(args({"send", "--", "-raw"})).options;
    ASSERT_TRUE(o);
    EXPECT_EQ(o->value, "-raw");

    EXPECT_EQ(CtlOptions::parse(args({"--version"})).options->command, Command::Version);
    EXPECT_TRUE(CtlOptions::parse(args({"ports", "--all"})).options->all);
}

// No command is a usage error; --help anywhere, or help COMMAND, asks for that command's help.
TEST(CtlOptions, HelpIsTheCommandsOwnAndNoCommandIsAUsageError) {
    // An empty line, or options alone, sets noCommand and produces no options.
    for (const auto& line : {std::initializer_list<const char*>{}, {"--json"}, {"--port", "3"}}) {
        const ParsedOptions p = CtlOptions::parse(args(line));
        EXPECT_TRUE(p.noCommand) << (line.size() ? *line.begin() : "(nothing)");
    }
    // A helpFor of nullopt means the general help; "help help" also asks for it. --help or -h in
    // any position turns the command into a help request, even after an unknown option.
    const struct {
        std::initializer_list<const char*> line;
        std::optional<Command> helpFor;
    } cases[] = {
        {{"--help"}, std::nullopt},
        {{"help"}, std::nullopt},
        {{"help", "help"}, std::nullopt},
        {{"help", "set"}, Command::Set},
        {{"set", "--help"}, Command::Set},
        {{"--help", "shutter"}, Command::Shutter},
        {{"get", "A3", "--help"}, Command::Get},
        {{"--port", "3", "-h", "status"}, Command::Status},
        {{"--watch", "2", "status", "--help"}, Command::Status},
        {{"set", "A3", "--bogus", "--help"}, Command::Set},
        {{"help", "panels"}, Command::Panels},
    };
    for (const auto& c : cases) {
        const ParsedOptions p = CtlOptions::parse(args(c.line));
        ASSERT_TRUE(p.options) << p.error.toStdString();
        EXPECT_FALSE(p.noCommand);
        EXPECT_EQ(p.options->command, Command::Help);
        EXPECT_EQ(p.options->helpFor, c.helpFor) << *c.line.begin();
    }
    // Each command's own help opens with its usage line and differs from every other.
    QStringList seen{CtlOptions::usage()};
    for (const QString& name : CtlHelp::names()) {
        const auto o = CtlOptions::parse({QStringLiteral("help"), name}).options;
        ASSERT_TRUE(o) << name.toStdString();
        // "help" itself yields the general help with no helpFor, so it is skipped.
        if (name == QLatin1String("help")) {
            continue;
        }
        ASSERT_TRUE(o->helpFor) << name.toStdString();
        const QString help = CtlHelp::of(*o->helpFor);
        EXPECT_TRUE(help.startsWith("Usage: tavro-ctl [options] " + name)) << help.toStdString();
        EXPECT_FALSE(seen.contains(help)) << name.toStdString();
        seen << help;
    }
}

// Each expected text is matched as a substring, so a case may check only the start of a longer
// message.
TEST(CtlOptions, BadCommandLinesSayWhyInOneLine) {
    const struct {
        std::initializer_list<const char*> line;
        const char* says;
    } cases[] = {
        {{"move", "A3"}, "unknown command 'move'"},
        {{"stauts"}, "unknown command 'stauts' (did you mean 'status'?)"},
        {{"gte", "A3"}, "unknown command 'gte' (did you mean 'get'?)"},
        {{"sh", "A3", "open"}, "unknown command 'sh' (did you mean 'shutter'?)"},
        {{"help", "shuter"}, "unknown command 'shuter' (did you mean 'shutter'?)"},
        {{"sned", "--help"}, "unknown command 'sned' (did you mean 'send'?)"},
        {{"get"}, "get takes MODULE; nothing given"},
        {{"get", "A3", "A4"}, "get takes MODULE; 2 arguments given"},
        {{"get", "A9"}, "unknown module 'A9' (one of SL, AT, A0-A5, TL, LA, RP, FW, MC)"},
        {{"get", "LC"}, "unknown module 'LC'"},
        {{"status", "A3", "XX"}, "unknown module 'XX' (one of SL, AT, A0-A5, TL, LA, RP, FW)"},
        {{"status", "--watch", "abc"},
         "'abc' is neither seconds for --watch (0.05 to 86400) nor a module (SL, AT"},
        {{"status", "--watch", "A3", "abc"}, "unknown module 'abc' (one of"},
        {{"status", "MC"}, "MC reports no status word"},
        {{"set", "A3"},
         "set takes MODULE VALUE (SL: size X,Y or theta DEGREES; MC: illum1|illum2 "
         "LEVEL); 1 argument given"},
        {{"shutter", "A3"}, "shutter takes MODULE open|close; 1 argument given"},
        {{"help", "get", "set"}, "help takes [COMMAND]; 2 arguments given"},
        {{"panels", "x"}, "panels takes no arguments"},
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
        {{"--wiat", "set", "A3", "1"}, "unknown option '--wiat' (did you mean '--wait'?)"},
        {{"--json=yes", "find"}, "--json takes no value"},
        {{"status", "--csv=1"}, "--csv takes no value"},
        {{"set", "A3", "1", "--wait=no"}, "--wait takes no value"},
    };
    // Every error must be rejected, fit on one line, and leave out "see", because the tool appends
    // the pointer to the help itself.
    for (const auto& c : cases) {
        const ParsedOptions p = CtlOptions::parse(args(c.line));
        EXPECT_FALSE(p.options) << c.says;
        EXPECT_TRUE(p.error.contains(QString::fromUtf8(c.says)))
            << "expected '" << c.says << "', got '" << p.error.toStdString() << "'";
        EXPECT_FALSE(p.error.contains(u'\n'));
        EXPECT_FALSE(p.error.contains("see")) << "the tool adds the pointer to the help, once";
    }
    // An error about one command points to that command's help.
    EXPECT_EQ(CtlOptions::parse(args({"set", "A3"})).about, Command::Set);
    EXPECT_EQ(CtlOptions::parse(args({"status", "ZZ"})).about, Command::Status);
    EXPECT_EQ(CtlOptions::parse(args({"--frobnicate", "find"})).about, std::nullopt);
    // Nothing close enough: no guess.
    EXPECT_FALSE(CtlOptions::parse(args({"xyz"})).error.contains("did you mean"));
    EXPECT_FALSE(CtlOptions::parse(args({"s"})).error.contains("did you mean"));
}

// Checks that yes/no questions are answered No and abort/retry questions Abort, that CR/LF runs
// become single spaces, and that warn and showError add their prefixes. pickPort returns no port
// and shows the choices joined by "; " with "(cancelled)".
TEST(ConsolePrompts, BoxesBecomeOneLineAndQuestionsAreAnsweredNo) {
    QStringList lines;
    // The sink collects each line the prompts would print.
    ConsolePrompts prompts([&lines](const QString& line) { lines << line; });
    EXPECT_EQ(prompts.askYesNo("No device found. Try to reconnect?\n\r\n\rMake sure unit is fully "
                               "powered on\n\rbefore selecting Yes"),
              Prompts::Answer::No);
    EXPECT_EQ(prompts.askAbortRetry("Timeout waiting for response."), Prompts::Answer::Abort);
    prompts.warn("line one\r\nline two\n");
    prompts.inform("Entering Demo Mode");
    // warn and inform do not count; only showError raises errorsShown.
    EXPECT_EQ(prompts.errorsShown(), 0);
    prompts.showError("'x' is not a valid floating point value");
    EXPECT_EQ(prompts.errorsShown(), 1);
    // The default port 3 is not taken: without an operator nothing is picked.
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
