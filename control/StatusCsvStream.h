#pragma once

#include "ModuleId.h"
#include "StatusLayout.h"

#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace tavro {

// Status polls turned into CSV rows as they come, with the rows StatusCsv::write gives for a
// history of the same polls: a module's first poll, every change of its word, the first poll of
// a run without reply and, when the run is longer than one poll, its last. The last poll of a
// run is known only at the next reply (or at finish()), so its row comes then, ahead of that
// poll's rows. So rows come ordered by time; only among the rows of one moment may a run's
// closing row follow another module's row that the export puts after it.
class StatusCsvStream {
public:
    struct Reading {
        ModuleId module = ModuleId::Aperture;
        std::optional<std::int32_t> word; // none: no reply
        std::optional<StatusLayout::Kind> kind;
    };

    explicit StatusCsvStream(QTimeZone zone) : zone_(std::move(zone)) {}

    // One poll at `timeMs` of the modules in `readings` (in poll order); the rows it makes
    // (none while nothing changed).
    QStringList poll(std::int64_t timeMs, const std::vector<Reading>& readings);
    // The rows still owed when polling stops: the ends of runs without reply.
    QStringList finish();

private:
    enum class State { Unpolled, Word, NoReply };
    struct Module {
        State state = State::Unpolled;
        std::int32_t word = 0;
        std::int64_t runStartMs = 0;
        std::int64_t runLastMs = 0;
        std::optional<StatusLayout::Kind> kind;
    };
    // The row of a run's last poll, when the run is longer than one.
    void closeRun(ModuleId id, Module& m, QStringList& rows) const;

    QTimeZone zone_;
    std::array<Module, kModuleIdCount> modules_{};
};

} // namespace tavro
