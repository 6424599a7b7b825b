// Serial ports on Windows through the system's communications calls, behind the device
// interface (the counterpart of serial_backend.cpp, which uses Qt SerialPort elsewhere).
// A port is opened as \\.\COMn; the line is set with SetCommState, the waits with
// SetCommTimeouts, and reads and writes block on the caller's thread. The FTDI ports are
// listed through SetupAPI (vendor 0x0403 in the hardware id), and from the registry's
// HARDWARE\DEVICEMAP\SERIALCOMM those of FTDI's port driver ("\Device\VCPn") that SetupAPI
// did not give.
#include "link/serial_backend.h"
#include "link/serial_ports.h"

#include <windows.h>
// After windows.h; initguid.h makes the property keys and class ids defined here.
#include <initguid.h>
#include <cfgmgr32.h>
#include <devguid.h>
#include <devpkey.h>
#include <setupapi.h>

#include <algorithm>

namespace pliv {

namespace {

using ListedPort = ListedSerialPort;

struct OpenPort final : OpenSerialPort {
    HANDLE file = INVALID_HANDLE_VALUE;
    ~OpenPort() override
    {
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
    }
};

// "COM3" and "\\.\COM3" name the same port; the name alone, in capitals.
QString portNameOf(const QString &path)
{
    QString name = path.startsWith(QLatin1String("\\\\.\\")) ? path.mid(4) : path;
    return name.toUpper();
}

int portNumber(const QString &name)
{
    return name.startsWith(QLatin1String("COM")) ? name.mid(3).toInt() : 0;
}

QString wideText(const wchar_t *text) { return QString::fromWCharArray(text); }

// A device node's property as text (empty when the node has none).
QString nodeProperty(DEVINST node, const DEVPROPKEY &key)
{
    DEVPROPTYPE type = 0;
    wchar_t buffer[256] = {};
    ULONG size = sizeof buffer - sizeof(wchar_t);
    if (CM_Get_DevNode_PropertyW(node, &key, &type, reinterpret_cast<PBYTE>(buffer), &size, 0) != CR_SUCCESS
        || type != DEVPROP_TYPE_STRING)
        return {};
    return wideText(buffer);
}

QString instanceId(DEVINST node)
{
    wchar_t buffer[MAX_DEVICE_ID_LEN + 1] = {};
    if (CM_Get_Device_IDW(node, buffer, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS)
        return {};
    return wideText(buffer);
}

// The USB device a port belongs to: the port's own node (a port the USB device is itself),
// or its parent (FTDI's driver puts the port under the USB device).
DEVINST usbNodeOf(DEVINST port)
{
    if (instanceId(port).startsWith(QLatin1String("USB\\"), Qt::CaseInsensitive))
        return port;
    DEVINST parent = 0;
    if (CM_Get_Parent(&parent, port, 0) == CR_SUCCESS
        && instanceId(parent).startsWith(QLatin1String("USB\\"), Qt::CaseInsensitive))
        return parent;
    return 0;
}

// The FTDI ports SetupAPI lists: name, the description the USB device reports (as on other
// systems), else the port's friendly name; the serial number from the USB device's instance
// id when the device has one (an id the system made up holds '&').
QList<ListedPort> setupApiPorts()
{
    QList<ListedPort> out;
    HDEVINFO set = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
    if (set == INVALID_HANDLE_VALUE)
        return out;
    SP_DEVINFO_DATA data;
    data.cbSize = sizeof data;
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &data); ++i) {
        wchar_t ids[1024] = {};
        if (!SetupDiGetDeviceRegistryPropertyW(set, &data, SPDRP_HARDWAREID, nullptr, reinterpret_cast<PBYTE>(ids),
                                               sizeof ids - 2 * sizeof(wchar_t), nullptr))
            continue;
        bool ftdi = false;
        for (const wchar_t *id = ids; *id && !ftdi; id += wcslen(id) + 1)
            ftdi = wideText(id).contains(QLatin1String("VID_0403"), Qt::CaseInsensitive);
        if (!ftdi)
            continue;
        HKEY key = SetupDiOpenDevRegKey(set, &data, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (key == INVALID_HANDLE_VALUE)
            continue;
        wchar_t name[64] = {};
        DWORD size = sizeof name - sizeof(wchar_t);
        DWORD type = 0;
        const bool named = RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<LPBYTE>(name), &size)
                == ERROR_SUCCESS
            && type == REG_SZ;
        RegCloseKey(key);
        const QString port = named ? portNameOf(wideText(name)) : QString();
        if (!port.startsWith(QLatin1String("COM")))
            continue;
        ListedPort p;
        p.path = port;
        const DEVINST usb = usbNodeOf(data.DevInst);
        QString description = nodeProperty(data.DevInst, DEVPKEY_Device_BusReportedDeviceDesc);
        if (description.isEmpty() && usb)
            description = nodeProperty(usb, DEVPKEY_Device_BusReportedDeviceDesc);
        if (description.isEmpty()) {
            wchar_t friendly[256] = {};
            if (SetupDiGetDeviceRegistryPropertyW(set, &data, SPDRP_FRIENDLYNAME, nullptr,
                                                  reinterpret_cast<PBYTE>(friendly), sizeof friendly - sizeof(wchar_t),
                                                  nullptr))
                description = wideText(friendly);
        }
        p.description = (description.isEmpty() ? port : description).toLatin1();
        if (usb) {
            const QString id = instanceId(usb);
            const QString last = id.mid(id.lastIndexOf(QLatin1Char('\\')) + 1);
            if (!last.isEmpty() && !last.contains(QLatin1Char('&')))
                p.serialNumber = last.toLatin1();
        }
        out.push_back(p);
    }
    SetupDiDestroyDeviceInfoList(set);
    return out;
}

// The ports of FTDI's port driver in the registry's list of serial ports.
QList<ListedPort> registryPorts()
{
    QList<ListedPort> out;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return out;
    for (DWORD i = 0;; ++i) {
        wchar_t device[256] = {};
        DWORD deviceSize = 255;
        wchar_t name[64] = {};
        DWORD nameSize = sizeof name - sizeof(wchar_t);
        DWORD type = 0;
        const LONG r = RegEnumValueW(key, i, device, &deviceSize, nullptr, &type, reinterpret_cast<LPBYTE>(name),
                                     &nameSize);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        if (r != ERROR_SUCCESS || type != REG_SZ)
            continue;
        const QString port = portNameOf(wideText(name));
        if (wideText(device).startsWith(QLatin1String("\\Device\\VCP"), Qt::CaseInsensitive)
            && port.startsWith(QLatin1String("COM")))
            out.push_back({port, port.toLatin1(), {}});
    }
    RegCloseKey(key);
    return out;
}

class WinSerialBackend final : public SerialPortsBackend {
public:
    explicit WinSerialBackend(QList<NamedPort> ports) : SerialPortsBackend(std::move(ports)) {}

    FtStatus resetDevice(FtHandle h) override
    {
        auto p = find(h);
        if (!p)
            return ft::InvalidHandle;
        return PurgeComm(p->file, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR) ? ft::Ok : ft::IoError;
    }

    FtStatus purge(FtHandle h, uint32_t mask) override
    {
        auto p = find(h);
        if (!p)
            return ft::InvalidHandle;
        DWORD flags = 0;
        if (mask & ft::PurgeRx)
            flags |= PURGE_RXCLEAR;
        if (mask & ft::PurgeTx)
            flags |= PURGE_TXABORT | PURGE_TXCLEAR;
        return flags == 0 || PurgeComm(p->file, flags) ? ft::Ok : ft::IoError;
    }

    FtStatus setBaudRate(FtHandle h, uint32_t baud) override
    {
        if (baud == 0)
            return knownOr(h, ft::InvalidParameter);
        return changeLine(h, [baud](DCB &dcb) {
            dcb.BaudRate = baud;
            return true;
        });
    }

    FtStatus setDataCharacteristics(FtHandle h, uint8_t wordLength, uint8_t stopBits, uint8_t parity) override
    {
        // The device interface's numbering of stop bits (0: one, 2: two) and parity (none, odd,
        // even, mark, space) is the system's own.
        if ((wordLength != 7 && wordLength != 8) || (stopBits != 0 && stopBits != 2) || parity > 4)
            return knownOr(h, ft::InvalidParameter);
        return changeLine(h, [=](DCB &dcb) {
            dcb.ByteSize = wordLength;
            dcb.StopBits = stopBits == 0 ? ONESTOPBIT : TWOSTOPBITS;
            dcb.Parity = parity;
            dcb.fParity = parity != 0;
            return true;
        });
    }

    FtStatus setFlowControl(FtHandle h, uint16_t flow, uint8_t xon, uint8_t xoff) override
    {
        if (flow != serialflow::None && flow != serialflow::RtsCts && flow != serialflow::DtrDsr &&
            flow != serialflow::XonXoff)
            return knownOr(h, ft::InvalidParameter);
        if (flow == serialflow::XonXoff && xon == xoff)
            return knownOr(h, ft::InvalidParameter);
        return changeLine(h, [=](DCB &dcb) {
            dcb.fOutxCtsFlow = flow == serialflow::RtsCts;
            dcb.fRtsControl = flow == serialflow::RtsCts ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
            dcb.fOutxDsrFlow = flow == serialflow::DtrDsr;
            dcb.fDtrControl = flow == serialflow::DtrDsr ? DTR_CONTROL_HANDSHAKE : DTR_CONTROL_ENABLE;
            dcb.fOutX = dcb.fInX = flow == serialflow::XonXoff;
            if (flow == serialflow::XonXoff) {
                dcb.XonChar = static_cast<char>(xon);
                dcb.XoffChar = static_cast<char>(xoff);
            }
            return true;
        });
    }

    FtStatus getQueueStatus(FtHandle h, uint32_t &rxBytes) override
    {
        auto p = find(h);
        if (!p)
            return ft::InvalidHandle;
        DWORD errors = 0;
        COMSTAT stat{};
        if (!ClearCommError(p->file, &errors, &stat))
            return ft::IoError;
        rxBytes = stat.cbInQue;
        return ft::Ok;
    }

    FtStatus write(FtHandle h, const void *data, uint32_t n, uint32_t &written) override
    {
        written = 0;
        auto p = find(h);
        if (!p)
            return ft::InvalidHandle;
        if (n == 0)
            return ft::Ok;
        if (!data)
            return ft::InvalidParameter;
        DWORD done = 0;
        const bool ok = WriteFile(p->file, data, n, &done, nullptr);
        written = std::min<uint32_t>(done, n);
        if (!ok || written < n) {
            // Not sent in time: drop the rest so it cannot trail into a later frame.
            PurgeComm(p->file, PURGE_TXABORT | PURGE_TXCLEAR);
            return ft::IoError;
        }
        return ft::Ok;
    }

    FtStatus read(FtHandle h, void *data, uint32_t n, uint32_t &got) override
    {
        got = 0;
        auto p = find(h);
        if (!p)
            return ft::InvalidHandle;
        if (n == 0)
            return ft::Ok;
        if (!data)
            return ft::InvalidParameter;
        DWORD done = 0;
        const bool ok = ReadFile(p->file, data, n, &done, nullptr);
        got = std::min<uint32_t>(done, n);
        return ok ? ft::Ok : ft::IoError;
    }

private:
    // Opens the listed port named `path`, with the line as the system left it but raw
    // (binary, no character replaced or dropped) and reads that wait without limit.
    std::shared_ptr<OpenSerialPort> openPort(const QString &path, FtStatus &status) override
    {
        const std::wstring device = (QStringLiteral("\\\\.\\") + portNameOf(path)).toStdWString();
        auto open = std::make_shared<OpenPort>();
        open->file = CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (open->file == INVALID_HANDLE_VALUE) {
            const DWORD e = GetLastError();
            status = e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? ft::DeviceNotFound : ft::DeviceNotOpened;
            return nullptr;
        }
        status = ft::DeviceNotOpened;
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!GetCommState(open->file, &dcb))
            return nullptr;
        dcb.fBinary = TRUE;
        dcb.fErrorChar = FALSE;
        dcb.fNull = FALSE;
        dcb.fAbortOnError = FALSE;
        dcb.fOutxCtsFlow = dcb.fOutxDsrFlow = dcb.fOutX = dcb.fInX = FALSE;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        dcb.fDsrSensitivity = FALSE;
        if (!SetCommState(open->file, &dcb) || !applyTimeouts(*open))
            return nullptr;
        PurgeComm(open->file, PURGE_RXCLEAR | PURGE_TXCLEAR);
        return open;
    }

    QString portKey(const QString &path) const override { return portNameOf(path); }

    // A read returns after all bytes asked for or the read timeout, with what came; 0 waits
    // without limit (the system's all-zero timeouts). A write gives up after its timeout.
    bool applyTimeouts(OpenSerialPort &port) override
    {
        const auto &p = static_cast<const OpenPort &>(port);
        COMMTIMEOUTS t{};
        t.ReadTotalTimeoutConstant = p.readTimeoutMs;
        t.WriteTotalTimeoutConstant = p.writeTimeoutMs;
        return SetCommTimeouts(p.file, &t);
    }

    template <typename Change>
    FtStatus changeLine(FtHandle h, Change change)
    {
        auto p = find(h);
        if (!p)
            return ft::InvalidHandle;
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        if (!GetCommState(p->file, &dcb))
            return ft::IoError;
        change(dcb);
        return SetCommState(p->file, &dcb) ? ft::Ok : ft::IoError;
    }

    std::shared_ptr<OpenPort> find(FtHandle h) { return findAs<OpenPort>(h); }

    QList<ListedSerialPort> systemPorts() const override
    {
        QList<ListedPort> out = setupApiPorts();
        for (const ListedPort &r : registryPorts())
            if (std::none_of(out.begin(), out.end(), [&](const ListedPort &p) { return p.path == r.path; }))
                out.push_back(r);
        std::sort(out.begin(), out.end(), [](const ListedPort &a, const ListedPort &b) {
            return portNumber(a.path) < portNumber(b.path);
        });
        return out;
    }

};

} // namespace

std::unique_ptr<FtBackend> makeSerialBackend(const QList<NamedPort> &ports)
{
    return std::make_unique<WinSerialBackend>(ports);
}

} // namespace pliv
