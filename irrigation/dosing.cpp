/*
 * Turns a table of doses into valve commands on the relay link and records what each valve
 * answered. The relay thread sleeps until a start, a stop, a new table or a manual job wakes it.
 * While dosing is on, it takes each pending table, runs one pass over the valves, writes the dose
 * line and the record row, and then marks the table done. Other threads only set flags, queue jobs
 * and withdraw a waiting table, under the mutex where the state is shared. The link is opened and
 * closed within each pass or manual job.
 */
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
    // Eight digits are the most that fit 32 bits. Each character is checked because toUInt with
    // base 16 would also take a sign, blanks or an 0x prefix.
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
    // With a flow of 100 ml/min, 10 ml gives 1200 x 10 / 100 = 120; with flow 0 the same dose
    // gives 138 x 10 = 1380. The flow also picks the command letter in ValveCommand, so both must
    // be given the same value.
    const double raw = flowMlPerMin != 0 ? 1200.0 * doseMl / flowMlPerMin : 138.0 * doseMl;
    const double r = roundHalfEven(raw);
    // Written as a negation so that NaN gives 0 as well as zero and negative doses. Together with
    // the upper limit below it keeps the conversion to an unsigned integer defined.
    if (!(r > 0))
        return 0;
    return r >= 1e15 ? uint64_t(1e15) : uint64_t(r);
}

QByteArray ValveCommand(int device, int channel, double doseMl, double flowMlPerMin)
{
    // For device 10, channel 3 and 10 ml the command is TA30078 at 100 ml/min and PA30564 at flow
    // 0. The clamping keeps device and channel to one digit each. The argument is padded to four
    // digits but not cut, so a larger one makes the command longer.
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

QString valveCause(int device, int channel, const QString &what)
{
    // Called with an empty text this is the prefix shared by the causes of one valve. Raising and
    // ending must both build the text here, or a cause would stay open.
    return QStringLiteral("valve V") + hexDigit(device) + QString::number(channel) + QStringLiteral(": ") + what;
}

namespace {

void sleepUntil(DosingParts &p, int64_t deadline, WakeSignal *wake)
{
    if (wake)
        p.clock.sleepUntil(deadline, *wake);
    else
        p.clock.sleepUntil(deadline);
}

// Reads and sets aside what comes on the line until nothing new has come for SettleMs (at most
// MaxSettleMs), or the dosing is stopped.
void settleLine(DosingParts &p, const std::atomic<bool> &stop, WakeSignal *wake)
{
    // An answer that comes late from one valve would otherwise be counted as the answer of the
    // next. Each arrival restarts the quiet time, while the limit from the beginning ends the wait
    // even on a line that keeps talking. The sleep goes to whichever comes first: the end of the
    // quiet time, that limit or the next look.
    UsbLink &link = p.link;
    const int64_t begun = p.clock.nowMs();
    int64_t quietSince = begun;
    for (;;) {
        link.GetQueueStatus();
        if (link.RxQueueCount > 0) {
            link.ReadReply(link.RxQueueCount);
            quietSince = p.clock.nowMs();
        }
        const int64_t now = p.clock.nowMs();
        if (stop.load() || now - quietSince >= SettleMs || now - begun >= MaxSettleMs)
            return;
        sleepUntil(p, std::min({quietSince + SettleMs, begun + MaxSettleMs, now + LookEveryMs}), wake);
    }
}

} // namespace

// Goes through the devices in order and, within each, its channels; the cells are indexed by
// channel - 1, then device. One valve is commanded and waited for at a time. Only a dose the valve
// confirmed, or had acknowledged when a stop cut the wait, is entered in the pass's dosed cells.
DosingPass runDosingPass(DosingParts &p, const DoseTable::Cells &table, const std::atomic<bool> &stop, WakeSignal *wake)
{
    DosingPass pass;
    pass.line = p.clock.timestamp();
    if (!openRelay(p.link, p.line)) {
        pass.line += QStringLiteral(" loss USB/485 communication");
        p.stuck.raiseCause(RelayNotAnswering);
        return pass;
    }
    pass.reached = true;
    p.stuck.endCause(RelayNotAnswering);
    UsbLink &link = p.link;
    bool unsettled = false; // the last valve's answer may still be on its way
    bool leftUncommanded = false;
    for (int d = 0; d < DoseTable::Devices && !leftUncommanded; ++d) {
        for (int c = 1; c <= DoseTable::Channels; ++c) {
            const double dose = table[c - 1][d];
            if (dose == 0)
                continue;
            // Done just before the next valve that has a dose, so a missing report from the last
            // one costs no extra wait.
            if (unsettled && !stop.load())
                settleLine(p, stop, wake);
            if (stop.load()) { // no valve is opened after a stop
                pass.stopped = leftUncommanded = true;
                pass.line += QStringLiteral(" stopped");
                break;
            }
            const QString valve = hexDigit(d) + QString::number(c);
            // What is still in the receive queue is dropped before the command goes out, because
            // the wait below judges the answer by the number of bytes waiting.
            link.PurgeRx();
            // Read once per valve: the flow can change during a pass, and the length of the wait
            // must match the command sent.
            const double flow = p.state.flow.load();
            const uint64_t argument = valveArgument(dose, flow);
            // Counted when the command is sent, not when the report comes, so the hourly total
            // also holds doses whose valve stays silent. 12.34 ml adds 123 tenths.
            p.hourly.add(int64_t(roundHalfEven(10 * dose)));
            write(link, ValveCommand(d, c, dose, flow));
            p.clock.sleepFor(200);

            // The wait for the final report: the first look at once, then every LookEveryMs,
            // until 6 bytes or more wait, or argument x 200 ms have passed, or nothing at all
            // has come for SettleMs, or the dosing is stopped. The counter is what 1 ms looks
            // would have counted.
            const int64_t start = p.clock.nowMs();
            uint32_t waiting = 0;
            bool cut = false;
            if (argument == 0) {
                link.GetQueueStatus();
                waiting = link.RxQueueCount;
            } else {
                // An argument of 120 allows 24 seconds. The limit of 2^40 keeps the product far
                // inside 64 bits.
                const int64_t bound = start + int64_t(std::min<uint64_t>(argument, uint64_t(1) << 40)) * 200;
                sleepUntil(p, std::min(bound, start + FirstLookMs), wake);
                for (;;) {
                    link.GetQueueStatus();
                    waiting = link.RxQueueCount;
                    const int64_t now = p.clock.nowMs();
                    // Fewer than two bytes after SettleMs means no acknowledgement, so the full
                    // time is not waited out. With two or more the wait goes on to the bound. This
                    // test stands before the stop test, so a report already complete is still read
                    // after a stop.
                    if (waiting >= 6 || now >= bound || (waiting < 2 && now - start >= SettleMs))
                        break;
                    if (stop.load()) {
                        cut = true;
                        break;
                    }
                    sleepUntil(p, std::min({bound, now + LookEveryMs, waiting < 2 ? start + SettleMs : bound}), wake);
                }
            }
            const int64_t counter = 10 + (p.clock.nowMs() - start);
            // The cause stays open until this valve reports 0 in some pass. The pass itself goes
            // on to the next valve.
            const auto noFinalReport = [&] {
                pass.line += QStringLiteral(" V") + valve + QStringLiteral("-R_ERR");
                pass.faults = true;
                unsettled = true;
                p.stuck.raiseCause(valveCause(d, c, QStringLiteral("no final report")));
            };

            if (waiting < 6) {
                if (cut) { // left to finish its dose by itself, if it has taken the command
                    pass.line += QStringLiteral(" V") + valve + QStringLiteral("-STOPPED");
                    pass.stopped = true;
                    if (waiting >= 2)
                        pass.dosed[c - 1][d] = float(dose);
                } else {
                    noFinalReport();
                }
                continue;
            }
            unsettled = false;
            // The first two bytes are the acknowledgement and are set aside. The queue is then
            // asked again, so that the status text holds all that has come by now.
            link.ReadReply(2);
            link.GetQueueStatus();
            const uint32_t got = link.ReadReply(link.RxQueueCount);
            const auto status = hexStatus(link.replyText(got));
            if (!status) { // a report that is not a status: no word from the valve
                noFinalReport();
                continue;
            }
            pass.line += QStringLiteral(" FT") + valve + QLatin1Char('-') + QString::number(counter);
            // The valve answers in hexadecimal and the log shows decimal: 1F is written as 31. The
            // dosed cell stays 0, so the record will show this dose as not given.
            if (*status != 0) {
                pass.line += QStringLiteral(" V") + valve + QLatin1Char('-') + QString::number(*status);
                pass.faults = true;
                p.stuck.raiseCause(valveCause(d, c, QStringLiteral("status %1").arg(*status)));
            } else {
                pass.dosed[c - 1][d] = float(dose);
                // Ends a missing report and any error status of this valve alike, whichever pass
                // raised them.
                p.stuck.endCausesStartingWith(valveCause(d, c, QString()));
            }
        }
    }
    link.CloseDevice();
    return pass;
}

namespace {

// Whether object i is the one whose dose its valve got: of two objects on one valve the later
// one's entry is in the table.
bool ownsItsValve(const Dosage &dosage, int i)
{
    const Dosage::Object &o = dosage.objects[i];
    for (int j = i + 1; j < dosage.objects.size(); ++j)
        if (dosage.objects[j].device == o.device && dosage.objects[j].channel == o.channel)
            return false;
    return true;
}

bool onAValve(int device, int channel)
{
    return device >= 0 && device < DoseTable::Devices && channel >= 1 && channel <= DoseTable::Channels;
}

} // namespace

void recordDosage(IrrigLogs &logs, Clock &clock, const Dosage &dosage, const DoseTable::Cells &dosed,
                  const QString &shortBecause)
{
    // Header and row grow together, one column for each object, so every path through the loop
    // must add exactly one value.
    QString header = dosage.stamp + QLatin1Char(';');
    QString row = dosage.stamp + QLatin1Char(';');
    QStringList notDosed;
    for (int i = 0; i < dosage.objects.size(); ++i) {
        const Dosage::Object &o = dosage.objects[i];
        header += o.label + QLatin1Char(';');
        if (!o.dose) {
            row += QStringLiteral("N/A;");
            continue;
        }
        // The range check must come before dosed is indexed below, since an object may have a
        // device or channel outside the table. An object whose valve went to a later one gets 0 in
        // the row but no line in the control log.
        const bool owner = ownsItsValve(dosage, i) && onAValve(o.device, o.channel);
        const bool nothingToDose = float(*o.dose) == 0; // its valve is not commanded
        if (nothingToDose || (owner && dosed[o.channel - 1][o.device] != 0)) {
            row += generalNumber(*o.dose) + QLatin1Char(';');
            continue;
        }
        row += QStringLiteral("0;");
        if (owner)
            notDosed << QStringLiteral("   Object ") + o.label + QStringLiteral(", water vol. dosed: 0");
    }
    if (!notDosed.isEmpty()) {
        logs.control(clock.timestamp() + QStringLiteral(" => Scheduled irrigation of ") + dosage.stamp +
                     QStringLiteral(" not dosed in full: ") + shortBecause + QLatin1Char('.'));
        for (const QString &line : notDosed)
            logs.control(line);
    }
    logs.doseRow(header, row);
}

PendingTable carryOutPending(DosingParts &parts, DoseTable &doses, IrrigLogs &logs, const std::atomic<bool> &stop,
                             WakeSignal *wake)
{
    // Once a table is taken, both ways out must call done with its generation, and only after its
    // record is written.
    const std::optional<DoseTable::Copy> copy = doses.takePending();
    if (!copy)
        return PendingTable::None;
    if (!logs.writeHeld()) { // its pass could not be recorded: no water
        // With all cells empty, every computed dose other than 0 is recorded as 0 with this
        // reason.
        if (copy->recordDue && copy->dosage)
            recordDosage(logs, parts.clock, *copy->dosage, DoseTable::Cells{},
                         QStringLiteral("the irrigation logs cannot be written"));
        doses.done(copy->generation);
        return PendingTable::NotRecordable;
    }
    const DosingPass pass = runDosingPass(parts, copy->cells, stop, wake);
    logs.dose(pass.line);
    if (copy->recordDue && copy->dosage) {
        QStringList why;
        if (!pass.reached)
            why << QStringLiteral("loss USB/485 communication");
        if (pass.faults)
            why << QStringLiteral("valve fault (see log_dose.txt)");
        if (pass.stopped)
            why << QStringLiteral("stopped");
        recordDosage(logs, parts.clock, *copy->dosage, pass.dosed, why.join(QStringLiteral("; ")));
    }
    if (parts.activity && pass.reached) {
        parts.activity->dosingPass();
        for (int d = 0; d < DoseTable::Devices; ++d)
            for (int c = 1; c <= DoseTable::Channels; ++c) {
                const float ml = pass.dosed[c - 1][d];
                if (ml == 0)
                    continue;
                // Named by the object whose dose the valve got; the valve's own name when the
                // table came from no computed dosage.
                QString label = QStringLiteral("V") + hexDigit(d) + QString::number(c);
                // The cell is a float; the object's own double is preferred, so that 0.1 is
                // reported as 0.1 and not as 0.10000000149. If the cell differs from the computed
                // dose, the valve's name and the cell's value stay.
                double given = ml;
                if (copy->dosage)
                    for (int i = 0; i < copy->dosage->objects.size(); ++i) {
                        const Dosage::Object &o = copy->dosage->objects[i];
                        if (o.device == d && o.channel == c && ownsItsValve(*copy->dosage, i) && o.dose &&
                            float(*o.dose) == ml) {
                            label = o.label;
                            given = *o.dose;
                        }
                    }
                parts.activity->dosed(label, given);
            }
    }
    doses.done(copy->generation);
    return PendingTable::Dosed;
}

RelayThread::RelayThread(DosingParts parts, DoseTable &doses, IrrigLogs &logs)
    : parts_(parts), doses_(doses), logs_(logs)
{
    // Set before the thread starts. The destructor takes it back only after the thread has been
    // joined, and before the signal itself is destroyed.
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
        // Each run gets a flag of its own. A stop followed at once by a start therefore cannot
        // revive the run that was stopped, which still holds the old flag.
        run_ = std::make_shared<std::atomic<bool>>(false);
    }
    wake_.notify();
}

void RelayThread::stopDosing()
{
    bool wasDosing = false;
    {
        std::lock_guard hold(mutex_);
        if (run_) {
            run_->store(true);
            run_.reset();
            wasDosing = true;
        }
    }
    // The flag is set before both signals, so the woken thread finds it. Both are needed: within a
    // pass the thread sleeps on stopWake_, between passes on wake_. The call does not wait for the
    // pass to end.
    stopWake_.notify();
    wake_.notify();
    if (wasDosing)
        withdrawPending();
}

void RelayThread::withdrawPending()
{
    const std::optional<DoseTable::Copy> copy = doses_.withdraw();
    if (!copy)
        return;
    // Logged as a pass stopped before its first valve would be.
    logs_.dose(parts_.clock.timestamp() + QStringLiteral(" stopped"));
    if (copy->recordDue && copy->dosage)
        recordDosage(logs_, parts_.clock, *copy->dosage, DoseTable::Cells{},
                     QStringLiteral("stopped before its valves were commanded"));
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
            // Released first, because done may call back into this object and the mutex cannot be
            // locked twice by one thread. Here done runs on the caller's thread; for a queued job
            // it runs on the relay thread.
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
    bool wasDosing = false;
    {
        std::lock_guard hold(mutex_);
        quit_ = true;
        if (run_) {
            run_->store(true);
            run_.reset();
            wasDosing = true;
        }
        // Jobs still queued are dropped without their done being called.
        jobs_.clear();
    }
    stopWake_.notify();
    wake_.notify();
    if (wasDosing)
        withdrawPending();
    // The join comes before the link is closed, since until then the relay thread may be using it.
    // A second call finds nothing to join. It must not be called on the relay thread, which would
    // wait for itself.
    if (thread_.joinable())
        thread_.join();
    if (parts_.link.isOpen())
        parts_.link.CloseDevice();
}

void RelayThread::run()
{
    for (;;) {
        // Taken before the state is read: a notify that comes after the look then still ends the
        // sleep below. Taken later, it could be lost.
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
            // Dosing goes before manual jobs, and one job is taken per round. It is run after the
            // mutex is released, so that others can queue or stop meanwhile.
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
    // Clears a signal left by an earlier stop, which would cut short the first sleep. A stop of
    // this run is not lost by it, since the loop tests the flag.
    stopWake_.take();
    dosing_.store(true);
    parts_.hourly.clear();
    while (!stop->load()) {
        wake_.take();
        const PendingTable carried = carryOutPending(parts_, doses_, logs_, *stop, &stopWake_);
        // A pass counts even when the relay controller could not be opened; a table that could not
        // be recorded does not.
        if (carried == PendingTable::Dosed)
            passes_.fetch_add(1);
        // Another table may have come during the pass, so it is looked for before sleeping.
        if (carried != PendingTable::None)
            continue;
        if (stop->load())
            break;
        parts_.clock.sleepUntil(Clock::Forever, wake_);
    }
    dosing_.store(false);
    std::lock_guard hold(mutex_);
    // A new start may have put its own flag here meanwhile; that one must stay.
    if (run_ == stop)
        run_.reset();
}

} // namespace pliv::irrigation
