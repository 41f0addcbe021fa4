// Holds a serial port the way the panel does (PosixSerialDevice: exclusive mode and lock) until
// its standard input closes; prints "held" once it has the port.
#include "PosixSerialDevice.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv) {
    tavro::PosixSerialDevice device;
    if (argc != 2 || !device.open(argv[1])) {
        return 1;
    }
    std::puts("held");
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    return 0;
}
