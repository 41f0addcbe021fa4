#pragma once

class QWidget;

namespace tavro {

// Start-up blocks the event loop for seconds; a window shown just before would never reach the
// screen. This lets the window system map and expose the window (bounded by `maxMs`), handling
// no user input meanwhile, and paints it.
void waitUntilExposed(QWidget& window, int maxMs = 500);

} // namespace tavro
