#include "irrigation/dosing.h"

#include "irrigation/controller.h"
#include "irrigation/programme.h"
#include "link/device_discovery.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pliv::irrigation {

namespace {

QString hexDigit(int d) { return QString::number(d, 16).toUpper(); }

// The final status as hexadecimal digits; nullopt for a text that is not one.
std::optional<uint32_t> hexStatus(const QByteArray &text)
{
    if (text.isEmpty() || text.size() > 8)
        return std::nullopt;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
    bool ok = false;
    const uint32_t v = text.toUInt(&ok, 16);
    if (!ok)
        return std::nullopt;
    return v;
}

void write(UsbLink &link, const QByteArray &command)
{
    std::memcpy(link.TxBuffer.data(), command.constData(), size_t(command.size()));
    link.WriteTx(uint32_t(command.size()));
}

} // namespace

uint64_t valveArgument(double doseMl, double flowMlPerMin)
{
    const double raw = flowMlPerMin != 0 ? 1200.0 * doseMl / flowMlPerMin : 138.0 * doseMl;
    const double r = roundHalfEven(raw);
    if (!(r > 0))
        return 0;
    return r >= 1e15 ? uint64_t(1e15) : uint64_t(r);
}

QByteArray ValveCommand(int device, int channel, double doseMl, double flowMlPerMin)
{
    QByteArray c;
    c += flowMlPerMin != 0 ? 'T' : 'P';
    c += QByteArray::number(std::clamp(device, 0, 15), 16).toUpper();
    c += QByteArray::number(std::clamp(channel, 0, 15), 16).toUpper();
    c += QByteArray::number(qulonglong(valveArgument(doseMl, flowMlPerMin)), 16).toUpper().rightJustified(4, '0');
    return c;
}

bool openRelay(UsbLink &link, LineSettings &line)
{
    if (link.Open_USB_Device_By_Device_Description(RelayDescription) != ft::Ok)
        return false;
    configureLine(link, line); // the meter's line settings: 57600 8N1, no flow control
    return true;
}

QString runDosingPass(DosingParts &p, const DoseTable::Cells &table, const std::atomic<bool> &stop, WakeSignal *wake)
{
    QString line = p.clock.timestamp();
    if (!openRelay(p.link, p.line))
        return line + QStringLiteral(" loss USB/485 communication");
    UsbLink &link = p.link;
    for (int d = 0; d < DoseTable::Devices; ++d) {
        for (int c = 1; c <= DoseTable::Channels; ++c) {
            const double dose = table[c - 1][d];
            if (dose == 0)
                continue;
            const QString valve = hexDigit(d) + QString::number(c);
            link.PurgeRx();
            const double flow = p.state.flow.load();
            const uint64_t argument = valveArgument(dose, flow);
            p.hourly.add(int64_t(roundHalfEven(10 * dose)));
            write(link, ValveCommand(d, c, dose, flow));
            p.clock.sleepFor(200);

            // The wait for the final report: the first look at once, then every LookEveryMs,
            // until 2 to 5 bytes are no longer what is waiting, or argument x 200 ms have passed,
            // or the dosing is stopped. The counter is what 1 ms looks would have counted.
            const int64_t start = p.clock.nowMs();
            uint32_t waiting = 0;
            if (argument == 0) {
                link.GetQueueStatus();
                waiting = link.RxQueueCount;
            } else {
                const int64_t bound = start + int64_t(std::min<uint64_t>(argument, uint64_t(1) << 40)) * 200;
                p.clock.sleepUntil(std::min(bound, start + FirstLookMs));
                for (;;) {
                    link.GetQueueStatus();
                    waiting = link.RxQueueCount;
                    const int64_t now = p.clock.nowMs();
                    if (stop.load() || waiting < 2 || waiting >= 6 || now >= bound)
                        break;
                    const int64_t next = std::min(bound, now + LookEveryMs);
                    if (wake)
                        p.clock.sleepUntil(next, *wake);
                    else
                        p.clock.sleepUntil(next);
                }
            }
            const int64_t counter = 10 + (p.clock.nowMs() - start);

            if (waiting < 6) {
                line += QStringLiteral(" V") + valve + QStringLiteral("-R_ERR");
                p.stuck.raise();
                continue;
            }
            link.ReadReply(2);
            link.GetQueueStatus();
            const uint32_t got = link.ReadReply(link.RxQueueCount);
            const auto status = hexStatus(link.replyText(got));
            if (!status) { // a report that is not a status: no word from the valve
                line += QStringLiteral(" V") + valve + QStringLiteral("-R_ERR");
                p.stuck.raise();
                continue;
            }
            line += QStringLiteral(" FT") + valve + QLatin1Char('-') + QString::number(counter);
            if (*status != 0) {
                line += QStringLiteral(" V") + valve + QLatin1Char('-') + QString::number(*status);
                p.stuck.raise();
            }
        }
    }
    link.CloseDevice();
    return line;
}

RelayThread::RelayThread(DosingParts parts, DoseTable &doses, IrrigLogs &logs)
    : parts_(parts), doses_(doses), logs_(logs)
{
    doses_.setWake(&wake_);
    Clock::Place place = parts_.clock.reserveTime("relay link");
    thread_ = std::thread([this, place] {
        Clock::Taking taking(parts_.clock, place);
        run();
    });
}

RelayThread::~RelayThread()
{
    shutdown();
    doses_.setWake(nullptr);
}

void RelayThread::startDosing()
{
    {
        std::lock_guard hold(mutex_);
        if (quit_ || run_)
            return;
        run_ = std::make_shared<std::atomic<bool>>(false);
    }
    wake_.notify();
}

void RelayThread::stopDosing()
{
    {
        std::lock_guard hold(mutex_);
        if (run_) {
            run_->store(true);
            run_.reset();
        }
    }
    stopWake_.notify();
    wake_.notify();
}

void RelayThread::manual(int device, int channel, double doseMl, double flowMlPerMin,
                         std::function<void(const ManualOutcome &)> done)
{
    const QString whileDosing = QStringLiteral("Manual irrigation is not possible while the irrigation programme runs.");
    {
        std::unique_lock hold(mutex_);
        if (quit_)
            return;
        if (run_) {
            hold.unlock();
            if (done)
                done({{}, false, whileDosing});
            return;
        }
        jobs_.push_back([this, device, channel, doseMl, flowMlPerMin, done, whileDosing] {
            ManualOutcome outcome;
            if (dosing_.load()) {
                outcome.error = whileDosing;
            } else if (!openRelay(parts_.link, parts_.line)) {
                outcome.error = QStringLiteral("The relay controller \"%1\" cannot be opened: the manual dose was not sent.")
                                    .arg(QString::fromLatin1(RelayDescription));
            } else {
                parts_.link.PurgeRx();
                outcome.command = ValveCommand(device, channel, doseMl, flowMlPerMin);
                write(parts_.link, outcome.command);
                // The acknowledgement comes within about 200 ms; it is looked for, not read.
                parts_.clock.sleepFor(200);
                parts_.link.GetQueueStatus();
                outcome.acknowledged = parts_.link.RxQueueCount >= 2;
                parts_.link.CloseDevice();
            }
            if (done)
                done(outcome);
        });
    }
    wake_.notify();
}

void RelayThread::shutdown()
{
    {
        std::lock_guard hold(mutex_);
        quit_ = true;
        if (run_) {
            run_->store(true);
            run_.reset();
        }
        jobs_.clear();
    }
    stopWake_.notify();
    wake_.notify();
    if (thread_.joinable())
        thread_.join();
    if (parts_.link.isOpen())
        parts_.link.CloseDevice();
}

void RelayThread::run()
{
    for (;;) {
        wake_.take();
        std::shared_ptr<std::atomic<bool>> run;
        std::function<void()> job;
        {
            std::lock_guard hold(mutex_);
            if (quit_) {
                cpuSeconds_.store(threadCpuSeconds());
                return;
            }
            run = run_;
            if (!run && !jobs_.empty()) {
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
        }
        if (run)
            runDosing(run);
        else if (job)
            job();
        else
            parts_.clock.sleepUntil(Clock::Forever, wake_);
    }
}

void RelayThread::runDosing(const std::shared_ptr<std::atomic<bool>> &stop)
{
    stopWake_.take();
    dosing_.store(true);
    parts_.hourly.clear();
    while (!stop->load()) {
        wake_.take();
        if (doses_.pending()) {
            const DoseTable::Copy copy = doses_.take();
            if (!logs_.writeHeld()) {
                doses_.done(copy.generation); // its pass could not be recorded: no water
                continue;
            }
            const QString line = runDosingPass(parts_, copy.cells, *stop, &stopWake_);
            logs_.dose(line);
            doses_.done(copy.generation);
            passes_.fetch_add(1);
            continue;
        }
        if (stop->load())
            break;
        parts_.clock.sleepUntil(Clock::Forever, wake_);
    }
    dosing_.store(false);
    std::lock_guard hold(mutex_);
    if (run_ == stop)
        run_.reset();
}

} // namespace pliv::irrigation
