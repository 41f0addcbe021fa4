#pragma once

#include "TMainForm.h"

#include <QTimer>

namespace tavro::test {

// Start-up has ended once it has started its timers: the status poll's (none in demo mode) and
// one task tick, which stops again as soon as nothing waits to be sent.
inline bool startUpOver(const TMainForm& form) {
    return form.StatusTimer->isActive() || form.TaskTimer->isActive();
}

} // namespace tavro::test
