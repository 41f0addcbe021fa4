/*
 * Draws a module status history as a timeline: a time axis at the top, a commands lane of marks
 * coloured by origin, then for each module a header and one lane per bit of its status word. The
 * view is a start time and a scale in milliseconds per pixel; clampView() keeps both inside the
 * recorded history, and following_ records whether the right edge sits at the newest time, so that
 * historyChanged() and a resize keep it there. paint() goes through groups(), paintGroup() and
 * walk(), which reads each module's records through a history cursor and merges them into bars per
 * pixel column with RunBuilder, collecting them in bitRects_ and gapRects_ before they are drawn
 * in two batches. Each view change emits viewChanged() and, while the pointer cursor is shown,
 * re-sends describeAt() through cursorMoved().
 */
#include "StatusTimeline.h"

#include "ModuleName.h"
#include "StatusHistory.h"
#include "StatusLayout.h"

#include <QDateTime>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

namespace tavro {

const QColor StatusTimeline::kBitColor(52, 101, 164);
const QColor StatusTimeline::kGapColor(244, 180, 180);

namespace {

const QColor kBackground(255, 255, 255);
const QColor kZebra(244, 245, 247);
const QColor kHeader(222, 228, 238);
const QColor kAxis(238, 238, 238);
const QColor kMarksLane(250, 250, 250);
const QColor kGrid(214, 214, 214);
const QColor kCursor(200, 0, 0);

// One bit above every bit of a 32-bit word. Run slot 32 therefore collects "no reply" stretches
// without colliding with a status bit, and maskOf() returns it alone for a gap record.
constexpr std::uint64_t kGapBit = std::uint64_t{1} << 32;
// Lanes of a module whose layout is not known.
constexpr int kUnknownLayoutLanes = 16;

// An empty name, for a module whose kind is not known, makes paintGroup() show the module name
// alone.
QString kindName(std::optional<StatusLayout::Kind> kind) {
    if (!kind) {
        return {};
    }
    switch (*kind) {
    case StatusLayout::Kind::Aperture:
        return QStringLiteral("aperture");
    case StatusLayout::Kind::Attenuator:
        return QStringLiteral("attenuator");
    case StatusLayout::Kind::Cube:
        return QStringLiteral("attenuator with shutter");
    case StatusLayout::Kind::TubeLens:
        return QStringLiteral("tube lens");
    case StatusLayout::Kind::LaserAttenuator:
        return QStringLiteral("laser attenuator");
    case StatusLayout::Kind::Polarizer:
        return QStringLiteral("polarizer");
    case StatusLayout::Kind::FilterWheel:
        return QStringLiteral("filter wheel");
    }
    return {};
}

// Tick spacings of the time axis, in milliseconds.
constexpr std::array<std::int64_t, 24> kTickSteps = {
    100,     200,      500,      1000,     2000,     5000,      10000,     15000,
    30000,   60000,    120000,   300000,   600000,   900000,    1800000,   3600000,
    7200000, 10800000, 21600000, 43200000, 86400000, 172800000, 604800000, 2419200000};
// tickStep() takes the first step at least this many pixels wide. At 50 ms per pixel, 2000 ms is
// only 40 px, while 5000 ms is exactly 100 px and is chosen.
constexpr int kMinTickPixels = 100;
// The axis's texts stand in its upper part, above the tick lines.
constexpr int kAxisTextHeight = StatusTimeline::kAxisHeight - 5;
// Room a text takes beyond its advance (bearing, antialiasing), and the gap the cursor's time
// keeps from a tick label.
constexpr int kTextPad = 3;
constexpr int kCursorGap = 4;

// Bars of one module, built column by column: for each lane the run of pixel columns in
// which its bit was set at some moment, so a bit that toggles faster than a column is one bar
// and a steady bit is one bar however long.
class RunBuilder {
public:
    // `top` and `bottom` are the clip area's vertical bounds, used to drop bars that cannot show.
    // `bits` and `gaps` belong to the caller and are only appended to.
    RunBuilder(int lanes, int lanesTop, int top, int bottom, std::vector<QRect>& bits,
               std::vector<QRect>& gaps)
        : lanes_(lanes), lanesTop_(lanesTop), top_(top), bottom_(bottom), bits_(bits), gaps_(gaps) {
    }

    // Columns [from, to) held the bits of `mask` (kGapBit: no reply) at some moment.
    void add(int from, int to, std::uint64_t mask) {
        // Visits each set bit from lowest to highest: countr_zero finds the lowest one and `mask
        // &= mask - 1` clears it, so 0b1010 yields bit 1 and then bit 3.
        while (mask != 0) {
            const int b = std::countr_zero(mask);
            mask &= mask - 1;
            Run& r = runs_[static_cast<std::size_t>(b)];
            // Columns must arrive left to right. An open run that reaches `from` is extended, so
            // [3,5) followed by [5,6) becomes [3,6); otherwise the old run is emitted and a new
            // one starts.
            if (r.active && r.to >= from) {
                r.to = std::max(r.to, to);
            } else {
                flush(b);
                r = {from, to, true};
            }
        }
    }
    // Must follow the last add(), or runs still open are never emitted. The 33 slots are the 32
    // word bits plus the gap slot.
    void finish() {
        for (int b = 0; b < 33; ++b) {
            flush(b);
        }
    }

private:
    struct Run {
        int from = 0;
        int to = 0;
        bool active = false;
    };
    // Turns a closed run into a rectangle and marks the slot free again.
    void flush(int b) {
        Run& r = runs_[static_cast<std::size_t>(b)];
        if (!r.active) {
            return;
        }
        r.active = false;
        // A gap spans the full height of all the module's lanes, not a single lane.
        if (b == 32) {
            gaps_.emplace_back(r.from, lanesTop_, r.to - r.from,
                               lanes_ * StatusTimeline::kLaneHeight);
            return;
        }
        const int y = lanesTop_ + b * StatusTimeline::kLaneHeight;
        // Drops lanes wholly outside the clip area. A kept bar is inset 2 px at its top and
        // bottom, so neighbouring lanes stay apart.
        if (y + StatusTimeline::kLaneHeight > top_ && y <= bottom_) {
            bits_.emplace_back(r.from, y + 2, r.to - r.from, StatusTimeline::kLaneHeight - 4);
        }
    }

    int lanes_;
    int lanesTop_;
    int top_;
    int bottom_;
    std::vector<QRect>& bits_;
    std::vector<QRect>& gaps_;
    // Indexed by bit number, with index 32 for gaps.
    std::array<Run, 33> runs_{};
};

} // namespace

// StartUp and Poll share the grey at the end with any value outside the listed cases.
QColor StatusTimeline::originColor(ExchangeOrigin origin) {
    switch (origin) {
    case ExchangeOrigin::Operator:
        return {117, 80, 123};
    case ExchangeOrigin::Terminal:
        return {78, 154, 6};
    case ExchangeOrigin::Script:
        return {206, 92, 0};
    case ExchangeOrigin::StartUp:
    case ExchangeOrigin::Poll:
        break;
    }
    return {136, 138, 133};
}

// With an empty history, clampView() sets following_, so the first records are shown at the right
// edge.
StatusTimeline::StatusTimeline(const StatusHistory& history, QWidget* parent)
    : QWidget(parent), history_(history), zone_(QTimeZone::systemTimeZone()) {
    setObjectName(QStringLiteral("StatusTimeline"));
    // Move events arrive without a pressed button, so the cursor line tracks the pointer.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // paint() fills its whole area itself, so Qt need not clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(kLabelWidth + 100, headerBottom() + 4 * kLaneHeight);
    clampView();
}

void StatusTimeline::setZone(const QTimeZone& zone) {
    zone_ = zone;
    update();
}

// Example: an 800 px plot at 250 ms per pixel ends 200000 ms after viewStart_.
std::int64_t StatusTimeline::viewEnd() const {
    return viewStart_ + std::llround(plotWidth() * msPerPixel_);
}

int StatusTimeline::plotWidth() const {
    return std::max(1, width() - kLabelWidth);
}

// The zoom-out limit is where the whole recorded span, or kMinFullSpanMs if that is longer, fits
// the plot. A 600000 ms span on a 600 px plot gives 1000 ms per pixel. It never falls below
// kMinMsPerPixel, which keeps std::clamp's bounds in order.
double StatusTimeline::maxMsPerPixel() const {
    const auto first = history_.firstTime();
    const auto last = history_.lastTime();
    const std::int64_t span = first && last ? *last - *first : 0;
    return std::max<double>(static_cast<double>(std::max(span, kMinFullSpanMs)) / plotWidth(),
                            kMinMsPerPixel);
}

void StatusTimeline::clampView() {
    msPerPixel_ = std::clamp(msPerPixel_, kMinMsPerPixel, maxMsPerPixel());
    const auto first = history_.firstTime();
    const auto last = history_.lastTime();
    if (!first || !last) {
        following_ = true;
        return;
    }
    const std::int64_t width = std::llround(plotWidth() * msPerPixel_);
    const std::int64_t newest = *last - width; // the view's start with its right edge at the end
    // A view wider than the history is aligned right to the newest time, leaving the empty space
    // on the older side.
    if (width >= *last - *first) {
        viewStart_ = newest;
    } else {
        viewStart_ = std::clamp(viewStart_, *first, newest);
    }
    // After the clamp, viewStart_ never exceeds `newest`, so following_ holds only when the right
    // edge lies exactly at the last time.
    following_ = viewStart_ >= newest;
}

// All panning and zooming pass through here. The cursor text is rebuilt because the moment under
// its fixed pixel has changed.
void StatusTimeline::setView(std::int64_t start, double msPerPixel) {
    viewStart_ = start;
    msPerPixel_ = msPerPixel;
    clampView();
    update();
    emit viewChanged();
    if (cursorX_) {
        emit cursorMoved(describeAt(*cursorX_, cursorY_));
    }
}

// Keeps the moment under `x` in place. With x at 100 px into the plot, anchor 50000 and scale 20,
// the new start is 48000. The scale is clamped beforehand, so the anchor holds unless clampView()
// then shifts the start.
void StatusTimeline::zoomAt(int x, double factor) {
    const std::int64_t anchor = timeAt(x);
    const double scale = std::clamp(msPerPixel_ * factor, kMinMsPerPixel, maxMsPerPixel());
    setView(anchor - std::llround((x - kLabelWidth) * scale), scale);
}

// With an empty history, the start stays where it is.
void StatusTimeline::showAll() {
    const auto first = history_.firstTime();
    setView(first.value_or(viewStart_), maxMsPerPixel());
}

// Passing the last time as the start lets clampView() pull it back to last minus the width, which
// puts the right edge at the newest record and sets following_.
void StatusTimeline::followNow() {
    const auto last = history_.lastTime();
    setView(last.value_or(viewStart_), msPerPixel_);
}

// While following, the right edge is moved to the new last time before clamping, so the view
// scrolls along as records arrive. Otherwise only the clamp moves it.
void StatusTimeline::historyChanged() {
    if (following_) {
        if (const auto last = history_.lastTime()) {
            viewStart_ = *last - std::llround(plotWidth() * msPerPixel_);
        }
    }
    clampView();
    update();
    emit viewChanged();
    if (cursorX_) {
        emit cursorMoved(describeAt(*cursorX_, cursorY_));
    }
}

// Rebuilt on each call, in kAllModuleIds order. A module with neither a kind nor records is left
// out. `top` is a running offset below headerBottom() before vertical scrolling, and a module of
// unknown layout gets kUnknownLayoutLanes "Bit n" lanes.
std::vector<StatusTimeline::Group> StatusTimeline::groups() const {
    std::vector<Group> out;
    int top = 0;
    for (const ModuleId id : kAllModuleIds) {
        const auto kind = history_.kind(id);
        if (!kind && !history_.hasRecords(id)) {
            continue;
        }
        QStringList captions;
        if (kind) {
            captions = StatusLayout::captions(*kind);
        } else {
            for (int b = 0; b < kUnknownLayoutLanes; ++b) {
                captions << QStringLiteral("Bit %1").arg(b);
            }
        }
        out.push_back({id, captions, top, folded(id)});
        top += out.back().height();
    }
    return out;
}

int StatusTimeline::contentHeight() const {
    const auto all = groups();
    if (all.empty()) {
        return 0;
    }
    return all.back().top + all.back().height();
}

// Folding changes the content height, so the vertical offset is clamped again through
// setVerticalOffset().
void StatusTimeline::setFolded(ModuleId module, bool fold) {
    bool& f = folded_[static_cast<std::size_t>(index(module))];
    if (f == fold) {
        return;
    }
    f = fold;
    setVerticalOffset(verticalOffset_);
    update();
    emit viewChanged();
    if (cursorX_) {
        emit cursorMoved(describeAt(*cursorX_, cursorY_));
    }
}

// A y above headerBottom() falls in the axis or the commands lane, never on a header.
std::optional<ModuleId> StatusTimeline::headerAt(int y) const {
    if (y < headerBottom()) {
        return std::nullopt;
    }
    for (const Group& g : groups()) {
        const int top = headerBottom() + g.top - verticalOffset_;
        if (y >= top && y < top + kGroupHeaderHeight) {
            return g.id;
        }
    }
    return std::nullopt;
}

// Zero when all groups fit below the header band.
int StatusTimeline::maxVerticalOffset() const {
    return std::max(0, contentHeight() - (height() - headerBottom()));
}

// Emits only when the clamped offset actually changes.
void StatusTimeline::setVerticalOffset(int offset) {
    offset = std::clamp(offset, 0, maxVerticalOffset());
    if (offset == verticalOffset_) {
        return;
    }
    verticalOffset_ = offset;
    update();
    emit verticalOffsetChanged(offset);
}

QRect StatusTimeline::plotRect() const {
    return {kLabelWidth, headerBottom(), plotWidth(), std::max(0, height() - headerBottom())};
}

QRect StatusTimeline::marksRect() const {
    return {kLabelWidth, kAxisHeight, plotWidth(), kMarksHeight};
}

// The inverse of timeAt() without rounding. With viewStart_ 1000 and 10 ms per pixel, time 1050
// lies 5 px into the plot.
double StatusTimeline::xOf(std::int64_t timeMs) const {
    return kLabelWidth + static_cast<double>(timeMs - viewStart_) / msPerPixel_;
}

// Rounds to the nearest millisecond, so at fractional scales xOf(timeAt(x)) may differ from x by a
// fraction of a pixel.
std::int64_t StatusTimeline::timeAt(int x) const {
    return viewStart_ + std::llround((x - kLabelWidth) * msPerPixel_);
}

std::optional<QRect> StatusTimeline::groupRect(ModuleId module) const {
    for (const Group& g : groups()) {
        if (g.id == module) {
            return QRect(0, headerBottom() + g.top - verticalOffset_, width(), g.height());
        }
    }
    return std::nullopt;
}

// Returns nothing for a bit outside the group's lanes, as well as for a module that is not shown.
std::optional<QRect> StatusTimeline::laneRect(ModuleId module, int bit) const {
    for (const Group& g : groups()) {
        if (g.id == module && bit >= 0 && bit < g.lanes()) {
            return QRect(kLabelWidth,
                         headerBottom() + g.top - verticalOffset_ + kGroupHeaderHeight +
                             bit * kLaneHeight,
                         plotWidth(), kLaneHeight);
        }
    }
    return std::nullopt;
}

// The text always starts with the full local time under `x`. Below the axis it adds the nearest
// command mark; over a group it adds that module's state at that time.
QString StatusTimeline::describeAt(int x, int y) const {
    const std::int64_t t = timeAt(x);
    QString text = QDateTime::fromMSecsSinceEpoch(t, zone_).toString(
        QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    // The band below the axis where paintMarks() draws.
    if (y >= kAxisHeight && y < headerBottom()) {
        // The mark nearest the pointer, within a few pixels.
        const std::int64_t reach = std::llround(4 * msPerPixel_);
        std::optional<std::int64_t> best;
        QString found;
        history_.forEachMark(
            t - reach, t + reach,
            [&](std::int64_t at, ExchangeOrigin origin, std::string_view command) {
                // On equal distance the mark visited first is kept.
                if (!best || std::abs(at - t) < std::abs(*best - t)) {
                    best = at;
                    found = QStringLiteral("%1 %2: %3")
                                .arg(QDateTime::fromMSecsSinceEpoch(at, zone_).toString(
                                         QStringLiteral("HH:mm:ss.zzz")),
                                     QString::fromLatin1(originName(origin)),
                                     QString::fromLatin1(command.data(),
                                                         static_cast<qsizetype>(command.size())));
                }
            });
        return found.isEmpty() ? text : text + QStringLiteral("  ") + found;
    }
    for (const Group& g : groups()) {
        const int top = headerBottom() + g.top - verticalOffset_;
        const int bottom = top + g.height();
        // Groups scrolled up under the header band do not answer for a pointer there.
        if (y < top || y >= bottom || y < headerBottom()) {
            continue;
        }
        const StatusHistory::Reading r = history_.at(g.id, t);
        text += QStringLiteral("  ") + moduleName(g.id);
        switch (r.state) {
        case StatusHistory::State::Unknown:
            return text + QStringLiteral(": nothing recorded");
        case StatusHistory::State::NoReply:
            return text + QStringLiteral(": no reply");
        case StatusHistory::State::Word: {
            const auto kind = history_.kind(g.id);
            const QStringList bits = kind ? StatusLayout::setBits(*kind, r.word) : QStringList();
            // The word is printed unsigned, so bit 31 does not show as a negative number.
            text += QStringLiteral(" %1").arg(static_cast<std::uint32_t>(r.word));
            return bits.isEmpty() ? text : text + QStringLiteral(": ") + bits.join(u", ");
        }
        }
    }
    return text;
}

void StatusTimeline::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    paint(painter, event->rect());
}

// A font sized in pixels reports no positive point size and is left as it is.
QFont StatusTimeline::labelFont() const {
    QFont small = font();
    if (small.pointSizeF() > 0) {
        small.setPointSizeF(small.pointSizeF() * 0.9);
    }
    return small;
}

// The rectangle lists are rebuilt on each paint because walk() only appends to them.
void StatusTimeline::paint(QPainter& p, const QRect& area) {
    p.fillRect(area, kBackground);
    bitRects_.clear();
    gapRects_.clear();
    p.setFont(labelFont());

    const QRect content(0, headerBottom(), width(), std::max(0, height() - headerBottom()));
    const QRect visible = content & area;
    p.save();
    // Clipping to the content area keeps scrolled groups out of the axis and commands bands.
    p.setClipRect(visible);
    for (const Group& g : groups()) {
        const int y = headerBottom() + g.top - verticalOffset_;
        // Groups entirely outside the visible part are not walked at all.
        if (y > visible.bottom() || y + g.height() <= visible.top()) {
            continue;
        }
        paintGroup(p, g, y, visible);
    }
    // Gaps go first and bits over them, each colour in one batched call.
    p.setPen(Qt::NoPen);
    p.setBrush(kGapColor);
    p.drawRects(gapRects_.data(), static_cast<int>(gapRects_.size()));
    p.setBrush(kBitColor);
    p.drawRects(bitRects_.data(), static_cast<int>(bitRects_.size()));
    p.restore();

    // Drawn after restore(), so these bands and lines cover the whole widget without the content
    // clip.
    paintMarks(p);
    paintAxis(p);
    p.setPen(kGrid);
    p.drawLine(kLabelWidth - 1, 0, kLabelWidth - 1, height());
    if (cursorX_) {
        p.setPen(kCursor);
        p.drawLine(*cursorX_, 0, *cursorX_, height());
    }
    if (hasFocus()) {
        p.setPen(palette().color(QPalette::Highlight));
        p.setBrush(Qt::NoBrush);
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void StatusTimeline::paintGroup(QPainter& p, const Group& g, int y, const QRect& area) {
    p.fillRect(0, y, width(), kGroupHeaderHeight, kHeader);
    // A triangle that points right while folded, down while open.
    const int cx = 8;
    const int cy = y + kGroupHeaderHeight / 2;
    const std::array<QPoint, 3> triangle =
        g.folded ? std::array<QPoint, 3>{QPoint(cx - 2, cy - 4), QPoint(cx + 2, cy),
                                         QPoint(cx - 2, cy + 4)}
                 : std::array<QPoint, 3>{QPoint(cx - 4, cy - 2), QPoint(cx + 4, cy - 2),
                                         QPoint(cx, cy + 2)};
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawPolygon(triangle.data(), static_cast<int>(triangle.size()));
    p.setPen(Qt::black);
    const QString kind = kindName(history_.kind(g.id));
    p.drawText(QRect(16, y, width() - 20, kGroupHeaderHeight), Qt::AlignVCenter | Qt::AlignLeft,
               kind.isEmpty() ? moduleName(g.id) : moduleName(g.id) + QStringLiteral("  ") + kind);
    // A folded group shows its header only.
    if (g.folded) {
        return;
    }
    const int lanesTop = y + kGroupHeaderHeight;
    for (int i = 0; i < g.lanes(); ++i) {
        const int ly = lanesTop + i * kLaneHeight;
        // Lanes outside the repainted area get neither fill nor caption.
        if (ly + kLaneHeight <= area.top() || ly > area.bottom()) {
            continue;
        }
        if (i % 2 == 1) {
            p.fillRect(0, ly, width(), kLaneHeight, kZebra);
        }
        p.drawText(QRect(12, ly, kLabelWidth - 16, kLaneHeight), Qt::AlignVCenter | Qt::AlignLeft,
                   g.captions[i]);
    }
    walk(g.id, g.lanes(), lanesTop, area);
}

// Fills bitRects_ and gapRects_ with one module's bars across the view, from its records between
// the view's start and end.
void StatusTimeline::walk(ModuleId id, int lanes, int lanesTop, const QRect& area) {
    const std::int64_t from = viewStart_;
    const std::int64_t to = viewEnd();
    const int left = kLabelWidth;
    const int right = kLabelWidth + plotWidth();
    // Drops word bits that have no lane. For 16 lanes the mask is 0xFFFF; at 32 or more every word
    // bit is kept.
    const std::uint64_t laneMask = lanes >= 32 ? 0xFFFFFFFFULL : (std::uint64_t{1} << lanes) - 1;
    const auto column = [&](std::int64_t t) {
        // As xOf() computes it, so a bar's edge is where xOf() says.
        const double x = std::floor(static_cast<double>(t - from) / msPerPixel_);
        return left + static_cast<int>(std::clamp(x, 0.0, static_cast<double>(right - left)));
    };
    // The first moment that falls into column c.
    const auto columnStart = [&](int c) {
        // Rounded up. At 2.5 ms per pixel, column 3 starts 8 ms after `from`: 7 ms is still column
        // 2 (7/2.5 = 2.8), while 8 ms is column 3 (3.2).
        return from + static_cast<std::int64_t>(std::ceil((c - left) * msPerPixel_));
    };
    const auto maskOf = [&](const StatusHistory::Record& r) {
        return r.gap ? kGapBit
                     : static_cast<std::uint64_t>(static_cast<std::uint32_t>(r.word)) & laneMask;
    };

    RunBuilder runs(lanes, lanesTop, area.top(), area.bottom(), bitRects_, gapRects_);
    StatusHistory::Cursor cur = history_.cursor(id, from);
    if (cur.atEnd()) {
        return;
    }
    // A record may begin before the view; max() draws it from the left edge.
    StatusHistory::Record r = cur.record();
    while (r.timeMs <= to) {
        const int a = column(std::max(r.timeMs, from));
        if (a >= right) {
            break;
        }
        // Every record that begins in column a shows there; only the last of them can reach
        // further, until the next record begins.
        const std::int64_t columnEnd = columnStart(a + 1);
        // columnMask gathers every state seen in the column, so a bit that was set only briefly
        // still shows. lastMask is the state that carries on to the right.
        std::uint64_t columnMask = maskOf(r);
        std::uint64_t lastMask = columnMask;
        cur.next();
        bool more = !cur.atEnd();
        StatusHistory::Record n;
        while (more) {
            n = cur.record();
            if (n.timeMs >= columnEnd) {
                break;
            }
            lastMask = maskOf(n);
            columnMask |= lastMask;
            cur.next();
            more = !cur.atEnd();
        }
        // The newest record is drawn only up to the module's latest poll, not up to the view's
        // end.
        const std::int64_t until = more ? n.timeMs : cur.lastPoll();
        if (until < from) {
            break; // the newest record, and the module was not polled since the view began
        }
        // The last column in which the state holds: the one of the moment before the next
        // record, which may begin inside a column the state still covered in part; the one of
        // the latest poll for the newest record.
        const std::int64_t lastMoment = more ? until - 1 : until;
        // Example, counting columns from the plot's left edge at 10 ms per pixel: records at 3 ms
        // (word 1) and 7 ms (word 2), then the next at 45 ms. Column 0 gets mask 3, and columns 1
        // to 4 get mask 2, since 44 ms falls in column 4.
        const int b = std::min(column(std::min(lastMoment, to)), right - 1);
        runs.add(a, a + 1, columnMask);
        if (b > a) {
            runs.add(a + 1, b + 1, lastMask);
        }
        if (!more) {
            break;
        }
        // `n` begins at or after columnEnd, so it starts a later column.
        r = n;
    }
    runs.finish();
}

// Marks are grouped by origin so each colour is one batched drawRects() call.
void StatusTimeline::paintMarks(QPainter& p) {
    const QRect lane(0, kAxisHeight, width(), kMarksHeight);
    p.fillRect(lane, kMarksLane);
    p.setPen(Qt::black);
    p.drawText(QRect(4, kAxisHeight, kLabelWidth - 8, kMarksHeight),
               Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Commands"));
    std::array<std::vector<QRect>, kExchangeOriginCount> ticks;
    int lastX = -1;
    ExchangeOrigin lastOrigin = ExchangeOrigin::Poll;
    const int right = kLabelWidth + plotWidth();
    history_.forEachMark(viewStart_, viewEnd(),
                         [&](std::int64_t t, ExchangeOrigin origin, std::string_view) {
                             const int x = static_cast<int>(std::floor(xOf(t)));
                             // Skips a mark in the same pixel column and of the same origin as the
                             // one just before it, and marks at or past the plot's right edge.
                             if ((x == lastX && origin == lastOrigin) || x >= right) {
                                 return;
                             }
                             lastX = x;
                             lastOrigin = origin;
                             ticks[static_cast<std::size_t>(origin)].emplace_back(
                                 x, kAxisHeight + 2, 2, kMarksHeight - 4);
                         });
    p.setPen(Qt::NoPen);
    for (int o = 0; o < kExchangeOriginCount; ++o) {
        const auto& rects = ticks[static_cast<std::size_t>(o)];
        p.setBrush(originColor(static_cast<ExchangeOrigin>(o)));
        p.drawRects(rects.data(), static_cast<int>(rects.size()));
    }
    p.setPen(kGrid);
    p.drawLine(0, headerBottom() - 1, width(), headerBottom() - 1);
}

// The finest step whose ticks stand at least kMinTickPixels apart, or the coarsest step when even
// that is closer.
std::int64_t StatusTimeline::tickStep() const {
    for (const std::int64_t s : kTickSteps) {
        if (static_cast<double>(s) / msPerPixel_ >= kMinTickPixels) {
            return s;
        }
    }
    return kTickSteps.back();
}

// Rounds the view's start up to a multiple of `step` in local time. At UTC+1 with a 600000 ms step
// and viewStart_ 1000, local is 3601000, which rounds up to 4200000, giving tick 600000 in UTC.
// The offset is taken at viewStart_.
std::int64_t StatusTimeline::firstTick(std::int64_t step) const {
    // Ticks on round local times.
    const std::int64_t offsetMs =
        std::int64_t{
            zone_.offsetFromUtc(QDateTime::fromMSecsSinceEpoch(viewStart_, QTimeZone::utc()))} *
        1000;
    const std::int64_t local = viewStart_ + offsetMs;
    return (local / step + (local % step > 0 ? 1 : 0)) * step - offsetMs;
}

// The cursor's label comes first, and tick labels that would come within kCursorGap of it are
// dropped. Ticks are labelled in order until one would cross the plot's right edge.
std::vector<StatusTimeline::AxisLabel> StatusTimeline::axisLabels() const {
    std::vector<AxisLabel> out;
    const QFontMetrics fm(labelFont());
    const int right = kLabelWidth + plotWidth();
    std::optional<QRect> cursorBox;
    if (cursorX_) {
        // Right of the line, or left of it where the plot ends.
        const QString time = QDateTime::fromMSecsSinceEpoch(timeAt(*cursorX_), zone_)
                                 .toString(QStringLiteral("HH:mm:ss.zzz"));
        const int w = fm.horizontalAdvance(time) + 2 * kTextPad;
        int x = *cursorX_ + 2;
        if (x + w > right) {
            // When flipped to the left, the label never moves into the caption column.
            x = std::max(kLabelWidth, *cursorX_ - 1 - w);
        }
        cursorBox = QRect(x, 0, w, kAxisTextHeight);
        out.push_back({*cursorBox, time, true});
    }

    const std::int64_t to = viewEnd();
    const std::int64_t step = tickStep();
    // Steps under a second show milliseconds, and steps under a minute show seconds.
    const QString format = step < 1000    ? QStringLiteral("HH:mm:ss.zzz")
                           : step < 60000 ? QStringLiteral("HH:mm:ss")
                                          : QStringLiteral("HH:mm");
    for (std::int64_t tick = firstTick(step); tick <= to; tick += step) {
        const int x = static_cast<int>(std::floor(xOf(tick)));
        const QString text = QDateTime::fromMSecsSinceEpoch(tick, zone_).toString(format);
        const QRect box(x + 1, 0, fm.horizontalAdvance(text) + 2 * kTextPad, kAxisTextHeight);
        if (box.right() >= right) {
            break;
        }
        if (cursorBox && box.adjusted(-kCursorGap, 0, kCursorGap, 0).intersects(*cursorBox)) {
            continue;
        }
        out.push_back({box, text, false});
    }
    return out;
}

// The caption column shows the date of the view's start.
void StatusTimeline::paintAxis(QPainter& p) {
    p.fillRect(0, 0, width(), kAxisHeight, kAxis);
    const std::int64_t from = viewStart_;
    const std::int64_t to = viewEnd();
    p.setPen(Qt::black);
    p.drawText(QRect(4, 0, kLabelWidth - 8, kAxisHeight), Qt::AlignVCenter | Qt::AlignLeft,
               QDateTime::fromMSecsSinceEpoch(from, zone_).toString(QStringLiteral("yyyy-MM-dd")));
    // Tick lines at every step; their labels where axisLabels() placed them.
    const std::int64_t step = tickStep();
    for (std::int64_t tick = firstTick(step); tick <= to; tick += step) {
        const int x = static_cast<int>(std::floor(xOf(tick)));
        p.drawLine(x, kAxisHeight - 5, x, kAxisHeight - 1);
    }
    for (const AxisLabel& label : axisLabels()) {
        if (label.cursor) {
            // The cursor's label is backed by the background so the tick lines below it do not
            // show through.
            p.fillRect(label.rect, kBackground);
            p.setPen(kCursor);
        } else {
            p.setPen(Qt::black);
        }
        p.drawText(label.rect, Qt::AlignCenter, label.text);
    }
}

// A pointer over the caption column removes the cursor line; the empty text is emitted only when a
// cursor was shown.
void StatusTimeline::setCursorAt(int x, int y) {
    if (x < kLabelWidth) {
        if (cursorX_) {
            cursorX_.reset();
            update();
            emit cursorMoved(QString());
        }
        return;
    }
    cursorX_ = x;
    cursorY_ = y;
    update();
    emit cursorMoved(describeAt(x, y));
}

// A new width changes the view's span, so the view follows the newest time as in historyChanged().
// The vertical offset is clamped again because the visible height changed.
void StatusTimeline::resizeEvent(QResizeEvent*) {
    if (following_) {
        if (const auto last = history_.lastTime()) {
            viewStart_ = *last - std::llround(plotWidth() * msPerPixel_);
        }
    }
    clampView();
    setVerticalOffset(verticalOffset_);
    emit viewChanged();
}

void StatusTimeline::wheelEvent(QWheelEvent* event) {
    const QPoint at = event->position().toPoint();
    const QPoint delta = event->angleDelta();
    if (at.x() < kLabelWidth) {
        // Over the captions the wheel scrolls: one notch of 120 moves three lanes.
        setVerticalOffset(verticalOffset_ - delta.y() * 3 * kLaneHeight / 120);
    } else if (delta.y() != 0) {
        // One notch forward zooms in by a quarter, keeping the moment under the pointer.
        zoomAt(at.x(), std::pow(1.25, -delta.y() / 120.0));
    } else if (delta.x() != 0) {
        // A horizontal notch pans 50 px worth of time.
        setView(viewStart_ - std::llround(delta.x() * 50.0 / 120.0 * msPerPixel_), msPerPixel_);
    }
    event->accept();
}

void StatusTimeline::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    // In the caption column a click toggles only the group whose header is under it; a click on a
    // lane caption does nothing.
    if (event->button() == Qt::LeftButton && at.x() < kLabelWidth) {
        if (const auto module = headerAt(at.y())) {
            setFolded(*module, !folded(*module));
        }
        return;
    }
    if (event->button() == Qt::LeftButton && at.x() >= kLabelWidth) {
        dragging_ = true;
        dragX_ = at.x();
        dragStart_ = viewStart_;
        setCursor(Qt::ClosedHandCursor);
    }
}

void StatusTimeline::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (dragging_) {
        // Moving the pointer right by d px moves the start back by d pixels' worth of time, so the
        // content follows the pointer.
        setView(dragStart_ - std::llround((at.x() - dragX_) * msPerPixel_), msPerPixel_);
    }
    setCursorAt(at.x(), at.y());
}

void StatusTimeline::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && dragging_) {
        dragging_ = false;
        unsetCursor();
    }
}

void StatusTimeline::leaveEvent(QEvent*) {
    if (cursorX_) {
        cursorX_.reset();
        update();
        emit cursorMoved(QString());
    }
}

// The zoom anchor is the cursor line if there is one; otherwise the right edge while following, so
// the view stays on the newest time, and else the middle of the plot.
int StatusTimeline::keyZoomX() const {
    if (cursorX_) {
        return *cursorX_;
    }
    return following_ ? kLabelWidth + plotWidth() : kLabelWidth + plotWidth() / 2;
}

void StatusTimeline::keyPressEvent(QKeyEvent* event) {
    // A tenth of the plot's width in milliseconds.
    const std::int64_t panMs = std::llround(plotWidth() / 10.0 * msPerPixel_);
    switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        zoomAt(keyZoomX(), 1 / 1.25);
        break;
    case Qt::Key_Minus:
        zoomAt(keyZoomX(), 1.25);
        break;
    case Qt::Key_Left:
        setView(viewStart_ - panMs, msPerPixel_);
        break;
    case Qt::Key_Right:
        setView(viewStart_ + panMs, msPerPixel_);
        break;
    case Qt::Key_Home:
        // clampView() keeps the start at the first record.
        setView(history_.firstTime().value_or(viewStart_), msPerPixel_);
        break;
    case Qt::Key_End:
        followNow();
        break;
    case Qt::Key_Up:
        setVerticalOffset(verticalOffset_ - kLaneHeight);
        break;
    case Qt::Key_Down:
        setVerticalOffset(verticalOffset_ + kLaneHeight);
        break;
    case Qt::Key_PageUp:
        setVerticalOffset(verticalOffset_ - plotRect().height());
        break;
    case Qt::Key_PageDown:
        setVerticalOffset(verticalOffset_ + plotRect().height());
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

// paint() draws a focus frame from hasFocus(), so the widget repaints when focus arrives and when
// it leaves.
void StatusTimeline::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void StatusTimeline::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

} // namespace tavro
