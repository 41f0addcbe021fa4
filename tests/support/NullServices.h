#pragma once

#include "KeyState.h"
#include "ProcessLauncher.h"
#include "Prompts.h"

namespace tavro::test {

// Services that answer nothing and do nothing: for tests and benchmarks that do not look at
// boxes, keys or process starts.
class SilentPrompts : public Prompts {
public:
    Answer askYesNo(const QString&) override { return Answer::No; }
    Answer askAbortRetry(const QString&) override { return Answer::Abort; }
    void inform(const QString&) override {}
    void warn(const QString&) override {}
    void showError(const QString&) override {}
    std::optional<int> pickPort(const std::vector<PortChoice>&, int) override {
        return std::nullopt;
    }
};

class NoKeys : public KeyState {
public:
    bool spaceHeld() override { return false; }
    bool leftShiftHeld() override { return false; }
};

class NoLauncher : public ProcessLauncher {
public:
    bool startDetached(const QString&, const QStringList&, const QString&) override {
        return false;
    }
};

} // namespace tavro::test
