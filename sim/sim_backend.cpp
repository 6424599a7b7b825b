/*
 * Plays an FTDI driver in memory, on the time of a given clock. write() hands a frame to the
 * handle's simulated device and spreads its replies over the line as single bytes, each with the
 * time it is ready; getQueueStatus(), purge() and read() count only bytes whose time has come.
 * Injected faults and unplugged spells are looked up on the way: enter() fails whole calls,
 * takeFault() spoils replies, goneAt() hides devices and deadHandle() kills open handles. One
 * mutex guards all of this state; helpers such as enter(), find(), namesOf() and listedNow()
 * expect it to be held already.
 */
#include "sim/sim_backend.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pliv::sim {

SimBackend::SimBackend(Clock &clock) : clock_(clock) {}

void SimBackend::addDevice(std::shared_ptr<SimDevice> device)
{
    std::lock_guard lk(mutex_);
    devices_.push_back(std::move(device));
}

void SimBackend::removeAllDevices()
{
    std::lock_guard lk(mutex_);
    // Handles already open stay in open_ with their devices; the devices can just no longer be
    // listed or opened.
    devices_.clear();
}

std::shared_ptr<SimDevice> SimBackend::device(const QString &description) const
{
    std::lock_guard lk(mutex_);
    // With several devices of one description, the one added first is returned.
    for (const auto &d : devices_)
        if (QString::fromLatin1(d->description()) == description)
            return d;
    return nullptr;
}

void SimBackend::failCall(Call call, FtStatus status, int times)
{
    std::lock_guard lk(mutex_);
    // Replaces an earlier fault of the same call. With times 2 the next two calls fail, a negative
    // value fails them until clearFaults(), and 0 fails none.
    callFaults_[call] = {status, times};
}

void SimBackend::failDescription(uint32_t index, FtStatus status)
{
    std::lock_guard lk(mutex_);
    // Not counted down: the index fails until clearFaults().
    descriptionFaults_[index] = status;
}

void SimBackend::setReplyFault(const QString &name, ReplyFault fault, int times, int arg, const QByteArray &command)
{
    std::lock_guard lk(mutex_);
    // One fault per name: a new one replaces the old, whatever command it was for.
    replyFaults_[name] = {fault, times, arg, command};
}

void SimBackend::clearFaults()
{
    std::lock_guard lk(mutex_);
    callFaults_.clear();
    descriptionFaults_.clear();
    replyFaults_.clear();
    // With the spells forgotten, handles that were dead because of them work again.
    // tellsIdentities_ and the records are not touched.
    unplugged_.clear();
}

void SimBackend::setTellsIdentities(bool on)
{
    std::lock_guard lk(mutex_);
    tellsIdentities_ = on;
}

void SimBackend::unplug(const QString &name, int64_t fromMs, int64_t forMs)
{
    std::lock_guard lk(mutex_);
    // Spells add up under a name and include their start but not their end: from 1000 for 500 the
    // device is away at 1499 and back at 1500. A negative length lasts until plugBack().
    unplugged_[name].push_back({fromMs, forMs < 0 ? INT64_MAX : fromMs + forMs});
}

void SimBackend::plugBack(const QString &name)
{
    std::lock_guard lk(mutex_);
    // Only a spell running now is cut short; later ones still come. It is shortened, not removed,
    // because deadHandle() must still find it for handles opened before it.
    const int64_t now = clock_.nowMs();
    // Back under the name it was unplugged by (a device unplugged by its description is not
    // back by its serial number: the description may name others too).
    for (Unplugged &u : unplugged_[name])
        if (u.fromMs <= now && now < u.untilMs)
            u.untilMs = now;
}

bool SimBackend::pluggedIn(const QString &name) const
{
    std::lock_guard lk(mutex_);
    const int64_t now = clock_.nowMs();
    // One absent device among those bearing the name is enough for false, even if it was unplugged
    // by another of its names. A name that no device bears gives true.
    for (const auto &d : devices_)
        if (namesOf(d).contains(name) && goneAt(d, now))
            return false;
    return true;
}

QStringList SimBackend::namesOf(const std::shared_ptr<SimDevice> &device) const
{
    // The order counts: takeFault() uses the first name that has a fault, so the port goes before
    // the serial number and that before the description.
    QStringList names{QString::fromLatin1(portOf(device))};
    if (!device->serialNumber().isEmpty())
        names << QString::fromLatin1(device->serialNumber());
    names << QString::fromLatin1(device->description());
    return names;
}

bool SimBackend::goneAt(const std::shared_ptr<SimDevice> &device, int64_t atMs) const
{
    if (unplugged_.empty())
        return false;
    for (const QString &name : namesOf(device)) {
        auto it = unplugged_.find(name);
        if (it == unplugged_.end())
            continue;
        for (const Unplugged &u : it->second)
            if (u.fromMs <= atMs && atMs < u.untilMs)
                return true;
    }
    return false;
}

bool SimBackend::deadHandle(const Open &o, int64_t nowMs) const
{
    // Dead once its device was away at any moment since the handle was opened.
    if (unplugged_.empty())
        return false;
    // A handle opened at 100 is dead from the start of a spell from 200 to 300 and stays dead at
    // 400, since 300 is after 100. One opened at 300, when the device is back, is not affected.
    for (const QString &name : namesOf(o.device)) {
        auto it = unplugged_.find(name);
        if (it == unplugged_.end())
            continue;
        for (const Unplugged &u : it->second)
            if (u.fromMs <= nowMs && u.untilMs > o.openedAtMs)
                return true;
    }
    return false;
}

std::vector<std::shared_ptr<SimDevice>> SimBackend::listedNow() const
{
    std::vector<std::shared_ptr<SimDevice>> out;
    const int64_t now = clock_.nowMs();
    for (const auto &d : devices_)
        if (!goneAt(d, now))
            out.push_back(d);
    return out;
}

void SimBackend::setRecording(bool on)
{
    std::lock_guard lk(mutex_);
    recording_ = on;
}

bool SimBackend::recording() const
{
    std::lock_guard lk(mutex_);
    return recording_;
}

std::vector<WireRecord> SimBackend::wire() const
{
    std::lock_guard lk(mutex_);
    return wire_;
}

std::vector<CallRecord> SimBackend::calls() const
{
    std::lock_guard lk(mutex_);
    return calls_;
}

void SimBackend::clearRecords()
{
    std::lock_guard lk(mutex_);
    wire_.clear();
    calls_.clear();
}

SimBackend::Open *SimBackend::find(FtHandle h)
{
    auto it = open_.find(h);
    return it == open_.end() ? nullptr : &it->second;
}

FtStatus SimBackend::enter(Call call, FtHandle h)
{
    // Recorded before the fault is looked up, so failed calls are in the record too.
    if (recording_) {
        QString dev, port;
        if (Open *o = find(h)) {
            dev = QString::fromLatin1(o->device->description());
            port = QString::fromLatin1(portOf(o->device));
        }
        calls_.push_back({clock_.nowMs(), call, dev, port});
    }
    auto it = callFaults_.find(call);
    // A negative count is never lowered, so that fault stays; a positive one is erased when it
    // reaches 0. Callers test the status as a condition, which relies on ft::Ok being zero.
    if (it != callFaults_.end() && it->second.second != 0) {
        FtStatus st = it->second.first;
        if (it->second.second > 0 && --it->second.second == 0)
            callFaults_.erase(it);
        return st;
    }
    return ft::Ok;
}

FtStatus SimBackend::listDeviceCount(uint32_t &count)
{
    std::lock_guard lk(mutex_);
    if (FtStatus st = enter(Call::ListDeviceCount, 0))
        return st;
    count = static_cast<uint32_t>(listedNow().size());
    return ft::Ok;
}

FtStatus SimBackend::listDescription(uint32_t index, char *buffer)
{
    std::lock_guard lk(mutex_);
    if (FtStatus st = enter(Call::ListDescription, 0))
        return st;
    // Looked up before the range check, so an index past the end can be made to fail as well. The
    // index counts only devices plugged in now: it shifts when an earlier one is unplugged.
    if (auto f = descriptionFaults_.find(index); f != descriptionFaults_.end())
        return f->second;
    const auto listed = listedNow();
    if (index >= listed.size())
        return ft::DeviceNotFound;
    QByteArray d = listed[index]->description().left(ft::DescriptionBufferSize - 1);
    std::memset(buffer, 0, ft::DescriptionBufferSize);
    std::memcpy(buffer, d.constData(), static_cast<size_t>(d.size()));
    return ft::Ok;
}

namespace {

// Cuts the text to leave room for the final zero and clears the whole buffer, so the caller needs
// one of at least DescriptionBufferSize bytes.
void copyListed(const QByteArray &text, char *buffer)
{
    const QByteArray d = text.left(ft::DescriptionBufferSize - 1);
    std::memset(buffer, 0, ft::DescriptionBufferSize);
    std::memcpy(buffer, d.constData(), static_cast<size_t>(d.size()));
}

} // namespace

FtStatus SimBackend::listSerialNumber(uint32_t index, char *buffer)
{
    std::lock_guard lk(mutex_);
    // Does not go through enter(), so this call is neither recorded nor failed by failCall(); the
    // same holds for listPort().
    if (!tellsIdentities_)
        return ft::OtherError;
    const auto listed = listedNow();
    if (index >= listed.size())
        return ft::DeviceNotFound;
    copyListed(listed[index]->serialNumber(), buffer);
    return ft::Ok;
}

FtStatus SimBackend::listPort(uint32_t index, char *buffer)
{
    std::lock_guard lk(mutex_);
    if (!tellsIdentities_)
        return ft::OtherError;
    const auto listed = listedNow();
    if (index >= listed.size())
        return ft::DeviceNotFound;
    copyListed(portOf(listed[index]), buffer);
    return ft::Ok;
}

QByteArray SimBackend::portOf(const std::shared_ptr<SimDevice> &device) const
{
    // Counted from 1 over all devices, unplugged ones included, so a port keeps its number while
    // another device is away.
    const auto place = std::find(devices_.begin(), devices_.end(), device);
    return "simulated USB " + QByteArray::number(qsizetype(place - devices_.begin()) + 1);
}

FtStatus SimBackend::openFirst(const std::function<bool(const std::shared_ptr<SimDevice> &)> &matches,
                               FtHandle &handle)
{
    std::lock_guard lk(mutex_);
    if (FtStatus st = enter(Call::Open, 0))
        return st;
    for (const auto &d : listedNow()) {
        if (matches(d)) {
            handle = nextHandle_++;
            // The opening time is what deadHandle() compares spells with; an earlier spell does
            // not harm the new handle.
            open_[handle] = Open{d, 9600, 0, {}, 0, clock_.nowMs()};
            return ft::Ok;
        }
    }
    return ft::DeviceNotFound;
}

FtStatus SimBackend::openByDescription(const char *description, FtHandle &handle)
{
    const QByteArray wanted(description);
    // The driver matches the description it was given; ours are at most 49 characters long.
    return openFirst([&](const auto &d) { return !wanted.isEmpty() && d->description().left(49) == wanted; }, handle);
}

FtStatus SimBackend::openBySerialNumber(const char *serialNumber, FtHandle &handle)
{
    // The lock ends with this if statement; openFirst() then takes it itself.
    if (std::lock_guard lk(mutex_); !tellsIdentities_)
        return ft::OtherError;
    const QByteArray wanted(serialNumber);
    return openFirst([&](const auto &d) { return !wanted.isEmpty() && d->serialNumber() == wanted; }, handle);
}

FtStatus SimBackend::openByPort(const char *port, FtHandle &handle)
{
    if (std::lock_guard lk(mutex_); !tellsIdentities_)
        return ft::OtherError;
    const QByteArray wanted(port);
    // The matcher runs with mutex_ held, as portOf needs.
    return openFirst([&](const auto &d) { return portOf(d) == wanted; }, handle);
}

FtStatus SimBackend::close(FtHandle h)
{
    std::lock_guard lk(mutex_);
    // An injected failure leaves the handle open. A dead handle is not refused here, so it can
    // still be closed after its device went away.
    if (FtStatus st = enter(Call::Close, h))
        return st;
    return open_.erase(h) ? ft::Ok : ft::InvalidHandle;
}

// Common start of the calls on a handle h: it locks, records, then returns an injected fault, an
// unknown handle or a dead one, in that order. It declares lk and o in the enclosing scope, so the
// lock lasts to the end of that scope.
#define PLIV_SIM_OPEN(call)                                                                                  \
    std::lock_guard lk(mutex_);                                                                              \
    if (FtStatus st = enter(call, h))                                                                        \
        return st;                                                                                           \
    Open *o = find(h);                                                                                       \
    if (!o)                                                                                                  \
        return ft::InvalidHandle;                                                                            \
    if (deadHandle(*o, clock_.nowMs()))                                                                      \
        return ft::IoError;

FtStatus SimBackend::resetDevice(FtHandle h)
{
    // Unlike purge(), this also drops bytes still on their way.
    PLIV_SIM_OPEN(Call::Reset)
    o->rx.clear();
    return ft::Ok;
}

FtStatus SimBackend::purge(FtHandle h, uint32_t mask)
{
    PLIV_SIM_OPEN(Call::Purge)
    if (mask & ft::PurgeRx) {
        // Only what has arrived is discarded; bytes still on the line come in afterwards.
        const size_t ready = readyCount(*o, clock_.nowMs());
        o->rx.erase(o->rx.begin(), o->rx.begin() + static_cast<long>(ready));
    }
    return ft::Ok;
}

FtStatus SimBackend::setBaudRate(FtHandle h, uint32_t baud)
{
    PLIV_SIM_OPEN(Call::SetBaudRate)
    if (baud == 0)
        return ft::InvalidParameter;
    // Counts for replies to later writes; bytes already queued keep the times they were given.
    o->baud = baud;
    return ft::Ok;
}

FtStatus SimBackend::setDataCharacteristics(FtHandle h, uint8_t wordLength, uint8_t stopBits, uint8_t parity)
{
    // The values are checked but not stored: replies and their timing do not depend on them.
    PLIV_SIM_OPEN(Call::SetDataCharacteristics)
    if ((wordLength != 7 && wordLength != 8) || (stopBits != 0 && stopBits != 2) || parity > 4)
        return ft::InvalidParameter;
    return ft::Ok;
}

FtStatus SimBackend::setFlowControl(FtHandle h, uint16_t, uint8_t, uint8_t)
{
    PLIV_SIM_OPEN(Call::SetFlowControl)
    return ft::Ok;
}

FtStatus SimBackend::setTimeouts(FtHandle h, uint32_t readMs, uint32_t)
{
    PLIV_SIM_OPEN(Call::SetTimeouts)
    o->readTimeoutMs = readMs;
    return ft::Ok;
}

size_t SimBackend::readyCount(const Open &o, int64_t nowMs)
{
    size_t n = 0;
    // Stopping at the first byte not yet due is right only because rx is kept in the order of the
    // times.
    while (n < o.rx.size() && o.rx[n].readyAtMs <= nowMs)
        ++n;
    return n;
}

FtStatus SimBackend::getQueueStatus(FtHandle h, uint32_t &rxBytes)
{
    PLIV_SIM_OPEN(Call::GetQueueStatus)
    rxBytes = static_cast<uint32_t>(readyCount(*o, clock_.nowMs()));
    return ft::Ok;
}

SimBackend::DeviceFault SimBackend::takeFault(const std::shared_ptr<SimDevice> &device, const QByteArray &frame,
                                              bool replyEmpty)
{
    // An empty reply has nothing to spoil, so it does not use up a fault.
    if (replyEmpty)
        return {};
    auto it = replyFaults_.end();
    for (const QString &name : namesOf(device))
        if (it = replyFaults_.find(name); it != replyFaults_.end())
            break;
    if (it == replyFaults_.end() || it->second.times == 0)
        return {};
    // A copy, since the entry may be erased below before the fault is applied.
    DeviceFault f = it->second;
    if (!f.command.isEmpty()) {
        // A frame longer than 24 bytes that begins with 23 bytes of 0xFF is compared from its 25th
        // byte, any other from its first. If the command does not match, the count stays as it
        // was.
        const bool addressed = frame.size() > 24 && frame.left(23) == QByteArray(23, char(0xFF));
        if (!(addressed ? frame.mid(24) : frame).startsWith(f.command))
            return {};
    }
    // Counted per reply, not per write: a command with three replies can use up three.
    if (it->second.times > 0 && --it->second.times == 0)
        replyFaults_.erase(it);
    return f;
}

QByteArray SimBackend::applyFault(const DeviceFault &f, QByteArray bytes)
{
    // Truncate keeps the first arg bytes, none for a negative arg; Garble keeps the length, so the
    // timing is unchanged.
    switch (f.fault) {
    case ReplyFault::None: break;
    case ReplyFault::Silence: bytes.clear(); break;
    case ReplyFault::Truncate: bytes.truncate(std::max(0, f.arg)); break;
    case ReplyFault::Garble: bytes.fill('?'); break;
    case ReplyFault::Trickle: break; // the bytes are right; they come slowly
    }
    return bytes;
}

FtStatus SimBackend::write(FtHandle h, const void *data, uint32_t n, uint32_t &written)
{
    // A shared pointer, so the device outlives a close() or removeAllDevices() during receive().
    std::shared_ptr<SimDevice> device;
    QByteArray bytes(static_cast<const char *>(data), static_cast<int>(n));
    int64_t now = 0;
    {
        PLIV_SIM_OPEN(Call::Write)
        now = clock_.nowMs();
        device = o->device;
        if (recording_)
            wire_.push_back({now, QString::fromLatin1(device->description()), bytes, QString::fromLatin1(portOf(device))});
    }
    written = n;
    // The device answers outside the backend's lock: it may take its time to think.
    std::vector<Reply> replies = device->receive(bytes, now);
    std::lock_guard lk(mutex_);
    // The handle may have been closed while the device was answering, so the earlier pointer
    // cannot be used; the replies are then dropped and the write still succeeds.
    Open *o = find(h);
    if (!o)
        return ft::Ok;
    // Answers to one command come in order; those of an interleaving device may come among
    // the ones still due to earlier commands, in the order of their times.
    const bool interleave = device->answersInterleave();
    // End of this write's previous reply. An interleaving device waits only for that, any other
    // for all that is still on the line.
    double ownFree = 0;
    for (Reply &r : replies) {
        const DeviceFault f = takeFault(device, bytes, r.bytes.isEmpty());
        QByteArray out = applyFault(f, r.bytes);
        double rate = bytesPerMs(o->baud);
        // Spreads the whole reply over arg milliseconds if that is slower than the line: 10 bytes
        // with arg 2000 come 200 ms apart.
        if (f.fault == ReplyFault::Trickle && f.arg > 0 && !out.isEmpty())
            rate = std::min(rate, double(out.size()) / f.arg);
        // At 1 byte per ms, a write at 1000 with a delay of 50 has its first byte ready at 1051;
        // if the line is busy until 1060, at 1061.
        double t = std::max<double>(double(now + r.delayMs), interleave ? ownFree : double(o->lineFreeAtMs));
        for (char c : out) {
            t += 1.0 / rate;
            // Rounded up, so no byte is ready before it has fully arrived. For equal times
            // upper_bound puts the new byte after those already queued.
            const Pending byte{static_cast<int64_t>(std::ceil(t)), c};
            if (interleave)
                o->rx.insert(std::upper_bound(o->rx.begin(), o->rx.end(), byte,
                                              [](const Pending &a, const Pending &b) { return a.readyAtMs < b.readyAtMs; }),
                             byte);
            else
                o->rx.push_back(byte);
        }
        ownFree = t;
        // A silenced reply also gets here, so its delay still holds up the replies after it.
        o->lineFreeAtMs = std::max(o->lineFreeAtMs, static_cast<int64_t>(std::ceil(t)));
    }
    return ft::Ok;
}

FtStatus SimBackend::read(FtHandle h, void *data, uint32_t n, uint32_t &got)
{
    // Set under the lock, but slept on without it, so other threads can write or close meanwhile.
    int64_t deadline = 0;
    {
        PLIV_SIM_OPEN(Call::Read)
        const int64_t now = clock_.nowMs();
        if (readyCount(*o, now) >= n || n == 0) {
            deadline = now;
        } else {
            // Wait for the n-th byte, or until the read timeout, whichever is first.
            const int64_t nth = n <= o->rx.size() ? o->rx[n - 1].readyAtMs : INT64_MAX;
            // A read timeout of 0 means none. With 10 bytes wanted at 1000, the tenth due at 1200
            // and a timeout of 100, the read ends at 1100.
            const int64_t timeoutAt = o->readTimeoutMs ? now + o->readTimeoutMs : INT64_MAX;
            deadline = std::min(nth, timeoutAt);
            // Too few bytes and no timeout: wait for the last one on its way, or return at once if
            // there is none, instead of sleeping for ever.
            if (deadline == INT64_MAX)
                deadline = o->rx.empty() ? now : o->rx.back().readyAtMs;
        }
    }
    if (deadline > clock_.nowMs())
        clock_.sleepUntil(deadline);
    std::lock_guard lk(mutex_);
    Open *o = find(h);
    if (!o)
        return ft::InvalidHandle;
    // A timeout is no error: the call returns Ok with fewer than n bytes, possibly none, and got
    // tells how many.
    const size_t take = std::min<size_t>(n, readyCount(*o, clock_.nowMs()));
    auto *out = static_cast<char *>(data);
    for (size_t i = 0; i < take; ++i) {
        out[i] = o->rx.front().byte;
        o->rx.pop_front();
    }
    got = static_cast<uint32_t>(take);
    return ft::Ok;
}

#undef PLIV_SIM_OPEN

} // namespace pliv::sim
