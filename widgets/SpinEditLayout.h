#pragma once

#include <QRect>

// Placement of the spin edit's arrow buttons, the size of their arrow glyphs and the anchor of
// the right-aligned number, all in client coordinates.
struct SpinEditLayout {
    int buttonWidth = 0;
    QRect upButton;
    QRect downButton;
    // Arrow glyph: a triangle e pixels wide on an image (e + 1) x (e / 2 + 2).
    int glyphExtent = 0;
    int capXStop = 0;
    int capYStart = 0;

    static SpinEditLayout compute(int clientWidth, int clientHeight, int digitWidth,
                                  int digitHeight);
};
