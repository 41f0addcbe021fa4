#include "TWZComPort.h"

#include "AddressedSerialDevice.h"
#include "Clock.h"
#include "PosixSerialDevice.h"
#include "Prompts.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <charconv>
#include <optional>
#include <sys/stat.h>

namespace tavro {

namespace {

// Longest single read; a reply is read in batches of at most this size.
constexpr std::size_t kBatch = 4096;
// With AllowEvents on, the wait is cut into slices so that events run in between.
constexpr int kEventSliceMs = 10;

std::optional<int> parseCode(const std::string& digits) {
    if (digits.empty()) {
        return std::nullopt;
    }
    const char* first = digits.data();
    const char* last = first + digits.size();
    int base = 10;
    if (*first == '$') {
        base = 16;
        ++first;
    }
    long long value = 0;
    auto [ptr, ec] = std::from_chars(first, last, value, base);
    if (ec != std::errc() || ptr != last || first == last) {
        return std::nullopt;
    }
    return static_cast<int>(value & 0xFFFF);
}

// A 16-bit character code in the 8-bit code page (Latin-1); unmappable codes become "?".
char codeToByte(int code) {
    return code <= 0xFF ? static_cast<char>(code) : '?';
}

// Text from sysfs or a device name as one line of a list: control characters become blanks.
QString printable(const std::string& text) {
    QString out = QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
    for (QChar& c : out) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) {
            c = u' ';
        }
    }
    return out.simplified();
}

// What follows "COM<n> (path)" in the port dialog: the by-id name and a USB adapter's maker,
// product, ids and serial number, where the system knows them.
QString identityOf(const std::string& byId, const std::optional<PortDiagnosis::Usb>& usb) {
    QStringList parts;
    if (!byId.empty()) {
        const std::size_t slash = byId.rfind('/');
        parts << QStringLiteral("by-id/") +
                     printable(slash == std::string::npos ? byId : byId.substr(slash + 1));
    }
    if (usb) {
        QStringList words;
        for (const std::string* w : {&usb->manufacturer, &usb->product}) {
            if (!w->empty()) {
                words << printable(*w);
            }
        }
        QString text = words.join(u' ');
        if (!usb->vendorId.empty()) {
            const QString ids = printable(usb->vendorId) + u':' + printable(usb->productId);
            text = text.isEmpty() ? ids : text + QStringLiteral(" ") + ids;
        }
        if (!usb->serial.empty()) {
            text += QStringLiteral(", serial ") + printable(usb->serial);
        }
        parts << QStringLiteral("USB ") + text.trimmed();
    }
    return parts.join(QStringLiteral(", "));
}

} // namespace

TWZComPort::TWZComPort(Prompts& prompts, std::unique_ptr<SerialDevice> device, PortTable portTable)
    : prompts_(prompts),
      device_(device ? std::move(device) : std::make_unique<AddressedSerialDevice>()),
      portTable_(std::move(portTable)) {
    eventPump_ = [] {
        if (QCoreApplication::instance()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
    };
}

TWZComPort::~TWZComPort() {
    Close();
}

std::string TWZComPort::decodeEndOfResponse(const std::string& text) {
    std::string raw;
    std::string digits;
    bool codeMode = false;
    for (char c : text) {
        if (c == '#') {
            if (codeMode) {
                const auto code = parseCode(digits);
                if (!code) {
                    return text;
                }
                raw += codeToByte(*code);
                digits.clear();
            }
            codeMode = true;
        } else if (codeMode) {
            digits += c;
        } else {
            raw += c;
        }
    }
    if (!digits.empty()) {
        const auto code = parseCode(digits);
        if (!code) {
            return text;
        }
        raw += codeToByte(*code);
    }
    return raw;
}

bool TWZComPort::Open() {
    Close();
    device_->setOpenTimeout(static_cast<int>(std::min<std::uint32_t>(FResponseTime, 1u << 30)));
    for (;;) {
        if (device_->open(portTable_.devicePath(FPortNumber))) {
            break;
        }
        if (!FShowErrors) {
            break;
        }
        const QString text = QStringLiteral("Error opening COM%1: ").arg(FPortNumber);
        if (prompts_.askAbortRetry(text) == Prompts::Answer::Abort) {
            break;
        }
    }
    if (device_->isOpen() && device_->canReadSettings()) {
        device_->applySettings(lineSettings());
    }
    return device_->isOpen();
}

void TWZComPort::Close() {
    device_->close();
}

void TWZComPort::Flush() {
    if (Opened()) {
        device_->purge();
    }
}

int TWZComPort::InCount() const {
    if (!Opened()) {
        return 0;
    }
    return std::max(device_->bytesWaiting(), 0);
}

bool TWZComPort::State() const {
    return device_->canReadSettings();
}

void TWZComPort::reopenIfOpen() {
    if (Opened()) {
        Open();
    }
}

void TWZComPort::setBaud(std::int32_t v) {
    if (v != FBaudRate) {
        FBaudRate = v;
        reopenIfOpen();
    }
}

void TWZComPort::setHandshaking(THandshake v) {
    if (v != FHandshake) {
        FHandshake = v;
        reopenIfOpen();
    }
}

void TWZComPort::setParity(TParity v) {
    if (v != FParity) {
        FParity = v;
        reopenIfOpen();
    }
}

void TWZComPort::setPort(std::int32_t v) {
    if (v != FPortNumber) {
        FPortNumber = v;
        reopenIfOpen();
    }
}

void TWZComPort::setEndOfResponse(const std::string& v) {
    FEndOfResponse = v;
    FEndOfResponseRaw = decodeEndOfResponse(v);
}

bool TWZComPort::gather(std::string& out) {
    const int waiting = device_->bytesWaiting();
    if (waiting < 0) {
        return false;
    }
    char buffer[kBatch];
    std::size_t left = static_cast<std::size_t>(waiting);
    while (left > 0) {
        const long n = device_->readAvailable(buffer, std::min(left, kBatch));
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            break;
        }
        out.append(buffer, static_cast<std::size_t>(n));
        left -= static_cast<std::size_t>(std::min<std::size_t>(left, static_cast<std::size_t>(n)));
    }
    return true;
}

void TWZComPort::waitForTerminator(std::string& result) {
    const std::string& term = FEndOfResponseRaw;
    std::uint32_t deadline = tick_() + FResponseTime;
    FTimedOut = false;
    FHungUp = false;
    bool hungUp = false;
    // The last bytes seen, so that a terminator split across batches is still found even when
    // the reply has outgrown what is kept of it.
    std::string carry;
    std::string chunk;
    auto take = [&](const std::string& bytes) {
        std::string window = carry + bytes;
        const bool found = window.find(term) != std::string::npos;
        const std::size_t keep = std::min(window.size(), term.size() - 1);
        carry = window.substr(window.size() - keep);
        if (result.size() < kMaxReply) {
            result.append(bytes, 0, kMaxReply - result.size());
        }
        return found;
    };
    for (;;) {
        chunk.clear();
        if (!gather(chunk)) {
            hungUp = true;
        }
        if (!chunk.empty() && take(chunk)) {
            return;
        }

        const auto remaining = static_cast<std::int32_t>(deadline - tick_());
        if (hungUp || remaining <= 0) {
            // A hang-up ends the wait at once, as a time-out does, but with nothing read.
            FTimedOut = true;
            if (FAllowEvents) {
                eventPump_();
                if (FOnTimeout) {
                    FOnTimeout(*this);
                }
            }
            if (FShowErrors && prompts_.askAbortRetry(QStringLiteral(
                                   "Timeout waiting for response.")) == Prompts::Answer::Retry) {
                FTimedOut = false;
                hungUp = false;
                deadline = tick_() + FResponseTime;
                continue;
            }
            // A reply may still be on its way; the next exchange must not take it for its own.
            if (!hungUp) {
                FOverduePort = FPortNumber;
                FOverdueAt = tick_();
            } else {
                // A reply is whole only with its end: the port went before it came.
                result.clear();
                FHungUp = true;
            }
            return;
        }

        const int slice =
            FAllowEvents ? std::min<std::int32_t>(remaining, kEventSliceMs) : remaining;
        const WaitResult w = device_->waitReadable(slice);
        if (w == WaitResult::HangUp) {
            hungUp = true;
        } else if (w == WaitResult::Readable && device_->bytesWaiting() == 0) {
            // Readable with nothing counted: end of file or an error pending on the device.
            char probe;
            const long n = device_->readAvailable(&probe, 1);
            if (n < 0) {
                hungUp = true;
            } else if (n > 0 && take(std::string(1, probe))) {
                return;
            }
        }
        if (FAllowEvents) {
            eventPump_();
        }
    }
}

void TWZComPort::DrainOverdueReply() {
    if (FOverduePort == 0 || FOverduePort != FPortNumber || !Opened()) {
        return;
    }
    FOverduePort = 0;
    // Wait for the late reply until one response time after the time-out, and throw it away
    // with whatever else arrives with it. A module that stays silent costs this wait once per
    // time-out when the next exchange follows at once.
    const std::string& term = FEndOfResponseRaw;
    const std::uint32_t deadline = FOverdueAt + FResponseTime;
    std::string late;
    for (;;) {
        std::string chunk;
        if (!gather(chunk)) {
            return;
        }
        late += chunk;
        if (!term.empty() && late.find(term) != std::string::npos) {
            break;
        }
        if (late.size() > kMaxReply) {
            late.erase(0, late.size() - term.size());
        }
        const auto remaining = static_cast<std::int32_t>(deadline - tick_());
        if (remaining <= 0 || device_->waitReadable(remaining) == WaitResult::HangUp) {
            return;
        }
    }
    device_->purge();
}

bool TWZComPort::readMayStart() {
    if (FPortInUse) {
        if (FShowErrors) {
            prompts_.inform(QStringLiteral("Port is in use -- operation aborted"));
        }
        return false;
    }
    if (!Opened()) {
        Open();
    }
    return Opened();
}

std::string TWZComPort::Read() {
    std::string result;
    if (!readMayStart()) {
        return result;
    }
    FPortInUse = true;
    if (FEndOfResponseRaw.empty()) {
        gather(result);
    } else {
        waitForTerminator(result);
    }
    FPortInUse = false;
    return result;
}

std::size_t TWZComPort::ReadRaw(char* buffer, std::size_t capacity) {
    if (!readMayStart()) {
        return 0;
    }
    FPortInUse = true;
    const int waiting = device_->bytesWaiting();
    bool failed = waiting < 0;
    const std::size_t wanted = failed ? 0 : std::min(static_cast<std::size_t>(waiting), capacity);
    std::size_t copied = 0;
    while (!failed && copied < wanted) {
        const long n = device_->readAvailable(buffer + copied, wanted - copied);
        if (n < 0) {
            failed = true;
        } else if (n == 0) {
            break;
        } else {
            copied += static_cast<std::size_t>(n);
        }
    }
    if (failed) {
        prompts_.inform(QStringLiteral("Raw read error."));
    }
    FPortInUse = false;
    return copied;
}

bool TWZComPort::Write(const std::string& sData) {
    return WriteRaw(reinterpret_cast<const std::uint8_t*>(sData.data()), sData.size());
}

bool TWZComPort::WriteRaw(const std::uint8_t* bData, std::size_t bSize) {
    if (!Opened()) {
        Open();
        if (!Opened()) {
            return false;
        }
    }
    // The device never blocks, so a full output queue (or CTS held low with hardware
    // handshaking) takes part of the data: the rest follows as the queue drains, within the
    // response time.
    const char* data = reinterpret_cast<const char*>(bData);
    const std::uint32_t deadline = tick_() + FResponseTime;
    std::size_t done = 0;
    for (;;) {
        const long n = device_->write(data + done, bSize - done);
        if (n < 0) {
            return false;
        }
        done += std::min(static_cast<std::size_t>(n), bSize - done);
        if (done == bSize) {
            return true;
        }
        const auto remaining = static_cast<std::int32_t>(deadline - tick_());
        if (remaining <= 0 || !device_->waitWritable(remaining)) {
            return false;
        }
    }
}

std::optional<PortDiagnosis> TWZComPort::whyNotOpened(int port) const {
    const std::string path = portTable_.devicePath(port);
    if (path.empty() || dynamic_cast<const PosixSerialDevice*>(device_.get()) == nullptr) {
        return std::nullopt;
    }
    // A network port that just failed to connect says why; dialling again would cost another
    // time-out.
    if (const auto* addressed = dynamic_cast<const AddressedSerialDevice*>(device_.get())) {
        const NetworkSerialDevice& net = addressed->network();
        if (net.lastAddress() == path && net.lastFailure() != NetworkFailure::None) {
            return PortDiagnostics::unreachable(
                port, path,
                NetworkSerialDevice::describe(net.lastFailure(), net.lastErrno(),
                                              static_cast<int>(FResponseTime)),
                net.lastErrno());
        }
    }
    PortDiagnostics diagnostics = diagnostics_;
    diagnostics.setNetworkTimeout(
        static_cast<int>(std::min<std::uint32_t>(FResponseTime, 1u << 30)));
    return diagnostics.diagnose(port, path);
}

std::vector<PortChoice> TWZComPort::PortChoices() {
    std::vector<PortChoice> choices;
    const bool savedShowErrors = FShowErrors;
    const std::int32_t savedPort = FPortNumber;
    const bool realDevices = dynamic_cast<const PosixSerialDevice*>(device_.get()) != nullptr;
    FShowErrors = false;
    for (int port = PortTable::firstPort; port <= PortTable::lastPort; ++port) {
        FPortNumber = port;
        const std::string path = portTable_.devicePath(port);
        QString entry = portTable_.label(port);
        if (Open()) {
            Close();
            struct stat st {};
            if (realDevices && ::stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
                const QString identity = identityOf(diagnostics_.byIdName(st.st_rdev),
                                                    diagnostics_.usbDetails(st.st_rdev));
                if (!identity.isEmpty()) {
                    entry += u' ' + identity;
                }
            }
            choices.push_back({port, entry, true});
            continue;
        }
        Close();
        // Ports that exist but cannot be had are listed greyed out with the reason, so that
        // the operator sees where the unit's port went, as the no-device details say it: a
        // device another program holds or the user may not open, an entry that is no terminal
        // or a link to nothing, and a mapped network address that gave no connection (its
        // reason is the one the open above recorded, so the probe dials once). Only ports with
        // nothing behind them at all are left out.
        const auto why = whyNotOpened(port);
        if (!why || why->access == PortDiagnosis::Access::NoDevice) {
            continue;
        }
        const QString identity = identityOf(why->byId, why->usb);
        if (!identity.isEmpty()) {
            entry += u' ' + identity;
        }
        choices.push_back(
            {port, entry + QStringLiteral(" - ") + PortDiagnostics::describe(*why), false});
    }
    FShowErrors = savedShowErrors;
    FPortNumber = savedPort;
    return choices;
}

bool TWZComPort::Pick() {
    const std::vector<PortChoice> choices = PortChoices();
    const std::optional<int> picked = prompts_.pickPort(choices, FPortNumber);
    // Only an enabled entry of the list counts, whatever the prompt answered.
    const auto chosen = std::find_if(choices.begin(), choices.end(), [&](const PortChoice& c) {
        return picked && c.port == *picked && c.enabled;
    });
    if (chosen == choices.end()) {
        return false;
    }
    FPortNumber = chosen->port;
    return true;
}

} // namespace tavro
