/*
 * Runs the event loop in 10 ms slices without user input until the window is exposed, hidden or
 * out of time, then paints it synchronously.
 */
#include "WindowExposure.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <QWindow>

namespace tavro {

void waitUntilExposed(QWidget& window, int maxMs) {
    QElapsedTimer clock;
    clock.start();
    while (window.isVisible() && clock.elapsed() < maxMs) {
        const QWindow* handle = window.windowHandle();
        if (handle && handle->isExposed()) {
            break;
        }
        // With the default 500 ms this is at most about fifty slices.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 10);
    }
    if (window.isVisible()) {
        window.repaint();
    }
}

} // namespace tavro
