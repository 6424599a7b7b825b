// The one clock of the program. Every wait, pause and timestamp goes through it, so
// tests can run seconds of protocol waits (or hours of irrigation cycles) in virtual time.
#pragma once

#include <QDateTime>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace pliv {

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic milliseconds since an arbitrary origin.
    virtual int64_t nowMs() const = 0;
    // Local wall time, for timestamps in files and on screen.
    virtual QDateTime wallNow() const = 0;
    virtual void sleepFor(int64_t ms) = 0;
    virtual void sleepUntil(int64_t deadlineMs) = 0;

    // "YYYY-MM-DD HH:NN:SS", the format of every time the program writes or shows.
    QString timestamp() const { return wallNow().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")); }
};

class SystemClock final : public Clock {
public:
    SystemClock();
    int64_t nowMs() const override;
    QDateTime wallNow() const override;
    void sleepFor(int64_t ms) override;
    void sleepUntil(int64_t deadlineMs) override;
};

// Virtual time: a sleep moves the clock forward at once. Safe to use from several threads;
// each sleeper advances the common time to its own deadline if that lies ahead.
class VirtualClock final : public Clock {
public:
    explicit VirtualClock(QDateTime wallOrigin = QDateTime(QDate(2026, 1, 1), QTime(12, 0, 0)));
    int64_t nowMs() const override { return now_.load(); }
    QDateTime wallNow() const override { return origin_.addMSecs(now_.load()); }
    void sleepFor(int64_t ms) override;
    void sleepUntil(int64_t deadlineMs) override;

    // Observers see every sleep (tests record the waits a sequence made).
    void setSleepObserver(std::function<void(int64_t fromMs, int64_t toMs)> f);

private:
    QDateTime origin_;
    std::atomic<int64_t> now_{0};
    std::mutex observerMutex_;
    std::function<void(int64_t, int64_t)> observer_;
};

} // namespace pliv
