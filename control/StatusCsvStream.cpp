/*
 * Turns each poll's readings into CSV rows as they arrive, keeping per module its last state so
 * that only a first poll, a changed word and the edges of no-reply runs make rows. poll() first
 * closes the runs this poll's replies end, then emits rows for modules whose state changed;
 * finish() closes runs still open.
 */
#include "StatusCsvStream.h"

#include "StatusCsv.h"

namespace tavro {

QStringList StatusCsvStream::poll(std::int64_t timeMs, const std::vector<Reading>& readings) {
    QStringList rows;
    // Runs that this poll ends go first: their last poll was an earlier one.
    for (const Reading& r : readings) {
        Module& m = modules_[static_cast<std::size_t>(index(r.module))];
        if (m.state == State::NoReply && r.word) {
            closeRun(r.module, m, rows);
        }
    }
    for (const Reading& r : readings) {
        Module& m = modules_[static_cast<std::size_t>(index(r.module))];
        // The kind is refreshed on every poll, so a run's closing row uses the latest one.
        m.kind = r.kind;
        // A continuing run only moves its last poll; its row waits until it closes.
        if (m.state == State::NoReply && !r.word) {
            m.runLastMs = timeMs;
            continue;
        }
        if (m.state == State::Word && r.word && *r.word == m.word) {
            continue;
        }
        rows << StatusCsv::row(timeMs, r.module, r.word, r.kind, zone_);
        if (r.word) {
            m.state = State::Word;
            m.word = *r.word;
        } else {
            m.state = State::NoReply;
            // runStartMs equal to runLastMs marks a one-poll run, which closeRun() gives no second
            // row.
            m.runStartMs = timeMs;
            m.runLastMs = timeMs;
        }
    }
    return rows;
}

QStringList StatusCsvStream::finish() {
    QStringList rows;
    for (const ModuleId id : kAllModuleIds) {
        Module& m = modules_[static_cast<std::size_t>(index(id))];
        if (m.state == State::NoReply) {
            closeRun(id, m, rows);
            // Back to Unpolled, so the next poll writes a fresh row for this module.
            m.state = State::Unpolled;
        }
    }
    return rows;
}

void StatusCsvStream::closeRun(ModuleId id, Module& m, QStringList& rows) const {
    if (m.runLastMs > m.runStartMs) {
        rows << StatusCsv::row(m.runLastMs, id, std::nullopt, m.kind, zone_);
    }
}

} // namespace tavro
