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

class CommandExchange {
public:
    static constexpr int PreambleLength = 23;

    CommandExchange(UsbLink &link, Clock &clock);

    UsbLink &link() { return link_; }
    Clock &clock() { return clock_; }

    // The address byte of the module that addressed commands go to; 254 until a module is chosen.
    std::atomic<uint8_t> DeviceAddress{254};

    void setProgressSink(ProgressSink *sink) { sink_ = sink; }
    void requestCancel() { cancel_.store(true); }
    void clearCancel() { cancel_.store(false); }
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

    void WaitWithProgress(int waitMs);
    void sleep_progress2(int waitMs);
    // A plain pause of the protocol, with no progress display.
    void pause(int ms);

private:
    void send(bool addressed, uint8_t address, const QByteArray &command, const QByteArray &arg1,
              const QByteArray &arg2, int waitMs);
    void progressWait(int waitMs, bool resetAtEnd);
    void checkCancel() const;

    UsbLink &link_;
    Clock &clock_;
    ProgressSink *sink_ = nullptr;
    std::atomic<bool> cancel_{false};
    std::recursive_mutex mutex_;
};

} // namespace pliv
