/*
 * Tests StatusCsv, which writes a StatusHistory's status words and command exchanges as CSV rows
 * with local times and reads them back. Helpers write into an in-memory QBuffer and split the
 * result on CRLF, so each case compares whole rows. The cases cover time text across zone offsets
 * and transitions, the naming of set bits by module kind, a full write-and-read round trip, a span
 * that starts with the state in force, RFC 4180 parsing errors with their line numbers, and the
 * separate command table that neither reader accepts in place of the other.
 */
#include "StatusCsv.h"
#include "StatusHistory.h"

#include <gtest/gtest.h>

#include <QBuffer>

#include <limits>

using namespace tavro;

namespace {

// Passed as the span's end and start, these two bounds cover every possible time.
constexpr std::int64_t kAll = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::min();
// 2026-03-01T13:05:09.250Z
constexpr std::int64_t kMarch = 1772370309250;
constexpr std::int64_t kHour = 3600000;

// An invalid zone fails here, so missing zone data shows up as its own failure rather than as
// wrong offsets later.
QTimeZone berlin() {
    QTimeZone z("Europe/Berlin");
    EXPECT_TRUE(z.isValid()) << "the zone data (Debian package tzdata) is missing";
    return z;
}

// The default span covers the whole history, and any error text from write is printed on failure.
QByteArray written(const StatusHistory& h, const QTimeZone& zone, std::int64_t from = kNone,
                   std::int64_t to = kAll) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QString error;
    EXPECT_TRUE(StatusCsv::write(buffer, h, from, to, zone, &error)) << error.toStdString();
    return buffer.data();
}

QStringList lines(const QByteArray& csv) {
    QStringList out = QString::fromUtf8(csv).split(QStringLiteral("\r\n"));
    // Every row ends with CRLF, so the split leaves one empty string at the end, which is checked
    // and dropped.
    EXPECT_EQ(out.takeLast(), QString()) << "every row ends with CRLF";
    return out;
}

} // namespace

TEST(StatusCsv, TimesCarryMillisecondsAndTheOffsetInForce) {
    struct Case {
        std::int64_t ms;
        QTimeZone zone;
        const char* text;
    };
    // Times keep milliseconds and the offset in force at that moment: -1 ms reads as .999 of the
    // second before, half-hour offsets print as such, and the Berlin case falls in summer time.
    const Case cases[] = {
        {0, QTimeZone(0), "1970-01-01T00:00:00.000+00:00"},
        {-1, QTimeZone(0), "1969-12-31T23:59:59.999+00:00"},
        {kMarch, QTimeZone(3600), "2026-03-01T14:05:09.250+01:00"},
        {kMarch, QTimeZone(5 * 3600 + 1800), "2026-03-01T18:35:09.250+05:30"},
        {kMarch, QTimeZone(-(3 * 3600 + 1800)), "2026-03-01T09:35:09.250-03:30"},
        {kMarch + 1000 * kHour, berlin(), "2026-04-12T07:05:09.250+02:00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StatusCsv::formatTime(c.ms, c.zone), QString::fromLatin1(c.text));
    }
}

TEST(StatusCsv, OneWriteFollowsTheZoneAcrossItsTransitions) {
    StatusHistory h;
    // Around the spring and autumn changes of 2026 in Berlin.
    const std::int64_t spring = 1774744200000; // 00:30Z, half an hour before the change
    const std::int64_t autumn = 1792888200000; // 00:30Z, half an hour before the change
    h.addSample(spring, ModuleId::FilterWheel, 1, true);
    h.addSample(spring + 2 * kHour, ModuleId::FilterWheel, 2, true);
    h.addSample(autumn, ModuleId::FilterWheel, 3, true);
    h.addSample(autumn + kHour, ModuleId::FilterWheel, 4, true);
    // Row 0 is the header, so the four samples are rows 1 to 4.
    const QStringList rows = lines(written(h, berlin()));
    ASSERT_EQ(rows.size(), 5);
    EXPECT_TRUE(rows[1].startsWith("2026-03-29T01:30:00.000+01:00,FW,1,"));
    // Two hours after the spring sample, the local clock reads three hours later because the
    // offset moved to +02:00.
    EXPECT_TRUE(rows[2].startsWith("2026-03-29T04:30:00.000+02:00,FW,2,"));
    EXPECT_TRUE(rows[3].startsWith("2026-10-25T02:30:00.000+02:00,FW,3,"));
    // In autumn, one hour apart shows the same local time twice, told apart only by the offset.
    EXPECT_TRUE(rows[4].startsWith("2026-10-25T02:30:00.000+01:00,FW,4,"));
}

TEST(StatusCsv, RowsNameTheBitsSetInOneQuotedField) {
    const QTimeZone zone(3600);
    // 195 is 128 + 64 + 2 + 1, bits 0, 1, 6 and 7. The same word gets different names for a Cube
    // and an Attenuator because the names come from the kind.
    EXPECT_EQ(StatusCsv::row(kMarch, ModuleId::A3, 195, StatusLayout::Kind::Cube, zone),
              "2026-03-01T14:05:09.250+01:00,A3,195,"
              "\"Bus Active; Motor Active; Shutter Closed; Limit B\"");
    EXPECT_EQ(StatusCsv::row(kMarch, ModuleId::A3, 195, StatusLayout::Kind::Attenuator, zone),
              "2026-03-01T14:05:09.250+01:00,A3,195,"
              "\"Motor Active; Motor Homing; Shutter Open; Shutter Closed\"");
    // No reply leaves the word empty and the bits field an empty quoted string.
    EXPECT_EQ(StatusCsv::row(kMarch, ModuleId::LaserAttenuator, std::nullopt,
                             StatusLayout::Kind::LaserAttenuator, zone),
              "2026-03-01T14:05:09.250+01:00,LA,,\"\"")
        << "no reply: an empty word";
    // -1 is written as its unsigned 32-bit value, and only bits that have a caption are named.
    EXPECT_EQ(
        StatusCsv::row(kMarch, ModuleId::FilterWheel, -1, StatusLayout::Kind::FilterWheel, zone),
        "2026-03-01T14:05:09.250+01:00,FW,4294967295,"
        "\"Motor Active; Motor Homing; Motor Calibrated; Motor In Posiiton\"")
        << "the word unsigned; bits beyond the list unnamed";
}

TEST(StatusCsv, AWrittenHistoryReadsBackToTheSameHistory) {
    StatusHistory h;
    h.setKind(ModuleId::A3, StatusLayout::Kind::Cube);
    h.setKind(ModuleId::A4, StatusLayout::Kind::Attenuator);
    h.setKind(ModuleId::Aperture, StatusLayout::Kind::Aperture);
    struct Poll {
        ModuleId id;
        std::optional<std::int32_t> word;
    };
    const std::optional<std::int32_t> none;
    const std::vector<std::vector<Poll>> polls = {
        {{ModuleId::Aperture, 0x3E0000}, {ModuleId::A3, 195}, {ModuleId::A4, 195}},
        {{ModuleId::Aperture, 0x3E0000}, {ModuleId::A3, none}, {ModuleId::A4, 12}},
        {{ModuleId::Aperture, 0x3E0002}, {ModuleId::A3, none}, {ModuleId::A4, none}},
        {{ModuleId::Aperture, std::numeric_limits<std::int32_t>::min()},
         {ModuleId::A3, none},
         {ModuleId::A4, 12}},
        {{ModuleId::Aperture, -1}, {ModuleId::A3, 64}, {ModuleId::A4, 12}},
    };
    for (std::size_t i = 0; i < polls.size(); ++i) {
        for (const Poll& p : polls[i]) {
            // Polls are 1001 ms apart, so both seconds and milliseconds change between rows.
            h.addSample(kMarch + static_cast<std::int64_t>(i) * 1001, p.id, p.word.value_or(0),
                        p.word.has_value());
        }
    }

    const QByteArray csv = written(h, berlin());
    EXPECT_TRUE(csv.startsWith("time,module,word,bits\r\n"));
    EXPECT_TRUE(csv.contains("\r\n2026-03-01T14:05:09.250+01:00,A3,195,"
                             "\"Bus Active; Motor Active; Shutter Closed; Limit B\"\r\n"));
    const StatusCsv::Parsed parsed = StatusCsv::read(csv);
    ASSERT_TRUE(parsed.error.isEmpty()) << parsed.errorLine << ": " << parsed.error.toStdString();
    // The aperture's four words; A3 a word, a gap of three polls (two rows) and a word; A4 195,
    // 12, a gap of one poll (one row), 12.
    EXPECT_EQ(parsed.rows.size(), 4U + 4U + 4U);

    StatusHistory back;
    std::int64_t previous = kNone;
    for (const StatusCsv::Row& r : parsed.rows) {
        EXPECT_GE(r.timeMs, previous) << "ordered by time";
        previous = r.timeMs;
        const auto kind = h.kind(r.module);
        ASSERT_TRUE(kind);
        // Bit names read back must match what setBits gives for the word and the module's kind,
        // and a row with no reply has none.
        EXPECT_EQ(r.bits, r.word ? StatusLayout::setBits(*kind, *r.word) : QStringList());
        back.addSample(r.timeMs, r.module, r.word.value_or(0), r.word.has_value());
    }
    // Rebuilding from the rows must reproduce the same samples and gaps for each module.
    for (const ModuleId id : {ModuleId::Aperture, ModuleId::A3, ModuleId::A4}) {
        EXPECT_EQ(back.samples(id, kNone, kAll), h.samples(id, kNone, kAll));
        EXPECT_EQ(back.gaps(id, kNone, kAll), h.gaps(id, kNone, kAll));
    }
}

TEST(StatusCsv, ASpanStartsWithTheStateInForceAtItsStart) {
    StatusHistory h;
    const auto at = [](int second) { return kMarch + second * 1000; };
    for (int s = 0; s <= 7; ++s) {
        h.addSample(at(s), ModuleId::Aperture, s < 7 ? 1 : 2, true);
        if (s <= 5) {
            h.addSample(at(s), ModuleId::A3, s < 2 ? 5 : 6, s != 3 && s != 4);
        }
        if (s <= 1) {
            h.addSample(at(s), ModuleId::TubeLens, 9, true); // no longer polled in the span
        }
    }
    // The span runs from second 4.5 to second 6. The aperture's word 1, unchanged since second 0,
    // heads the span with its original time. A3's gap, which began at second 3, shows its rows at
    // 3 and 4, then the reply at 5. TubeLens, last sampled at second 1, gets no row, and the
    // aperture's change at second 7 is past the span.
    const QStringList rows = lines(written(h, QTimeZone(0), at(4) + 500, at(6)));
    const QStringList expected = {
        "time,module,word,bits",
        "2026-03-01T13:05:09.250+00:00,SL,1,\"\"",
        "2026-03-01T13:05:12.250+00:00,A3,,\"\"",
        "2026-03-01T13:05:13.250+00:00,A3,,\"\"",
        "2026-03-01T13:05:14.250+00:00,A3,6,\"\"",
    };
    EXPECT_EQ(rows, expected);
}

TEST(StatusCsv, AFailedWriteIsReported) {
    StatusHistory h;
    h.addSample(0, ModuleId::A3, 1, true);
    QBuffer closed;
    QString error;
    // The buffer was never opened, so write fails and must say why.
    EXPECT_FALSE(StatusCsv::write(closed, h, QTimeZone(0), &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(StatusCsv, ReadsQuotedFieldsAsRfc4180AndNamesTheLineThatDoesNotRead) {
    const QByteArray header = "time,module,word,bits\r\n";
    const QByteArray row = "2026-03-01T14:05:09.250+01:00,A3,195,\"Bus Active\"\r\n";
    struct Case {
        QByteArray text;
        int line;          // 0: reads
        const char* error; // part of the message
    };
    const Case cases[] = {
        {header + row + row, 0, ""},
        {"time,module,word,bits\n2026-03-01T14:05:09.250+01:00,A3,195,\"Bus Active\"\n", 0, ""},
        {header + "\"2026-03-01T14:05:09.250Z\",\"A3\",\"\",\"\"", 0, ""},
        {"", 1, "first line"},
        {"time,module,word\r\n", 1, "first line"},
        {header + row + "2026-03-01T14:05:09.250+01:00,A3,195,\"Bus Active\r\n", 3, "not closed"},
        {header + "2026-03-01T14:05:09.250,A3,195,\"\"\r\n", 2, "time"},
        {header + "2026-03-01 14:05:09.250+01:00,A3,195,\"\"\r\n", 2, "time"},
        {header + "2026-02-30T14:05:09.250+01:00,A3,195,\"\"\r\n", 2, "time"},
        {header + "2026-03-01T14:05:09.250+01:00,XX,195,\"\"\r\n", 2, "module"},
        {header + "2026-03-01T14:05:09.250+01:00,A3,-5,\"\"\r\n", 2, "word"},
        {header + "2026-03-01T14:05:09.250+01:00,A3,4294967296,\"\"\r\n", 2, "word"},
        {header + "2026-03-01T14:05:09.250+01:00,A3,12a,\"\"\r\n", 2, "word"},
        {header + "2026-03-01T14:05:09.250+01:00,A3,195\r\n", 2, "3 fields"},
        {header + "2026-03-01T14:05:09.250+01:00,A3,,\"Bus Active\"\r\n", 2, "without reply"},
        {header + "2026-03-01T14:05:09.250+01:00,A3,1\"2,\"\"\r\n", 2, "quote inside"},
        {header + "2026-03-01T14:05:09.250+01:00,A3,12,\"a\"b\r\n", 2, "after a closing"},
        {header + "2026-03-01T14:05:09.250+01:00,A3,12,\"\"\rX", 2, "carriage return"},
        // A quoted line break counts as a line; the row after it is line 4.
        {header + "2026-03-01T14:05:09.250+01:00,A3,12,\"a, \"\"b\"\"\r\nc\"\r\nx,A3,1,\"\"\r\n", 4,
         "time"},
    };
    for (const Case& c : cases) {
        const StatusCsv::Parsed p = StatusCsv::read(c.text);
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(p.errorLine, c.line) << p.error.toStdString();
        EXPECT_TRUE(p.error.contains(QLatin1String(c.error))) << p.error.toStdString();
        if (c.line == 0) {
            EXPECT_TRUE(p.error.isEmpty());
            EXPECT_FALSE(p.rows.empty());
        }
    }
    // One quoted field keeps its comma, its doubled quotes and its CRLF as a single bit name.
    const StatusCsv::Parsed quoted =
        StatusCsv::read(header + "2026-03-01T14:05:09.250+01:00,A3,12,\"a, \"\"b\"\"\r\nc\"\r\n");
    ASSERT_EQ(quoted.rows.size(), 1U);
    EXPECT_EQ(quoted.rows[0].bits, QStringList{"a, \"b\"\r\nc"});
    EXPECT_EQ(quoted.rows[0].timeMs, kMarch);
    EXPECT_EQ(quoted.rows[0].word, 12);
}

TEST(StatusCsv, CommandsGoToTheirOwnTableAndReadBack) {
    StatusHistory h;
    h.addSample(kMarch, ModuleId::A3, 1, true);
    h.addExchange(kMarch + 100, ExchangeOrigin::StartUp, ";A3:ID");
    h.addExchange(kMarch + 868, ExchangeOrigin::Operator, ";A3:AP 45.5");
    // \xE9 is an 8-bit character in the command bytes; the expected row below shows it written as
    // UTF-8.
    h.addExchange(kMarch + 2000, ExchangeOrigin::Terminal, ";XX:\"quoted\", \xE9t\xE9");
    h.addExchange(kMarch + 3000, ExchangeOrigin::Terminal, ";LC:SEC 1234567");
    h.addExchange(kMarch + 4000, ExchangeOrigin::Script, ";FW:PS 3");

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QString error;
    ASSERT_TRUE(StatusCsv::writeCommands(buffer, h, kNone, kAll, QTimeZone(3600), &error))
        << error.toStdString();
    const QStringList rows = lines(buffer.data());
    ASSERT_EQ(rows.size(), 6);
    EXPECT_EQ(rows[0], "time,origin,command");
    EXPECT_EQ(rows[2], "2026-03-01T14:05:10.118+01:00,operator,\";A3:AP 45.5\"");
    EXPECT_EQ(rows[3], QString::fromUtf8("2026-03-01T14:05:11.250+01:00,terminal,"
                                         "\";XX:\"\"quoted\"\", \xC3\xA9t\xC3\xA9\""))
        << "quotes doubled, 8-bit characters as UTF-8";
    EXPECT_FALSE(buffer.data().contains("1234567")) << "the access code stays masked";
    // No blank line appears, including after the last row.
    EXPECT_FALSE(buffer.data().contains("\r\n\r\n"));

    const StatusCsv::ParsedCommands parsed = StatusCsv::readCommands(buffer.data());
    ASSERT_TRUE(parsed.error.isEmpty()) << parsed.errorLine << ": " << parsed.error.toStdString();
    // Commands read back must match the stored marks one for one in order, time, origin and text.
    const auto marks = h.marks(kNone, kAll);
    ASSERT_EQ(parsed.rows.size(), marks.size());
    for (std::size_t i = 0; i < marks.size(); ++i) {
        EXPECT_EQ(parsed.rows[i].timeMs, marks[i].timeMs);
        EXPECT_EQ(parsed.rows[i].origin, marks[i].origin);
        EXPECT_EQ(parsed.rows[i].command, QString::fromLatin1(marks[i].command));
    }

    // A span holds the commands sent within it, both ends included.
    QBuffer span;
    span.open(QIODevice::WriteOnly);
    // Both ends are included, so the commands at +868, +2000 and +3000 ms make three rows.
    ASSERT_TRUE(StatusCsv::writeCommands(span, h, kMarch + 868, kMarch + 3000, QTimeZone(0)));
    const auto inSpan = StatusCsv::readCommands(span.data()).rows;
    ASSERT_EQ(inSpan.size(), 3U);
    EXPECT_EQ(inSpan.front().command, ";A3:AP 45.5");
    EXPECT_EQ(inSpan.back().origin, ExchangeOrigin::Terminal);

    // Neither table passes for the other.
    EXPECT_EQ(StatusCsv::read(buffer.data()).errorLine, 1);
    EXPECT_EQ(StatusCsv::readCommands(written(h, QTimeZone(0))).errorLine, 1);
}

TEST(StatusCsv, ACommandRowThatDoesNotReadIsNamed) {
    const QByteArray header = "time,origin,command\r\n";
    struct Case {
        QByteArray text;
        int line;
        const char* error;
    };
    // An unknown origin, a time without an offset, a row with too few fields and a status-table
    // header are each named with their line, and an error leaves no rows.
    const Case cases[] = {
        {header + "2026-03-01T14:05:09.250+01:00,script,\";A3:AP 1\"\r\n", 0, ""},
        {header + "2026-03-01T14:05:09.250+01:00,somebody,\";A3:AP 1\"\r\n", 2, "origin"},
        {header + "2026-03-01T14:05:09.250,script,\";A3:AP 1\"\r\n", 2, "time"},
        {header + "2026-03-01T14:05:09.250+01:00,script\r\n", 2, "2 fields, not 3"},
        {"time,module,word,bits\r\n", 1, "first line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const StatusCsv::ParsedCommands p = StatusCsv::readCommands(c.text);
        EXPECT_EQ(p.errorLine, c.line) << p.error.toStdString();
        EXPECT_TRUE(p.error.contains(QLatin1String(c.error))) << p.error.toStdString();
        EXPECT_EQ(p.rows.empty(), c.line != 0);
    }
}

TEST(StatusCsv, AFailedCommandsWriteIsReported) {
    StatusHistory h;
    h.addExchange(0, ExchangeOrigin::Operator, ";A3:HM");
    QBuffer closed;
    QString error;
    // Writing commands to a buffer that was never opened fails and fills in the error.
    EXPECT_FALSE(StatusCsv::writeCommands(closed, h, kNone, kAll, QTimeZone(0), &error));
    EXPECT_FALSE(error.isEmpty());
}
