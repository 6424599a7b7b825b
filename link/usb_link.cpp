/*
 * Carries out the link's operations by handing its handle, buffers and the shared line settings to
 * the backend and turning the returned status into a report. Opens, closes and listings go through
 * ReportFTError, which only reports; calls on the open handle go through onHandle, which can also
 * throw DeviceLost. An open stores the handle that later calls use, and CloseDevice clears it.
 * Writes are taken from TxBuffer, which the caller fills first, and replies land in RxBuffer,
 * where replyText picks them up.
 */
#include "link/usb_link.h"

#include <algorithm>
#include <cstring>

namespace pliv {

// Both objects are kept by pointer, so they must outlive the link; a change to `line` reaches the
// device only with the next setter call.
UsbLink::UsbLink(FtBackend &backend, LineSettings &line)
    : RxBuffer(BufferSize, 0), TxBuffer(BufferSize, 0), backend_(&backend), line_(&line)
{
}

QString UsbLink::errorText(const QString &reportName, FtStatus status)
{
    switch (status) {
    case 1: return reportName + QStringLiteral(" - Invalid Handle...");
    case 2: return reportName + QStringLiteral(" - Device Not Found....");
    case 3: return reportName + QStringLiteral(" - Device Not Opened...");
    case 4: return reportName + QStringLiteral(" - General IO Error...");
    case 5: return reportName + QStringLiteral(" - Insufficient Resources...");
    case 6: return reportName + QStringLiteral(" - Invalid Parameter ...");
    default: return reportName + QStringLiteral(" - Unknown error (status %1)...").arg(status);
    }
}

FtStatus UsbLink::ReportFTError(const char *reportName, FtStatus status)
{
    // The status comes back unchanged on both paths, so a caller can wrap a call in the report and
    // still test its result. With no reporter set, a failure is not shown.
    if (status == ft::Ok || !ErrorReportOn.load())
        return status;
    if (reporter_)
        reporter_(errorText(QString::fromLatin1(reportName), status));
    return status;
}

FtStatus UsbLink::onHandle(const char *reportName, FtStatus status)
{
    // The report goes first because the throw leaves the function. The exception builds its own
    // text, so it carries one even when reporting is switched off.
    ReportFTError(reportName, status);
    if (throwWhenGone_ && deviceGone(status))
        throw DeviceLost(errorText(QString::fromLatin1(reportName), status), status);
    return status;
}

FtStatus UsbLink::GetFTDeviceCount()
{
    // The backend gets a copy, so a failed listing keeps the last good count.
    uint32_t count = DeviceCount;
    FtStatus st = backend_->listDeviceCount(count);
    if (st == ft::Ok)
        DeviceCount = count;
    return ReportFTError("GetFTDeviceCount", st);
}

FtStatus UsbLink::GetFTDeviceDescription(uint32_t index)
{
    std::memset(DescriptionBuffer, 0, sizeof DescriptionBuffer);
    FtStatus st = backend_->listDescription(index, DescriptionBuffer);
    // Ends the text even if the backend filled the whole buffer.
    DescriptionBuffer[ft::DescriptionBufferSize - 1] = 0;
    if (st == ft::Ok) {
        QByteArray text(DescriptionBuffer, static_cast<int>(qstrnlen(DescriptionBuffer, sizeof DescriptionBuffer)));
        DeviceDescription = QString::fromLatin1(text.left(49));
    }
    return ReportFTError("GetFTDeviceDescription", st);
}

FtStatus UsbLink::Open_USB_Device_By_Device_Description(const QByteArray &description)
{
    QByteArray cut = description.left(49);
    // The backend sees zero-terminated text, so the description is cut at its first zero: "AB\0CD"
    // is opened as "AB".
    int zero = cut.indexOf('\0');
    if (zero >= 0)
        cut.truncate(zero);
    std::memset(DescriptionBuffer, 0, sizeof DescriptionBuffer);
    std::memcpy(DescriptionBuffer, cut.constData(), static_cast<size_t>(cut.size()));
    // Handle is replaced only when the open succeeds. Close an open link first, or its earlier
    // handle is no longer held here.
    FtHandle h = Handle;
    FtStatus st = backend_->openByDescription(DescriptionBuffer, h);
    if (st == ft::Ok)
        Handle = h;
    return ReportFTError("Open_USB_Device_By_Device_Description", st);
}

FtStatus UsbLink::OpenBySerialNumber(const QByteArray &serialNumber)
{
    FtHandle h = Handle;
    const FtStatus st = backend_->openBySerialNumber(serialNumber.constData(), h);
    if (st == ft::Ok)
        Handle = h;
    return ReportFTError("Open_USB_Device_By_Serial_Number", st);
}

FtStatus UsbLink::OpenByPort(const QByteArray &port)
{
    FtHandle h = Handle;
    const FtStatus st = backend_->openByPort(port.constData(), h);
    if (st == ft::Ok)
        Handle = h;
    return ReportFTError("Open_USB_Device_By_Port", st);
}

FtStatus UsbLink::CloseDevice()
{
    // A link that is not open has nothing to close: closing it would only report an
    // invalid handle (after a failed open, or after the device was lost and let go).
    if (Handle == 0)
        return ft::Ok;
    const FtStatus st = backend_->close(Handle);
    // Cleared even when the close fails, so a second CloseDevice makes no call.
    Handle = 0;
    return ReportFTError("FT_Close", st);
}

FtStatus UsbLink::ResetDevice() { return onHandle("FT_ResetDevice", backend_->resetDevice(Handle)); }

FtStatus UsbLink::PurgeRx() { return onHandle("FT_Purge RX", backend_->purge(Handle, ft::PurgeRx)); }

FtStatus UsbLink::SetBaudRate()
{
    return onHandle("FT_SetBaudRate", backend_->setBaudRate(Handle, line_->BaudRate));
}

FtStatus UsbLink::SetDataCharacteristics()
{
    return onHandle("FT_SetDataCharacteristics",
                    backend_->setDataCharacteristics(Handle, line_->WordLength, line_->StopBits, line_->Parity));
}

FtStatus UsbLink::SetFlowControl()
{
    return onHandle("FT_SetFlowControl",
                    backend_->setFlowControl(Handle, line_->FlowControl, line_->XonChar, line_->XoffChar));
}

FtStatus UsbLink::SetTimeouts(uint32_t readMs, uint32_t writeMs)
{
    return onHandle("FT_SetTimeouts", backend_->setTimeouts(Handle, readMs, writeMs));
}

FtStatus UsbLink::GetQueueStatus()
{
    // On failure RxQueueCount keeps its earlier value, whereas QueuedBytes gives 0.
    uint32_t n = RxQueueCount;
    FtStatus st = backend_->getQueueStatus(Handle, n);
    if (st == ft::Ok)
        RxQueueCount = n;
    return onHandle("FT_GetQueueStatus", st);
}

FtStatus UsbLink::QueuedBytes(uint32_t &n)
{
    n = 0;
    FtStatus st = backend_->getQueueStatus(Handle, n);
    if (st != ft::Ok)
        n = 0;
    return onHandle("FT_GetQueueStatus", st);
}

uint32_t UsbLink::WriteTx(uint32_t n)
{
    n = std::min<uint32_t>(n, BufferSize);
    uint32_t written = 0;
    // lastStatus is set before onHandle, which may throw, so it is right even then. The count
    // returned can be less than n, also on failure.
    lastStatus = backend_->write(Handle, TxBuffer.data(), n, written);
    onHandle("FT_Write", lastStatus);
    return written;
}

uint32_t UsbLink::ReadReply(uint32_t n)
{
    n = std::min(n, MaxRead);
    uint32_t got = 0;
    lastStatus = backend_->read(Handle, RxBuffer.data(), n, got);
    onHandle("FT_Read", lastStatus);
    // A failed read counts as no bytes, whatever the backend put in `got`.
    return lastStatus == ft::Ok ? std::min(got, n) : 0;
}

QByteArray UsbLink::replyText(uint32_t count)
{
    count = std::min(count, MaxRead);
    // With count at most 32767 the zero lands at worst in the last of the 32768 bytes. It stops
    // the search below at `count`: 5 bytes "AB\0CD" give "AB".
    RxBuffer[count] = 0;
    const char *p = reinterpret_cast<const char *>(RxBuffer.data());
    return QByteArray(p, static_cast<int>(qstrnlen(p, count + 1)));
}

} // namespace pliv
