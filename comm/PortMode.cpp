#include "PortMode.h"

#include "TWZComPort.h"

namespace tavro {

PortMode PortMode::atCreation() {
    PortMode m;
    // Until a search or a manual pick sets the carriage return, a read returns at once with
    // whatever is waiting.
    m.endOfResponse.clear();
    return m;
}

PortMode PortMode::scan(std::uint32_t responseTime) {
    PortMode m;
    m.responseTime = responseTime;
    m.showErrors = false;
    return m;
}

PortMode PortMode::manualPort() {
    PortMode m;
    m.showErrors = false;
    return m;
}

PortMode PortMode::operation() {
    PortMode m;
    m.showErrors = false;
    return m;
}

void PortMode::applyTo(TWZComPort& port) const {
    port.setAllowEvents(false);
    port.setBaud(baud);
    port.setParity(parity);
    port.setHandshaking(handshaking);
    port.setResponseTime(responseTime);
    port.setShowErrors(showErrors);
    port.setEndOfResponse(endOfResponse);
}

} // namespace tavro
