#include "link/command_exchange.h"

#include <algorithm>
#include <utility>
#include <cstring>

namespace pliv {

CommandExchange::CommandExchange(UsbLink &link, Clock &clock) : link_(link), clock_(clock) {}

QByteArray CommandExchange::buildFrame(bool addressed, uint8_t address, const QByteArray &command,
                                       const QByteArray &arg1, const QByteArray &arg2)
{
    // Texts are joined as zero-terminated texts: anything after a zero byte is not sent.
    auto text = [](const QByteArray &t) {
        int z = t.indexOf('\0');
        return z >= 0 ? t.left(z) : t;
    };
    QByteArray frame;
    if (addressed) {
        frame.fill(char(0xFF), PreambleLength + 1);
        frame[PreambleLength] = static_cast<char>(address);
    }
    frame += text(command);
    frame += text(arg1);
    frame += text(arg2);
    return frame;
}

void CommandExchange::SendCommand(bool addressed, const QByteArray &command, const QByteArray &arg1,
                                  const QByteArray &arg2, int waitMs)
{
    send(addressed, DeviceAddress.load(), command, arg1, arg2, waitMs);
}

void CommandExchange::SendCommandTo(uint8_t address, const QByteArray &command, const QByteArray &arg1,
                                    const QByteArray &arg2, int waitMs)
{
    send(true, address, command, arg1, arg2, waitMs);
}

void CommandExchange::send(bool addressed, uint8_t address, const QByteArray &command, const QByteArray &arg1,
                           const QByteArray &arg2, int waitMs)
{
    std::lock_guard hold(mutex_);
    checkCancel();
    if (!link_.isOpen())
        throw LinkNotOpen();
    drainLateBytes();
    link_.PurgeRx();
    seenWaiting_ = 0;
    QByteArray frame = buildFrame(addressed, address, command, arg1, arg2);
    const auto n = static_cast<uint32_t>(std::min<qsizetype>(frame.size(), UsbLink::BufferSize));
    std::memcpy(link_.TxBuffer.data(), frame.constData(), n);
    link_.WriteTx(n);
    if (waitMs <= 0)
        return;
    if (waitMs <= 400) {
        sleepChecked(waitMs);
    } else {
        progressWait(waitMs, false);
    }
    link_.GetQueueStatus();
    seenWaiting_ = link_.RxQueueCount;
}

void CommandExchange::noteQueue()
{
    // What is waiting at the end of a caller's own wait (the answer of a command sent without
    // a wait, say) arrived in time; only what comes after it is late.
    if (!link_.isOpen())
        return;
    uint32_t n = 0;
    link_.QueuedBytes(n);
    seenWaiting_ = n;
}

QByteArray CommandExchange::readWaitingText()
{
    std::lock_guard hold(mutex_);
    // Only the bytes that really came count, even if fewer than were reported waiting.
    const uint32_t got = link_.ReadReply(link_.RxQueueCount);
    seenWaiting_ -= std::min(got, seenWaiting_);
    return link_.replyText(got);
}

QByteArray CommandExchange::readBytes(uint32_t n)
{
    std::lock_guard hold(mutex_);
    uint32_t got = link_.ReadReply(n);
    seenWaiting_ -= std::min(got, seenWaiting_);
    return QByteArray(reinterpret_cast<const char *>(link_.RxBuffer.data()), static_cast<int>(got));
}

void CommandExchange::drainLateBytes()
{
    // Bytes waiting now came after the last read: the tail of an earlier reply (or the answer
    // of a command sent without a wait). While they keep coming, the next reply would be mixed
    // with them, so drop them until the line has been quiet for a moment. A prompt meter
    // leaves nothing here and costs one queue query.
    uint32_t n = 0;
    link_.QueuedBytes(n);
    const bool tailDue = std::exchange(tailDue_, false);
    if (n <= seenWaiting_ && !tailDue)
        return;
    const int64_t giveUp = clock_.nowMs() + DrainLimitMs;
    do {
        link_.PurgeRx();
        sleepChecked(DrainQuietMs);
        link_.QueuedBytes(n);
    } while (n > 0 && clock_.nowMs() < giveUp);
}

QByteArray CommandExchange::readReplyOfLength(uint32_t expected)
{
    std::lock_guard hold(mutex_);
    QByteArray reply = readBytes(link_.RxQueueCount);
    const int64_t giveUp = clock_.nowMs() + LateReplyLimitMs;
    int64_t lastByte = clock_.nowMs();
    while (uint32_t(reply.size()) < expected) {
        const int64_t now = clock_.nowMs();
        if (now >= giveUp || now - lastByte >= LateReplySilenceMs)
            break;
        sleepChecked(10);
        uint32_t n = 0;
        link_.QueuedBytes(n);
        if (n == 0)
            continue;
        reply += readBytes(std::min<uint32_t>(n, expected - uint32_t(reply.size())));
        lastByte = clock_.nowMs();
    }
    // Given up on a reply that is not whole: the rest may still be on its way.
    tailDue_ = uint32_t(reply.size()) < expected;
    return reply;
}

void CommandExchange::checkCancel() const
{
    if (cancel_.load())
        throw JobCancelled();
}

void CommandExchange::sleepChecked(int ms)
{
    checkCancel();
    clock_.sleepUntil(clock_.nowMs() + ms, cancelWake_);
    checkCancel();
}

void CommandExchange::pause(int ms)
{
    sleepChecked(ms);
    noteQueue();
}

void CommandExchange::progressWait(int waitMs, bool resetAtEnd)
{
    const int steps = waitMs / 10;
    if (sink_)
        sink_->setProgressMaximum(steps);
    // Deadlines are absolute so that the passes add up to the whole wait without drift.
    const int64_t start = clock_.nowMs();
    for (int i = 0; i <= steps; ++i) {
        checkCancel();
        clock_.sleepUntil(start + int64_t(i + 1) * 10, cancelWake_);
        if (sink_)
            sink_->setProgressPosition(i);
    }
    if (resetAtEnd && sink_)
        sink_->setProgressPosition(0);
    checkCancel();
}

void CommandExchange::WaitWithProgress(int waitMs)
{
    progressWait(waitMs, false);
    noteQueue();
}

void CommandExchange::waitThenClearProgress(int waitMs)
{
    progressWait(waitMs, true);
    noteQueue();
}

} // namespace pliv
