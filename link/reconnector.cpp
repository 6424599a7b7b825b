#include "link/reconnector.h"

namespace pliv {

namespace {
// How long a waiting attempt sleeps before it looks again at what else is queued.
constexpr int64_t YieldCheckMs = 50;
} // namespace

Reconnector::Reconnector(MeterWorker &worker, LineSettings &line) : worker_(worker), line_(line) {}

Reconnector::~Reconnector() { cancel(); }

void Reconnector::start(const DeviceIdentity &device, const QList<QString> &records, uint8_t address,
                        Connected onConnected)
{
    const int generation = generation_->fetch_add(1) + 1;
    active_->store(true);
    auto target = std::make_shared<const Target>(Target{device, records, address, std::move(onConnected), {}, generation});
    schedule(target, worker_.exchange().clock().nowMs() + IntervalMs);
}

void Reconnector::lookEvery(Listed onListed)
{
    const int generation = generation_->fetch_add(1) + 1;
    active_->store(true);
    auto target = std::make_shared<const Target>(Target{{}, {}, 0, {}, std::move(onListed), generation});
    schedule(target, worker_.exchange().clock().nowMs() + IntervalMs);
}

void Reconnector::cancel()
{
    {
        std::lock_guard lk(targetMutex_);
        hasTarget_ = false;
    }
    generation_->fetch_add(1);
    active_->store(false);
}

void Reconnector::setTarget(const DeviceIdentity &device, const QList<QString> &records)
{
    std::lock_guard lk(targetMutex_);
    hasTarget_ = true;
    targetDevice_ = device;
    targetRecords_ = records;
}

void Reconnector::setConnectedHandler(Connected onConnected)
{
    std::lock_guard lk(targetMutex_);
    onConnected_ = std::move(onConnected);
}

void Reconnector::deviceLost()
{
    DeviceIdentity device;
    QList<QString> records;
    Connected handler;
    {
        std::lock_guard lk(targetMutex_);
        if (!hasTarget_ || active())
            return;
        device = targetDevice_;
        records = targetRecords_;
        handler = onConnected_;
    }
    start(device, records, worker_.exchange().DeviceAddress.load(), std::move(handler));
}

void Reconnector::schedule(std::shared_ptr<const Target> target, int64_t dueMs)
{
    worker_.submitBackground(QStringLiteral("reconnect"), [this, target, dueMs] { attempt(target, dueMs); });
}

void Reconnector::attempt(const std::shared_ptr<const Target> &target, int64_t dueMs)
{
    CommandExchange &ex = worker_.exchange();
    Clock &clock = ex.clock();
    // Wait for the attempt's time, stepping aside for every other job (the operator's, and the
    // logger's cells, which go on while the meter is away).
    while (clock.nowMs() < dueMs) {
        if (!current(*target))
            return;
        if (worker_.jobQueued()) {
            schedule(target, dueMs);
            return;
        }
        clock.sleepFor(std::min(YieldCheckMs, dueMs - clock.nowMs()));
        if (ex.cancelRequested())
            throw JobCancelled();
    }
    if (!current(*target))
        return;

    const int64_t started = clock.nowMs();
    UsbLink &link = ex.link();
    // No failure reports while the device is still away.
    struct Quiet {
        UsbLink &link;
        bool was;
        ~Quiet() { link.ErrorReportOn = was; }
    };
    if (target->onListed) {
        QList<ListedDevice> listed;
        {
            Quiet quiet{link, link.ErrorReportOn.exchange(false)};
            listed = enumerateDevices(link);
        }
        if (target->onListed(listed)) {
            if (current(*target))
                active_->store(false);
        } else {
            schedule(target, started + IntervalMs);
        }
        return;
    }
    ConnectResult r;
    {
        Quiet quiet{link, link.ErrorReportOn.exchange(false)};
        try {
            link.CloseDevice();
            // The meter may have just got power: its listing is asked again a while.
            r = openDevice(ex, line_, target->device, ListingAfterReopenMs);
        } catch (const DeviceLost &) {
            link.CloseDevice();
            r = ConnectResult{};
        }
    }
    if (!r.opened) {
        schedule(target, started + IntervalMs);
        return;
    }
    if (!current(*target))
        return;
    active_->store(false);
    // The device was opened by what tells it apart (serial number, else port) whenever the
    // driver told either: it is the same device. Only its modules say whether everything
    // stays as it was. A device known by its description alone may be any of that
    // description: it too counts as the same meter only when it lists the same modules, and
    // otherwise comes back as a new connection.
    const bool same = r.records == target->records && r.listed();
    if (same)
        ex.DeviceAddress = target->address;
    if (target->onConnected)
        target->onConnected(r, same);
}

} // namespace pliv
