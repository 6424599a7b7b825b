/*
 * Keeps the listing of ports and the table of open handles that the Qt and Windows backends share,
 * leaving the system calls to their overrides. A listing is a snapshot that later index lookups
 * read, while an open call looks through the ports present at that moment and passes the path
 * found to openPath. That stores the port under a new handle, which later calls turn back into the
 * port through find. One mutex guards the snapshot, the table and the handle counter.
 */
#include "link/serial_ports.h"

#include <cstring>

namespace pliv {

namespace {
// The link opens by at most this many characters of a listed description.
constexpr qsizetype OpenMatchLength = 49;
} // namespace

SerialPortsBackend::~SerialPortsBackend()
{
    std::lock_guard lk(mutex_);
    for (auto &[h, p] : open_)
        p->close();
    // The Windows port closes its file in its destructor, so dropping the pointers matters as well
    // as close().
    open_.clear();
}

FtStatus SerialPortsBackend::listDeviceCount(uint32_t &count)
{
    // Asked for before locking, so a slow system listing does not hold up calls on open handles.
    QList<ListedSerialPort> now = currentPorts();
    std::lock_guard lk(mutex_);
    listing_ = std::move(now);
    listed_ = true;
    count = static_cast<uint32_t>(listing_.size());
    return ft::Ok;
}

FtStatus SerialPortsBackend::listDescription(uint32_t index, char *buffer)
{
    return listText(index, buffer, [](const ListedSerialPort &p) { return p.description; });
}

FtStatus SerialPortsBackend::listSerialNumber(uint32_t index, char *buffer)
{
    return listText(index, buffer, [](const ListedSerialPort &p) { return p.serialNumber; });
}

FtStatus SerialPortsBackend::listPort(uint32_t index, char *buffer)
{
    return listText(index, buffer, [](const ListedSerialPort &p) { return p.path.toLocal8Bit(); });
}

FtStatus SerialPortsBackend::openByDescription(const char *description, FtHandle &handle)
{
    const QByteArray wanted = description ? QByteArray(description) : QByteArray();
    if (wanted.isEmpty())
        return ft::DeviceNotFound;
    // A 60-character description matches by all 60 or by its first 49; among equal descriptions
    // the first listed is opened.
    for (const ListedSerialPort &p : currentPorts())
        if (p.description == wanted || p.description.left(OpenMatchLength) == wanted)
            return openPath(p.path, handle);
    return ft::DeviceNotFound;
}

FtStatus SerialPortsBackend::openBySerialNumber(const char *serialNumber, FtHandle &handle)
{
    const QByteArray wanted = serialNumber ? QByteArray(serialNumber) : QByteArray();
    // Ports without a serial number are listed with an empty one, which an empty request would
    // match.
    if (wanted.isEmpty())
        return ft::DeviceNotFound;
    for (const ListedSerialPort &p : currentPorts())
        if (p.serialNumber == wanted)
            return openPath(p.path, handle);
    return ft::DeviceNotFound;
}

FtStatus SerialPortsBackend::openByPort(const char *port, FtHandle &handle)
{
    const QString wanted = port ? portKey(QString::fromLocal8Bit(port)) : QString();
    if (wanted.isEmpty())
        return ft::DeviceNotFound;
    for (const ListedSerialPort &p : currentPorts())
        if (portKey(p.path) == wanted)
            return openPath(p.path, handle);
    return ft::DeviceNotFound;
}

FtStatus SerialPortsBackend::openPath(const QString &path, FtHandle &handle)
{
    const QString key = portKey(path);
    // Held across openPort too, so two threads cannot both find the port free and open it twice.
    std::lock_guard lk(mutex_);
    for (const auto &[h, p] : open_)
        if (portKey(p->path) == key)
            return ft::DeviceNotOpened; // one handle per device, as with the bridge chip
    FtStatus status = ft::DeviceNotOpened;
    std::shared_ptr<OpenSerialPort> open = openPort(path, status);
    if (!open)
        return status == ft::Ok ? ft::DeviceNotOpened : status;
    open->path = path;
    // Counting up instead of reusing freed numbers keeps a closed handle from naming a later port.
    const FtHandle h = nextHandle_++;
    open_[h] = std::move(open);
    handle = h;
    return ft::Ok;
}

FtStatus SerialPortsBackend::close(FtHandle h)
{
    std::shared_ptr<OpenSerialPort> p;
    {
        std::lock_guard lk(mutex_);
        auto it = open_.find(h);
        if (it == open_.end())
            return ft::InvalidHandle;
        // Out of the table before closing, so find no longer returns it and the close itself runs
        // unlocked.
        p = std::move(it->second);
        open_.erase(it);
    }
    p->close();
    return ft::Ok;
}

FtStatus SerialPortsBackend::setTimeouts(FtHandle h, uint32_t readMs, uint32_t writeMs)
{
    auto p = find(h);
    if (!p)
        return ft::InvalidHandle;
    // Stored before applyTimeouts, which on Windows reads them from the port; the Qt backend reads
    // them at each transfer.
    p->readTimeoutMs = readMs;
    p->writeTimeoutMs = writeMs;
    return applyTimeouts(*p) ? ft::Ok : ft::IoError;
}

std::shared_ptr<OpenSerialPort> SerialPortsBackend::find(FtHandle h)
{
    std::lock_guard lk(mutex_);
    auto it = open_.find(h);
    // The shared pointer keeps the port alive after the lock is gone, so a blocking read need not
    // hold it.
    return it == open_.end() ? nullptr : it->second;
}

// A text of the listed port of `index` into a 64-byte buffer.
FtStatus SerialPortsBackend::listText(uint32_t index, char *buffer, QByteArray (*text)(const ListedSerialPort &))
{
    if (!buffer)
        return ft::InvalidParameter;
    std::unique_lock lk(mutex_);
    if (!listed_) {
        // Indexes refer to the last count taken; without one, to the ports there are now.
        lk.unlock();
        QList<ListedSerialPort> now = currentPorts();
        lk.lock();
        // Another thread may have taken a count while the lock was released; its listing stays,
        // since its indexes refer to it.
        if (!listed_) {
            listing_ = std::move(now);
            listed_ = true;
        }
    }
    if (index >= static_cast<uint32_t>(listing_.size()))
        return ft::DeviceNotFound;
    // At most 63 bytes are kept, so the zeroed buffer always ends the text.
    const QByteArray d = text(listing_[index]).left(ft::DescriptionBufferSize - 1);
    std::memset(buffer, 0, ft::DescriptionBufferSize);
    std::memcpy(buffer, d.constData(), static_cast<size_t>(d.size()));
    return ft::Ok;
}

QList<ListedSerialPort> SerialPortsBackend::currentPorts() const
{
    if (named_.isEmpty())
        return systemPorts();
    QList<ListedSerialPort> out;
    for (const NamedPort &p : named_)
        out.push_back({p.path, (p.description.isEmpty() ? p.path : p.description).toLatin1(), {}});
    return out;
}

} // namespace pliv
