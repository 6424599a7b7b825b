// Getting the meter back after it was lost (unplugged, or its handle died): every few
// seconds the link tries to open the same device (by its serial number, else its port; by
// its description only when the driver told neither) with the same line settings and lists
// its modules again (asked again for a few seconds while the meter, just powered, does not
// answer), without failure reports while it fails. Another device of the same description
// is never opened in its place while the lost one's serial number or port is known. Before any meter was connected, the same
// machinery looks for one: every few seconds it lists the devices until one is taken. The
// attempts are link-thread jobs that are not the operator's: any other job queued meanwhile
// (a "Refresh", a logger cell) runs first.
#pragma once

#include "link/device_discovery.h"
#include "link/meter_worker.h"

#include <QList>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace pliv {

class Reconnector {
public:
    static constexpr int IntervalMs = 3000;

    // What a successful attempt found: the listing, and whether it names the same modules
    // as before the loss (then the address of the chosen module is already restored).
    using Connected = std::function<void(const ConnectResult &result, bool sameModules)>;

    Reconnector(MeterWorker &worker, LineSettings &line);
    ~Reconnector();

    // The device to get back if it is lost: the one connected last, with its listing. Set by
    // every successful connection.
    void setTarget(const DeviceIdentity &device, const QList<QString> &records);
    void setTarget(const QString &description, const QList<QString> &records)
    {
        setTarget(DeviceIdentity{description, {}, {}}, records);
    }
    // Runs on the link thread (where the loss is found) when a job ends because the device is
    // gone: starts trying to get the target back, unless attempts are under way or there is
    // no target. The address that commands went to is restored on the way back.
    void deviceLost();
    // Runs on the link thread when an attempt has opened the device.
    void setConnectedHandler(Connected onConnected);

    // Starts trying: the first attempt IntervalMs from now, the next ones IntervalMs after
    // the start of the one before, until one opens the device.
    void start(const DeviceIdentity &device, const QList<QString> &records, uint8_t address, Connected onConnected);
    // Looks for a meter that is not there yet: the first listing IntervalMs from now, the next
    // ones IntervalMs after the start of the one before, each handed to `onListed` on the link
    // thread, until it returns true (it took a device) or cancel().
    using Listed = std::function<bool(const QList<ListedDevice> &listed)>;
    void lookEvery(Listed onListed);
    // Stops trying and forgets the target (a "Refresh" takes over); an attempt under way
    // finishes but reports nothing.
    void cancel();
    bool active() const { return active_->load(); }

private:
    struct Target {
        DeviceIdentity device;
        QList<QString> records;
        uint8_t address;
        Connected onConnected;
        Listed onListed; // set: look for a meter by listing, instead of reopening `device`
        int generation;
    };
    void schedule(std::shared_ptr<const Target> target, int64_t dueMs);
    void attempt(const std::shared_ptr<const Target> &target, int64_t dueMs);
    bool current(const Target &t) const { return generation_->load() == t.generation; }

    MeterWorker &worker_;
    LineSettings &line_;
    std::mutex targetMutex_;
    bool hasTarget_ = false;
    DeviceIdentity targetDevice_;
    QList<QString> targetRecords_;
    Connected onConnected_;
    // Shared with queued attempts, which may outlive a cancel.
    std::shared_ptr<std::atomic<int>> generation_ = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<bool>> active_ = std::make_shared<std::atomic<bool>>(false);
};

} // namespace pliv
