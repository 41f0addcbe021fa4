#pragma once

#include "NetworkSerialDevice.h"
#include "PosixSerialDevice.h"

namespace tavro {

// The serial component's device: a port table entry that is an rfc2217:// or tcp:// address
// goes to a network serial server, any other entry is a device file. Derived from the device
// file's class, so that whoever asks for real devices (the diagnostics, the port dialog) still
// finds one.
class AddressedSerialDevice : public PosixSerialDevice {
public:
    void setOpenTimeout(int ms) override { network_.setOpenTimeout(ms); }
    bool open(const std::string& path) override;
    void close() override;
    bool isOpen() const override;
    bool canReadSettings() const override;
    bool applySettings(const LineSettings& settings) override;
    int bytesWaiting() override;
    long readAvailable(char* buffer, std::size_t capacity) override;
    long write(const char* data, std::size_t size) override;
    void purge() override;
    bool waitWritable(int timeoutMs) override;
    WaitResult waitReadable(int timeoutMs) override;

    // The network side, for why its last open failed.
    const NetworkSerialDevice& network() const { return network_; }

private:
    NetworkSerialDevice network_;
    bool onNetwork_ = false;
};

} // namespace tavro
