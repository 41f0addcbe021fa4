/*
 * A null line counts as busy, so a detached guard refuses every exchange.
 */
#include "ExchangeGuard.h"

#include "LineExchange.h"

namespace tavro {

bool ExchangeGuard::lineBusy() const {
    return !line_ || startingUp_ || processingTasks_ || updatingStatus_ || sendingAtOnce_ ||
           line_->ExchangeUnderWay();
}

} // namespace tavro
