#pragma once

#include "PtyPair.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tavro::test {

// The far end of a pty for serial tests. Either read and write it directly from the test, or
// start a responder thread that answers each command line ("...\r\n") the panel writes, since
// the panel blocks while it waits for a reply.
class PtyPeer {
public:
    using Responder = std::function<std::optional<std::string>(const std::string& line)>;

    PtyPeer() { pty.holdSlaveOpen(); }
    ~PtyPeer() { stop(); }

    // Answers each line with the responder's text (written as is), after `delayMs`.
    void start(Responder responder, int delayMs = 0);
    void stop();
    // Every byte received so far (with a responder running).
    std::string received() const;
    // Waits until at least `count` lines have been received.
    bool waitForLines(std::size_t count, int maxMs = 3000) const;

    // Direct use without a responder.
    std::string readFor(int quietMs = 100, int maxMs = 3000);
    void write(const std::string& data);

    PtyPair pty;

private:
    void run(Responder responder, int delayMs);

    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::string received_;
    std::size_t lines_ = 0;
};

} // namespace tavro::test
