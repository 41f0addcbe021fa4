// TWZComPort's read path against a device that delivers the input's bytes in arbitrary chunks,
// with time-outs, hang-ups, end of file and failures between them. Whatever the order, the
// port hands out every delivered byte exactly once and in order (a reply that a hang-up cut
// short is dropped instead), a read ends as soon as the end-of-response sequence has arrived
// and not before, and TimedOut tells which of the two happened. A reply longer than the port
// keeps (64 KiB) is read to its end and only its start is kept: the stream repeats the input's
// bytes up to a length the input picks, so that bound is reached with inputs of any size.

#include "FuzzCheck.h"
#include "FuzzSerialDevice.h"
#include "ScriptedPrompts.h"
#include "TWZComPort.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using tavro::TWZComPort;
using tavro::fuzz::check;
using tavro::test::ScriptedPrompts;

namespace {

// Never reached within one input: every wait returns at once.
constexpr std::uint32_t kLongResponseTime = 60000;

std::string consumeEndOfResponse(FuzzedDataProvider& input) {
    static const char* const kTexts[] = {"#13", "#13#10", "OK#13", "#10", "", "\r", "#", "#$0D"};
    if (input.ConsumeBool()) {
        return kTexts[input.ConsumeIntegralInRange<std::size_t>(0, std::size(kTexts) - 1)];
    }
    return input.ConsumeRandomLengthString(6);
}

// The bytes with escapes; of a long text only its two ends, so that a finding stays readable.
std::string printable(const std::string& bytes) {
    constexpr std::size_t kEnds = 100;
    if (bytes.size() > 2 * kEnds) {
        return printable(bytes.substr(0, kEnds)) + "...(" + std::to_string(bytes.size()) +
               " bytes)..." + printable(bytes.substr(bytes.size() - kEnds));
    }
    std::string out;
    for (const unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

void checkRead(TWZComPort& port, const FuzzSerialDevice& device) {
    const std::size_t before = device.delivered().size();
    const std::size_t waitsBefore = device.waits();
    const std::string result = port.Read();
    const std::string delivered = device.delivered().substr(before);
    const std::string& term = port.EndOfResponseRaw();
    const auto detail = [&] {
        return "read \"" + printable(result) + "\" delivered \"" + printable(delivered) +
               "\" terminator \"" + printable(term) + "\"";
    };
    if (term.empty()) {
        check(result == delivered, "Read returns exactly the bytes delivered while it ran", detail);
        return;
    }
    const bool found = delivered.find(term) != std::string::npos;
    if (port.HungUp()) {
        check(result.empty() && !found,
              "a read that the device hung up on before the terminator returns nothing", detail);
    } else {
        check(result == delivered.substr(0, TWZComPort::kMaxReply),
              "Read returns the bytes delivered while it ran, up to the bound", detail);
    }
    check(port.TimedOut() == !found,
          "TimedOut is set exactly when the terminator is missing, also past the bound", detail);
    if (device.waits() > waitsBefore) {
        const std::size_t seenBeforeWait = device.deliveredAtLastWait() - before;
        check(delivered.substr(0, seenBeforeWait).find(term) == std::string::npos,
              "Read does not wait once the terminator has arrived", detail);
    }
}

void checkReadRaw(TWZComPort& port, const FuzzSerialDevice& device, std::size_t capacity) {
    const std::size_t before = device.delivered().size();
    const std::size_t counted = device.counted();
    std::vector<char> buffer(capacity + 1, '\xA5');
    const std::size_t copied = port.ReadRaw(buffer.data(), capacity);
    const std::string delivered = device.delivered().substr(before);
    check(copied <= capacity && copied <= counted, "ReadRaw copies at most what was asked");
    check(std::string(buffer.data(), copied) == delivered,
          "ReadRaw copies exactly the bytes delivered", [&] { return printable(delivered); });
    check(buffer[capacity] == '\xA5', "ReadRaw writes nothing past the capacity");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);

    ScriptedPrompts prompts;
    const bool showErrors = input.ConsumeBool();
    for (int retries = input.ConsumeIntegralInRange(0, 3); retries > 0; --retries) {
        prompts.answers.push_back(tavro::Prompts::Answer::Retry);
    }
    const std::string endOfResponse = consumeEndOfResponse(input);
    const std::uint32_t responseTime = input.ConsumeBool() ? kLongResponseTime : 0;
    const bool allowEvents = input.ConsumeBool();
    const auto maxRead = input.ConsumeIntegralInRange<std::size_t>(1, 50000);

    std::vector<FuzzSerialDevice::Step> script(input.ConsumeIntegralInRange(0, 48));
    for (auto& step : script) {
        step.event = static_cast<FuzzSerialDevice::Event>(input.ConsumeIntegralInRange(0, 6));
        step.count = input.ConsumeBool() ? input.ConsumeIntegralInRange<std::size_t>(1, 16)
                                         : input.ConsumeIntegralInRange<std::size_t>(1, 50000);
    }
    std::vector<std::uint8_t> operations(input.ConsumeIntegralInRange(1, 12));
    for (auto& op : operations) {
        op = input.ConsumeIntegral<std::uint8_t>();
    }

    // Some streams are longer than what a read keeps: the input's bytes over and over.
    const std::size_t length =
        input.ConsumeBool()
            ? input.ConsumeIntegralInRange<std::size_t>(0, 3 * TWZComPort::kMaxReply)
            : 0;
    std::string stream = input.ConsumeRemainingBytesAsString();
    if (length > stream.size() && !stream.empty()) {
        const std::string pattern = stream;
        while (stream.size() < length) {
            stream.append(pattern, 0, std::min(pattern.size(), length - stream.size()));
        }
    }
    auto owned = std::make_unique<FuzzSerialDevice>(std::move(stream), maxRead);
    FuzzSerialDevice& device = *owned;
    for (const auto& step : script) {
        device.addStep(step);
    }

    TWZComPort port(prompts, std::move(owned));
    port.setShowErrors(showErrors);
    port.setEndOfResponse(endOfResponse);
    port.setResponseTime(responseTime);
    port.setAllowEvents(allowEvents);
    int pumps = 0;
    port.setEventPump([&pumps] { ++pumps; });
    port.setOnTimeout([](TWZComPort& sender) {
        check(sender.TimedOut(), "OnTimeout fires only after a time-out");
    });
    check(port.Open(), "the fake device opens");

    for (const std::uint8_t op : operations) {
        switch (op % 8) {
        case 4:
            checkReadRaw(port, device, op);
            break;
        case 5:
            checkReadRaw(port, device, static_cast<std::size_t>(op) * 40);
            break;
        case 6:
            port.Flush();
            check(port.InCount() == 0, "nothing waits after a purge");
            break;
        case 7:
            port.Close();
            break;
        default:
            checkRead(port, device);
            break;
        }
    }
    return 0;
}
