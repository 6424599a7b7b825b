#include "link/device_discovery.h"

namespace pliv {

QList<ListedDevice> enumerateDevices(UsbLink &meter)
{
    QList<ListedDevice> listed;
    meter.GetFTDeviceCount();
    if (meter.DeviceCount == 0)
        return listed;
    meter.ErrorReportOn = false;
    // The selection list holds at most 255 devices (its counter is one byte).
    const uint32_t count = std::min<uint32_t>(meter.DeviceCount, 255);
    for (uint32_t i = 0; i < count; ++i) {
        if (meter.GetFTDeviceDescription(i) == ft::Ok)
            listed.push_back({static_cast<uint8_t>(i), meter.DeviceDescription});
    }
    meter.ErrorReportOn = true;
    return listed;
}

void configureLine(UsbLink &link, LineSettings &line)
{
    link.ResetDevice();
    link.SetTimeouts(500, 500);
    line.BaudRate = 57600;
    link.SetBaudRate();
    line.WordLength = 8;
    line.StopBits = 0;
    line.Parity = 0;
    link.SetDataCharacteristics();
    line.FlowControl = 0;
    link.SetFlowControl();
}

ConnectResult openSelectedDevice(CommandExchange &exchange, LineSettings &line, uint8_t index)
{
    UsbLink &link = exchange.link();
    ConnectResult r;
    link.GetFTDeviceDescription(index);
    if (link.Open_USB_Device_By_Device_Description(link.DeviceDescription.toLatin1()) != ft::Ok)
        return r;
    r.opened = true;
    r.description = link.DeviceDescription;
    configureLine(link, line);

    exchange.DeviceAddress = 0;
    exchange.SendCommand(true, "B", {}, {}, 501);
    r.listingBytes = link.RxQueueCount;
    if (r.listingBytes > 0 && r.listingBytes % 8 == 0) {
        for (uint32_t k = 0; k < r.listingBytes / 8; ++k) {
            const uint32_t got = link.ReadReply(8);
            r.records.push_back(QString::fromLatin1(link.replyText(got)));
        }
    }
    return r;
}

std::optional<uint8_t> moduleAddress(const QString &moduleId)
{
    if (moduleId.startsWith(QLatin1Char('H')))
        return 254;
    if (moduleId.size() < 8)
        return std::nullopt;
    bool ok = false;
    const QString digits = moduleId.mid(6, 2);
    for (QChar c : digits)
        if (!isxdigit(c.toLatin1()))
            return std::nullopt;
    const uint v = digits.toUInt(&ok, 16);
    if (!ok)
        return std::nullopt;
    return static_cast<uint8_t>(v);
}

int moduleDeviceKind(const QString &moduleId, int currentKind)
{
    if (moduleId.startsWith(QLatin1Char('H')))
        return 1;
    if (moduleId.startsWith(QLatin1Char('T')))
        return 2;
    return currentKind;
}

int modulePage(const QString &moduleId)
{
    if (moduleId.startsWith(QLatin1Char('T')))
        return 0;
    if (moduleId.startsWith(QLatin1Char('G')))
        return 2;
    if (moduleId.startsWith(QLatin1Char('H')))
        return 3;
    return 4;
}

} // namespace pliv
