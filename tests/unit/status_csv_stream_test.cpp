#include "StatusCsv.h"
#include "StatusCsvStream.h"
#include "StatusHistory.h"

#include <gtest/gtest.h>

#include <QBuffer>

#include <algorithm>
#include <optional>
#include <vector>

using namespace tavro;

namespace {

// 2026-03-01T13:05:09.250Z
constexpr std::int64_t kMarch = 1772370309250;
constexpr std::optional<std::int32_t> kSilent = std::nullopt;

// The export of a history fed with the same polls, without its header.
// Rows one a line, so that a difference reads.
std::string text(const QStringList& rows) {
    return rows.join(u'\n').toStdString();
}

QStringList exported(const StatusHistory& h) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(StatusCsv::write(buffer, h, QTimeZone(3600)));
    QStringList rows = QString::fromUtf8(buffer.data()).split(QStringLiteral("\r\n"));
    rows.removeFirst();
    rows.removeLast();
    return rows;
}

} // namespace

// The tool's watch writes, as it polls, what the panel's export gives for the same polls.
TEST(StatusCsvStream, WritesTheRowsTheExportGivesForTheSamePolls) {
    struct Case {
        const char* name;
        std::vector<std::optional<std::int32_t>> polls; // one a second
    };
    const Case cases[] = {
        {"steady", {3, 3, 3, 3}},
        {"every poll changes", {1, 2, 1, 2}},
        {"word zero first", {0, 0, 64}},
        {"one silent poll", {3, kSilent, 3}},
        {"a silent run has a row at its first and last poll", {3, kSilent, kSilent, kSilent, 3}},
        {"silent from the start", {kSilent, kSilent, 5}},
        {"silent at the end", {7, kSilent, kSilent}},
        {"a reply after silence is a row even when unchanged", {7, kSilent, kSilent, 7, 7}},
        {"runs back to back", {kSilent, 1, kSilent, kSilent, 1, kSilent}},
    };
    for (const Case& c : cases) {
        StatusHistory history;
        history.setKind(ModuleId::A3, StatusLayout::Kind::Cube);
        StatusCsvStream stream(QTimeZone(3600));
        QStringList streamed;
        std::int64_t t = kMarch;
        for (const auto& word : c.polls) {
            history.addSample(t, ModuleId::A3, word.value_or(0), word.has_value());
            streamed << stream.poll(t, {{ModuleId::A3, word, StatusLayout::Kind::Cube}});
            t += 1000;
        }
        streamed << stream.finish();
        EXPECT_EQ(text(streamed), text(exported(history))) << c.name;
        EXPECT_TRUE(stream.finish().isEmpty()) << c.name << ": a run's end is written once";
    }
}

// Two modules in one stream, checked against the export of the same polls: each keeps its own
// state, and a run's closing row comes before the rows of the poll that ends it, so the rows
// stay in time order. Only at one moment may the order of modules differ: a run's closing row
// is known after the other modules' rows of its moment went out.
TEST(StatusCsvStream, ModulesKeepTheirOwnStateAndRowsStayInTimeOrder) {
    const std::vector<std::pair<std::optional<std::int32_t>, std::optional<std::int32_t>>> polls = {
        {1, 1},       {kSilent, 1}, {kSilent, 2}, {kSilent, kSilent},
        {1, kSilent}, {1, 2},       {kSilent, 2}, {kSilent, kSilent}};
    StatusHistory history;
    history.setKind(ModuleId::A0, StatusLayout::Kind::Attenuator);
    history.setKind(ModuleId::A1, StatusLayout::Kind::Attenuator);
    StatusCsvStream stream(QTimeZone(3600));
    QStringList streamed;
    std::int64_t t = kMarch;
    for (const auto& [a0, a1] : polls) {
        history.addSample(t, ModuleId::A0, a0.value_or(0), a0.has_value());
        history.addSample(t, ModuleId::A1, a1.value_or(0), a1.has_value());
        streamed << stream.poll(t, {{ModuleId::A0, a0, StatusLayout::Kind::Attenuator},
                                    {ModuleId::A1, a1, StatusLayout::Kind::Attenuator}});
        t += 1000;
    }
    streamed << stream.finish();
    QStringList times;
    for (const QString& row : streamed) {
        times << row.section(u',', 0, 0);
    }
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end())) << text(streamed);
    QStringList expected = exported(history);
    expected.sort();
    streamed.sort();
    EXPECT_EQ(text(streamed), text(expected));
}
