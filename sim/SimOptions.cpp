/*
 * Turns the simulator's command line into a SimOptions: a unit model, its port, other devices on
 * other ports, a control FIFO and replay settings. parse() works in two passes. First it scans
 * every argument into local lists and optionals, checking only what each one says by itself. Then
 * it applies them in a fixed order onto a base unit, either the demo unit or the full unit.
 * Because of that fixed order, where an option appears on the line does not change its effect.
 * helpText() is the usage text that goes with it.
 */
#include "SimOptions.h"

#include "DeviceText.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

namespace tavro::sim {

namespace {

// The only addresses that --modules and --id accept, compared by exact spelling, so "a0" is
// refused.
const std::vector<std::string> kAllAddresses = {"LC", "SL", "AT", "A0", "A1", "A2", "A3",
                                                "A4", "A5", "TL", "LA", "RP", "FW", "MC"};

// Always returns at least one part and keeps empty ones. For example, "" gives {""}, "a,,b" gives
// {"a","","b"} and "a," gives {"a",""]. An empty entry then fails any address or number check made
// on it.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos) {
            return parts;
        }
        start = end + 1;
    }
}

// Linear search over fourteen short strings; it is called once per listed address or --id.
bool validAddress(const std::string& address) {
    return std::find(kAllAddresses.begin(), kAllAddresses.end(), address) != kAllAddresses.end();
}

// "none" stands for a module that does not answer at all.
std::optional<std::string> replyText(const std::string& text) {
    // Any other text, the empty string included, is a reply that is sent.
    if (text == "none") {
        return std::nullopt;
    }
    return text;
}

} // namespace

// The raw literal has a line break before its closing delimiter, so the text ends with a newline.
std::string SimOptions::helpText() {
    return R"HELP(Usage: tavro-unit-sim --port-dir DIR [options]

Simulates a unit of motorized optical modules on one serial line. Each port is
a pseudo-terminal published as DIR/COM<n> (a symbolic link to the pty slave);
the panel finds it with TAVRO_PORT_DIR=DIR. One line per port is printed on
start, e.g. "COM2 -> /dev/pts/7 (unit)". Runs until SIGINT or SIGTERM, then
removes its links.

Ports:
  --port-dir DIR          directory for the COM<n> links (created if missing);
                          required
  --unit-port N           port number of the unit (default 1; 2 with
                          --demo-unit)
  --silent-port N         a foreign device on port N that never answers
                          (repeatable)
  --foreign-port N[:TEXT]
                          a foreign device on port N that answers every line
                          with TEXT (default "ERR"), meant to lack the tag "WZ"
                          (repeatable)

The unit:
  --demo-unit             the full demo unit: all fourteen addresses, a
                          hexadecimal Cube at A2 (FL reply "0"), a decimal Cube
                          at A4 (FL reply "1"), aperture with rotation, laser
                          attenuator enabled, the unit on COM2 and a silent
                          device on COM1
  --modules LIST          comma-separated addresses present, from
                          LC,SL,AT,A0,A1,A2,A3,A4,A5,TL,LA,RP,FW,MC (default:
                          all fourteen); attenuators are standard unless given
                          with --cube
  --cube ADDR[:FLREPLY]   the attenuator ADDR has a shutter ("Cube"); FLREPLY
                          is its reply to "FL?" (default "1"; "none": no
                          reply). It works in hexadecimal when FLREPLY contains
                          "?" or "0", else in decimal. Implies ADDR present
                          (repeatable)
  --id ADDR=TEXT          full identification reply of ADDR, tag included
                          (repeatable)
  --aperture-rotation     the aperture has a rotation axis (default)
  --no-aperture-rotation  the aperture has none: "SA?" is answered "?"
  --aperture-max N        largest aperture size, the reply to "SZ?" (default
                          2500)
  --laser-enabled REPLY   reply to ";LA:AT:EN?" (default "1"; "none": no reply)
  --position ADDR=VALUE   initial position (repeatable): AT, A0..A5, LA percent
                          0..100; SL "X,Y" sizes; SA aperture rotation
                          -450..450; TL 1..5; RP angle -90..90; FW 1..5; MC
                          "LEVEL0,LEVEL1" 0..1000
  --shutter ADDR=0|1      initial shutter of attenuator ADDR: 0 closed, 1 open
                          (default)
  --uncalibrated          motors start uncalibrated until homed
  --speed KIND=VALUE      motor speed per second (repeatable): attenuator
                          (percent, default 50), aperture (size units, 1000),
                          rotation (300), polarizer (degrees, 45), wheel
                          (positions, 2; also the tube lens)
  --homing-ms MS          shortest home run (default 1000)

The line:
  --access-code DIGITS    seven digits ";LC:SEC" expects (default: the
                          environment variable TAVRO_LSC_ACCESS_CODE; unset:
                          any seven digits)
  --locked                modules other than LC stay silent until LC has
                          received the right ";LC:SEC"; the unlock holds until
                          the simulator ends (a power cycle), not just until
                          the port is closed. Off by default: every module
                          answers at once
  --pace                  transmit at the real line rate: 57600 baud, 11 bits a
                          character (about 191 us a byte), byte by byte
  --reply-delay MS        every reply of the unit waits MS milliseconds
  --crlf                  end replies with CR LF instead of CR

Faults while running:
  --control PATH          a FIFO (created if missing, removed at exit if
                          created) that takes one command a line:
                            silent on|off       the unit stops/starts answering
                            mute ADDR on|off    the module at ADDR alone stops/
                                                starts answering
                            bits ADDR N         ADDR's status word reports the
                                                bits of N (decimal) set too,
                                                e.g. 256: stalled; 0 clears
                            vanish N            remove COM<N>, close its pty
                            restore N           bring COM<N> back on a new pty
                            garbage [HEX ...]   write bytes to the unit's port
                                                now
                            garble [HEX ...]    put bytes before the next reply
                            split [MS]          next reply in two writes, MS
                                                apart (default 100)
                            delay MS            every reply waits MS
                                                milliseconds
                            pace on|off         pacing at the line rate
                            e.g.  echo "silent on" > PATH
  SIGUSR1                 toggles the unit silent / answering

Replay of a debug log:
  --replay LOGFILE        answer each command with the reply recorded for it in
                          a debug log of the panel (its "Sent" and "Received"
                          lines), in the order recorded per command text;
                          every unlock command takes the next recorded unlock,
                          whatever its code. The log does not name ports, so
                          every port answers from it; what it does not hold,
                          or holds no more replies for, each port answers as
                          it would without --replay (the unit from its model).
                          Every such divergence, and every line of the log
                          that is skipped, is reported on stderr with the
                          log's line number. An empty recorded reply is
                          replayed as no reply. LOGFILE must be a regular
                          file (a FIFO or a device is refused); SIGINT or
                          SIGTERM while it is read ends the simulator
  --replay-strict         refuse what the log cannot answer: no reply at all
  --replay-timing         send each recorded reply as long after its command as
                          the log shows it took

  --help                  show this text and exit
  --version               show the version and exit

Replies end with CR. Settings and actions are answered "OK", unknown commands
"?", bad arguments "?ARG", a wrong unlock "ERR". Addresses that are not present
never answer.

Environment:
  TAVRO_LSC_ACCESS_CODE   the access code ";LC:SEC" expects when --access-code
                          is not given
  TAVRO_PORT_DIR          not read by the simulator; the panel (TavroModuleApp)
                          opens $TAVRO_PORT_DIR/COM<n> as port n, so give it
                          the DIR of --port-dir

Files:
  The simulator reads no settings file. The panel takes the access code from
  TAVRO_LSC_ACCESS_CODE, else from the key LaserControllerAccessCode in
  $XDG_CONFIG_HOME/Tavro/TavroModuleApp.conf (default ~/.config/Tavro/...).

Port table (the panel's ports when TAVRO_PORT_DIR is unset):
  ports 1-32              /dev/ttyS0 - /dev/ttyS31
  ports 33-64             /dev/ttyUSB0 - /dev/ttyUSB31
  ports 65-96             /dev/ttyACM0 - /dev/ttyACM31
  ports 97-100            /dev/rfcomm0 - /dev/rfcomm3
)HELP";
}

// The first failure ends parsing and sets `error`, except for --help and --version, which return
// at once. Those two leave `error` alone and skip every later check, --port-dir included.
std::optional<SimOptions> SimOptions::parse(const std::vector<std::string>& args,
                                            const std::string& envAccessCode, std::string& error) {
    // The settings are gathered here first and applied only after the scan. For example,
    // "--position SL=3000,10 --aperture-max 4000" is checked against 4000, whatever the order on
    // the line.
    SimOptions o;
    bool demo = false;
    bool unitPortGiven = false;
    std::optional<std::vector<std::string>> modules;
    std::vector<std::pair<std::string, std::string>> cubes, ids, positions, shutters, speeds;
    std::optional<bool> rotation;
    std::optional<long> apertureMax, homingMs, replyDelay;
    std::optional<std::string> laserEnabled;
    // The environment value is the default; a later --access-code replaces it, even with an empty
    // text.
    std::string accessCode = envAccessCode;
    bool locked = false, pace = false, crlf = false, uncalibrated = false;
    bool replayStrict = false, replayTiming = false;

    // Stores the message and gives the nullopt that parse() returns on a failure.
    auto fail = [&](const std::string& why) -> std::optional<SimOptions> {
        error = why;
        return std::nullopt;
    };
    auto intValue = [](const std::string& text) { return DeviceText::parseInteger(text); };
    // Splits at the first '=' and refuses a missing key, but allows an empty value and an '='
    // inside it. For example, "A0=1=2" gives the key "A0" and the value "1=2".
    auto keyValue =
        [](const std::string& text) -> std::optional<std::pair<std::string, std::string>> {
        auto eq = text.find('=');
        if (eq == std::string::npos || eq == 0) {
            return std::nullopt;
        }
        return std::make_pair(text.substr(0, eq), text.substr(eq + 1));
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the following argument, whatever it looks like, and moves `i` past it. So
        // "--port-dir --pace" sets the directory to "--pace".
        auto next = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) {
                return std::nullopt;
            }
            return args[++i];
        };
        // Only sets `error`; the caller still has to return.
        auto needs = [&](std::optional<std::string> v) {
            if (!v) {
                error = a + " needs a value";
            }
            return v;
        };
        // Options after --help or --version are never read. Failures in options before them have
        // already returned.
        if (a == "--help" || a == "-h") {
            o.help = true;
            return o;
        }
        if (a == "--version") {
            o.version = true;
            return o;
        }
        // These options take no value. Every other option, unknown ones included, takes the next
        // argument first.
        if (a == "--demo-unit") {
            demo = true;
        } else if (a == "--aperture-rotation") {
            rotation = true;
        } else if (a == "--no-aperture-rotation") {
            rotation = false;
        } else if (a == "--locked") {
            locked = true;
        } else if (a == "--pace") {
            pace = true;
        } else if (a == "--crlf") {
            crlf = true;
        } else if (a == "--uncalibrated") {
            uncalibrated = true;
        } else if (a == "--replay-strict") {
            replayStrict = true;
        } else if (a == "--replay-timing") {
            replayTiming = true;
        } else {
            // Because the value is taken before the name is checked, an unknown option that comes
            // last is reported as needing a value, not as unknown.
            auto v = needs(next());
            if (!v) {
                return std::nullopt;
            }
            if (a == "--port-dir") {
                o.portDir = *v;
            } else if (a == "--control") {
                o.controlPath = *v;
            } else if (a == "--replay") {
                // An empty file name would leave replayPath empty, which means no replay, so it is
                // refused.
                if (v->empty()) {
                    return fail("--replay needs a file name");
                }
                o.replayPath = *v;
            } else if (a == "--unit-port" || a == "--silent-port") {
                // Port numbers start at 1. The parsed long is narrowed to int when it is stored.
                auto n = intValue(*v);
                if (!n || *n < 1) {
                    return fail(a + ": not a port number: " + *v);
                }
                if (a == "--unit-port") {
                    o.unitPort = int(*n);
                    unitPortGiven = true;
                } else {
                    o.silentPorts.push_back(int(*n));
                }
            } else if (a == "--foreign-port") {
                // Only the first colon splits the value. For example, "3" gives port 3 with the
                // reply "ERR", "3:" gives an empty reply, and "3:NO:X" gives the reply "NO:X".
                auto colon = v->find(':');
                auto n = intValue(v->substr(0, colon));
                if (!n || *n < 1) {
                    return fail(a + ": not a port number: " + *v);
                }
                o.foreignPorts.emplace_back(
                    int(*n), colon == std::string::npos ? "ERR" : v->substr(colon + 1));
            } else if (a == "--modules") {
                // Each --modules replaces the earlier list. Duplicate entries pass here and
                // collapse in the set built later.
                modules = split(*v, ',');
                for (const auto& m : *modules) {
                    if (!validAddress(m)) {
                        return fail("--modules: unknown address " + m);
                    }
                }
            } else if (a == "--cube") {
                // The address must name an attenuator. The text after the first colon is kept raw
                // and is read later by replyText().
                auto colon = v->find(':');
                std::string address = v->substr(0, colon);
                if (attenuatorIndex(address) < 0) {
                    return fail("--cube: not an attenuator address: " + address);
                }
                cubes.emplace_back(address,
                                   colon == std::string::npos ? "1" : v->substr(colon + 1));
            } else if (a == "--id" || a == "--position" || a == "--shutter" || a == "--speed") {
                auto kv = keyValue(*v);
                if (!kv) {
                    return fail(a + " needs KEY=VALUE: " + *v);
                }
                // A reference into one of the four local lists, so each pair is checked only after
                // the scan.
                auto& list = a == "--id"         ? ids
                             : a == "--position" ? positions
                             : a == "--shutter"  ? shutters
                                                 : speeds;
                list.push_back(*kv);
            } else if (a == "--aperture-max" || a == "--homing-ms" || a == "--reply-delay") {
                // The same check serves all three options, so 0 is accepted for each of them.
                auto n = intValue(*v);
                if (!n || *n < 0) {
                    return fail(a + ": not a non-negative number: " + *v);
                }
                (a == "--aperture-max" ? apertureMax
                 : a == "--homing-ms"  ? homingMs
                                       : replyDelay) = *n;
            } else if (a == "--laser-enabled") {
                laserEnabled = *v;
            } else if (a == "--access-code") {
                accessCode = *v;
            } else {
                return fail("unknown option " + a);
            }
        }
    }
    // Checked after the scan, so the option can appear anywhere on the line.
    if (o.portDir.empty()) {
        return fail("--port-dir is required");
    }
    // Strict or timed replay without a log is an error, not silently ignored.
    if ((replayStrict || replayTiming) && o.replayPath.empty()) {
        return fail(std::string(replayStrict ? "--replay-strict" : "--replay-timing") +
                    " needs --replay LOGFILE");
    }
    o.replayStrict = replayStrict;
    o.replayTiming = replayTiming;

    // From here on, settings are applied onto this base unit in a fixed order.
    UnitConfig& u = o.unit;
    // The demo puts the unit on port 2 unless --unit-port is given, and adds a silent device on
    // the port just below the unit's. For example, --unit-port 5 adds silent port 4, --unit-port 1
    // adds none, and a port already in the list is not added twice.
    if (demo) {
        u = UnitConfig::demoUnit();
        if (!unitPortGiven) {
            o.unitPort = 2;
        }
        if (std::find(o.silentPorts.begin(), o.silentPorts.end(), o.unitPort - 1) ==
                o.silentPorts.end() &&
            o.unitPort > 1) {
            o.silentPorts.push_back(o.unitPort - 1);
        }
    } else {
        u = UnitConfig::fullUnit();
    }
    // Each present flag is set from the list, so a module left out of --modules is turned off even
    // if the base unit had it.
    if (modules) {
        std::set<std::string> present(modules->begin(), modules->end());
        auto has = [&](const char* address) { return present.count(address) > 0; };
        u.laserController = has("LC");
        u.aperture = has("SL");
        u.tubeLens = has("TL");
        u.laserAttenuator = has("LA");
        u.polarizer = has("RP");
        u.filterWheel = has("FW");
        u.moduleController = has("MC");
        // A listed attenuator that the base left absent becomes standard. One the base already
        // configured, such as a demo Cube, keeps its kind.
        for (std::size_t i = 0; i < u.attenuators.size(); ++i) {
            if (!has(kAttenuatorAddresses[i])) {
                u.attenuators[i].kind = AttenuatorKind::Absent;
            } else if (u.attenuators[i].kind == AttenuatorKind::Absent) {
                u.attenuators[i] = AttenuatorConfig::standard();
            }
        }
    }
    // Applied after --modules, so a cube is present even when --modules left its address out. It
    // works in hexadecimal when the FL reply has '?' or '0'. For example, "0" or "?" gives
    // hexadecimal, "1" gives decimal, and "none" gives no reply and decimal.
    for (const auto& [address, reply] : cubes) {
        AttenuatorConfig& a = u.attenuators[std::size_t(attenuatorIndex(address))];
        a.kind = AttenuatorKind::Cube;
        a.flReply = replyText(reply);
        a.hexPositions = a.flReply && (a.flReply->find('?') != std::string::npos ||
                                       a.flReply->find('0') != std::string::npos);
    }
    // Addresses are checked here and not during the scan. The whole identification reply of that
    // address is replaced.
    for (const auto& [address, text] : ids) {
        if (!validAddress(address)) {
            return fail("--id: unknown address " + address);
        }
        u.identification[address] = text;
    }
    if (rotation) {
        u.apertureRotation = *rotation;
    }
    // Applied before the positions, so the SL limit below uses this value.
    if (apertureMax) {
        u.apertureMaxSize = int(*apertureMax);
    }
    if (laserEnabled) {
        u.laserEnabledReply = replyText(*laserEnabled);
    }
    // `number` and `index` are computed for every key, but the SL and MC branch uses neither.
    for (const auto& [key, value] : positions) {
        auto number = DeviceText::parseNumber(value);
        int index = attenuatorIndex(key);
        // These keys take "X,Y" with exactly two numbers, each within 0..limit. For example, with
        // the default aperture maximum "SL=100,200" is accepted and "SL=100" is refused.
        if (key == "SL" || key == "MC") {
            auto parts = split(value, ',');
            auto first = parts.size() == 2 ? DeviceText::parseNumber(parts[0]) : std::nullopt;
            auto second = parts.size() == 2 ? DeviceText::parseNumber(parts[1]) : std::nullopt;
            if (!first || !second) {
                return fail("--position " + key + " needs two numbers: " + value);
            }
            double limit = key == "SL" ? u.apertureMaxSize : 1000;
            if (*first < 0 || *second < 0 || *first > limit || *second > limit) {
                return fail("--position " + key + ": out of 0.." + std::to_string(int(limit)) +
                            ": " + value);
            }
            if (key == "SL") {
                u.apertureX = *first;
                u.apertureY = *second;
            } else {
                // The two numbers are converted to int, which truncates, so "12.7,3" stores 12 and
                // 3.
                u.illumination = {int(*first), int(*second)};
            }
            continue;
        }
        if (!number) {
            return fail("--position " + key + ": not a number: " + value);
        }
        struct Range {
            double min;
            double max;
        };
        // The ranges for the keys that are not attenuators. Attenuators use 0..100 through
        // attenuatorIndex(), so they need no entry here.
        static const std::map<std::string, Range> ranges = {{"LA", {0, 100}},
                                                            {"SA", {-450, 450}},
                                                            {"TL", {1, 5}},
                                                            {"RP", {-90, 90}},
                                                            {"FW", {1, 5}}};
        if (index < 0 && !ranges.count(key)) {
            return fail("--position: unknown key " + key);
        }
        Range range = index >= 0 ? Range{0, 100} : ranges.at(key);
        // TL and FW must also be whole numbers. For example, "FW=3" and "FW=3.0" pass, while
        // "FW=2.5" and "FW=6" fail.
        if (*number < range.min || *number > range.max ||
            ((key == "TL" || key == "FW") && *number != std::floor(*number))) {
            return fail("--position " + key + ": out of range: " + value);
        }
        if (index >= 0) {
            u.attenuators[std::size_t(index)].position = *number;
        } else if (key == "LA") {
            u.laserAttenuatorPosition = *number;
        } else if (key == "SA") {
            u.apertureRotationPosition = *number;
        } else if (key == "TL") {
            u.tubeLensPosition = int(*number);
        } else if (key == "RP") {
            u.polarizerAngle = *number;
        } else {
            u.filterPosition = int(*number);
        }
    }
    // Only attenuator addresses, and only the exact values "0" (closed) and "1" (open). The later
    // of two entries for one address wins.
    for (const auto& [address, value] : shutters) {
        int index = attenuatorIndex(address);
        if (index < 0 || (value != "0" && value != "1")) {
            return fail("--shutter needs an attenuator address and 0 or 1: " + address + "=" +
                        value);
        }
        u.attenuators[std::size_t(index)].shutterClosed = value == "0";
    }
    // Pointers to members, so one loop can set any of the five speeds by name. A kind missing from
    // this map is refused.
    static const std::map<std::string, double MotionConfig::*> speedKeys = {
        {"attenuator", &MotionConfig::attenuatorSpeed},
        {"aperture", &MotionConfig::apertureSpeed},
        {"rotation", &MotionConfig::rotationSpeed},
        {"polarizer", &MotionConfig::polarizerSpeed},
        {"wheel", &MotionConfig::wheelSpeed},
    };
    for (const auto& [kind, value] : speeds) {
        auto it = speedKeys.find(kind);
        auto number = DeviceText::parseNumber(value);
        // Zero and negative speeds are refused, as are kinds that are not known.
        if (it == speedKeys.end() || !number || *number <= 0) {
            return fail("--speed needs KIND=VALUE with a known kind and a positive value: " + kind +
                        "=" + value);
        }
        u.motion.*(it->second) = *number;
    }
    if (homingMs) {
        u.motion.homingTime = std::chrono::milliseconds(*homingMs);
    }
    if (replyDelay) {
        u.replyDelay = std::chrono::milliseconds(*replyDelay);
    }
    // An empty code passes. Any other code must be exactly seven ASCII digits, so "123456" and
    // "12345a7" fail. This also catches a bad value that came only from the environment variable.
    if (!accessCode.empty() &&
        (accessCode.size() != 7 || !std::all_of(accessCode.begin(), accessCode.end(),
                                                [](char c) { return c >= '0' && c <= '9'; }))) {
        return fail(
            "the access code (--access-code or TAVRO_LSC_ACCESS_CODE) must be seven digits");
    }
    u.accessCode = accessCode;
    u.locked = locked;
    u.pacing = pace;
    u.startCalibrated = !uncalibrated;
    // Without --crlf the terminator stays as the base unit set it.
    if (crlf) {
        u.replyTerminator = "\r\n";
    }
    // Checked last, after the demo branch may have added a silent port. That added port is always
    // unitPort - 1, so only a --silent-port given on the command line can clash here.
    if (std::find(o.silentPorts.begin(), o.silentPorts.end(), o.unitPort) != o.silentPorts.end()) {
        return fail("the unit's port cannot also be a silent port");
    }
    return o;
}

} // namespace tavro::sim
