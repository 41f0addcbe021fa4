#pragma once

#include <QString>

namespace tavro {

// One entry of the port pick: the port, the text that names it, and whether it can be chosen
// (a port another program holds is shown with the reason, but cannot be picked).
struct PortChoice {
    int port = 0;
    QString text;
    bool enabled = true;
};

} // namespace tavro
