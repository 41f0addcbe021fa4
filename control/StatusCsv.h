#pragma once

#include "ExchangeOrigin.h"
#include "ModuleId.h"
#include "StatusLayout.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <cstdint>
#include <optional>
#include <vector>

class QIODevice;

namespace tavro {

class StatusHistory;

// Status words as comma-separated values (RFC 4180, CRLF line ends), one row per change:
//
//   time,module,word,bits
//   2026-03-01T14:05:09.250+01:00,A3,195,"Motor Active; Motor Homing; Shutter Open; Shutter Closed"
//   2026-03-01T14:05:10.251+01:00,A3,,""
//
// time is ISO 8601 with milliseconds and the UTC offset in force at that moment; module is the
// address (SL, AT, A0..A5, TL, LA, RP, FW, MC); word is the status word as an unsigned decimal,
// empty for a poll that got no reply; bits holds the captions of the bits set, in bit order,
// joined by "; " in one quoted field. A run of polls without reply is a row at its first poll
// and, when longer than one poll, a row at its last.
//
// The commands sent go to a file of their own, so that the status rows stay exactly what their
// readers (and tavro-ctl status --csv) know:
//
//   time,origin,command
//   2026-03-01T14:05:10.118+01:00,operator,";A3:AP 45.5"
//
// origin is who sent it (operator, terminal, script, start-up); command is the text as the
// terminal shows it (the access code masked), its 8-bit characters as UTF-8, in one quoted
// field.
class StatusCsv {
public:
    static const QString kHeader;
    static const QString kCaptionSeparator;
    static const QString kCommandsHeader;

    // "2026-03-01T14:05:09.250+01:00": the moment in `zone`, with that zone's offset.
    static QString formatTime(std::int64_t timeMs, const QTimeZone& zone);
    // One row without its line end. `word` is empty for a poll that got no reply; `kind` names
    // the bits (no captions without it).
    static QString row(std::int64_t timeMs, ModuleId module, std::optional<std::int32_t> word,
                       std::optional<StatusLayout::Kind> kind, const QTimeZone& zone);

    // Writes the header and every kept row, ordered by time (modules in poll order at the same
    // time). With a span, the rows of the records that hold at some moment of [from, to]: so
    // a span's first row per module can be older than `from`, giving the state at its start.
    // False with `error` set when the device refuses a write.
    static bool write(QIODevice& out, const StatusHistory& history, const QTimeZone& zone,
                      QString* error = nullptr);
    static bool write(QIODevice& out, const StatusHistory& history, std::int64_t from,
                      std::int64_t to, const QTimeZone& zone, QString* error = nullptr);

    struct Row {
        std::int64_t timeMs = 0;
        ModuleId module = ModuleId::Aperture;
        std::optional<std::int32_t> word;
        QStringList bits;
        bool operator==(const Row&) const = default;
    };
    struct Parsed {
        std::vector<Row> rows;
        QString error; // empty when the whole text was read
        int errorLine = 0;
    };
    // Reads text written by write() (LF line ends are taken too). Stops at the first row that
    // does not read, naming its line.
    static Parsed read(const QByteArray& text);

    // Writes the commands header and the marks with from <= time <= to, oldest first. False
    // with `error` set when the device refuses a write.
    static bool writeCommands(QIODevice& out, const StatusHistory& history, std::int64_t from,
                              std::int64_t to, const QTimeZone& zone, QString* error = nullptr);

    struct CommandRow {
        std::int64_t timeMs = 0;
        ExchangeOrigin origin = ExchangeOrigin::Operator;
        QString command;
        bool operator==(const CommandRow&) const = default;
    };
    struct ParsedCommands {
        std::vector<CommandRow> rows;
        QString error; // empty when the whole text was read
        int errorLine = 0;
    };
    // Reads text written by writeCommands(), as read() does.
    static ParsedCommands readCommands(const QByteArray& text);
};

} // namespace tavro
