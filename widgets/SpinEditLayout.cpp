/*
 * Computes the arrow-button rectangles, the glyph extent and the number anchor from the client
 * size and one digit's metrics. Nothing is stored between calls.
 */
#include "SpinEditLayout.h"

#include <algorithm>
#include <cmath>

SpinEditLayout SpinEditLayout::compute(int clientWidth, int clientHeight, int digitWidth,
                                       int digitHeight) {
    SpinEditLayout l;
    l.buttonWidth = std::max(digitWidth + digitWidth / 2 + 8, 10);
    const int bw = l.buttonWidth;
    l.upButton = QRect(clientWidth - bw, 0, bw, clientHeight / 2);
    l.downButton = QRect(clientWidth - bw, clientHeight / 2, bw, clientHeight - clientHeight / 2);
    // The glyph grows with bw^(3/4) so that arrows stay modest on wide buttons.
    const int t = static_cast<int>(std::lround(bw * 1.3 * std::sqrt(std::sqrt(1.0 / bw))));
    int e = std::max(t - 2, 4);
    if (e % 2 != 0) {
        --e;
    }
    l.glyphExtent = e;
    l.capXStop = l.upButton.left() - digitWidth / 2;
    l.capYStart = (clientHeight - digitHeight) / 2;
    return l;
}
