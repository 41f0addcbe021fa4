#pragma once

#include <QString>

// What the spin-edit value model needs from its surroundings. The widget implements it with its
// font and window; tests implement it with fixed character widths.
class SpinEditHost {
public:
    virtual ~SpinEditHost() = default;

    virtual int textWidth(const QString& text) const = 0;
    virtual int textHeight(const QString& text) const = 0;
    // Pixel height of the control's font; used for sizing while no window exists.
    virtual int fontPixelHeight() const = 0;
    // Pixels of the control's width the number cannot use: border, arrow buttons and the gap
    // before them.
    virtual int chromeWidth() const = 0;
    virtual bool windowExists() const = 0;
    virtual bool hasInputFocus() const = 0;

    virtual void moveCaret(int x, int y) = 0;
    virtual void repaintNow() = 0;
    virtual void invalidate() = 0;
    virtual int boundsLeft() const = 0;
    virtual int boundsTop() const = 0;
    virtual int boundsWidth() const = 0;
    virtual void setBounds(int left, int top, int width, int height) = 0;

    // The control's two notifications.
    virtual void changed() = 0;
    virtual void incrementSet() = 0;
    // The stored value changed, notified or not (SetValue, a spin with TrackSpin off).
    virtual void valueStored() {}
};
