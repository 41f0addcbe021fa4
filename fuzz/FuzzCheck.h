#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tavro::fuzz {

// Ends the run when a property does not hold: libFuzzer keeps the input as a crash artifact.
// `detail` returns the text that explains the failure; it runs only then, so that passing
// checks cost no formatting.
template <typename Detail> void check(bool ok, const char* property, Detail&& detail) {
    if (!ok) {
        const std::string text = detail();
        std::fprintf(stderr, "property failed: %s\n%s\n", property, text.c_str());
        std::abort();
    }
}

inline void check(bool ok, const char* property, const std::string& detail) {
    check(ok, property, [&] { return detail; });
}

inline void check(bool ok, const char* property) {
    check(ok, property, [] { return std::string(); });
}

} // namespace tavro::fuzz
