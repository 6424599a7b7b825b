/*
 * Lists the attached USB devices, picks the meter among them, opens it and reads its module
 * records. A listing from enumerateDevices goes to chooseMeter, which answers with a position in
 * it, and identityOf turns that entry into what openDevice opens by. openDevice then configures
 * the line, sends "B" through the exchange and cuts the answer into 8-byte records. The functions
 * at the end work on the text of one such record and touch no device.
 */
#include "link/device_discovery.h"

#include "link/hex.h"

namespace pliv {

QList<ListedDevice> enumerateDevices(UsbLink &meter)
{
    QList<ListedDevice> listed;
    meter.GetFTDeviceCount();
    if (meter.DeviceCount == 0)
        return listed;
    // Keep returns out of the stretch up to where reports are switched on again, or later link
    // errors would stay unreported.
    meter.ErrorReportOn = false;
    // The selection list holds at most 255 devices (its counter is one byte).
    const uint32_t count = std::min<uint32_t>(meter.DeviceCount, 255);
    // The port and the serial number are only shown: a backend that cannot tell leaves them empty.
    auto text = [&meter](FtStatus (FtBackend::*list)(uint32_t, char *), uint32_t i) {
        char buffer[ft::DescriptionBufferSize] = {};
        if ((meter.backend().*list)(i, buffer) != ft::Ok)
            return QString();
        // Ends the text even when the backend filled the whole buffer.
        buffer[ft::DescriptionBufferSize - 1] = 0;
        return QString::fromLocal8Bit(buffer).trimmed();
    };
    for (uint32_t i = 0; i < count; ++i) {
        // A skipped device leaves a gap: if device 1 of 0 to 2 is unreadable, list positions 0 and
        // 1 carry indexes 0 and 2.
        if (meter.GetFTDeviceDescription(i) == ft::Ok)
            listed.push_back({static_cast<uint8_t>(i), meter.DeviceDescription, text(&FtBackend::listPort, i),
                              text(&FtBackend::listSerialNumber, i)});
    }
    meter.ErrorReportOn = true;
    return listed;
}

QString selectionText(const ListedDevice &device)
{
    QStringList known;
    if (!device.port.isEmpty())
        known << device.port;
    if (!device.serialNumber.isEmpty())
        known << QStringLiteral("serial ") + device.serialNumber;
    if (known.isEmpty())
        return device.description;
    return QStringLiteral("%1 (%2)").arg(device.description, known.join(QStringLiteral(", ")));
}

bool mayBeMeter(const ListedDevice &device)
{
    // Listed descriptions are cut to 49 characters; this one is shorter.
    return device.description != RelayControllerDescription;
}

bool namesDevice(const ListedDevice &device, const QString &name)
{
    if (name.isEmpty())
        return false;
    if (device.serialNumber == name || device.port == name)
        return true;
    // For "\\.\COM3" the last separator is at 3, so "COM3" is compared. A port without one gives
    // -1 and was already compared whole.
    const qsizetype cut = std::max(device.port.lastIndexOf(QLatin1Char('/')), device.port.lastIndexOf(QLatin1Char('\\')));
    return cut >= 0 && device.port.mid(cut + 1) == name;
}

DeviceIdentity identityOf(const ListedDevice &device)
{
    // The port is kept only when there is no serial number, so a device with one is still found on
    // another port.
    return {device.description, device.serialNumber, device.serialNumber.isEmpty() ? device.port : QString()};
}

MeterChoice chooseMeter(const QList<ListedDevice> &listed, const QString &named)
{
    MeterChoice choice;
    // Collected before the name is looked at, so every outcome carries the candidates.
    for (int i = 0; i < listed.size(); ++i)
        if (mayBeMeter(listed[i]))
            choice.meters << i;
    if (!named.isEmpty()) {
        // The operator's word goes, whatever the description says.
        for (int i = 0; i < listed.size(); ++i) {
            if (namesDevice(listed[i], named)) {
                choice.outcome = MeterChoice::Outcome::Taken;
                choice.taken = i;
                return choice;
            }
        }
        choice.outcome = MeterChoice::Outcome::NamedNotListed;
        return choice;
    }
    if (choice.meters.size() == 1) {
        choice.outcome = MeterChoice::Outcome::Taken;
        choice.taken = choice.meters.front();
    } else {
        choice.outcome = choice.meters.isEmpty() ? MeterChoice::Outcome::NoMeter : MeterChoice::Outcome::SeveralMeters;
    }
    return choice;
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
    link.GetFTDeviceDescription(index);
    return openByDescription(exchange, line, link.DeviceDescription);
}

ConnectResult openDevice(CommandExchange &exchange, LineSettings &line, const DeviceIdentity &device, int listingForMs)
{
    UsbLink &link = exchange.link();
    ConnectResult r;
    const FtStatus opened = !device.serialNumber.isEmpty() ? link.OpenBySerialNumber(device.serialNumber.toLocal8Bit())
                            : !device.port.isEmpty()       ? link.OpenByPort(device.port.toLocal8Bit())
                                                           : link.Open_USB_Device_By_Device_Description(device.description.toLatin1());
    // A failed open returns before the line is configured or DeviceAddress changed.
    if (opened != ft::Ok)
        return r;
    r.opened = true;
    r.description = device.description;
    r.identity = device;
    configureLine(link, line);

    // Stays 0 after the return, so addressed commands go there until another address is set.
    exchange.DeviceAddress = 0;
    const int64_t firstListing = exchange.clock().nowMs();
    for (;;) {
        // A wait of 501 is above 400 and so runs as 51 passes of 10 ms, about 510 ms. With
        // listingForMs 3000 a silent meter is therefore asked about six times, the last check
        // coming near 3060 ms.
        exchange.SendCommand(true, "B", {}, {}, 501);
        r.listingBytes = link.RxQueueCount;
        // Only silence is asked again: a meter that answers is awake, whatever it said.
        if (r.listingBytes > 0 || exchange.clock().nowMs() - firstListing >= listingForMs)
            break;
    }
    // An answer of, say, 20 bytes is no whole number of records: the device stays open with no
    // records, and listingBytes tells this from silence.
    if (r.listed()) {
        const uint32_t count = r.listingBytes / 8;
        // With 560 bytes waiting, count is 70, kept 64 and recordsDropped 6.
        const uint32_t kept = std::min<uint32_t>(count, MaxModuleRecords);
        r.recordsDropped = int(count - kept);
        for (uint32_t k = 0; k < kept; ++k) {
            const uint32_t got = link.ReadReply(8);
            if (got < 8)
                break; // fewer bytes came than were counted: no more whole records
            r.records.push_back(QString::fromLatin1(link.replyText(got)));
        }
    }
    return r;
}

std::optional<uint8_t> moduleAddress(const QString &moduleId)
{
    // Tested before the length, so even a short "H" record has an address.
    if (moduleId.startsWith(QLatin1Char('H')))
        return 254;
    if (moduleId.size() < 8)
        return std::nullopt;
    const QChar hi = moduleId.at(6), lo = moduleId.at(7);
    // Checked before narrowing to char, which could turn a character such as U+0141 into 'A'.
    if (hi.unicode() > 0x7F || lo.unicode() > 0x7F)
        return std::nullopt;
    const int h = hexDigit(char(hi.unicode())), l = hexDigit(char(lo.unicode()));
    if (h < 0 || l < 0)
        return std::nullopt;
    // "T000012A" has '2' and 'A' here, giving 2 * 16 + 10 = 42.
    return static_cast<uint8_t>(h * 16 + l);
}

int moduleDeviceKind(const QString &moduleId, int currentKind)
{
    if (moduleId.startsWith(QLatin1Char('H')))
        return 1;
    if (moduleId.startsWith(QLatin1Char('T')))
        return 2;
    // A "G" record chosen after a "T" one thus keeps kind 2.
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
