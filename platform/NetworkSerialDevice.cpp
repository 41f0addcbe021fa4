#include "NetworkSerialDevice.h"

#include "Clock.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavro {

namespace {

int remainingMs(std::uint32_t deadline) {
    return std::max<std::int32_t>(static_cast<std::int32_t>(deadline - Clock::tickMs()), 0);
}

// poll() on one descriptor, restarted after signals; the revents, 0 on time-out, -1 on error.
int pollOne(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    int r;
    do {
        r = ::poll(&p, 1, std::max(timeoutMs, 0));
    } while (r < 0 && errno == EINTR);
    return r < 0 ? -1 : r == 0 ? 0 : p.revents;
}

NetworkFailure failureFor(int error) {
    switch (error) {
    case ECONNREFUSED:
        return NetworkFailure::Refused;
    case ETIMEDOUT:
        return NetworkFailure::TimedOut;
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE:
        return NetworkFailure::Reset;
    default:
        return NetworkFailure::Other;
    }
}

} // namespace

struct NetworkSerialDevice::Lookup {
    std::string host;
    std::string service;
    addrinfo hints{};
    gaicb request{};
};

NetworkSerialDevice::~NetworkSerialDevice() {
    disconnect();
    reapLookups();
    // A lookup the resolver still works on is left to it: freeing it would pull its memory away
    // under the resolver's thread.
}

void NetworkSerialDevice::reapLookups() {
    std::erase_if(abandoned_, [](Lookup* l) {
        if (::gai_error(&l->request) == EAI_INPROGRESS) {
            return false;
        }
        if (l->request.ar_result) {
            ::freeaddrinfo(l->request.ar_result);
        }
        delete l;
        return true;
    });
}

bool NetworkSerialDevice::resolve(const PortAddress& a, std::uint32_t deadline, addrinfo*& result) {
    result = nullptr;
    const std::string service = std::to_string(a.port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    // A numeric host needs no resolver and cannot block.
    if (::getaddrinfo(a.host.c_str(), service.c_str(), &hints, &result) == 0) {
        return true;
    }
    reapLookups();
    auto* lookup = new Lookup{a.host, service, {}, {}};
    lookup->hints.ai_family = AF_UNSPEC;
    lookup->hints.ai_socktype = SOCK_STREAM;
    lookup->hints.ai_flags = AI_NUMERICSERV;
    lookup->request.ar_name = lookup->host.c_str();
    lookup->request.ar_service = lookup->service.c_str();
    lookup->request.ar_request = &lookup->hints;
    gaicb* list[] = {&lookup->request};
    if (::getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0) {
        delete lookup;
        fail(NetworkFailure::NameNotResolved, 0);
        return false;
    }
    while (::gai_error(&lookup->request) == EAI_INPROGRESS) {
        const int left = remainingMs(deadline);
        if (left <= 0) {
            break;
        }
        const timespec wait{left / 1000, static_cast<long>(left % 1000) * 1000000L};
        const gaicb* const waitList[] = {&lookup->request};
        ::gai_suspend(waitList, 1, &wait);
    }
    const int status = ::gai_error(&lookup->request);
    if (status == EAI_INPROGRESS) {
        if (::gai_cancel(&lookup->request) == EAI_CANCELED) {
            delete lookup;
        } else {
            abandoned_.push_back(lookup);
        }
        fail(NetworkFailure::NameNotResolved, ETIMEDOUT);
        return false;
    }
    result = lookup->request.ar_result;
    delete lookup;
    if (status != 0) {
        if (result) {
            ::freeaddrinfo(result);
            result = nullptr;
        }
        fail(NetworkFailure::NameNotResolved, 0);
        return false;
    }
    return true;
}

bool NetworkSerialDevice::connectTo(const PortAddress& a, std::uint32_t deadline) {
    addrinfo* list = nullptr;
    if (!resolve(a, deadline, list)) {
        return false;
    }
    int error = ETIMEDOUT;
    for (addrinfo* ai = list; ai && fd_ < 0; ai = ai->ai_next) {
        const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                ai->ai_protocol);
        if (fd < 0) {
            error = errno;
            continue;
        }
        int r = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
        if (r != 0 && errno == EINPROGRESS) {
            const int ev = pollOne(fd, POLLOUT, remainingMs(deadline));
            if (ev == 0) {
                r = -1;
                errno = ETIMEDOUT;
            } else {
                int soError = 0;
                socklen_t len = sizeof soError;
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
                r = soError == 0 && ev > 0 ? 0 : -1;
                errno = soError != 0 ? soError : EIO;
            }
        }
        if (r != 0) {
            error = errno;
            ::close(fd);
            if (remainingMs(deadline) <= 0) {
                break;
            }
            continue;
        }
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
        fd_ = fd;
    }
    ::freeaddrinfo(list);
    if (fd_ < 0) {
        fail(failureFor(error), error);
        return false;
    }
    return true;
}

bool NetworkSerialDevice::open(const std::string& text) {
    const bool sameAddress = fd_ >= 0 && text == lastAddress_;
    open_ = false;
    lastAddress_ = text;
    if (sameAddress) {
        if (!lost_ && pump()) {
            failure_ = NetworkFailure::None;
            errno_ = 0;
            open_ = true;
            return true;
        }
        // The connection ended since the last open: the port is lost, as a device file that
        // hung up is, with the reason of its end.
        return false;
    }
    disconnect();
    failure_ = NetworkFailure::None;
    errno_ = 0;
    const auto parsed = PortAddress::parse(text);
    if (!parsed || !parsed->isNetwork()) {
        fail(NetworkFailure::BadAddress, 0);
        return false;
    }
    address_ = *parsed;
    const std::uint32_t deadline =
        Clock::tickMs() + static_cast<std::uint32_t>(std::max(openTimeoutMs_, 0));
    if (!connectTo(address_, deadline)) {
        return false;
    }
    if (telnet()) {
        // The server's answer to a query of the line speed shows a telnet server that is up
        // with its serial line open: a server that cannot open its line says so in text and
        // hangs up, after it has taken the option.
        output_ = codec_.greeting() +
                  TelnetCodec::comPortRequest(TelnetCodec::SetBaudRate, std::string(4, '\0'));
        if (!flushOutput()) {
            disconnect();
            return false;
        }
        while (codec_.comPortAccepted() != false && !codec_.serverSettings().baud) {
            // Data before the answer is dropped as it comes, so that a server that floods
            // cannot fill the line data and hide its answer behind it.
            input_.clear();
            inputAt_ = 0;
            const int left = remainingMs(deadline);
            const int ev = left > 0 ? pollOne(fd_, POLLIN, left) : 0;
            if (ev == 0) {
                fail(NetworkFailure::TimedOut, ETIMEDOUT);
                disconnect();
                return false;
            }
            if (!pump()) {
                disconnect();
                return false;
            }
        }
        // What a server says before its line is open is no reply of the unit.
        input_.clear();
        inputAt_ = 0;
    }
    open_ = true;
    return true;
}

void NetworkSerialDevice::close() {
    open_ = false;
}

void NetworkSerialDevice::disconnect() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    fd_ = -1;
    open_ = false;
    lost_ = false;
    codec_ = TelnetCodec();
    input_.clear();
    inputAt_ = 0;
    output_.clear();
    sentSettings_.reset();
}

void NetworkSerialDevice::fail(NetworkFailure failure, int error) {
    failure_ = failure;
    errno_ = error;
}

bool NetworkSerialDevice::pump(std::size_t limit) {
    if (fd_ < 0 || lost_) {
        return false;
    }
    char buffer[4096];
    while (limit > 0 && pending() < kMaxPending) {
        const ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, limit), MSG_DONTWAIT);
        if (n > 0) {
            // The server may hold back a small packet until its previous one is acknowledged
            // (Nagle's rule on its side): acknowledge at once instead of 40 ms later. The flag
            // does not stay set, so it is renewed after every read.
            const int on = 1;
            ::setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
            limit -= static_cast<std::size_t>(n);
            received_ += static_cast<std::size_t>(n);
            // What was read goes, so the line data stays within its bound.
            input_.erase(0, inputAt_);
            inputAt_ = 0;
            if (telnet()) {
                std::string replies;
                codec_.decode(buffer, static_cast<std::size_t>(n), input_, replies);
                // A server that floods option requests and reads nothing gets no more answers
                // once its queue is full.
                if (output_.size() < kMaxPending) {
                    output_ += replies;
                }
            } else {
                input_.append(buffer, static_cast<std::size_t>(n));
            }
            if (static_cast<std::size_t>(n) < sizeof buffer) {
                break;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        // End of stream or an error: the server went away.
        lost_ = true;
        if (n == 0) {
            fail(NetworkFailure::Closed, 0);
        } else {
            fail(failureFor(errno), errno);
        }
        return false;
    }
    return output_.empty() || flushOutput();
}

bool NetworkSerialDevice::flushOutput() {
    while (!output_.empty()) {
        const ssize_t n = ::send(fd_, output_.data(), output_.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            output_.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;
        }
        lost_ = true;
        fail(failureFor(errno), errno);
        return false;
    }
    return true;
}

bool NetworkSerialDevice::applySettings(const LineSettings& settings) {
    if (!open_) {
        return false;
    }
    if (!telnet() || sentSettings_ == settings) {
        return true;
    }
    // Sent without waiting for the answers: a server on a line without modem lines never
    // answers the flow-control request, and the stream keeps the requests ahead of the data.
    sentSettings_ = settings;
    output_ += TelnetCodec::lineSettingsRequests(settings);
    return flushOutput();
}

int NetworkSerialDevice::bytesWaiting() {
    if (!open_) {
        return -1;
    }
    const bool alive = pump();
    const std::size_t waiting = input_.size() - inputAt_;
    if (!alive && waiting == 0) {
        return -1;
    }
    return static_cast<int>(std::min<std::size_t>(waiting, 1 << 30));
}

long NetworkSerialDevice::readAvailable(char* buffer, std::size_t capacity) {
    if (!open_) {
        return -1;
    }
    if (inputAt_ == input_.size() && !pump() && inputAt_ == input_.size()) {
        return -1;
    }
    const std::size_t n = std::min(capacity, input_.size() - inputAt_);
    std::memcpy(buffer, input_.data() + inputAt_, n);
    inputAt_ += n;
    return static_cast<long>(n);
}

long NetworkSerialDevice::write(const char* data, std::size_t size) {
    if (!open_ || lost_) {
        return -1;
    }
    if (size == 0) {
        return 0;
    }
    if (!flushOutput()) {
        return -1;
    }
    if (!output_.empty()) {
        return 0;
    }
    if (telnet()) {
        // Taken whole: what the socket does not take waits in the output queue, which has to
        // drain before the next write is taken.
        output_ = TelnetCodec::escape(data, size);
        return flushOutput() ? static_cast<long>(size) : -1;
    }
    ssize_t n;
    do {
        n = ::send(fd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            return 0;
        }
        lost_ = true;
        fail(failureFor(errno), errno);
        return -1;
    }
    return static_cast<long>(n);
}

bool NetworkSerialDevice::waitWritable(int timeoutMs) {
    if (!open_ || lost_) {
        return false;
    }
    const std::uint32_t deadline =
        Clock::tickMs() + static_cast<std::uint32_t>(std::max(0, timeoutMs));
    for (;;) {
        const int ev = pollOne(fd_, POLLOUT, remainingMs(deadline));
        if (ev <= 0 || (ev & (POLLERR | POLLHUP | POLLNVAL))) {
            return false;
        }
        if (!flushOutput()) {
            return false;
        }
        if (output_.empty()) {
            return true;
        }
    }
}

void NetworkSerialDevice::purge() {
    if (!open_) {
        return;
    }
    // Everything received so far goes, what the socket holds included (telnet commands in it
    // are still answered), but not what arrives while the purge runs: a server that floods
    // cannot hold it.
    int queued = 0;
    if (fd_ >= 0 && !lost_ && ::ioctl(fd_, FIONREAD, &queued) == 0) {
        std::size_t left = static_cast<std::size_t>(std::max(queued, 0));
        while (left > 0 && !lost_) {
            const std::size_t before = received_;
            input_.clear();
            inputAt_ = 0;
            if (!pump(left) || received_ == before) {
                break;
            }
            left -= std::min(left, received_ - before);
        }
    }
    input_.clear();
    inputAt_ = 0;
    if (telnet() && !lost_) {
        output_ += TelnetCodec::purgeRequest();
        flushOutput();
    }
}

WaitResult NetworkSerialDevice::waitReadable(int timeoutMs) {
    if (!open_) {
        return WaitResult::HangUp;
    }
    const std::uint32_t deadline =
        Clock::tickMs() + static_cast<std::uint32_t>(std::max(0, timeoutMs));
    for (;;) {
        if (inputAt_ < input_.size()) {
            return WaitResult::Readable;
        }
        if (lost_) {
            return WaitResult::HangUp;
        }
        const int ev = pollOne(fd_, POLLIN, remainingMs(deadline));
        if (ev < 0) {
            return WaitResult::HangUp;
        }
        if (ev == 0) {
            return WaitResult::TimedOut;
        }
        // Telnet commands alone bring no line data: the wait goes on.
        if (!pump() && inputAt_ == input_.size()) {
            return WaitResult::HangUp;
        }
    }
}

std::string NetworkSerialDevice::describe(NetworkFailure failure, int error, int timeoutMs) {
    switch (failure) {
    case NetworkFailure::None:
        return "connected";
    case NetworkFailure::BadAddress:
        return "not an address (rfc2217://HOST:PORT or tcp://HOST:PORT)";
    case NetworkFailure::NameNotResolved:
        return error == ETIMEDOUT ? "name not resolved within " + std::to_string(timeoutMs) + " ms"
                                  : "name not resolved";
    case NetworkFailure::Refused:
        return "connection refused";
    case NetworkFailure::TimedOut:
        return "time-out: no answer within " + std::to_string(timeoutMs) + " ms";
    case NetworkFailure::Closed:
        return "connection closed by the server";
    case NetworkFailure::Reset:
        return "connection reset by the server";
    case NetworkFailure::Other:
        break;
    }
    return std::string("cannot connect: ") + std::strerror(error);
}

} // namespace tavro
