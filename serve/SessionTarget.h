#pragma once

#include "control/UnitSession.h"
#include "serve/ScriptTarget.h"

#include <functional>
#include <vector>

namespace tavro {
class SettingsView;
}

namespace tavro::serve {

// The script server's way to the unit that a running session holds (the panel's). It never
// polls or takes the line on its own: a status request is answered from the session's next
// poll, a read runs the read-back's queries (or a wait's one status query) as a job of the
// session's queue once the line is free, and commands go through the session's handlers and
// queue exactly as the operator's controls do, filed as the script's; their replies come from
// the session's exchange records. The view shows each value a command set in its control
// without sending it again; a read changes neither the controls nor the panel's settings.
//
// Every `done` is called once, from the event loop, never from inside the call that was given
// it; the port's loss answers at once, from the poll that found it. Once the port is lost or
// released, waiting requests end and later ones end at once.
class SessionTarget : public ScriptTarget, public SessionObserver {
public:
    struct Hooks {
        std::function<bool()> busy{};                                   // a box is open
        std::function<void(const std::vector<ScriptStatus>&)> polled{}; // after each poll
        std::function<void()> lost{};                                   // the port is gone
    };

    // Observes `session` for its lifetime.
    SessionTarget(UnitSession& session, SettingsView& view, Hooks hooks);
    ~SessionTarget() override;
    SessionTarget(const SessionTarget&) = delete;
    SessionTarget& operator=(const SessionTarget&) = delete;

    // The session lets its port go (exit, restart): what waits ends, and nothing more is asked.
    void portReleased();
    // The modules the search identified, in its order.
    void setFoundModules(std::vector<ctl::CtlResults::Found> found) { found_ = std::move(found); }

    // ScriptTarget
    bool busy() const override;
    int portNumber() const override;
    std::string devicePath() const override;
    const ModuleRegistry& registry() const override;
    std::vector<ctl::CtlResults::Found> foundModules() const override { return found_; }
    void poll(const std::vector<ModuleId>& modules, PollDone done) override;
    void readStatus(ModuleId id, StatusDone done) override;
    void read(ModuleId id, ReadDone done) override;
    void command(const ctl::CtlOptions& options, ExchangeDone done) override;
    void send(const std::string& command, ExchangeDone done) override;

    // SessionObserver
    void exchanged(const ExchangeRecord& record) override;
    void pollEnded(const std::vector<StatusSample>& samples) override;
    void portLost() override;

private:
    struct PollWait {
        std::vector<ModuleId> modules;
        PollDone done;
    };
    // Runs `call` from the event loop, after the current call has returned.
    static void later(std::function<void()> call);
    bool gone() const;
    // Files one command through the handlers as the script's; false when they queued nothing.
    // `problem` gets what the handlers had to say instead of a box.
    bool file(const ctl::CtlOptions& options, QString& problem);
    // `now`: from the event loop already, outside any call of the server.
    void endExchange(std::optional<ScriptExchange> exchange, bool now, QString problem = {});
    void endAll(bool now);

    UnitSession& session_;
    SettingsView& view_;
    Hooks hooks_;
    std::vector<ctl::CtlResults::Found> found_;
    std::vector<PollWait> polls_;
    ExchangeDone exchange_;                          // the script's command on its way to the line
    std::vector<ScriptExchange>* reading_ = nullptr; // the read under way keeps its exchanges
    bool lost_ = false;
};

} // namespace tavro::serve
