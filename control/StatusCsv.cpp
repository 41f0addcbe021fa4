#include "StatusCsv.h"

#include "CommandSet.h"
#include "StatusHistory.h"

#include <QDateTime>
#include <QIODevice>
#include <QRegularExpression>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace tavro {

const QString StatusCsv::kHeader = QStringLiteral("time,module,word,bits");
const QString StatusCsv::kCaptionSeparator = QStringLiteral("; ");

namespace {

constexpr std::int64_t kDayMs = 86400000;

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

QString formatWithOffset(std::int64_t timeMs, int offsetSeconds) {
    const std::int64_t local = timeMs + std::int64_t{offsetSeconds} * 1000;
    const std::int64_t days = floorDiv(local, kDayMs);
    const std::int64_t ms = local - days * kDayMs;
    const std::chrono::year_month_day date{
        std::chrono::sys_days{std::chrono::days{static_cast<int>(days)}}};
    const int offsetMinutes = std::abs(offsetSeconds) / 60;
    std::array<char, 48> text{};
    const int n =
        std::snprintf(text.data(), text.size(), "%04d-%02u-%02uT%02d:%02d:%02d.%03d%c%02d:%02d",
                      static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                      static_cast<unsigned>(date.day()), static_cast<int>(ms / 3600000),
                      static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60),
                      static_cast<int>(ms % 1000), offsetSeconds < 0 ? '-' : '+',
                      offsetMinutes / 60, offsetMinutes % 60);
    return QString::fromLatin1(text.data(), n);
}

// A zone's offset, asked of the zone only when a moment leaves the span between two of its
// transitions: writing a day of rows asks it about once, not once a row.
class ZoneOffsets {
public:
    explicit ZoneOffsets(const QTimeZone& zone) : zone_(zone) {}

    int at(std::int64_t timeMs) {
        if (timeMs >= from_ && timeMs < to_) {
            return offset_;
        }
        const QDateTime moment = QDateTime::fromMSecsSinceEpoch(timeMs, QTimeZone::utc());
        offset_ = zone_.offsetFromUtc(moment);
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
    const QTimeZone& zone_;
    std::int64_t from_ = 0;
    std::int64_t to_ = 0;
    int offset_ = 0;
};

QString moduleName(ModuleId id) {
    const std::string_view name = CommandSet::addressName(addressOf(id));
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

// The captions of the bits set, joined, quoted.
QString bitsField(const QStringList& captions, std::optional<std::int32_t> word) {
    QString field = QStringLiteral("\"");
    if (word) {
        bool first = true;
        for (int i = 0; i < captions.size() && i < 32; ++i) {
            if ((static_cast<std::uint32_t>(*word) >> i) & 1U) {
                if (!first) {
                    field += StatusCsv::kCaptionSeparator;
                }
                field += QString(captions[i]).replace(u'"', QStringLiteral("\"\""));
                first = false;
            }
        }
    }
    field += u'"';
    return field;
}

QString formatRow(const QString& time, const QString& module, std::optional<std::int32_t> word,
                  const QStringList& captions) {
    QString row = time + u',' + module + u',';
    if (word) {
        row += QString::number(static_cast<std::uint32_t>(*word));
    }
    return row + u',' + bitsField(captions, word);
}

} // namespace

QString StatusCsv::formatTime(std::int64_t timeMs, const QTimeZone& zone) {
    return formatWithOffset(timeMs, ZoneOffsets(zone).at(timeMs));
}

QString StatusCsv::row(std::int64_t timeMs, ModuleId module, std::optional<std::int32_t> word,
                       std::optional<StatusLayout::Kind> kind, const QTimeZone& zone) {
    return formatRow(formatTime(timeMs, zone), moduleName(module), word,
                     kind ? StatusLayout::captions(*kind) : QStringList());
}

bool StatusCsv::write(QIODevice& out, const StatusHistory& history, const QTimeZone& zone,
                      QString* error) {
    return write(out, history, std::numeric_limits<std::int64_t>::min(),
                 std::numeric_limits<std::int64_t>::max(), zone, error);
}

bool StatusCsv::write(QIODevice& out, const StatusHistory& history, std::int64_t from,
                      std::int64_t to, const QTimeZone& zone, QString* error) {
    // One stream of rows per module, merged by time. A gap gives a second row at its end.
    struct Stream {
        StatusHistory::Cursor cursor;
        QString name;
        QStringList captions;
        bool gapEndPending = false;
        std::int64_t gapEndMs = 0;
        bool live = false;
    };
    std::array<Stream, kModuleIdCount> streams;
    for (const ModuleId id : kAllModuleIds) {
        Stream& s = streams[static_cast<std::size_t>(index(id))];
        s.cursor = history.cursor(id, from);
        s.name = moduleName(id);
        if (const auto kind = history.kind(id)) {
            s.captions = StatusLayout::captions(*kind);
        }
        // The record in effect at `from` counts only if it still held then.
        s.live =
            !s.cursor.atEnd() && (s.cursor.record().timeMs >= from || s.cursor.until() >= from);
    }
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

    QByteArray buffer = kHeader.toUtf8() + "\r\n";
    const auto flush = [&] {
        if (out.write(buffer) != buffer.size()) {
            if (error) {
                *error = out.errorString();
            }
            return false;
        }
        buffer.clear();
        return true;
    };
    ZoneOffsets offsets(zone);
    for (;;) {
        Stream* next = nullptr;
        std::int64_t nextMs = 0;
        for (Stream& s : streams) {
            if (const auto t = nextTime(s); t && (next == nullptr || *t < nextMs)) {
                next = &s;
                nextMs = *t;
            }
        }
        if (next == nullptr) {
            break;
        }
        const QString time = formatWithOffset(nextMs, offsets.at(nextMs));
        if (next->gapEndPending) {
            next->gapEndPending = false;
            buffer += formatRow(time, next->name, std::nullopt, next->captions).toUtf8();
        } else {
            const StatusHistory::Record r = next->cursor.record();
            next->cursor.next();
            if (r.gap && r.gapEndMs > r.timeMs) {
                next->gapEndPending = true;
                next->gapEndMs = r.gapEndMs;
            }
            buffer += formatRow(time, next->name, r.gap ? std::nullopt : std::optional(r.word),
                                next->captions)
                          .toUtf8();
        }
        buffer += "\r\n";
        if (buffer.size() >= 64 * 1024 && !flush()) {
            return false;
        }
    }
    return flush();
}

namespace {

// Splits RFC 4180 text into records of fields, one record at a time.
class CsvScanner {
public:
    explicit CsvScanner(const QString& text) : text_(text) {}

    bool atEnd() const { return pos_ >= text_.size(); }
    int line() const { return line_; }

    // The next record's fields; false with `error` set when it does not read.
    bool next(QStringList& fields, QString& error) {
        fields.clear();
        QString field;
        for (;;) {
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
            if (pos_ >= text_.size()) {
                return true;
            }
            const QChar c = text_[pos_++];
            if (c == u',') {
                continue;
            }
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

std::optional<std::int64_t> parseTime(const QString& field) {
    // An offset or "Z" is required: a time without one names no moment.
    static const QRegularExpression shape(
        QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d)$)"));
    if (!shape.match(field).hasMatch()) {
        return std::nullopt;
    }
    const QDateTime t = QDateTime::fromString(field, Qt::ISODateWithMs);
    if (!t.isValid()) {
        return std::nullopt;
    }
    return t.toMSecsSinceEpoch();
}

std::optional<ModuleId> parseModule(const QString& field) {
    for (const ModuleId id : kAllModuleIds) {
        if (field == moduleName(id)) {
            return id;
        }
    }
    return std::nullopt;
}

} // namespace

StatusCsv::Parsed StatusCsv::read(const QByteArray& bytes) {
    Parsed parsed;
    const QString text = QString::fromUtf8(bytes);
    CsvScanner scanner(text);
    QStringList fields;
    const auto fail = [&](int line, const QString& why) {
        parsed.error = why;
        parsed.errorLine = line;
        return parsed;
    };
    int line = scanner.line();
    QString why;
    if (!scanner.next(fields, why)) {
        return fail(line, why);
    }
    if (fields.join(u',') != kHeader) {
        return fail(line, QStringLiteral("the first line is not \"%1\"").arg(kHeader));
    }
    while (!scanner.atEnd()) {
        line = scanner.line();
        if (!scanner.next(fields, why)) {
            return fail(line, why);
        }
        if (fields.size() != 4) {
            return fail(line, QStringLiteral("%1 fields, not 4").arg(fields.size()));
        }
        Row row;
        const auto time = parseTime(fields[0]);
        if (!time) {
            return fail(line, QStringLiteral("the time \"%1\" does not read").arg(fields[0]));
        }
        row.timeMs = *time;
        const auto module = parseModule(fields[1]);
        if (!module) {
            return fail(line, QStringLiteral("no module \"%1\"").arg(fields[1]));
        }
        row.module = *module;
        if (!fields[2].isEmpty()) {
            bool digits = fields[2].size() <= 10;
            for (const QChar c : fields[2]) {
                digits = digits && c >= u'0' && c <= u'9';
            }
            const qulonglong value = digits ? fields[2].toULongLong() : 0;
            if (!digits || value > 0xFFFFFFFFULL) {
                return fail(line, QStringLiteral("the word \"%1\" does not read").arg(fields[2]));
            }
            row.word = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
        }
        if (!fields[3].isEmpty()) {
            if (!row.word) {
                return fail(line, QStringLiteral("bits named for a poll without reply"));
            }
            row.bits = fields[3].split(kCaptionSeparator);
        }
        parsed.rows.push_back(std::move(row));
    }
    return parsed;
}

} // namespace tavro
