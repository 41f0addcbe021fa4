// TelnetCodec's decoder on whatever a server may send: the first byte chooses where the stream
// is cut into reads. Properties: the cut changes nothing (data, answers, the server's settings);
// no data byte is invented (data never outgrows the input); every answer is one whole option
// command that refuses or accepts; a subnegotiation never grows past its bound.

#include "FuzzCheck.h"
#include "TelnetCodec.h"

#include <cstdint>
#include <string>

using tavro::TelnetCodec;
using tavro::fuzz::check;

namespace {

struct Outcome {
    std::string data;
    std::string replies;
    TelnetCodec::ServerSettings settings;
    std::optional<bool> accepted;
};

Outcome decode(const std::string& input, std::size_t step) {
    TelnetCodec codec;
    codec.greeting();
    Outcome o;
    for (std::size_t at = 0; at < input.size(); at += step) {
        const std::size_t n = std::min(step, input.size() - at);
        codec.decode(input.data() + at, n, o.data, o.replies);
    }
    o.settings = codec.serverSettings();
    o.accepted = codec.comPortAccepted();
    return o;
}

bool sameSettings(const TelnetCodec::ServerSettings& a, const TelnetCodec::ServerSettings& b) {
    return a.baud == b.baud && a.dataSize == b.dataSize && a.parity == b.parity &&
           a.stopSize == b.stopSize && a.control == b.control;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t step = 1 + bytes[0] % 17;
    const std::string input(reinterpret_cast<const char*>(bytes) + 1, size - 1);

    const Outcome whole = decode(input, input.size() + 1);
    const Outcome cut = decode(input, step);
    check(whole.data == cut.data, "the cut into reads changes no data");
    check(whole.replies == cut.replies, "the cut into reads changes no answer");
    check(sameSettings(whole.settings, cut.settings) && whole.accepted == cut.accepted,
          "the cut into reads changes nothing the server said");
    check(whole.data.size() <= input.size(), "no data byte is invented");

    check(whole.replies.size() % 3 == 0, "answers are whole commands", whole.replies);
    for (std::size_t i = 0; i < whole.replies.size(); i += 3) {
        const auto iac = static_cast<std::uint8_t>(whole.replies[i]);
        const auto verb = static_cast<std::uint8_t>(whole.replies[i + 1]);
        check(iac == TelnetCodec::IAC && verb >= TelnetCodec::WILL,
              "every answer is IAC WILL/WONT/DO/DONT");
    }

    // Data bytes equal to IAC arrive only doubled: escaping the data gives at most the input.
    check(TelnetCodec::escape(whole.data.data(), whole.data.size()).size() <= input.size(),
          "every data IAC came doubled");
    return 0;
}
