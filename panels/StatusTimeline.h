#pragma once

#include "ExchangeOrigin.h"
#include "ModuleId.h"

#include <QColor>
#include <QTimeZone>
#include <QWidget>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace tavro {

class StatusHistory;

// The status history drawn against time: a time axis and a lane of command marks at the top,
// then one group per module with one lane per status bit, captioned as its status list. A bit
// that is set is a bar in its lane; polls that got no reply are a band across the module's
// group. The wheel zooms around the pointer (over the captions it scrolls the lanes), dragging
// pans, and a cursor line follows the pointer. While the view's right edge is at the newest
// poll it follows new polls. A click on a module's header (left of the lanes) folds its lanes
// away or back.
//
// Keys: + and - zoom (around the cursor line, else the newest poll while following, else the
// middle), Left and Right pan by a tenth of the width, Home and End go to the oldest and the
// newest record, Up, Down, Page Up and Page Down scroll the lanes.
//
// Painting walks only the visible span of each visible module, once, and merges what falls
// into one pixel column, so a bit that is steady for hours is one rectangle and a frame's cost
// is bounded by the width, not by the number of samples.
class StatusTimeline : public QWidget {
    Q_OBJECT

public:
    static constexpr int kAxisHeight = 22;
    static constexpr int kMarksHeight = 14;
    static constexpr int kGroupHeaderHeight = 18;
    static constexpr int kLaneHeight = 13;
    static constexpr int kLabelWidth = 150;
    static constexpr double kMinMsPerPixel = 1.0;
    // The view never shows less than this span fully zoomed out, so a short history is not
    // stretched over the whole width.
    static constexpr std::int64_t kMinFullSpanMs = 60000;

    static const QColor kBitColor;
    static const QColor kGapColor;
    static QColor originColor(ExchangeOrigin origin);
    // The origins whose commands are marked, in the legend's order.
    static constexpr std::array<ExchangeOrigin, 4> kMarkedOrigins = {
        ExchangeOrigin::Operator, ExchangeOrigin::Terminal, ExchangeOrigin::Script,
        ExchangeOrigin::StartUp};

    explicit StatusTimeline(const StatusHistory& history, QWidget* parent = nullptr);

    void setZone(const QTimeZone& zone);
    const QTimeZone& zone() const { return zone_; }

    // The view: its left edge and its scale. setView keeps it within the history (the right
    // edge no later than the newest poll, the left edge no earlier than the oldest record
    // unless the whole history fits) and the scale between kMinMsPerPixel and the whole
    // history across the width.
    std::int64_t viewStart() const { return viewStart_; }
    std::int64_t viewEnd() const;
    double msPerPixel() const { return msPerPixel_; }
    void setView(std::int64_t start, double msPerPixel);
    // Zooms by `factor` (below 1 zooms in) keeping the time under x where it is.
    void zoomAt(int x, double factor);
    void showAll();
    void followNow();
    bool following() const { return following_; }

    // Lanes: the vertical scroll of the module groups under the pinned axis and marks.
    int contentHeight() const;
    int verticalOffset() const { return verticalOffset_; }
    int maxVerticalOffset() const;
    void setVerticalOffset(int offset);

    // A folded module shows its header only (its read-out stays there).
    bool folded(ModuleId module) const { return folded_[static_cast<std::size_t>(index(module))]; }
    void setFolded(ModuleId module, bool folded);

    // Geometry, in widget coordinates: the plot (right of the captions, below the marks), the
    // x of a moment, the moment at an x, a bit's lane and a module's group (nothing for a
    // module not shown, and no lanes for a folded one).
    QRect plotRect() const;
    QRect marksRect() const;
    double xOf(std::int64_t timeMs) const;
    std::int64_t timeAt(int x) const;
    std::optional<QRect> laneRect(ModuleId module, int bit) const;
    std::optional<QRect> groupRect(ModuleId module) const;

    // What the cursor at (x, y) shows: the time, and the word and bits of the module under it
    // (or the command marked there).
    QString describeAt(int x, int y) const;
    std::optional<int> cursorX() const { return cursorX_; }

    // The texts of the time axis as the next frame draws them, all within the plot's width:
    // the tick labels that fit whole and are clear of the cursor's time, and that time.
    struct AxisLabel {
        QRect rect;
        QString text;
        bool cursor = false;
    };
    std::vector<AxisLabel> axisLabels() const;
    QFont labelFont() const;

    // One frame into any painter, the widget's size; paintEvent calls it.
    void paint(QPainter& painter, const QRect& area);

public slots:
    // New samples or marks: follows them while at the right edge, and repaints.
    void historyChanged();

signals:
    void viewChanged();
    void verticalOffsetChanged(int offset);
    void cursorMoved(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    struct Group {
        ModuleId id;
        QStringList captions;
        int top; // in content coordinates, where its header begins
        bool folded;
        int lanes() const { return folded ? 0 : static_cast<int>(captions.size()); }
        int height() const { return kGroupHeaderHeight + lanes() * kLaneHeight; }
    };
    std::vector<Group> groups() const;
    int headerBottom() const { return kAxisHeight + kMarksHeight; }
    int plotWidth() const;
    double maxMsPerPixel() const;
    void clampView();
    void paintGroup(QPainter& painter, const Group& group, int y, const QRect& area);
    void walk(ModuleId id, int lanes, int lanesTop, const QRect& area);
    void paintMarks(QPainter& painter);
    void paintAxis(QPainter& painter);
    void setCursorAt(int x, int y);
    // The module whose header is at y, in widget coordinates.
    std::optional<ModuleId> headerAt(int y) const;
    // Where + and - zoom around.
    int keyZoomX() const;
    // The axis's tick spacing at this scale, and its first tick in the view.
    std::int64_t tickStep() const;
    std::int64_t firstTick(std::int64_t step) const;

    const StatusHistory& history_;
    QTimeZone zone_;
    std::int64_t viewStart_ = 0;
    double msPerPixel_ = 1000.0;
    bool following_ = true;
    int verticalOffset_ = 0;
    std::optional<int> cursorX_;
    int cursorY_ = 0;
    bool dragging_ = false;
    int dragX_ = 0;
    std::int64_t dragStart_ = 0;
    std::array<bool, kModuleIdCount> folded_{};
    // Kept between frames so painting allocates nothing once warm.
    std::vector<QRect> bitRects_;
    std::vector<QRect> gapRects_;
};

} // namespace tavro
