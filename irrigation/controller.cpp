/*
 * Runs an irrigation programme: it counts down the current cycle, averages the probe readings of
 * each object once a minute, and at the dosage interval turns the shortfall against the target
 * into a volume of water. IrrigationThread calls begin() once, which sets the time marks, and then
 * tick() after each sleep. Readings go from the logger's result table into model_, and from there
 * ScheduledIrrigation publishes them as doses. RunState holds the cycle number, interval and pause
 * flag shared with the rest of the program.
 */
#include "irrigation/controller.h"

#include "logging/logger_cell.h"

#include <QLocale>

#include <algorithm>
#include <ctime>

#include <vector>

namespace pliv::irrigation {

namespace {

QString two(int64_t v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }

// What the grid shows of a number, read back as the dosage reads the grid.
double asShown(double v) { return QString::number(v, 'g', 15).toDouble(); }

} // namespace

// Counts the calling thread alone, so it has to be called on the thread that is to be measured.
double threadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Hours do not wrap at a day: 90061 s gives "25:01:01".
QString hoursMinutesSeconds(int64_t s) { return two(s / 3600) + QLatin1Char(':') + two(s % 3600 / 60) + QLatin1Char(':') + two(s % 60); }

// Minutes do not wrap at an hour: 3725 s gives "62:05".
QString minutesSeconds(int64_t s) { return two(s / 60) + QLatin1Char(':') + two(s % 60); }

IrrigController::IrrigController(IrrigationConfig config, RunState &state, DoseTable &doses,
                                 const logging::LoggerResultTable &results, IrrigLogs &logs, Clock &clock, Hooks hooks)
    : config_(std::move(config)), state_(state), doses_(doses), results_(results), logs_(logs), clock_(clock),
      hooks_(std::move(hooks))
{
    // model_ and the display rows follow the order of config_.objects; index i means the same
    // object in all three.
    model_.resize(config_.ObjectCount());
    for (const IrrigationObject &o : config_.objects)
        display_.rows << Row{o.address, QString(), QStringLiteral("N/A"), QString()};
}

bool IrrigController::begin()
{
    if (!state_.ProgramRunning.load() || !config_.loaded()) {
        ended_ = true;
        return false;
    }
    const int64_t now = clock_.nowMs();
    // One clock value for all marks keeps the cycle, dosage, minute and second counts in step.
    CycleStartTime = LastDosageTime = minuteTick_ = secondTick_ = now;
    logs_.control(clock_.timestamp() + QStringLiteral(" => Irrigation control initialized using ") + config_.fileName);
    // Cycle 0 means that none is loaded yet. AdvanceCycle then loads the first one and doses at
    // once, or sets ended_ if the programme has no cycles.
    if (state_.CurrentCycle.load() == 0)
        AdvanceCycle();
    if (!ended_)
        UpdateMeasuredValues();
    show();
    return !ended_;
}

void IrrigController::tick()
{
    const int64_t now = clock_.nowMs();
    if (ended_ || now < secondTick_ + 1000)
        return;
    // Moves on by whole seconds only, so late wake-ups do not add up to a drift: 2350 ms after the
    // last mark it advances 2000 ms and the other 350 ms count towards the next second.
    secondTick_ += (now - secondTick_) / 1000 * 1000; // the programme's whole second
    const int64_t t = secondTick_;

    const int64_t inCycle = (t - CycleStartTime) / 1000;
    const int current = state_.CurrentCycle.load();
    if (current > 0 && current <= config_.CycleCount())
        SecondsToCycleEnd = int(std::max<int64_t>(0, int64_t(cycle().duration) * 60 - inCycle));
    const int64_t sinceDose = (t - LastDosageTime) / 1000;
    const int64_t interval = int64_t(state_.DosageInterval.load()) * 60;
    SecondsToNextDose = int(std::max<int64_t>(0, interval - sinceDose));

    // Runs before the dosage check, so a dose due in the same tick uses the refreshed values.
    if (t - minuteTick_ >= 60000) {
        minuteTick_ = t;
        UpdateMeasuredValues();
    }
    // A pause holds back doses and cycle changes but not the time counts; whatever came due
    // meanwhile runs on the first tick after it.
    const bool paused = state_.paused.load();
    if (sinceDose >= interval && !paused) {
        // Set before the call and whatever its outcome: a dosage that is held back or refused is
        // tried again after a full interval, not every second.
        LastDosageTime = t;
        ScheduledIrrigation();
    }
    if (current > 0 && current <= config_.CycleCount() && inCycle >= int64_t(cycle().duration) * 60 && !paused) {
        CycleStartTime = LastDosageTime = t;
        AdvanceCycle();
    }
    ShowTimes();
    show();
}

void IrrigController::AdvanceCycle()
{
    // fetch_add returns the old number, hence the + 1. Cycle numbers count from 1, so cycle 1
    // reads target[0] below.
    const int current = state_.CurrentCycle.fetch_add(1) + 1;
    if (current > config_.CycleCount()) {
        ended_ = true;
        logs_.control(clock_.timestamp() + QStringLiteral(" => All programmed cycles completed."));
        if (hooks_.completed)
            hooks_.completed();
        return;
    }
    const IrrigationCycle &c = cycle();
    state_.DosageInterval.store(c.interval);
    if (hooks_.interval)
        hooks_.interval(c.interval);
    display_.cycle = QString::number(current);
    display_.duration = display_.remaining = cycleDurationText(c.duration);
    display_.next = dosageIntervalText(c.interval);
    for (int i = 0; i < config_.ObjectCount(); ++i) {
        // Rounded to 15 significant digits like the measured mean, so that both sides of the dose
        // calculation are treated alike.
        model_[i].target = asShown(config_.objects[i].target[current - 1]);
        model_[i].measured.reset();
        display_.rows[i].label = config_.objects[i].address;
        display_.rows[i].measured = QStringLiteral("N/A");
        display_.rows[i].target = generalNumber(config_.objects[i].target[current - 1]);
    }
    logs_.control(clock_.timestamp() + QStringLiteral(" => Loaded cycle no. ") + QString::number(current));
    // Has to follow the store of the new interval, which sets how old a reading may be, and
    // precede the dosage, which needs the means that were reset above.
    UpdateMeasuredValues();
    ScheduledIrrigation();
}

int64_t IrrigController::freshForMs(int dosageIntervalMinutes, int64_t sweepMs)
{
    // With a 30-minute interval and a 90 s sweep the bound is 2 * 30 min = 1 h; with interval 0 it
    // is 3 * 90 s = 4.5 min. It does not fall below two minutes.
    return std::max({int64_t(2) * std::max(dosageIntervalMinutes, 0) * 60000, 3 * sweepMs, int64_t(2) * 60000});
}

void IrrigController::UpdateMeasuredValues()
{
    InactiveWarning.clear();
    const int64_t now = clock_.nowMs();
    const int64_t freshFor = freshForMs(state_.DosageInterval.load(), results_.sweepMs());
    for (int i = 0; i < config_.ObjectCount(); ++i) {
        double sum = 0;
        int used = 0;
        QList<int64_t> readAt;
        for (const ProbeRef &p : config_.objects[i].probes) {
            // One entry per probe, in probe order, even for a probe that is skipped:
            // ScheduledIrrigation compares these times by position.
            readAt << logging::LoggerResultTable::Never;
            const logging::LoggerResultTable::Reading reading = results_.reading(p.slot(), p.module);
            const QString &text = reading.text;
            // A reading of unknown age or older than the bound is no reading: the logger may
            // have stopped, and the object is not watered from what it measured long ago.
            const bool stale = reading.atMs == logging::LoggerResultTable::Never || now - reading.atMs > freshFor;
            if (stale || text.isEmpty() || text.startsWith(QLatin1Char('E')) || text.startsWith(QLatin1Char('N')) ||
                text.startsWith(QLatin1Char('R'))) {
                InactiveWarning = InactiveWarningText;
                continue;
            }
            // The meter's decimal point, whatever the locale; a text that is no number is left out.
            if (const auto v = logging::parseLoggerNumber(text)) {
                sum += *v;
                ++used;
                readAt.back() = reading.atMs;
            }
        }
        Model &m = model_[i];
        m.readAt = readAt;
        m.active = used;
        if (used == 0) {
            m.measured.reset();
            display_.rows[i].measured = QStringLiteral("N/A");
        } else {
            // Only probes with a usable number count: 20, 30 and one stale reading give 25 with
            // two active probes.
            const double mean = sum / used;
            m.measured = asShown(mean);
            display_.rows[i].measured = generalNumber(mean);
        }
        display_.rows[i].active = QString::number(used);
    }
}

// Computes one dosage for all objects and publishes it as a whole. An object without a mean or
// without a new reading still gets an entry, with dose 0, so the table covers each object.
void IrrigController::ScheduledIrrigation()
{
    // Nothing is watered off the record: while too many lines of the logs wait to be written,
    // no dosage is computed (the logs say why, and again when they are written).
    if (!logs_.writeHeld())
        return;
    const QString stamp = clock_.timestamp();
    // Saves the calculation when a dosage is plainly under way; publish() decides again at the
    // end, because the mark may be set in between.
    if (doses_.pending()) {
        logs_.control(stamp + QStringLiteral(" => Scheduled irrigation warning: Previous dosage in progress, no new dosage calculated."));
        return;
    }
    QStringList lines{stamp + QStringLiteral(" => Scheduled irrigation.")};
    auto dosage = std::make_shared<Dosage>();
    dosage->stamp = stamp;
    std::vector<DoseTable::Entry> entries;
    QList<int> watered; // the objects this dosage gives water
    for (int i = 0; i < config_.ObjectCount(); ++i) {
        const IrrigationObject &o = config_.objects[i];
        const Model &m = model_[i];
        Dosage::Object record{o.address, o.device(), o.channel(), std::nullopt};
        if (!m.measured) {
            lines << QStringLiteral("   Object ") + o.address + QStringLiteral(" has no active probes.");
            entries.push_back({o.channel(), o.device(), 0.0f});
            dosage->objects << record;
            continue;
        }
        // The reading times the last published watering of this object was based on. At least one
        // probe must have a different time now, otherwise the same reading would be watered twice.
        // After {1000, 2000}, the times {1000, Never} bring nothing new, while {1000, 2600} do.
        const QList<int64_t> wateredFrom = state_.watered.get(wateredKey(i));
        bool newReading = false;
        for (int k = 0; k < m.readAt.size(); ++k)
            newReading = newReading || (m.readAt[k] != logging::LoggerResultTable::Never &&
                                        m.readAt[k] != wateredFrom.value(k, logging::LoggerResultTable::Never));
        if (!newReading) {
            lines << QStringLiteral("   Object ") + o.address + NoNewReadingText;
            entries.push_back({o.channel(), o.device(), 0.0f});
            dosage->objects << record;
            continue;
        }
        // Target and mean are percentages of the object's volume: target 30, mean 24 and volume 50
        // give 15 - 12 = 3. An object above its target would come out negative and gets 0.
        double dose = m.target / 100 * o.volume - *m.measured / 100 * o.volume;
        if (dose < 0)
            dose = 0;
        record.dose = dose;
        // Tested as float because that is what is published; a dose that becomes 0 there does not
        // use up the object's readings.
        if (float(dose) != 0)
            watered << i;
        entries.push_back({o.channel(), o.device(), float(dose)});
        lines << QStringLiteral("   Object ") + o.address + QStringLiteral(", water vol. to dose: ") + generalNumber(dose);
        dosage->objects << record;
    }
    if (!InactiveWarning.isEmpty())
        lines << InactiveWarning;
    // The table and its pending mark change in one step; a table set pending meanwhile by
    // "force dose" makes this dosage one that found a dosage in progress. Its row of the dose
    // table file is written when its pass is over, with the water that reached the valves.
    const bool published = doses_.publish(entries, std::move(dosage), [&] {
        for (const QString &l : lines)
            logs_.control(l);
    });
    if (!published) {
        logs_.control(stamp + QStringLiteral(" => Scheduled irrigation warning: Previous dosage in progress, no new dosage calculated."));
        return;
    }
    // Marked only after a successful publish, so a refused dosage leaves the readings available
    // for the next one.
    for (int i : watered)
        state_.watered.set(wateredKey(i), model_[i].readAt);
}

// The probes are part of the key, as in "A;p1;p2", so an object whose probes are changed or
// reordered does not get compared with times stored for other positions.
QString IrrigController::wateredKey(int i) const
{
    const IrrigationObject &o = config_.objects[i];
    QString key = o.address;
    for (const ProbeRef &p : o.probes)
        key += QLatin1Char(';') + p.text;
    return key;
}

void IrrigController::ShowTimes()
{
    display_.remaining = hoursMinutesSeconds(SecondsToCycleEnd);
    display_.next = minutesSeconds(SecondsToNextDose);
}

void IrrigController::show()
{
    if (hooks_.show)
        hooks_.show(display_);
}

IrrigationThread::IrrigationThread(std::unique_ptr<IrrigController> controller, Clock &clock, IrrigLogs &logs)
    : controller_(std::move(controller)), clock_(clock), logs_(logs)
{
}

IrrigationThread::~IrrigationThread() { stop(); }

void IrrigationThread::start()
{
    if (!thread_.joinable()) {
        // Reserved on the calling thread, before the new thread exists, and then taken over by it
        // for the length of run(). A second start() before stop() does nothing.
        Clock::Place place = clock_.reserveTime("irrigation controller");
        thread_ = std::thread([this, place] {
            Clock::Taking taking(clock_, place);
            run();
        });
    }
}

void IrrigationThread::stop()
{
    // The flag is set before the wake-up, so that the woken loop sees it. Returns once the thread
    // has ended, and may be called repeatedly. It must not be called from a controller hook, which
    // runs on that same thread: a thread cannot join itself.
    stop_.store(true);
    wake_.notify();
    if (thread_.joinable())
        thread_.join();
}

void IrrigationThread::run()
{
    try {
        if (!stop_.load() && controller_->begin()) {
            while (!stop_.load()) {
                clock_.sleepUntil(controller_->nextTickMs(), wake_);
                // The sleep may have been cut short by stop(), in which case no further tick, and
                // so no further dose, is started.
                if (stop_.load())
                    break;
                controller_->tick();
                if (controller_->ended())
                    break;
            }
        }
    } catch (...) {
        // An exception leaving a std::thread function would terminate the whole program; here it
        // ends the irrigation run with a log line.
        logs_.control(clock_.timestamp() + QStringLiteral(" => Unknown error."));
    }
    // Stored before finished_, so whoever sees finished_ set also reads the final CPU time.
    cpuSeconds_.store(threadCpuSeconds());
    finished_.store(true);
}

} // namespace pliv::irrigation
