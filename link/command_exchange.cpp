#include "link/command_exchange.h"

#include <algorithm>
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
    link_.PurgeRx();
    QByteArray frame = buildFrame(addressed, address, command, arg1, arg2);
    const auto n = static_cast<uint32_t>(std::min<qsizetype>(frame.size(), UsbLink::BufferSize));
    std::memcpy(link_.TxBuffer.data(), frame.constData(), n);
    link_.WriteTx(n);
    if (waitMs <= 0)
        return;
    if (waitMs <= 400)
        pause(waitMs);
    else
        WaitWithProgress(waitMs);
    link_.GetQueueStatus();
}

QByteArray CommandExchange::readWaitingText()
{
    std::lock_guard hold(mutex_);
    // Only the bytes that really came count, even if fewer than were reported waiting.
    const uint32_t got = link_.ReadReply(link_.RxQueueCount);
    return link_.replyText(got);
}

QByteArray CommandExchange::readBytes(uint32_t n)
{
    std::lock_guard hold(mutex_);
    uint32_t got = link_.ReadReply(n);
    return QByteArray(reinterpret_cast<const char *>(link_.RxBuffer.data()), static_cast<int>(got));
}

void CommandExchange::checkCancel() const
{
    if (cancel_.load())
        throw JobCancelled();
}

void CommandExchange::pause(int ms)
{
    checkCancel();
    clock_.sleepFor(ms);
    checkCancel();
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
        clock_.sleepUntil(start + int64_t(i + 1) * 10);
        if (sink_)
            sink_->setProgressPosition(i);
    }
    if (resetAtEnd && sink_)
        sink_->setProgressPosition(0);
    checkCancel();
}

void CommandExchange::WaitWithProgress(int waitMs) { progressWait(waitMs, false); }

void CommandExchange::sleep_progress2(int waitMs) { progressWait(waitMs, true); }

} // namespace pliv
