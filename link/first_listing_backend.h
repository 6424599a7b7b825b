// A backend that picks between two others on first use: the preferred one when it lists at
// least one device, otherwise the fallback. The choice is made by the first call, on the link
// thread, so asking the driver never happens on the window's thread.
#pragma once

#include "link/ft_backend.h"

#include <memory>
#include <mutex>

namespace pliv {

class FirstListingBackend final : public FtBackend {
public:
    FirstListingBackend(std::unique_ptr<FtBackend> preferred, std::unique_ptr<FtBackend> fallback);

    FtStatus listDeviceCount(uint32_t &count) override { return chosen().listDeviceCount(count); }
    FtStatus listDescription(uint32_t index, char *buffer) override { return chosen().listDescription(index, buffer); }
    FtStatus listSerialNumber(uint32_t index, char *buffer) override { return chosen().listSerialNumber(index, buffer); }
    FtStatus listPort(uint32_t index, char *buffer) override { return chosen().listPort(index, buffer); }
    FtStatus openByDescription(const char *d, FtHandle &h) override { return chosen().openByDescription(d, h); }
    FtStatus openBySerialNumber(const char *s, FtHandle &h) override { return chosen().openBySerialNumber(s, h); }
    FtStatus openByPort(const char *p, FtHandle &h) override { return chosen().openByPort(p, h); }
    FtStatus close(FtHandle h) override { return chosen().close(h); }
    FtStatus resetDevice(FtHandle h) override { return chosen().resetDevice(h); }
    FtStatus purge(FtHandle h, uint32_t mask) override { return chosen().purge(h, mask); }
    FtStatus setBaudRate(FtHandle h, uint32_t baud) override { return chosen().setBaudRate(h, baud); }
    FtStatus setDataCharacteristics(FtHandle h, uint8_t w, uint8_t s, uint8_t p) override
    {
        return chosen().setDataCharacteristics(h, w, s, p);
    }
    FtStatus setFlowControl(FtHandle h, uint16_t f, uint8_t on, uint8_t off) override
    {
        return chosen().setFlowControl(h, f, on, off);
    }
    FtStatus setTimeouts(FtHandle h, uint32_t r, uint32_t w) override { return chosen().setTimeouts(h, r, w); }
    FtStatus getQueueStatus(FtHandle h, uint32_t &n) override { return chosen().getQueueStatus(h, n); }
    FtStatus write(FtHandle h, const void *d, uint32_t n, uint32_t &done) override { return chosen().write(h, d, n, done); }
    FtStatus read(FtHandle h, void *d, uint32_t n, uint32_t &got) override { return chosen().read(h, d, n, got); }

private:
    FtBackend &chosen();

    std::unique_ptr<FtBackend> preferred_;
    std::unique_ptr<FtBackend> fallback_;
    FtBackend *chosen_ = nullptr;
    std::once_flag once_;
};

} // namespace pliv
