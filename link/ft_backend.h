// The device interface that every backend offers: the shape of the FTDI D2XX calls the
// link layer makes, declared here in our own terms. Backends: the vendor library loaded at
// run time, serial ports through Qt SerialPort, and simulated devices.
#pragma once

#include <cstdint>

namespace pliv {

using FtHandle = uintptr_t; // 0 = no device
using FtStatus = uint32_t;

namespace ft {
constexpr FtStatus Ok = 0;
constexpr FtStatus InvalidHandle = 1;
constexpr FtStatus DeviceNotFound = 2;
constexpr FtStatus DeviceNotOpened = 3;
constexpr FtStatus IoError = 4;
constexpr FtStatus InsufficientResources = 5;
constexpr FtStatus InvalidParameter = 6;
constexpr FtStatus OtherError = 18; // any status the report has no words for

constexpr uint32_t ListNumberOnly = 0x80000000u;
constexpr uint32_t ListByIndex = 0x40000000u;
constexpr uint32_t ListSerialNumber = 1;
constexpr uint32_t ListDescription = 2;
constexpr uint32_t ListLocation = 4;
constexpr uint32_t OpenBySerialNumber = 1;
constexpr uint32_t OpenByDescription = 2;
constexpr uint32_t OpenByLocation = 4;
constexpr uint32_t PurgeRx = 1;
constexpr uint32_t PurgeTx = 2;

constexpr int DescriptionBufferSize = 64;
} // namespace ft

class FtBackend {
public:
    virtual ~FtBackend() = default;

    // FT_ListDevices(&count, -, number only)
    virtual FtStatus listDeviceCount(uint32_t &count) = 0;
    // FT_ListDevices(index, buffer, by index | description); buffer holds 64 bytes.
    virtual FtStatus listDescription(uint32_t index, char *buffer) = 0;
    // The next two only tell devices of one description apart for the operator; a backend
    // that cannot tell returns OtherError. Both fill a 64-byte buffer with text.
    // FT_ListDevices(index, buffer, by index | serial number).
    virtual FtStatus listSerialNumber(uint32_t index, char *buffer)
    {
        (void)index;
        (void)buffer;
        return ft::OtherError;
    }
    // Where the device is attached: a port path, or the driver's location id written out
    // (FT_ListDevices(index, &location, by index | location)).
    virtual FtStatus listPort(uint32_t index, char *buffer)
    {
        (void)index;
        (void)buffer;
        return ft::OtherError;
    }
    // FT_OpenEx(description, by description, &handle)
    virtual FtStatus openByDescription(const char *description, FtHandle &handle) = 0;
    // Opening one device of several with the same description: by its serial number
    // (FT_OpenEx(serial, by serial number, &handle)), or by where it is attached, as listPort
    // gives it. A backend that cannot open so returns OtherError.
    virtual FtStatus openBySerialNumber(const char *serialNumber, FtHandle &handle)
    {
        (void)serialNumber;
        (void)handle;
        return ft::OtherError;
    }
    virtual FtStatus openByPort(const char *port, FtHandle &handle)
    {
        (void)port;
        (void)handle;
        return ft::OtherError;
    }
    virtual FtStatus close(FtHandle h) = 0;
    virtual FtStatus resetDevice(FtHandle h) = 0;
    virtual FtStatus purge(FtHandle h, uint32_t mask) = 0;
    virtual FtStatus setBaudRate(FtHandle h, uint32_t baud) = 0;
    virtual FtStatus setDataCharacteristics(FtHandle h, uint8_t wordLength, uint8_t stopBits, uint8_t parity) = 0;
    virtual FtStatus setFlowControl(FtHandle h, uint16_t flow, uint8_t xon, uint8_t xoff) = 0;
    virtual FtStatus setTimeouts(FtHandle h, uint32_t readMs, uint32_t writeMs) = 0;
    virtual FtStatus getQueueStatus(FtHandle h, uint32_t &rxBytes) = 0;
    virtual FtStatus write(FtHandle h, const void *data, uint32_t n, uint32_t &written) = 0;
    // Returns after n bytes or the read timeout, with what came (not an error).
    virtual FtStatus read(FtHandle h, void *data, uint32_t n, uint32_t &got) = 0;
};

} // namespace pliv
