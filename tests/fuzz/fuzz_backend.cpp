/*
 * Plays the device end of the link from fuzzer input. One stream of that input decides how the
 * driver calls behave, the other supplies the text the meter sends back. A write queues a reply in
 * `rx_`, reads drain it, and a successful purge of the receive side empties it. Until the backend
 * is armed, calls succeed and take nothing from the input, so opening the link leaves both streams
 * whole. A scratch-file helper serves code that reads its input from disk.
 */
#include "fuzz_backend.h"

#include "link/device_discovery.h"
#include "measurement/reflectogram.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace pliv::fuzz {

namespace {

constexpr size_t HeaderBytes = 2;

// A reply can be no longer than the link's buffers hold.
constexpr size_t MaxReply = UsbLink::BufferSize;

// Statuses a failing call returns: every one the failure report has words for, and one it has not.
constexpr FtStatus FailingStatuses[] = {ft::InvalidHandle,         ft::DeviceNotFound,   ft::DeviceNotOpened,
                                        ft::IoError,               ft::InsufficientResources,
                                        ft::InvalidParameter,      ft::OtherError,       0x7FFFFFFF};

// What getQueueStatus reports, by the control value of the call.
enum class QueueReport : uint8_t { Waiting = 0, WaitingPlusDelta, Arbitrary, Nothing };

} // namespace

// The length is little endian, so bytes 05 01 ask for 5 + 256 = 261. It is capped at what follows
// the header, which keeps the control stream inside the input whatever the two bytes say.
size_t FuzzInput::controlLength(const uint8_t *data, size_t size)
{
    if (size < HeaderBytes)
        return 0;
    const size_t l = size_t(data[0]) | size_t(data[1]) << 8;
    return std::min(l, size - HeaderBytes);
}

// With 10 bytes and a length of 3, control gets bytes 2 to 4 and replies the last 5. A length of
// 500 gives control all 8 and leaves replies empty. The `min` with the header size keeps both
// pointers within an input shorter than two bytes, where both streams are empty.
FuzzInput::FuzzInput(const uint8_t *data, size_t size)
    : control_(data + std::min(size, HeaderBytes), controlLength(data, size)),
      replies_(data + std::min(size, HeaderBytes) + controlLength(data, size),
               size - std::min(size, HeaderBytes) - controlLength(data, size))
{
}

QByteArray shapeReply(QByteArray reply, ReplyShape shape)
{
    switch (shape) {
    case ReplyShape::HandheldGraph:
        reply.resize(measurement::ReplyBytes, '\0');
        break;
    case ReplyShape::HexGraph:
        // Encoding doubles the length before the cut or padding, so only the first half as many
        // raw bytes as `ReplyHexChars` can count. The padding is the character '0', not a zero
        // byte, so the result stays valid hex throughout.
        reply = reply.toHex().toUpper();
        reply.resize(measurement::ReplyHexChars, '0');
        break;
    case ReplyShape::MultiplexedLength:
        // Not encoded first, so characters that are not hex digits stay in the reply.
        reply.resize(measurement::ReplyHexChars, '0');
        break;
    default:
        break;
    }
    return reply;
}

FuzzBackend::FuzzBackend(FuzzInput &input, Clock &clock)
    : control_(input.control()), replies_(input.replies()), clock_(clock),
      trace_(std::getenv("PLIV_FUZZ_TRACE") != nullptr)
{
}

void FuzzBackend::trace(const char *format, ...) const
{
    // Silent before arming too, so the output starts with the first call that draws on the input.
    if (!trace_ || !armed_)
        return;
    std::va_list args;
    va_start(args, format);
    std::fprintf(stderr, "[%6lld ms] ", static_cast<long long>(clock_.nowMs()));
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
}

FtStatus FuzzBackend::status()
{
    if (!armed_)
        return ft::Ok;
    // Values below 0xF0 (and an exhausted stream) succeed; the top sixteen fail.
    const uint8_t v = control_.ConsumeIntegral<uint8_t>();
    if (v < 0xF0)
        return ft::Ok;
    // The table has eight entries, so each status is reached by two of the sixteen failing values:
    // 0xF0 is 240, and 240 % 8 = 0 picks `InvalidHandle`, as does 0xF8.
    const FtStatus failing = FailingStatuses[v % std::size(FailingStatuses)];
    trace("  the next call fails with status %u", unsigned(failing));
    return failing;
}

FtStatus FuzzBackend::listDeviceCount(uint32_t &count)
{
    const FtStatus st = status();
    if (st != ft::Ok)
        return st;
    count = armed_ ? control_.ConsumeIntegral<uint32_t>() : 1;
    trace("device count %u", count);
    return ft::Ok;
}

FtStatus FuzzBackend::listDescription(uint32_t, char *buffer)
{
    const FtStatus st = status();
    if (st != ft::Ok)
        return st;
    // Up to the whole 64-byte buffer, with or without a closing zero: a driver's text is outside input.
    const std::string text = armed_ ? replies_.ConsumeRandomLengthString(ft::DescriptionBufferSize)
                                    : std::string("USB <-> TDR meter");
    // The caller's buffer must have room for `DescriptionBufferSize` bytes.
    std::memcpy(buffer, text.data(), std::min<size_t>(text.size(), ft::DescriptionBufferSize));
    if (trace_)
        trace("description \"%s\"", QByteArray::fromStdString(text).toPercentEncoding(" <->").constData());
    return ft::Ok;
}

FtStatus FuzzBackend::openByDescription(const char *, FtHandle &handle)
{
    const FtStatus st = status();
    if (st == ft::Ok)
        handle = 1;
    return st;
}

FtStatus FuzzBackend::close(FtHandle) { return status(); }
FtStatus FuzzBackend::resetDevice(FtHandle) { return status(); }

FtStatus FuzzBackend::purge(FtHandle, uint32_t mask)
{
    const FtStatus st = status();
    // A failed purge, or one of another queue only, leaves the old reply in place, and the next
    // read gets it first.
    if (st == ft::Ok && (mask & ft::PurgeRx))
        rx_.clear();
    return st;
}

FtStatus FuzzBackend::setBaudRate(FtHandle, uint32_t) { return status(); }
FtStatus FuzzBackend::setDataCharacteristics(FtHandle, uint8_t, uint8_t, uint8_t) { return status(); }
FtStatus FuzzBackend::setFlowControl(FtHandle, uint16_t, uint8_t, uint8_t) { return status(); }

FtStatus FuzzBackend::setTimeouts(FtHandle, uint32_t readMs, uint32_t)
{
    const FtStatus st = status();
    if (st == ft::Ok)
        readTimeoutMs_ = readMs;
    return st;
}

// Only the reported count is varied; `rx_` stays as it is, so the report can disagree with what a
// read then delivers.
FtStatus FuzzBackend::getQueueStatus(FtHandle, uint32_t &rxBytes)
{
    const FtStatus st = status();
    if (st != ft::Ok)
        return st;
    const auto waiting = static_cast<uint32_t>(rx_.size());
    const uint8_t mode = armed_ ? control_.ConsumeIntegral<uint8_t>() : 0;
    switch (static_cast<QueueReport>(mode % 4)) {
    case QueueReport::Waiting:
        rxBytes = waiting;
        break;
    case QueueReport::WaitingPlusDelta:
        // The sum wraps as unsigned: a delta of -1 on an empty queue reports 4294967295.
        rxBytes = waiting + static_cast<uint32_t>(int32_t(control_.ConsumeIntegral<int8_t>()));
        break;
    case QueueReport::Arbitrary:
        rxBytes = control_.ConsumeIntegral<uint32_t>();
        break;
    case QueueReport::Nothing:
        rxBytes = 0;
        break;
    }
    trace("queue status %u (%zu waiting)", rxBytes, rx_.size());
    return ft::Ok;
}

// A failed write returns before any reply is drawn, so the reply stream does not advance. The
// frame's content does not influence the reply; it is looked at only for the trace.
FtStatus FuzzBackend::write(FtHandle, const void *data, uint32_t n, uint32_t &written)
{
    const FtStatus st = status();
    if (st != ft::Ok)
        return st;
    written = n;
    if (!armed_)
        return ft::Ok;
    // The meter answers the frame: the next reply, shaped as the control stream says.
    const auto shape = static_cast<ReplyShape>(control_.ConsumeIntegral<uint8_t>() % uint8_t(ReplyShape::Count));
    const std::string text = replies_.ConsumeRandomLengthString(MaxReply);
    const QByteArray reply = shapeReply(QByteArray(text.data(), qsizetype(text.size())), shape);
    // Appended, so unread bytes of an earlier reply come out ahead of this one.
    rx_.insert(rx_.end(), reply.begin(), reply.end());
    if (trace_) {
        const QByteArray frame(static_cast<const char *>(data), qsizetype(n));
        trace("write \"%s\": reply of %lld bytes (shape %d) \"%s\"",
              frame.mid(frame.startsWith(char(0xFF)) ? CommandExchange::PreambleLength + 1 : 0).constData(),
              static_cast<long long>(reply.size()), int(shape), reply.left(40).toPercentEncoding(" .").constData());
    }
    return ft::Ok;
}

FtStatus FuzzBackend::read(FtHandle, void *data, uint32_t n, uint32_t &got)
{
    const FtStatus st = status();
    if (st != ft::Ok) {
        got = 0;
        return st;
    }
    size_t take = std::min<size_t>(n, rx_.size());
    // A dribbling device: 0 gives all there is, k gives at most k - 1 bytes.
    const uint16_t dribble = armed_ ? control_.ConsumeIntegral<uint16_t>() : 0;
    // A value of 1 gives no bytes at all and 3 gives at most 2; the rest stays queued for later
    // reads.
    if (dribble > 0)
        take = std::min<size_t>(take, dribble - 1u);
    std::copy_n(rx_.begin(), take, static_cast<char *>(data));
    rx_.erase(rx_.begin(), rx_.begin() + std::ptrdiff_t(take));
    got = static_cast<uint32_t>(take);
    trace("read %u of %u asked", got, n);
    // Fewer bytes than asked: the read returns at its timeout.
    if (got < n)
        clock_.sleepFor(readTimeoutMs_ > 0 ? readTimeoutMs_ : 500);
    return ft::Ok;
}

QString inputFile(const QString &name, const uint8_t *data, size_t size)
{
    // Static, so calls share one folder, which is removed when the process exits normally. A
    // repeated name overwrites the earlier file.
    static const QTemporaryDir dir(QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                                       ? QStringLiteral("/dev/shm/pliv-fuzz-XXXXXX")
                                       : QDir::tempPath() + QStringLiteral("/pliv-fuzz-XXXXXX"));
    PLIV_FUZZ_CHECK(dir.isValid());
    const QString path = dir.filePath(name);
    QFile file(path);
    PLIV_FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    PLIV_FUZZ_CHECK(file.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size));
    return path;
}

Rig::Rig(const uint8_t *data, size_t size) : input(data, size)
{
    link.setReporter([](const QString &text) { (void)text.size(); });
}

void Rig::openLink()
{
    link.Open_USB_Device_By_Device_Description("USB <-> TDR meter");
    configureLine(link, line);
    // Arming comes last: earlier, the calls that open and configure the link would use up control
    // bytes and could fail.
    backend.arm();
}

} // namespace pliv::fuzz
