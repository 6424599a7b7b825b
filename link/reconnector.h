// Getting the meter back after it was lost (unplugged, or its handle died): every few
// seconds the link tries to open the same device by its description with the same line
// settings and lists its modules again, without failure reports while it fails. The attempts
// are link-thread jobs that are not the operator's: any other job queued meanwhile (a
// "Refresh", a logger cell) runs first.
#pragma once

#include "link/device_discovery.h"
#include "link/meter_worker.h"

#include <QList>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

namespace pliv {

class Reconnector {
public:
    static constexpr int IntervalMs = 3000;

    // What a successful attempt found: the listing, and whether it names the same modules
    // as before the loss (then the address of the chosen module is already restored).
    using Connected = std::function<void(const ConnectResult &result, bool sameModules)>;

    Reconnector(MeterWorker &worker, LineSettings &line);
    ~Reconnector();

    // Starts trying: the first attempt IntervalMs from now, the next ones IntervalMs after
    // the start of the one before, until one opens the device. `onConnected` runs on the
    // link thread.
    void start(const QString &description, const QList<QString> &records, uint8_t address, Connected onConnected);
    // Stops trying (a "Refresh" takes over); an attempt under way finishes but reports nothing.
    void cancel();
    bool active() const { return active_->load(); }

private:
    struct Target {
        QString description;
        QList<QString> records;
        uint8_t address;
        Connected onConnected;
        int generation;
    };
    void schedule(std::shared_ptr<const Target> target, int64_t dueMs);
    void attempt(const std::shared_ptr<const Target> &target, int64_t dueMs);
    bool current(const Target &t) const { return generation_->load() == t.generation; }

    MeterWorker &worker_;
    LineSettings &line_;
    // Shared with queued attempts, which may outlive a cancel.
    std::shared_ptr<std::atomic<int>> generation_ = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<bool>> active_ = std::make_shared<std::atomic<bool>>(false);
};

} // namespace pliv
