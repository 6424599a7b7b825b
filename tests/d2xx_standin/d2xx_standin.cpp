// A stand-in for the vendor's D2XX library, so the program's run-time loading of it
// (link/vendor_backend) can be tested without the vendor's driver or a device. It exports the
// calls the vendor backend resolves, with the prototypes that backend declares, and answers
// from a script: the file named by the environment variable PLIV_D2XX_STANDIN_SCRIPT.
//
// The script, one item a line ('#' starts a comment line):
//   device SERIAL LOCATION DESCRIPTION   a device to list: serial number, location id (hex),
//                                        and the rest of the line as its description
//   expect HEX...                        the next write the device above expects, whole
//   reply HEX...                         the bytes it then has to read
// A write that is not the next expected one fails with an I/O error and queues nothing.
// Reads never wait: they return what is queued. The script is read again whenever a listing
// or an open finds no device open.
//
// Built with PLIV_D2XX_STANDIN_WITHOUT_READ, the library lacks FT_Read, as a wrong or
// incomplete library would.
//
// One caller at a time: the state is not guarded against calls from several threads at once.
// Plain C++ without Qt, and without anything POSIX, so it builds as a Windows DLL as well.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#define STANDIN_CALL __stdcall
#define STANDIN_EXPORT
#else
#define STANDIN_CALL
#define STANDIN_EXPORT __attribute__((visibility("default")))
#endif

namespace {

constexpr uint32_t Ok = 0;
constexpr uint32_t InvalidHandle = 1;
constexpr uint32_t DeviceNotFound = 2;
constexpr uint32_t DeviceNotOpened = 3;
constexpr uint32_t IoError = 4;
constexpr uint32_t InvalidParameter = 6;

constexpr uint32_t ListNumberOnly = 0x80000000u;
constexpr uint32_t ListByIndex = 0x40000000u;
constexpr uint32_t ListSerialNumber = 1;
constexpr uint32_t ListDescription = 2;
constexpr uint32_t ListLocation = 4;
constexpr uint32_t OpenBySerialNumber = 1;
constexpr uint32_t OpenByDescription = 2;
constexpr uint32_t OpenByLocation = 4;
constexpr uint32_t PurgeRx = 1;

constexpr int MaxDevices = 8;
constexpr int MaxSteps = 16;
constexpr int MaxBytes = 256;
constexpr int TextSize = 64;

struct Bytes {
    unsigned char data[MaxBytes];
    int size = 0;
};

struct Step {
    Bytes expect;
    Bytes reply;
};

struct Device {
    char serial[TextSize];
    char description[TextSize];
    uint32_t location = 0;
    Step steps[MaxSteps];
    int stepCount = 0;
    int nextStep = 0;
    bool open = false;
    Bytes received; // what the device has sent and the program not yet read
};

Device devices[MaxDevices];
int deviceCount = 0;

bool anyOpen()
{
    for (int i = 0; i < deviceCount; ++i)
        if (devices[i].open)
            return true;
    return false;
}

// Hex bytes separated by blanks; false on anything else or too many.
bool parseHex(const char *text, Bytes &out)
{
    out.size = 0;
    for (;;) {
        while (*text == ' ' || *text == '\t')
            ++text;
        if (*text == '\0' || *text == '\n' || *text == '\r')
            return true;
        char *end = nullptr;
        const unsigned long v = std::strtoul(text, &end, 16);
        if (end == text || v > 0xFF || out.size == MaxBytes)
            return false;
        out.data[out.size++] = static_cast<unsigned char>(v);
        text = end;
    }
}

void copyText(char *to, const char *from)
{
    std::strncpy(to, from, TextSize - 1);
    to[TextSize - 1] = '\0';
    for (char *c = to; *c; ++c)
        if (*c == '\r' || *c == '\n')
            *c = '\0';
}

bool scriptPath(char *path, size_t size)
{
#if defined(_WIN32)
    // The process's environment, whichever C runtime the program uses.
    const DWORD n = GetEnvironmentVariableA("PLIV_D2XX_STANDIN_SCRIPT", path, static_cast<DWORD>(size));
    return n > 0 && n < size;
#else
    const char *p = std::getenv("PLIV_D2XX_STANDIN_SCRIPT");
    if (!p || std::strlen(p) >= size)
        return false;
    std::strcpy(path, p);
    return true;
#endif
}

// Reads the script again; without one (or with a line it cannot read) no device is listed.
void loadScript()
{
    deviceCount = 0;
    char path[1024];
    if (!scriptPath(path, sizeof path))
        return;
    std::FILE *f = std::fopen(path, "r");
    if (!f)
        return;
    char line[1024];
    bool good = true;
    while (good && std::fgets(line, sizeof line, f)) {
        Device *last = deviceCount > 0 ? &devices[deviceCount - 1] : nullptr;
        if (std::strncmp(line, "device ", 7) == 0) {
            if (deviceCount == MaxDevices) {
                good = false;
                break;
            }
            Device &d = devices[deviceCount];
            d = Device{};
            char serial[TextSize];
            unsigned location = 0;
            int used = 0;
            if (std::sscanf(line + 7, "%63s %x %n", serial, &location, &used) < 2 || used == 0) {
                good = false;
                break;
            }
            copyText(d.serial, serial);
            copyText(d.description, line + 7 + used);
            d.location = location;
            ++deviceCount;
        } else if (std::strncmp(line, "expect ", 7) == 0) {
            good = last && last->stepCount < MaxSteps && parseHex(line + 7, last->steps[last->stepCount].expect);
            if (good)
                ++last->stepCount;
        } else if (std::strncmp(line, "reply ", 6) == 0) {
            good = last && last->stepCount > 0 && parseHex(line + 6, last->steps[last->stepCount - 1].reply);
        } else {
            good = line[0] == '#' || line[strspn(line, " \t\r\n")] == '\0';
        }
    }
    std::fclose(f);
    if (!good)
        deviceCount = 0;
}

Device *deviceOf(void *handle)
{
    for (int i = 0; i < deviceCount; ++i)
        if (handle == &devices[i])
            return devices[i].open ? &devices[i] : nullptr;
    return nullptr;
}

} // namespace

extern "C" {

STANDIN_EXPORT uint32_t STANDIN_CALL FT_ListDevices(void *arg1, void *arg2, uint32_t flags)
{
    if (!anyOpen())
        loadScript();
    if (flags & ListNumberOnly) {
        if (!arg1)
            return InvalidParameter;
        *static_cast<uint32_t *>(arg1) = static_cast<uint32_t>(deviceCount);
        return Ok;
    }
    if (!(flags & ListByIndex) || !arg2)
        return InvalidParameter;
    const uintptr_t index = reinterpret_cast<uintptr_t>(arg1);
    if (index >= static_cast<uintptr_t>(deviceCount))
        return DeviceNotFound;
    const Device &d = devices[index];
    switch (flags & ~ListByIndex) {
    case ListSerialNumber: std::strcpy(static_cast<char *>(arg2), d.serial); return Ok;
    case ListDescription: std::strcpy(static_cast<char *>(arg2), d.description); return Ok;
    case ListLocation: *static_cast<uint32_t *>(arg2) = d.location; return Ok;
    default: return InvalidParameter;
    }
}

STANDIN_EXPORT uint32_t STANDIN_CALL FT_OpenEx(void *arg, uint32_t flags, void **handle)
{
    if (!handle)
        return InvalidParameter;
    *handle = nullptr;
    if (!anyOpen())
        loadScript();
    for (int i = 0; i < deviceCount; ++i) {
        Device &d = devices[i];
        const bool match = flags == OpenBySerialNumber ? arg && std::strcmp(static_cast<char *>(arg), d.serial) == 0
            : flags == OpenByDescription           ? arg && std::strcmp(static_cast<char *>(arg), d.description) == 0
            : flags == OpenByLocation              ? reinterpret_cast<uintptr_t>(arg) == d.location
                                                   : false;
        if (!match)
            continue;
        if (d.open)
            return DeviceNotOpened;
        d.open = true;
        d.nextStep = 0;
        d.received.size = 0;
        *handle = &d;
        return Ok;
    }
    return DeviceNotFound;
}

STANDIN_EXPORT uint32_t STANDIN_CALL FT_Close(void *handle)
{
    Device *d = deviceOf(handle);
    if (!d)
        return InvalidHandle;
    d->open = false;
    return Ok;
}

STANDIN_EXPORT uint32_t STANDIN_CALL FT_ResetDevice(void *handle)
{
    Device *d = deviceOf(handle);
    if (!d)
        return InvalidHandle;
    d->received.size = 0;
    return Ok;
}

STANDIN_EXPORT uint32_t STANDIN_CALL FT_Purge(void *handle, uint32_t mask)
{
    Device *d = deviceOf(handle);
    if (!d)
        return InvalidHandle;
    if (mask & PurgeRx)
        d->received.size = 0;
    return Ok;
}

STANDIN_EXPORT uint32_t STANDIN_CALL FT_SetBaudRate(void *handle, uint32_t baud)
{
    if (!deviceOf(handle))
        return InvalidHandle;
    return baud == 0 ? InvalidParameter : Ok;
}

STANDIN_EXPORT uint32_t STANDIN_CALL FT_SetDataCharacteristics(void *handle, uint8_t wordLength, uint8_t stopBits,
                                                               uint8_t parity)
{
    if (!deviceOf(handle))
        return InvalidHandle;
    const bool valid = (wordLength == 7 || wordLength == 8) && (stopBits == 0 || stopBits == 2) && parity <= 4;
    return valid ? Ok : InvalidParameter;
}

STANDIN_EXPORT uint32_t STANDIN_CALL FT_SetFlowControl(void *handle, uint16_t flow, uint8_t xon, uint8_t xoff)
{
    if (!deviceOf(handle))
        return InvalidHandle;
    const bool valid = flow == 0 || flow == 0x100 || flow == 0x200 || (flow == 0x400 && xon != xoff);
    return valid ? Ok : InvalidParameter;
}

STANDIN_EXPORT uint32_t STANDIN_CALL FT_SetTimeouts(void *handle, uint32_t, uint32_t)
{
    return deviceOf(handle) ? Ok : InvalidHandle;
}

STANDIN_EXPORT uint32_t STANDIN_CALL FT_GetQueueStatus(void *handle, uint32_t *rxBytes)
{
    Device *d = deviceOf(handle);
    if (!d)
        return InvalidHandle;
    if (!rxBytes)
        return InvalidParameter;
    *rxBytes = static_cast<uint32_t>(d->received.size);
    return Ok;
}

STANDIN_EXPORT uint32_t STANDIN_CALL FT_Write(void *handle, void *buffer, uint32_t n, uint32_t *done)
{
    Device *d = deviceOf(handle);
    if (!d)
        return InvalidHandle;
    if (!done || (n > 0 && !buffer))
        return InvalidParameter;
    *done = 0;
    if (d->nextStep >= d->stepCount)
        return IoError;
    const Step &s = d->steps[d->nextStep];
    if (n != static_cast<uint32_t>(s.expect.size) || std::memcmp(buffer, s.expect.data, n) != 0)
        return IoError;
    if (d->received.size + s.reply.size > MaxBytes)
        return IoError;
    std::memcpy(d->received.data + d->received.size, s.reply.data, static_cast<size_t>(s.reply.size));
    d->received.size += s.reply.size;
    ++d->nextStep;
    *done = n;
    return Ok;
}

#if !defined(PLIV_D2XX_STANDIN_WITHOUT_READ)
STANDIN_EXPORT uint32_t STANDIN_CALL FT_Read(void *handle, void *buffer, uint32_t n, uint32_t *done)
{
    Device *d = deviceOf(handle);
    if (!d)
        return InvalidHandle;
    if (!done || (n > 0 && !buffer))
        return InvalidParameter;
    const int take = n < static_cast<uint32_t>(d->received.size) ? static_cast<int>(n) : d->received.size;
    std::memcpy(buffer, d->received.data, static_cast<size_t>(take));
    std::memmove(d->received.data, d->received.data + take, static_cast<size_t>(d->received.size - take));
    d->received.size -= take;
    *done = static_cast<uint32_t>(take);
    return Ok;
}
#endif

} // extern "C"
