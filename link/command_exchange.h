// The command exchange with the meter: discard what is waiting, send one framed command,
// wait the time the protocol fixes for it, note how many reply bytes are waiting.
// Runs on the link's own thread; progress goes out through a ProgressSink.
#pragma once

#include "link/clock.h"
#include "link/usb_link.h"

#include <QByteArray>
#include <atomic>
#include <mutex>
#include <stdexcept>

namespace pliv {

class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual void setProgressMaximum(int max) = 0;
    virtual void setProgressPosition(int pos) = 0;
};

// Thrown out of a wait when the program is ending; the running job unwinds and the link is
// released.
struct JobCancelled : std::runtime_error {
    JobCancelled() : std::runtime_error("cancelled") {}
};

// Thrown when a command is to be sent on a link with no device open: the job ends quietly
// (the window keeps the meter pages disabled while the link is down).
struct LinkNotOpen : JobCancelled {};

class CommandExchange {
public:
    static constexpr int PreambleLength = 23;
    // Bytes of an earlier reply still arriving when the next command is due are drained:
    // the link counts as quiet once no byte came for this long...
    static constexpr int DrainQuietMs = 30;
    // ...and the drain gives up after this long (a device that never stops talking).
    static constexpr int DrainLimitMs = 5000;
    // A reply of known length is read for at most this long after the protocol's wait...
    static constexpr int LateReplyLimitMs = 3000;
    // ...and given up earlier when no byte came for this long (the read timeout).
    static constexpr int LateReplySilenceMs = 500;

    CommandExchange(UsbLink &link, Clock &clock);

    UsbLink &link() { return link_; }
    Clock &clock() { return clock_; }

    // The address byte of the module that addressed commands go to; 254 until a module is chosen.
    std::atomic<uint8_t> DeviceAddress{254};

    void setProgressSink(ProgressSink *sink) { sink_ = sink; }
    // A cancel cuts the exchange's waits short: the sleeping link thread is woken at once.
    void requestCancel()
    {
        cancel_.store(true);
        cancelWake_.notify();
    }
    void clearCancel()
    {
        cancel_.store(false);
        cancelWake_.take();
    }
    bool cancelRequested() const { return cancel_.load(); }

    // A whole exchange sequence (send, wait, read) holds this for its duration.
    std::recursive_mutex &linkMutex() { return mutex_; }

    static QByteArray buildFrame(bool addressed, uint8_t address, const QByteArray &command,
                                 const QByteArray &arg1 = {}, const QByteArray &arg2 = {});

    // Addressed commands go to DeviceAddress.
    void SendCommand(bool addressed, const QByteArray &command, const QByteArray &arg1,
                     const QByteArray &arg2, int waitMs);
    // The same to an explicit address (the logger addresses its own modules).
    void SendCommandTo(uint8_t address, const QByteArray &command, const QByteArray &arg1,
                       const QByteArray &arg2, int waitMs);

    // ReadReply(RxQueueCount), zero byte appended, the text returned.
    QByteArray readWaitingText();
    // ReadReply(n) as raw bytes.
    QByteArray readBytes(uint32_t n);
    // A reply of known length after its wait: what is waiting, then whatever still arrives
    // until `expected` bytes are in, LateReplyLimitMs have passed or the line stayed silent
    // for LateReplySilenceMs. Never reads beyond `expected` once the wait is over; a reply
    // that was already longer is returned whole (the caller refuses its length).
    QByteArray readReplyOfLength(uint32_t expected);

    void WaitWithProgress(int waitMs);
    void waitThenClearProgress(int waitMs);
    // A plain pause of the protocol, with no progress display.
    void pause(int ms);

private:
    void send(bool addressed, uint8_t address, const QByteArray &command, const QByteArray &arg1,
              const QByteArray &arg2, int waitMs);
    void progressWait(int waitMs, bool resetAtEnd);
    void checkCancel() const;
    void drainLateBytes();
    void noteQueue();
    void sleepChecked(int ms);

    UsbLink &link_;
    Clock &clock_;
    ProgressSink *sink_ = nullptr;
    std::atomic<bool> cancel_{false};
    WakeSignal cancelWake_;
    // Bytes known to be waiting at the last look (after a wait, less what was read since).
    // More than these at the next command means bytes came late: they are drained first.
    uint32_t seenWaiting_ = 0;
    // A reply of known length was given up before it was whole: drain before the next command.
    bool tailDue_ = false;
    std::recursive_mutex mutex_;
};

} // namespace pliv
