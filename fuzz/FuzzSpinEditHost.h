/*
 * Gives the spin-edit model fixed text metrics and window flags the fuzzer can flip, so layout and
 * focus behave the same on every run; setBounds and changed record what the model does to the
 * window.
 */
#pragma once

#include "SpinEditHost.h"

#include <QRect>
#include <QString>

// A window stand-in for the spin-edit model: every character 10 pixels wide except the point,
// comma and blank (4) and the minus (6), 20 high.
class FuzzSpinEditHost : public SpinEditHost {
public:
    int textWidth(const QString& text) const override {
        int w = 0;
        for (const QChar c : text) {
            // For example "-1.5" measures 6 + 10 + 4 + 10 = 30 pixels.
            w += (c == u'.' || c == u',' || c == u' ') ? 4 : c == u'-' ? 6 : 10;
        }
        return w;
    }
    int textHeight(const QString&) const override { return 20; }
    int fontPixelHeight() const override { return 16; }
    int chromeWidth() const override { return 30; }
    bool windowExists() const override { return window; }
    bool hasInputFocus() const override { return focus; }
    void moveCaret(int, int) override {}
    void repaintNow() override {}
    void invalidate() override {}
    int boundsLeft() const override { return bounds.left(); }
    int boundsTop() const override { return bounds.top(); }
    int boundsWidth() const override { return bounds.width(); }
    void setBounds(int l, int t, int w, int h) override { bounds = QRect(l, t, w, h); }
    void changed() override { ++changes; }
    void incrementSet() override {}

    bool window = true;
    bool focus = true;
    // A 120 by 25 rectangle at the origin until the model calls setBounds.
    QRect bounds{0, 0, 120, 25};
    int changes = 0;
};
