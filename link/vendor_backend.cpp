/*
 * Reaches FTDI devices through the D2XX library, which is loaded at run time, so the program
 * starts without it. The constructor resolves the needed functions into a table, all or none;
 * without them the backend stays usable but lists no devices and opens none. The open calls meet
 * in openEx, which records each handle in open_, and the calls on a handle check that set before
 * going to the library. One mutex guards the set and, except in the destructor, is not held during
 * library calls.
 */
#include "link/vendor_backend.h"

#include <QLibrary>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>

namespace pliv {

namespace {

// The library's calls as the link makes them. Handles are opaque pointers; the 32-bit
// unsigned words are the library's DWORD/ULONG; Windows builds use the stdcall convention.
#if defined(_WIN32)
#define PLIV_D2XX_CALL __stdcall
#else
#define PLIV_D2XX_CALL
#endif

using D2xxHandle = void *;
using D2xxStatus = uint32_t;

extern "C" {
// What the first two arguments hold depends on `flags`: for a count, arg1 points to the number; by
// index, arg1 is the index itself and arg2 points to the result.
typedef D2xxStatus(PLIV_D2XX_CALL *ListDevicesFn)(void *arg1, void *arg2, uint32_t flags);
// `arg` is a pointer to text when opening by description or serial number, but the location number
// itself when opening by location.
typedef D2xxStatus(PLIV_D2XX_CALL *OpenExFn)(void *arg, uint32_t flags, D2xxHandle *handle);
typedef D2xxStatus(PLIV_D2XX_CALL *HandleFn)(D2xxHandle handle);
typedef D2xxStatus(PLIV_D2XX_CALL *PurgeFn)(D2xxHandle handle, uint32_t mask);
typedef D2xxStatus(PLIV_D2XX_CALL *SetBaudRateFn)(D2xxHandle handle, uint32_t baud);
typedef D2xxStatus(PLIV_D2XX_CALL *SetDataCharacteristicsFn)(D2xxHandle handle, uint8_t wordLength,
                                                             uint8_t stopBits, uint8_t parity);
typedef D2xxStatus(PLIV_D2XX_CALL *SetFlowControlFn)(D2xxHandle handle, uint16_t flow, uint8_t xon,
                                                     uint8_t xoff);
typedef D2xxStatus(PLIV_D2XX_CALL *SetTimeoutsFn)(D2xxHandle handle, uint32_t readMs, uint32_t writeMs);
typedef D2xxStatus(PLIV_D2XX_CALL *GetQueueStatusFn)(D2xxHandle handle, uint32_t *rxBytes);
typedef D2xxStatus(PLIV_D2XX_CALL *TransferFn)(D2xxHandle handle, void *buffer, uint32_t n, uint32_t *done);
}

// The resolved functions. In the backend's own copy they are either all set or all null, so
// loaded_ speaks for every one of them.
struct Calls {
    ListDevicesFn listDevices = nullptr;
    OpenExFn openEx = nullptr;
    HandleFn close = nullptr;
    HandleFn resetDevice = nullptr;
    PurgeFn purge = nullptr;
    SetBaudRateFn setBaudRate = nullptr;
    SetDataCharacteristicsFn setDataCharacteristics = nullptr;
    SetFlowControlFn setFlowControl = nullptr;
    SetTimeoutsFn setTimeouts = nullptr;
    GetQueueStatusFn getQueueStatus = nullptr;
    TransferFn write = nullptr;
    TransferFn read = nullptr;
};

// Fn is deduced from the field passed as `out`, so the cast follows that field's declared type.
// Nothing checks it against the library: a wrong typedef would compile and then call with the
// wrong arguments.
template <typename Fn>
bool resolve(QLibrary &lib, const char *name, Fn &out)
{
    out = reinterpret_cast<Fn>(lib.resolve(name));
    return out != nullptr;
}

class VendorBackend final : public FtBackend {
public:
    explicit VendorBackend(const QString &library) : lib_(library)
    {
        // A failed load is not an error here: the object lives on with loaded_ false, and the
        // caller learns of it from loaded().
        if (!lib_.load())
            return;
        // Filled in a local table first, so that a library lacking one function leaves calls_
        // untouched. The && chain stops at the first name not found.
        Calls c;
        const bool all = resolve(lib_, "FT_ListDevices", c.listDevices) && resolve(lib_, "FT_OpenEx", c.openEx)
            && resolve(lib_, "FT_Close", c.close) && resolve(lib_, "FT_ResetDevice", c.resetDevice)
            && resolve(lib_, "FT_Purge", c.purge) && resolve(lib_, "FT_SetBaudRate", c.setBaudRate)
            && resolve(lib_, "FT_SetDataCharacteristics", c.setDataCharacteristics)
            && resolve(lib_, "FT_SetFlowControl", c.setFlowControl)
            && resolve(lib_, "FT_SetTimeouts", c.setTimeouts)
            && resolve(lib_, "FT_GetQueueStatus", c.getQueueStatus) && resolve(lib_, "FT_Write", c.write)
            && resolve(lib_, "FT_Read", c.read);
        if (!all) {
            lib_.unload();
            return;
        }
        calls_ = c;
        loaded_ = true;
    }

    ~VendorBackend() override
    {
        // Handles still open when the program ends are given back to the driver.
        std::lock_guard lk(mutex_);
        // If the library did not load, openEx never added a handle, so this loop does not run and
        // the null close pointer is not called.
        for (FtHandle h : open_)
            calls_.close(toLibrary(h));
        open_.clear();
    }

    bool loaded() const { return loaded_; }

    FtStatus listDeviceCount(uint32_t &count) override
    {
        // Without the library the answer is a successful count of 0, so a caller sees an empty
        // list and no failure to report; the other listing calls return DeviceNotFound.
        if (!loaded_) {
            count = 0;
            return ft::Ok;
        }
        uint32_t n = 0;
        const FtStatus st = calls_.listDevices(&n, nullptr, ft::ListNumberOnly);
        if (st == ft::Ok)
            count = n;
        return st;
    }

    // The library is told no buffer size, so the buffer must have room for the longest text;
    // UsbLink passes one of ft::DescriptionBufferSize bytes.
    FtStatus listDescription(uint32_t index, char *buffer) override
    {
        if (!loaded_)
            return ft::DeviceNotFound;
        // By index, the index itself goes in the first argument's place.
        return calls_.listDevices(reinterpret_cast<void *>(static_cast<uintptr_t>(index)), buffer,
                                  ft::ListByIndex | ft::ListDescription);
    }

    FtStatus listSerialNumber(uint32_t index, char *buffer) override
    {
        if (!loaded_)
            return ft::DeviceNotFound;
        return calls_.listDevices(reinterpret_cast<void *>(static_cast<uintptr_t>(index)), buffer,
                                  ft::ListByIndex | ft::ListSerialNumber);
    }

    FtStatus listPort(uint32_t index, char *buffer) override
    {
        if (!loaded_)
            return ft::DeviceNotFound;
        // The library gives a location as a number, not as text, so it is read here and written
        // out below in the form that openByPort takes apart.
        uint32_t location = 0;
        const FtStatus st = calls_.listDevices(reinterpret_cast<void *>(static_cast<uintptr_t>(index)), &location,
                                               ft::ListByIndex | ft::ListLocation);
        if (st != ft::Ok)
            return st;
        // Location 42 becomes "location 2A". The longest text is 9 characters of prefix, 8 hex
        // digits and the ending zero, 18 bytes.
        std::snprintf(buffer, ft::DescriptionBufferSize, "%s%X", LocationPrefix, location);
        return ft::Ok;
    }

    FtStatus openByDescription(const char *description, FtHandle &handle) override
    {
        return openEx(const_cast<char *>(description), ft::OpenByDescription, handle);
    }

    FtStatus openBySerialNumber(const char *serialNumber, FtHandle &handle) override
    {
        return openEx(const_cast<char *>(serialNumber), ft::OpenBySerialNumber, handle);
    }

    // The port as listPort writes it: "location " and the location id in hex.
    FtStatus openByPort(const char *port, FtHandle &handle) override
    {
        // A null port becomes empty text, which lacks the prefix and is refused.
        const QByteArray text(port ? port : "");
        if (!text.startsWith(LocationPrefix))
            return ft::DeviceNotFound;
        bool ok = false;
        // Reads the digits back in base 16: "location 2A" gives 42. Empty, malformed or too large
        // numbers clear `ok`, so they are not taken for location 0.
        const uint32_t location = text.mid(int(qstrlen(LocationPrefix))).toUInt(&ok, 16);
        if (!ok)
            return ft::DeviceNotFound;
        return openEx(reinterpret_cast<void *>(static_cast<uintptr_t>(location)), ft::OpenByLocation, handle);
    }

private:
    static constexpr const char *LocationPrefix = "location ";

    // The common end of the three opens. `handle` is written only on success, so a caller's
    // earlier value survives a failure.
    FtStatus openEx(void *arg, uint32_t how, FtHandle &handle)
    {
        if (!loaded_)
            return ft::DeviceNotFound;
        D2xxHandle lh = nullptr;
        const FtStatus st = calls_.openEx(arg, how, &lh);
        if (st != ft::Ok)
            return st;
        // A null handle is refused even with a good status, because UsbLink takes handle 0 to mean
        // that no device is open.
        if (!lh)
            return ft::DeviceNotOpened;
        // The handle given out is the library's pointer as a number, and toLibrary turns it back.
        // It has to be in open_ before the caller gets it, or its first call would be refused.
        const FtHandle h = reinterpret_cast<uintptr_t>(lh);
        std::lock_guard lk(mutex_);
        open_.insert(h);
        handle = h;
        return ft::Ok;
    }

public:
    FtStatus close(FtHandle h) override
    {
        {
            // The handle is taken out before the library closes it. Of two closes of one handle
            // only the first reaches the library, and if the library gives the same value to a new
            // open, that new entry is not erased. The handle is forgotten even when the library's
            // close fails.
            std::lock_guard lk(mutex_);
            if (!open_.erase(h))
                return ft::InvalidHandle;
        }
        return calls_.close(toLibrary(h));
    }

    FtStatus resetDevice(FtHandle h) override
    {
        // The known() test also covers a library that did not load: no handle is in the set then,
        // so the null function pointer is not called. The calls below rely on the same.
        return known(h) ? calls_.resetDevice(toLibrary(h)) : ft::InvalidHandle;
    }

    FtStatus purge(FtHandle h, uint32_t mask) override
    {
        return known(h) ? calls_.purge(toLibrary(h), mask) : ft::InvalidHandle;
    }

    FtStatus setBaudRate(FtHandle h, uint32_t baud) override
    {
        return known(h) ? calls_.setBaudRate(toLibrary(h), baud) : ft::InvalidHandle;
    }

    FtStatus setDataCharacteristics(FtHandle h, uint8_t wordLength, uint8_t stopBits, uint8_t parity) override
    {
        return known(h) ? calls_.setDataCharacteristics(toLibrary(h), wordLength, stopBits, parity)
                        : ft::InvalidHandle;
    }

    FtStatus setFlowControl(FtHandle h, uint16_t flow, uint8_t xon, uint8_t xoff) override
    {
        return known(h) ? calls_.setFlowControl(toLibrary(h), flow, xon, xoff) : ft::InvalidHandle;
    }

    FtStatus setTimeouts(FtHandle h, uint32_t readMs, uint32_t writeMs) override
    {
        return known(h) ? calls_.setTimeouts(toLibrary(h), readMs, writeMs) : ft::InvalidHandle;
    }

    FtStatus getQueueStatus(FtHandle h, uint32_t &rxBytes) override
    {
        if (!known(h))
            return ft::InvalidHandle;
        // The count goes through a local, so rxBytes keeps its value on failure; read and write
        // set theirs to 0 first.
        uint32_t n = 0;
        const FtStatus st = calls_.getQueueStatus(toLibrary(h), &n);
        if (st == ft::Ok)
            rxBytes = n;
        return st;
    }

    FtStatus write(FtHandle h, const void *data, uint32_t n, uint32_t &written) override
    {
        written = 0;
        if (!known(h))
            return ft::InvalidHandle;
        uint32_t done = 0;
        // The library's write takes a non-const pointer, hence the cast.
        const FtStatus st = calls_.write(toLibrary(h), const_cast<void *>(data), n, &done);
        // The count is passed on even with a failing status, but never as more than was asked for.
        written = std::min(done, n);
        return st;
    }

    FtStatus read(FtHandle h, void *data, uint32_t n, uint32_t &got) override
    {
        got = 0;
        if (!known(h))
            return ft::InvalidHandle;
        uint32_t done = 0;
        const FtStatus st = calls_.read(toLibrary(h), data, n, &done);
        // Capped at n, the room the caller gave, so a larger count from the library cannot lead
        // the caller past its buffer.
        got = std::min(done, n);
        return st;
    }

private:
    static D2xxHandle toLibrary(FtHandle h) { return reinterpret_cast<D2xxHandle>(h); }

    // Only handles this backend opened reach the library; anything else is refused here.
    // The library's calls themselves run outside the lock: a read may block for its timeout.
    bool known(FtHandle h)
    {
        // The lock is released on return, so the answer holds for that moment only. A caller must
        // not close a handle on one thread while another is still using it.
        std::lock_guard lk(mutex_);
        return open_.count(h) != 0;
    }

    QLibrary lib_;
    Calls calls_;
    bool loaded_ = false;
    std::mutex mutex_;
    // Handles opened and not yet closed, guarded by mutex_. calls_ and loaded_ need no lock, as
    // they are set in the constructor and only read afterwards.
    std::set<FtHandle> open_;
};

} // namespace

// Returns a backend even when the library cannot be used; `loaded`, which may be null, is the way
// to tell the two cases apart.
std::unique_ptr<FtBackend> makeVendorBackendFrom(const QString &library, bool *loaded)
{
    auto b = std::make_unique<VendorBackend>(library);
    if (loaded)
        *loaded = b->loaded();
    return b;
}

// Gives the text only and checks nothing; whether it applies is told by the `loaded` result of
// makeVendorBackend.
QString vendorLibraryMissingNote()
{
    return QStringLiteral(
        "The FTDI D2XX library (ftd2xx.dll) is not installed or cannot be used: devices are looked for on the "
        "FTDI COM ports only. Install FTDI's \"D2XX driver\" (in the \"CDM driver package\" from FTDI's web "
        "site) and start pliv again, or name the meter's COM port, e.g. pliv --port COM3=\"USB <-> TDR meter\".");
}

std::unique_ptr<FtBackend> makeVendorBackend(bool *loaded)
{
    // The bare name lets QLibrary add the platform's own prefix and suffix, such as ftd2xx.dll on
    // Windows or libftd2xx.so on Linux.
    return makeVendorBackendFrom(QStringLiteral("ftd2xx"), loaded);
}

} // namespace pliv
