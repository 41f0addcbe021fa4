/*
 * Feeds each case's poll times to a fresh WatchPace, one take call per time in order, and compares
 * the times it accepts with the expected list.
 */
#include "WatchPace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using tavro::ctl::WatchPace;

namespace {

// Builds count times 1000 ms apart from 0; for example, everySecond(3) gives 0, 1000 and 2000.
std::vector<std::int64_t> everySecond(int count) {
    std::vector<std::int64_t> times;
    for (int i = 0; i < count; ++i) {
        times.push_back(i * 1000);
    }
    return times;
}

} // namespace

// The panel polls once a second; a watch through it shows the poll nearest each interval,
// never two rows for one poll, and does not make up for a stall with a burst.
TEST(WatchPace, ShowsThePollNearestEachIntervalAndAtMostOneAPoll) {
    // The polls go to take in order and shown is the subset it must accept; for example, "two
    // polls" at 2000 ms keeps 0, 2000, 4000 and 6000 of seven polls.
    const struct {
        const char* what;
        std::int64_t intervalMs;
        std::vector<std::int64_t> polls;
        std::vector<std::int64_t> shown;
    } cases[] = {
        {"shorter than a poll", 500, everySecond(5), everySecond(5)},
        {"one poll", 1000, everySecond(5), everySecond(5)},
        {"two polls", 2000, everySecond(7), {0, 2000, 4000, 6000}},
        {"three polls", 3000, everySecond(10), {0, 3000, 6000, 9000}},
        {"one and a half", 1500, everySecond(8), {0, 1000, 3000, 4000, 6000, 7000}},
        {"polls a little early or late",
         1000,
         {0, 998, 2003, 2999, 4001, 5000},
         {0, 998, 2003, 2999, 4001, 5000}},
        {"two polls, a little early or late",
         2000,
         {0, 998, 2003, 2999, 3990, 5000, 6004},
         {0, 2003, 3990, 6004}},
        {"a stall of eight seconds",
         3000,
         {0, 1000, 9000, 10000, 11000, 12000, 13000},
         {0, 9000, 12000}},
        {"samples more often than the polls",
         1000,
         {0, 250, 500, 750, 1000, 1250, 1750, 2000},
         {0, 1000, 2000}},
    };
    for (const auto& c : cases) {
        // A new WatchPace per case, so no earlier acceptance carries into this one.
        WatchPace pace(c.intervalMs);
        std::vector<std::int64_t> shown;
        for (const std::int64_t t : c.polls) {
            if (pace.take(t)) {
                shown.push_back(t);
            }
        }
        // The case's description is printed on failure to say which row differed.
        EXPECT_EQ(shown, c.shown) << c.what;
    }
}
