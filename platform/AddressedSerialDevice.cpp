/*
 * Sends each device call either to the network device or to the device-file base class, depending
 * on how the last opened path parsed. open sets onNetwork_ and every other call follows it, so
 * calls made before any open go to the device file. Opening one kind closes or disconnects the
 * other, so at most one connection is held.
 */
#include "AddressedSerialDevice.h"

#include "PortAddress.h"

namespace tavro {

bool AddressedSerialDevice::open(const std::string& path) {
    const auto address = PortAddress::parse(path);
    // A path that fails to parse goes to the device file.
    onNetwork_ = address && address->isNetwork();
    if (onNetwork_) {
        PosixSerialDevice::close();
        // No disconnect first: the network device reuses its live connection when the address is
        // the same as the last one.
        return network_.open(path);
    }
    // disconnect, not close: the network device's close only marks it closed and keeps the socket,
    // while disconnect closes the socket.
    network_.disconnect();
    return PosixSerialDevice::open(path);
}

void AddressedSerialDevice::close() {
    // Closing the network side keeps its connection, so reopening the same address does not
    // reconnect.
    network_.close();
    PosixSerialDevice::close();
}

bool AddressedSerialDevice::isOpen() const {
    return onNetwork_ ? network_.isOpen() : PosixSerialDevice::isOpen();
}

bool AddressedSerialDevice::canReadSettings() const {
    return onNetwork_ ? network_.canReadSettings() : PosixSerialDevice::canReadSettings();
}

bool AddressedSerialDevice::applySettings(const LineSettings& settings) {
    return onNetwork_ ? network_.applySettings(settings)
                      : PosixSerialDevice::applySettings(settings);
}

int AddressedSerialDevice::bytesWaiting() {
    return onNetwork_ ? network_.bytesWaiting() : PosixSerialDevice::bytesWaiting();
}

long AddressedSerialDevice::readAvailable(char* buffer, std::size_t capacity) {
    return onNetwork_ ? network_.readAvailable(buffer, capacity)
                      : PosixSerialDevice::readAvailable(buffer, capacity);
}

long AddressedSerialDevice::write(const char* data, std::size_t size) {
    return onNetwork_ ? network_.write(data, size) : PosixSerialDevice::write(data, size);
}

void AddressedSerialDevice::purge() {
    if (onNetwork_) {
        network_.purge();
    } else {
        PosixSerialDevice::purge();
    }
}

bool AddressedSerialDevice::waitWritable(int timeoutMs) {
    return onNetwork_ ? network_.waitWritable(timeoutMs)
                      : PosixSerialDevice::waitWritable(timeoutMs);
}

WaitResult AddressedSerialDevice::waitReadable(int timeoutMs) {
    return onNetwork_ ? network_.waitReadable(timeoutMs)
                      : PosixSerialDevice::waitReadable(timeoutMs);
}

} // namespace tavro
