// The simulated unit's side of the line: the port's line assembly on raw bytes, command frames
// parsed from the lines it hands out, every line handed to a whole unit as the port does (time
// moving on), and the unit's own number texts. The assembly hands out exactly the non-empty
// stretches between CR and LF of at most 512 bytes, marks where each begins, and drops longer
// ones whole; frames keep what the line said, replies stay one printable line, and a locked unit
// lets only the controller answer.
//
// Input: the first byte picks the unit (full, demo, locked with or without a code,
// uncalibrated); the rest is the bytes on the line. Every line takes 7 ms, every other stretch
// one second.

#include "FuzzCheck.h"
#include "sim/DeviceCommand.h"
#include "sim/DeviceText.h"
#include "sim/LineAssembler.h"
#include "sim/Unit.h"
#include "sim/UnitConfig.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

using namespace tavro::sim;
using tavro::fuzz::check;

namespace {

UnitConfig configFor(std::uint8_t choice) {
    switch (choice % 5) {
    case 0:
        return UnitConfig::fullUnit();
    case 1:
        return UnitConfig::demoUnit();
    case 2: {
        UnitConfig c = UnitConfig::demoUnit();
        c.locked = true;
        c.accessCode = "1234567";
        return c;
    }
    case 3: {
        UnitConfig c = UnitConfig::fullUnit();
        c.locked = true;
        return c;
    }
    default: {
        UnitConfig c = UnitConfig::demoUnit();
        c.startCalibrated = false;
        c.laserEnabledReply.reset();
        c.attenuators[3].flReply.reset();
        return c;
    }
    }
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string quoted(std::string_view line) {
    return "line \"" + std::string(line) + "\"";
}

void checkFrame(std::string_view line) {
    const auto command = DeviceCommand::parse(line);
    const std::size_t start = line.find(';');
    const bool framed =
        start != std::string_view::npos && line.size() - start >= 4 && line[start + 3] == ':';
    check(command.has_value() == framed, "a frame is \";\", two characters and \":\"",
          [&] { return quoted(line); });
    if (!command) {
        return;
    }
    const std::string_view frame = line.substr(start);
    const std::string head =
        ";" + command->address + ":" + (command->subAddress ? "AT:" : "") + command->mnemonic;
    check(command->address.size() == 2 && frame.starts_with(head),
          "address, sub-address and mnemonic are the frame's text", [&] { return quoted(line); });
    check(std::all_of(command->mnemonic.begin(), command->mnemonic.end(),
                      [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }),
          "a mnemonic is letters", [&] { return quoted(line); });
    std::string_view tail = frame.substr(head.size());
    while (!tail.empty() && isBlank(tail.back())) {
        tail.remove_suffix(1);
    }
    using Kind = DeviceCommand::Kind;
    if (command->kind != Kind::Malformed) {
        check(!command->mnemonic.empty(), "a well-formed command has a mnemonic",
              [&] { return quoted(line); });
    }
    switch (command->kind) {
    case Kind::Action:
        check(tail.empty(), "an action has nothing after its mnemonic",
              [&] { return quoted(line); });
        break;
    case Kind::Query:
        check(tail == "?", "a query is the mnemonic and \"?\"", [&] { return quoted(line); });
        break;
    case Kind::Setting: {
        const std::string& arg = command->argument;
        check(!tail.empty() && tail.front() == ' ' && !arg.empty() && !isBlank(arg.front()) &&
                  !isBlank(arg.back()) && tail.find(arg) != std::string_view::npos,
              "a setting's argument is the trimmed rest", [&] { return quoted(line); });
        break;
    }
    case Kind::Malformed:
        check(command->mnemonic.empty() || (tail != "?" && !tail.empty() && tail.front() != ' '),
              "only a frame of no known shape is malformed", [&] { return quoted(line); });
        break;
    }
    if (command->kind != Kind::Setting) {
        check(command->argument.empty(), "only settings carry an argument",
              [&] { return quoted(line); });
    }
}

// The unit's number texts on the argument of a setting.
void checkDeviceText(std::string_view argument) {
    if (const auto count = DeviceText::parseInteger(argument)) {
        const std::string text = DeviceText::tenths(*count);
        const auto back = DeviceText::parseNumber(text);
        check(back.has_value() && std::fabs(*back - static_cast<double>(*count) / 10.0) <=
                                      1e-15 * std::fabs(static_cast<double>(*count)) + 1e-12,
              "tenths(n) reads back as n / 10", text);
    }
    if (const auto value = DeviceText::parseHex(argument)) {
        check(*value >= 0 && *value <= 0xFFFFFFFFL, "parseHex reads at most eight digits");
        std::string upper(argument);
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        const std::string text = DeviceText::hex(*value, static_cast<int>(argument.size()));
        check(text == upper, "hex writes what parseHex read, digit for digit", text);
    }
    if (const auto number = DeviceText::parseNumber(argument)) {
        check(std::isfinite(*number), "parseNumber gives a finite value",
              [&] { return std::string(argument); });
    }
}

void checkReply(const std::optional<std::string>& reply, std::string_view line) {
    if (!reply) {
        return;
    }
    check(!reply->empty() && std::all_of(reply->begin(), reply->end(),
                                         [](char c) { return c >= 0x20 && c < 0x7F; }),
          "a reply is one line of printable text",
          [&] { return quoted(line) + " reply \"" + *reply + "\""; });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    Unit unit(configFor(data[0]));
    TimePoint now{};
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    LineAssembler assembler;
    std::size_t begin = 0;
    while (begin < text.size()) {
        // The reference: the stretch up to the next CR or LF, a line when it ends there, is not
        // empty and fits.
        std::size_t end = text.find_first_of("\r\n", begin);
        const bool ended = end != std::string_view::npos;
        if (!ended) {
            end = text.size();
        }
        const std::string_view stretch = text.substr(begin, end - begin);
        const bool expected =
            ended && !stretch.empty() && stretch.size() <= LineAssembler::kMaxLine;

        std::optional<std::string> assembled;
        const std::size_t stop = ended ? end + 1 : end;
        for (std::size_t i = begin; i < stop; ++i) {
            LineAssembler::Step step = assembler.push(text[i]);
            check(step.started == (i == begin && !stretch.empty()),
                  "a line begins at the first byte after a line end",
                  [&] { return quoted(stretch); });
            check(!step.line || (i == end && !assembled), "a line ends at CR or LF, once",
                  [&] { return quoted(stretch); });
            if (step.line) {
                assembled = std::move(step.line);
            }
        }
        check(assembled.has_value() == expected && (!assembled || *assembled == stretch),
              "the assembly hands out exactly the stretches that end, are not empty and fit",
              [&] { return quoted(stretch); });
        begin = end + 1;
        if (!assembled) {
            now += std::chrono::seconds(1);
            continue;
        }
        const std::string_view line = *assembled;
        now += std::chrono::milliseconds(7);

        checkFrame(line);
        const auto command = DeviceCommand::parse(line);
        if (command && command->kind == DeviceCommand::Kind::Setting) {
            checkDeviceText(command->argument);
        }
        const bool lockedBefore = unit.locked();
        const auto reply = unit.handle(line, now);
        checkReply(reply, line);
        if (lockedBefore && reply) {
            check(command && command->address == "LC", "a locked unit answers only as LC",
                  [&] { return quoted(line); });
        }
    }
    return 0;
}
