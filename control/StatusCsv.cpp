/*
 * Writes a status history as CSV rows of time, module, status word and named bits, writes the log
 * of sent commands as CSV rows of time, origin and command, and reads both tables back. Writing
 * merges one cursor per module by time. Each row is built into a std::string with the time
 * formatted by hand, using a zone offset that is cached between the zone's transitions. The text
 * reaches the device in 64 KiB chunks, and every write is checked. Reading decodes the bytes as
 * UTF-8, splits them with an RFC 4180 scanner and checks the header, then hands each record to a
 * per-table converter; the first record that does not read stops the reading and reports its line.
 */
#include "StatusCsv.h"

#include "ModuleName.h"
#include "StatusHistory.h"

#include <QDateTime>
#include <QIODevice>
#include <QRegularExpression>

#include <array>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <tuple>

namespace tavro {

// read compares the first record, joined with commas, to this text exactly.
const QString StatusCsv::kHeader = QStringLiteral("time,module,word,bits");
// read splits the bits field on this; appendRow writes the same "; " as a literal, so the two must
// stay equal.
const QString StatusCsv::kCaptionSeparator = QStringLiteral("; ");
const QString StatusCsv::kCommandsHeader = QStringLiteral("time,origin,command");

namespace {

constexpr std::int64_t kDayMs = 86400000;

// Rounds toward negative infinity: floorDiv(-1, 86400000) is -1 where plain division gives 0, so a
// moment before 1970 falls on the previous day and keeps a nonnegative remainder.
std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// Collects the digits least significant first, then writes them reversed, padded with zeros to at
// least `width` and never cut: 7 with width 2 gives "07", and 2026 with width 2 gives "2026".
// Twelve slots hold the ten digits of any 32-bit value.
void appendDigits(std::string& out, unsigned value, int width) {
    std::array<char, 12> digits{};
    int n = 0;
    do {
        digits[static_cast<std::size_t>(n++)] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 || n < width);
    while (n > 0) {
        out += digits[static_cast<std::size_t>(--n)];
    }
}

// "2026-03-01T14:05:09.250+01:00", built without a QDateTime: a day of rows is a million times.
void appendTime(std::string& out, std::int64_t timeMs, int offsetSeconds) {
    // Shifts to local time first, so the date and the time of day are both local.
    const std::int64_t local = timeMs + std::int64_t{offsetSeconds} * 1000;
    const std::int64_t days = floorDiv(local, kDayMs);
    // Always within 0..86399999 because of floorDiv.
    const auto ms = static_cast<unsigned>(local - days * kDayMs);
    const std::chrono::year_month_day date{
        std::chrono::sys_days{std::chrono::days{static_cast<int>(days)}}};
    appendDigits(out, static_cast<unsigned>(static_cast<int>(date.year())), 4);
    out += '-';
    appendDigits(out, static_cast<unsigned>(date.month()), 2);
    out += '-';
    appendDigits(out, static_cast<unsigned>(date.day()), 2);
    out += 'T';
    // For 14:05:09.250 local, ms is 50709250: 50709250 / 3600000 = 14, 50709250 / 60000 % 60 = 5,
    // 50709250 / 1000 % 60 = 9 and 50709250 % 1000 = 250.
    appendDigits(out, ms / 3600000, 2);
    out += ':';
    appendDigits(out, ms / 60000 % 60, 2);
    out += ':';
    appendDigits(out, ms / 1000 % 60, 2);
    out += '.';
    appendDigits(out, ms % 1000, 3);
    // The minutes come from the absolute offset, and the sign is written apart from them: -16200 s
    // is 270 minutes, giving "-04:30". Offset 0 gives "+00:00" and not "Z"; parseTime accepts
    // both.
    const unsigned offsetMinutes = static_cast<unsigned>(std::abs(offsetSeconds)) / 60;
    out += offsetSeconds < 0 ? '-' : '+';
    appendDigits(out, offsetMinutes / 60, 2);
    out += ':';
    appendDigits(out, offsetMinutes % 60, 2);
}

// A zone's offset, asked of the zone only when a moment leaves the span between two of its
// transitions: writing a day of rows asks it about once, not once a row.
class ZoneOffsets {
public:
    explicit ZoneOffsets(const QTimeZone& zone) : zone_(zone) {}

    int at(std::int64_t timeMs) {
        // Cache hit: the moment lies inside the span in which the last offset holds.
        if (timeMs >= from_ && timeMs < to_) {
            return offset_;
        }
        const QDateTime moment = QDateTime::fromMSecsSinceEpoch(timeMs, QTimeZone::utc());
        offset_ = zone_.offsetFromUtc(moment);
        // Starts from the whole range, so a zone without transitions keeps one offset for every
        // moment.
        from_ = std::numeric_limits<std::int64_t>::min();
        to_ = std::numeric_limits<std::int64_t>::max();
        if (zone_.hasTransitions()) {
            // The transitions around the moment; where the zone knows none, the offset is
            // taken for this moment only.
            const QTimeZone::OffsetData before = zone_.previousTransition(moment.addMSecs(1));
            const QTimeZone::OffsetData after = zone_.nextTransition(moment);
            from_ = before.atUtc.isValid() ? before.atUtc.toMSecsSinceEpoch() : timeMs;
            to_ = after.atUtc.isValid() ? after.atUtc.toMSecsSinceEpoch() : timeMs + 1;
        }
        return offset_;
    }

private:
    // Kept by reference: the zone must outlive this object, as the locals in formatTime, row and
    // the writers do.
    const QTimeZone& zone_;
    std::int64_t from_ = 0;
    std::int64_t to_ = 0;
    int offset_ = 0;
};

// A module's name and its captions as they go into a row: UTF-8, quotes doubled.
struct RowNames {
    // Converts the names once per module stream rather than once per row. Without a kind there are
    // no captions, and the bits field stays empty.
    RowNames(ModuleId id, std::optional<StatusLayout::Kind> kind)
        : module(moduleName(id).toStdString()) {
        if (kind) {
            for (const QString& c : StatusLayout::captions(*kind)) {
                // Works on a copy because the caption is const; a quote becomes two quotes, as the
                // quoted bits field requires.
                captions.push_back(QString(c).replace(u'"', QStringLiteral("\"\"")).toStdString());
            }
        }
    }
    std::string module;
    std::vector<std::string> captions;
};

// Builds one row without its line end, as time,module,word,"bits".
void appendRow(std::string& out, std::int64_t timeMs, int offsetSeconds, const RowNames& names,
               std::optional<std::int32_t> word) {
    appendTime(out, timeMs, offsetSeconds);
    out += ',';
    out += names.module;
    out += ',';
    // A poll without a reply leaves the word empty and the bits as an empty quoted field.
    if (word) {
        // Written unsigned, so the word -1 appears as 4294967295; read accepts that value and
        // casts it back to -1.
        appendDigits(out, static_cast<std::uint32_t>(*word), 1);
    }
    out += ",\"";
    if (word) {
        bool first = true;
        const auto bits = static_cast<std::uint32_t>(*word);
        // Bit i is named by caption i. Bits past the last caption go unnamed, and captions past 32
        // are ignored: word 0x9 with captions A, B, C, D gives "A; D".
        for (std::size_t i = 0; i < names.captions.size() && i < 32; ++i) {
            if ((bits >> i) & 1U) {
                if (!first) {
                    out += "; ";
                }
                out += names.captions[i];
                first = false;
            }
        }
    }
    out += '"';
}

// Rows gathered in memory and handed to the device in large writes, each checked.
class ChunkedOut {
public:
    ChunkedOut(QIODevice& out, QString* error) : out_(out), error_(error) {
        // Reserves a little more than a chunk, so the row that crosses the limit usually fits
        // without reallocating.
        text.reserve(kChunk + 1024);
    }

    // Hands the text over once it has grown past a chunk; false once a write failed.
    bool rowDone() {
        // Uses CRLF line ends; the scanner rejects a carriage return that has no line feed after
        // it.
        text += "\r\n";
        return text.size() < kChunk || flush();
    }
    // A short write is followed by another for the rest: a disk that fills up takes part of
    // a chunk, and only the next write says why it took no more.
    bool flush() {
        const char* data = text.data();
        auto left = static_cast<qint64>(text.size());
        while (left > 0) {
            const qint64 n = out_.write(data, left);
            // On a failed write the text is kept, not cleared, and the device's error string goes
            // to `error` when it was given.
            if (n <= 0) {
                if (error_) {
                    *error_ = out_.errorString();
                }
                return false;
            }
            data += n;
            left -= n;
        }
        // Cleared only once every byte has been accepted.
        text.clear();
        return true;
    }

    std::string text;

private:
    static constexpr std::size_t kChunk = 64 * 1024;
    QIODevice& out_;
    QString* error_;
};

// The command as one quoted field: its 8-bit characters as UTF-8, quotes doubled.
void appendQuotedLatin1(std::string& out, std::string_view text) {
    out += '"';
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"') {
            out += "\"\"";
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    out += '"';
}

} // namespace

// Works on a single moment, so it uses a fresh ZoneOffsets with no cache to reuse.
QString StatusCsv::formatTime(std::int64_t timeMs, const QTimeZone& zone) {
    std::string text;
    appendTime(text, timeMs, ZoneOffsets(zone).at(timeMs));
    return QString::fromStdString(text);
}

// Returns one row without a line end, formatted as write formats it.
QString StatusCsv::row(std::int64_t timeMs, ModuleId module, std::optional<std::int32_t> word,
                       std::optional<StatusLayout::Kind> kind, const QTimeZone& zone) {
    std::string text;
    appendRow(text, timeMs, ZoneOffsets(zone).at(timeMs), RowNames(module, kind), word);
    return QString::fromStdString(text);
}

bool StatusCsv::write(QIODevice& out, const StatusHistory& history, const QTimeZone& zone,
                      QString* error) {
    // The full int64 range takes every record the history holds.
    return write(out, history, std::numeric_limits<std::int64_t>::min(),
                 std::numeric_limits<std::int64_t>::max(), zone, error);
}

bool StatusCsv::write(QIODevice& out, const StatusHistory& history, std::int64_t from,
                      std::int64_t to, const QTimeZone& zone, QString* error) {
    // One stream of rows per module, merged by time. A gap gives a second row at its end.
    struct Stream {
        StatusHistory::Cursor cursor;
        std::optional<RowNames> names;
        bool gapEndPending = false;
        std::int64_t gapEndMs = 0;
        bool live = false;
    };
    // Holds one stream per module, indexed by index(id).
    std::array<Stream, kModuleIdCount> streams;
    for (const ModuleId id : kAllModuleIds) {
        Stream& s = streams[static_cast<std::size_t>(index(id))];
        s.cursor = history.cursor(id, from);
        s.names.emplace(id, history.kind(id));
        // The record in effect at `from` counts only if it still held then.
        s.live =
            !s.cursor.atEnd() && (s.cursor.record().timeMs >= from || s.cursor.until() >= from);
    }
    // A pending gap end comes before the stream's next record. Records after `to` end the stream.
    const auto nextTime = [&](const Stream& s) -> std::optional<std::int64_t> {
        if (s.gapEndPending) {
            return s.gapEndMs;
        }
        if (!s.live || s.cursor.atEnd()) {
            return std::nullopt;
        }
        const std::int64_t t = s.cursor.record().timeMs;
        return t <= to ? std::optional(t) : std::nullopt;
    };

    ChunkedOut chunks(out, error);
    chunks.text += kHeader.toStdString();
    // The result is not checked: the header alone stays far below a chunk, so nothing is written
    // yet.
    chunks.rowDone();
    ZoneOffsets offsets(zone);
    for (;;) {
        Stream* next = nullptr;
        std::int64_t nextMs = 0;
        // Scans every stream for the earliest time. The strict < sends a tie to the stream that
        // comes first in module order.
        for (Stream& s : streams) {
            if (const auto t = nextTime(s); t && (next == nullptr || *t < nextMs)) {
                next = &s;
                nextMs = *t;
            }
        }
        if (next == nullptr) {
            break;
        }
        std::optional<std::int32_t> word;
        // A gap-end row carries no word.
        if (next->gapEndPending) {
            next->gapEndPending = false;
        } else {
            const StatusHistory::Record r = next->cursor.record();
            next->cursor.next();
            // A gap yields a wordless row at its start and, when it lasts longer than zero, a
            // second one at its end. A zero-length gap yields only the first.
            if (r.gap && r.gapEndMs > r.timeMs) {
                next->gapEndPending = true;
                next->gapEndMs = r.gapEndMs;
            }
            if (!r.gap) {
                word = r.word;
            }
        }
        appendRow(chunks.text, nextMs, offsets.at(nextMs), *next->names, word);
        if (!chunks.rowDone()) {
            return false;
        }
    }
    // Writes whatever remains below a chunk.
    return chunks.flush();
}

bool StatusCsv::writeCommands(QIODevice& out, const StatusHistory& history, std::int64_t from,
                              std::int64_t to, const QTimeZone& zone, QString* error) {
    ChunkedOut chunks(out, error);
    chunks.text += kCommandsHeader.toStdString();
    chunks.rowDone();
    ZoneOffsets offsets(zone);
    bool ok = true;
    history.forEachMark(from, to,
                        [&](std::int64_t timeMs, ExchangeOrigin origin, std::string_view command) {
                            // After a failed write the remaining marks are passed over without
                            // building rows, and false is returned.
                            if (!ok) {
                                return;
                            }
                            appendTime(chunks.text, timeMs, offsets.at(timeMs));
                            chunks.text += ',';
                            chunks.text += originName(origin);
                            chunks.text += ',';
                            appendQuotedLatin1(chunks.text, command);
                            ok = chunks.rowDone();
                        });
    return ok && chunks.flush();
}

namespace {

// Splits RFC 4180 text into records of fields, one record at a time.
class CsvScanner {
public:
    // Holds a reference: the text must outlive the scanner, as the local QString in readTable
    // does.
    explicit CsvScanner(const QString& text) : text_(text) {}

    bool atEnd() const { return pos_ >= text_.size(); }
    int line() const { return line_; }

    // The next record's fields; false with `error` set when it does not read.
    bool next(QStringList& fields, QString& error) {
        fields.clear();
        QString field;
        for (;;) {
            // Inside a quoted field, a doubled quote stands for one quote. Commas and line ends
            // are kept as text, and each line feed still advances the line count.
            if (pos_ < text_.size() && text_[pos_] == u'"') {
                ++pos_;
                for (;;) {
                    if (pos_ >= text_.size()) {
                        error = QStringLiteral("a quoted field is not closed");
                        return false;
                    }
                    const QChar c = text_[pos_++];
                    if (c == u'"') {
                        if (pos_ < text_.size() && text_[pos_] == u'"') {
                            field += u'"';
                            ++pos_;
                            continue;
                        }
                        break;
                    }
                    if (c == u'\n') {
                        ++line_;
                    }
                    field += c;
                }
                // A closing quote must be followed by a separator, a line end or the end of the
                // text.
                if (pos_ < text_.size() && !isEnd(text_[pos_])) {
                    error = QStringLiteral("text after a closing quote");
                    return false;
                }
            } else {
                while (pos_ < text_.size() && !isEnd(text_[pos_])) {
                    if (text_[pos_] == u'"') {
                        error = QStringLiteral("a quote inside a field that is not quoted");
                        return false;
                    }
                    field += text_[pos_++];
                }
            }
            fields << field;
            field.clear();
            // A last record without a line end still counts. After a final CRLF atEnd holds, so no
            // empty record follows it.
            if (pos_ >= text_.size()) {
                return true;
            }
            const QChar c = text_[pos_++];
            if (c == u',') {
                continue;
            }
            // CRLF and a bare LF both end a record; a bare CR is an error.
            if (c == u'\r') {
                if (pos_ < text_.size() && text_[pos_] == u'\n') {
                    ++pos_;
                } else {
                    error = QStringLiteral("a carriage return without a line feed");
                    return false;
                }
            }
            ++line_;
            return true;
        }
    }

private:
    static bool isEnd(QChar c) { return c == u',' || c == u'\r' || c == u'\n'; }

    const QString& text_;
    qsizetype pos_ = 0;
    int line_ = 1;
};

// Requires exactly three millisecond digits and an offset or "Z", which is what appendTime writes.
std::optional<std::int64_t> parseTime(const QString& field) {
    // An offset or "Z" is required: a time without one names no moment.
    static const QRegularExpression shape(
        QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d)$)"));
    if (!shape.match(field).hasMatch()) {
        return std::nullopt;
    }
    // The regular expression checks only the shape. fromString rejects impossible values, such as
    // month 13.
    const QDateTime t = QDateTime::fromString(field, Qt::ISODateWithMs);
    if (!t.isValid()) {
        return std::nullopt;
    }
    return t.toMSecsSinceEpoch();
}

// Takes only an exact match of the names the writer uses.
std::optional<ModuleId> parseModule(const QString& field) {
    for (const ModuleId id : kAllModuleIds) {
        if (field == moduleName(id)) {
            return id;
        }
    }
    return std::nullopt;
}

std::optional<ExchangeOrigin> parseOrigin(const QString& field) {
    for (int o = 0; o < kExchangeOriginCount; ++o) {
        const auto origin = static_cast<ExchangeOrigin>(o);
        const std::string_view name = originName(origin);
        if (field == QLatin1StringView(name.data(), static_cast<qsizetype>(name.size()))) {
            return origin;
        }
    }
    return std::nullopt;
}

} // namespace

namespace {

// Reads a table of `header`'s columns row by row: `take` reads the fields of one row and says
// why it does not read (empty when it does). Returns the error and its line; 0 when all read.
template <typename Take>
std::pair<QString, int> readTable(const QByteArray& bytes, const QString& header, Take&& take) {
    // Decodes the whole file before scanning it.
    const QString text = QString::fromUtf8(bytes);
    CsvScanner scanner(text);
    QStringList fields;
    // Takes the line before each record is read, so an error is reported where its record starts,
    // even when a quoted field spans several lines.
    int line = scanner.line();
    QString why;
    if (!scanner.next(fields, why)) {
        return {why, line};
    }
    // Compared after joining, so a header written with quoted fields of the same text also
    // matches.
    if (fields.join(u',') != header) {
        return {QStringLiteral("the first line is not \"%1\"").arg(header), line};
    }
    // Four columns for kHeader and three for kCommandsHeader.
    const auto columns = header.count(u',') + 1;
    while (!scanner.atEnd()) {
        line = scanner.line();
        if (!scanner.next(fields, why)) {
            return {why, line};
        }
        if (fields.size() != columns) {
            return {QStringLiteral("%1 fields, not %2").arg(fields.size()).arg(columns), line};
        }
        if (why = take(fields); !why.isEmpty()) {
            return {why, line};
        }
    }
    return {QString(), 0};
}

} // namespace

StatusCsv::Parsed StatusCsv::read(const QByteArray& bytes) {
    Parsed parsed;
    std::tie(parsed.error, parsed.errorLine) =
        readTable(bytes, kHeader, [&](const QStringList& fields) -> QString {
            Row row;
            const auto time = parseTime(fields[0]);
            if (!time) {
                return QStringLiteral("the time \"%1\" does not read").arg(fields[0]);
            }
            row.timeMs = *time;
            const auto module = parseModule(fields[1]);
            if (!module) {
                return QStringLiteral("no module \"%1\"").arg(fields[1]);
            }
            row.module = *module;
            if (!fields[2].isEmpty()) {
                // Accepts only up to ten ASCII digits, so "+5", " 5" and "-1" are rejected. The
                // value must then fit in 32 bits: "4294967296" fails and "4294967295" becomes -1.
                bool digits = fields[2].size() <= 10;
                for (const QChar c : fields[2]) {
                    digits = digits && c >= u'0' && c <= u'9';
                }
                const qulonglong value = digits ? fields[2].toULongLong() : 0;
                if (!digits || value > 0xFFFFFFFFULL) {
                    return QStringLiteral("the word \"%1\" does not read").arg(fields[2]);
                }
                row.word = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
            }
            // Named bits need a word, matching appendRow, which leaves the bits empty for a poll
            // without a reply.
            if (!fields[3].isEmpty()) {
                if (!row.word) {
                    return QStringLiteral("bits named for a poll without reply");
                }
                row.bits = fields[3].split(kCaptionSeparator);
            }
            parsed.rows.push_back(std::move(row));
            return {};
        });
    return parsed;
}

StatusCsv::ParsedCommands StatusCsv::readCommands(const QByteArray& bytes) {
    ParsedCommands parsed;
    std::tie(parsed.error, parsed.errorLine) =
        readTable(bytes, kCommandsHeader, [&](const QStringList& fields) -> QString {
            CommandRow row;
            const auto time = parseTime(fields[0]);
            if (!time) {
                return QStringLiteral("the time \"%1\" does not read").arg(fields[0]);
            }
            row.timeMs = *time;
            const auto origin = parseOrigin(fields[1]);
            if (!origin) {
                return QStringLiteral("no origin \"%1\"").arg(fields[1]);
            }
            row.origin = *origin;
            // The command stays as the decoded text, with doubled quotes already undone by the
            // scanner.
            row.command = fields[2];
            parsed.rows.push_back(std::move(row));
            return {};
        });
    return parsed;
}

} // namespace tavro
