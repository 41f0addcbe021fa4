#pragma once

#include <QScrollArea>

#include <functional>
#include <vector>

namespace tavro {

// The designed part of the main window (the panels, the terminal, the History button) in a
// scroll area. The designed controls keep their sizes and positions on a canvas at least as
// wide as the design and about as tall: a window narrower or lower than that scrolls to every
// control (Tab scrolls to the panel of the control it reaches), and one made taller gives the room
// to the control that stretches (the terminal), whose bottom keeps its distance from the bottom
// edge.
class PanelArea : public QScrollArea {
    Q_OBJECT

public:
    static constexpr int kDesignHeight = 481;

    explicit PanelArea(QWidget* parent = nullptr);

    QWidget& canvas() const { return *canvas_; }
    // The width the designed controls take (the row of panels or the terminal).
    void setDesignWidth(int width);
    QSize designSize() const { return {designWidth_, kDesignHeight}; }
    // `grows` takes the height the canvas has beyond its design, down to `shortest` where the
    // canvas is lower; `keepToBottom` move with its bottom edge. Their geometry now is the
    // design's.
    void setStretching(QWidget& grows, int shortest, std::vector<QWidget*> keepToBottom);

    // Told after the design width changed, so that the window can fit itself again.
    std::function<void()> designChanged;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Tab scrolls to the whole panel of the control it reaches.
    bool focusNextPrevChild(bool next) override;

private:
    void followHeight();

    QWidget* canvas_;
    int designWidth_ = 0;
    QWidget* grows_ = nullptr;
    int growsHeight_ = 0;
    struct Anchored {
        QWidget* widget;
        int designY;
    };
    std::vector<Anchored> keepToBottom_;
};

} // namespace tavro
