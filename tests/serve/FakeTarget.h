/*
 * A fake unit behind the script server, implementing serve::ScriptTarget over a ModuleRegistry
 * filled in the constructor. Each request appends a line to calls and passes its completion to
 * run, which calls it at once or, with deferred set, queues it in later until completeOne runs it.
 * Status words come from words, and status requests complete with nullopt while portGone is set;
 * command and send complete with the text of reply.
 */
#pragma once

#include "ModuleName.h"
#include "ModuleRegistry.h"
#include "ScriptTarget.h"

#include <deque>
#include <functional>
#include <map>

namespace tavro::test {

// A unit behind the script server: A3 (standard attenuator), A2 (with shutter), the aperture
// (largest size 100) and the polarizer. Every call is recorded in order; with `deferred` set the
// calls wait in `later` until the test completes them, as the line would.
class FakeTarget : public serve::ScriptTarget {
public:
    FakeTarget() {
        registry_.Attenuators[4].Present = true; // A3
        registry_.Attenuators[4].DecimalPosition = true;
        registry_.Attenuators[4].Position = 45.5;
        registry_.Attenuators[3].IsCube = true; // A2
        registry_.AperturePresent = true;
        registry_.ApertureMaxSize = 100;
        registry_.PolarizerPresent = true;
    }

    bool busy() const override { return busyBox; }
    int portNumber() const override { return 2; }
    std::string devicePath() const override { return device; }
    const ModuleRegistry& registry() const override { return registry_; }
    std::vector<ctl::CtlResults::Found> foundModules() const override {
        return {{ModuleId::A2, "CUBE"}, {ModuleId::A3, "ATTN"}};
    }

    // modules and done are captured by value, so a deferred completion still has them after poll
    // returns.
    void poll(const std::vector<ModuleId>& modules, PollDone done) override {
        calls.push_back("poll");
        run([this, modules, done] {
            if (portGone) {
                return done(std::nullopt);
            }
            std::vector<serve::ScriptStatus> sample;
            for (const ModuleId id : modules) {
                const auto w = words.find(id);
                // A module without an entry in words reports no word.
                sample.push_back({id, *StatusLayout::kindOf(id, registry_),
                                  w == words.end() ? std::nullopt : std::optional(w->second)});
            }
            done(sample);
        });
    }
    void readStatus(ModuleId id, StatusDone done) override {
        calls.push_back("read status " + tavro::moduleName(id).toStdString());
        run([this, id, done] {
            if (portGone) {
                return done(std::nullopt);
            }
            const auto w = words.find(id);
            done(serve::ScriptStatus{id, *StatusLayout::kindOf(id, registry_),
                                     w == words.end() ? std::nullopt : std::optional(w->second)});
        });
    }
    void read(ModuleId id, ReadDone done) override {
        calls.push_back("read " + tavro::moduleName(id).toStdString());
        // Every read completes with the same single A3 position pair, whatever module is asked.
        run([this, done] { done({{{"A3POS?", "45.5"}}, registry_, {}}); });
    }
    void command(const ctl::CtlOptions& options, ExchangeDone done) override {
        // Only the first of the options' modules is named in the recorded text.
        const std::string text =
            tavro::moduleName(options.modules[0]).toStdString() + " " + options.value.toStdString();
        calls.push_back("command " + text);
        run([done, text, this] { done(serve::ScriptExchange{text, reply}, {}); });
    }
    void send(const std::string& command, ExchangeDone done) override {
        calls.push_back("send " + command);
        run([done, command, this] { done(serve::ScriptExchange{command, reply}, {}); });
    }

    // Completes the oldest deferred call.
    void completeOne() {
        auto f = std::move(later.front());
        later.pop_front();
        f();
    }

    bool busyBox = false;
    bool deferred = false;
    bool portGone = false;
    std::string device = "/dev/null";
    std::string reply = "OK";
    std::map<ModuleId, std::int32_t> words;
    std::vector<std::string> calls;
    std::deque<std::function<void()>> later;

private:
    void run(std::function<void()> f) {
        if (deferred) {
            later.push_back(std::move(f));
        } else {
            f();
        }
    }

    ModuleRegistry registry_;
};

} // namespace tavro::test
