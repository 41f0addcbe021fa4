/*
 * Judges raw command texts before they go out. framesOf cuts the text at each ";", readFrame
 * parses each piece into address, mnemonic and argument, and check compares the argument of a
 * known setting with its ControlLimits, using the registry's state. Only text after a ";" forms a
 * frame, so a text with no ";" yields no frames and passes. problem returns the first complaint in
 * text order; setsApertureSize reports whether any frame sets the aperture size.
 */
#include "RawCommandCheck.h"

#include "ControlLimits.h"
#include "ModuleHandlers.h"
#include "ModuleName.h"
#include "ModuleRegistry.h"
#include "ValueFormat.h"

#include <optional>
#include <string>
#include <vector>

namespace tavro {

namespace {

using Setting = ControlLimits::Setting;

// What one ";" of a command text says: the address and the mnemonic in upper case, and the
// argument of a setting (empty for a query or an action).
struct Frame {
    // The first two characters after leading blanks, upper-cased; check tests them against the
    // module names.
    std::string address;
    std::string mnemonic;
    std::string argument;
    // True only when there is a mnemonic and the rest is neither empty nor "?".
    bool setting = false;
};

// Only space and tab count as blanks; a carriage return or newline stays in the text.
bool blank(char c) {
    return c == ' ' || c == '\t';
}

// ASCII letters only, so a digit ends a word.
bool letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string_view trimmedLeft(std::string_view s) {
    while (!s.empty() && blank(s.front())) {
        s.remove_prefix(1);
    }
    return s;
}

std::string_view trimmed(std::string_view s) {
    s = trimmedLeft(s);
    while (!s.empty() && blank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return out;
}

// The text between one ";" and the next: "A3:AP 45.5", "la : at : ap 7", "SL:SP?".
std::optional<Frame> readFrame(std::string_view f) {
    // Trace of "la : at : ap 7": the address is "LA", "at" is followed by ":" and skipped as a
    // sub-address, "ap" becomes the mnemonic "AP", and "7" is the argument.
    f = trimmedLeft(f);
    if (f.size() < 2) {
        return std::nullopt;
    }
    Frame frame;
    frame.address = upper(f.substr(0, 2));
    f = trimmedLeft(f.substr(2));
    if (f.empty() || f.front() != ':') {
        return std::nullopt;
    }
    f.remove_prefix(1);
    // Words followed by ":" are sub-addresses; the last word is the mnemonic.
    for (;;) {
        f = trimmedLeft(f);
        std::size_t n = 0;
        while (n < f.size() && letter(f[n])) {
            ++n;
        }
        const std::string_view after = trimmedLeft(f.substr(n));
        // n > 0 keeps an empty word before ":" from counting as a sub-address: "SL::SP 1" ends
        // with an empty mnemonic and is not a setting.
        if (n > 0 && !after.empty() && after.front() == ':') {
            f = after.substr(1);
            continue;
        }
        frame.mnemonic = upper(f.substr(0, n));
        f.remove_prefix(n);
        break;
    }
    const std::string_view rest = trimmed(f);
    // "SL:SP?" gives mnemonic "SP" with rest "?", a query, so nothing is checked.
    frame.setting = !frame.mnemonic.empty() && !rest.empty() && rest != "?";
    if (frame.setting) {
        frame.argument = std::string(rest);
    }
    return frame;
}

QString latin1(const std::string& text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

QString check(const Frame& f, const ModuleRegistry& registry) {
    const auto id = moduleNamed(latin1(f.address));
    // An unknown address, a query or an action passes unchecked.
    if (!id || !f.setting) {
        return {};
    }
    const QString name = moduleName(*id);
    const QString value = latin1(f.argument);
    const auto number = ValueFormat::readNumber(f.argument);
    // An argument that does not read as a number is refused as well, with the same
    // outside-the-limits text.
    const auto within = [&](Setting setting) {
        const ControlLimits::Range limits = ControlLimits::of(setting, registry);
        return number && limits.admits(*number) ? QString()
                                                : ControlLimits::outsideText(name, value, limits);
    };
    const auto is = [&](const char* mnemonic) { return f.mnemonic == mnemonic; };

    // For an attenuator, only SH and AP are checked; any other mnemonic passes.
    if (const auto a = attenuatorIndex(*id)) {
        if (is("SH")) {
            return within(Setting::ShutterState);
        }
        if (!is("AP")) {
            return {};
        }
        const ControlLimits::Range limits = ControlLimits::fixed(Setting::AttenuatorPosition);
        const auto hex = ValueFormat::readHexTenths(f.argument);
        const bool decimalFits = number && limits.admits(*number);
        const bool hexFits = hex && limits.admits(*hex);
        const AttenuatorEntry& entry = registry.attenuator(*a);
        // A present attenuator is read only in its discovered mode. For one that is absent, at
        // least one mode must read, and every mode that reads must fit.
        const bool fits = entry.present()
                              ? (entry.DecimalPosition ? decimalFits : hexFits)
                              : (number || hex) && (!number || decimalFits) && (!hex || hexFits);
        return fits ? QString() : ControlLimits::outsideText(name, value, limits);
    }
    switch (*id) {
    case ModuleId::LaserAttenuator:
        return is("AP") ? within(Setting::LaserAttenuatorPosition) : QString();
    case ModuleId::Polarizer:
        return is("PA") ? within(Setting::PolarizerAngle) : QString();
    case ModuleId::TubeLens:
        return is("WL") ? within(Setting::TubeLensWavelength) : QString();
    case ModuleId::FilterWheel:
        // 0 is the wheel's "none", which the list sends when nothing is selected.
        return !is("FP") || (number && *number == 0) ? QString()
                                                     : within(Setting::FilterWheelPosition);
    // SA uses the rotation limits and SP the registry-dependent size limits.
    case ModuleId::Aperture: {
        if (is("SA")) {
            return within(Setting::ApertureTheta);
        }
        if (!is("SP")) {
            return {};
        }
        const ControlLimits::Range limits = ControlLimits::of(Setting::ApertureSize, registry);
        const auto pair = ValueFormat::splitPair(f.argument);
        const auto x = ValueFormat::readNumber(pair.first);
        const auto y = ValueFormat::readNumber(pair.second);
        // Example "SL:SP 10,20": a comma must be present, and both halves must read and lie within
        // the size limits.
        const bool fits = f.argument.find(',') != std::string::npos && x && y &&
                          limits.admits(*x) && limits.admits(*y);
        return fits ? QString() : ControlLimits::outsideText(name, value, limits);
    }
    case ModuleId::ModuleController: {
        if (!is("IL")) {
            return {};
        }
        const auto pair = ValueFormat::splitPair(f.argument);
        const auto channel = ValueFormat::readNumber(pair.first);
        // The level is trimmed of blanks and then judged by the same rules as the illumination
        // entry, so "IL 0, 12" passes where "IL 0,12.0" does not.
        const QString level = latin1(std::string(trimmed(pair.second)));
        const bool fits = f.argument.find(',') != std::string::npos && channel &&
                          (*channel == 0 || *channel == 1) &&
                          ModuleHandlers::illuminationCheck(level).outcome ==
                              ModuleHandlers::Entry::Outcome::Sent;
        return fits
                   ? QString()
                   : QStringLiteral("%1: '%2' is outside the module's limits, channel 0 or 1 "
                                    "and level %3")
                         .arg(name, value, ControlLimits::fixed(Setting::IlluminationLevel).text());
    }
    default:
        return {};
    }
}

// Every frame of a text: the modules take a command at each ";".
std::vector<Frame> framesOf(std::string_view text) {
    std::vector<Frame> frames;
    // Each frame runs from one ";" to the next or to the end. Pieces that do not parse, such as
    // the empty one in ";;", are skipped.
    for (std::size_t at = text.find(';'); at != std::string_view::npos;) {
        const std::size_t next = text.find(';', at + 1);
        const std::size_t length = next == std::string_view::npos ? next : next - at - 1;
        if (auto f = readFrame(text.substr(at + 1, length))) {
            frames.push_back(std::move(*f));
        }
        at = next;
    }
    return frames;
}

} // namespace

// Returns the first complaint found; empty when every frame passes or there are none.
QString RawCommandCheck::problem(std::string_view text, const ModuleRegistry& registry) {
    for (const Frame& f : framesOf(text)) {
        if (QString why = check(f, registry); !why.isEmpty()) {
            return why;
        }
    }
    return {};
}

// Looks only at the address and mnemonic, not at the value: any SP setting addressed to the
// aperture counts.
bool RawCommandCheck::setsApertureSize(std::string_view text) {
    for (const Frame& f : framesOf(text)) {
        if (f.setting && f.mnemonic == "SP" &&
            moduleNamed(latin1(f.address)) == ModuleId::Aperture) {
            return true;
        }
    }
    return false;
}

} // namespace tavro
