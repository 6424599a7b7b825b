// The simulated meter: its modules and set-up, the faults tests give it, the frame it
// receives and the addressed commands (readings, channel configuration, calibration steps,
// the logger's configuration block). The probe model, the 1-Wire bus and the memory banks
// are in sim_meter_probe.cpp, sim_meter_one_wire.cpp and sim_meter_memory.cpp.
#include "sim/sim_meter.h"
#include "sim/sim_meter_common.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace pliv::sim {

using namespace meter_common;

namespace {

// The meter's line rate; a command frame takes this long to arrive before the meter can
// start on it.
constexpr double kLineBytesPerMs = 57600 / 10.0 / 1000.0;

} // namespace

// ---------------------------------------------------------------------------------------
// Set-up

SimMeter::SimMeter(Clock &clock) : clock_(clock)
{
    // setModules locks mutex_ itself, so it runs before the lock below instead of under it. The
    // three default records give a handheld, a G module at address 0xF3 and a T module at 0xF1.
    setModules({"H0000002", "G00001F3", "T00001F1"});
    // Bank 1 holds a morning of hourly records; banks 2 and 3 are empty.
    std::lock_guard lk(mutex_);
    // The clock is read once, so the records lie exactly one hour apart, from twelve hours ago to
    // one hour ago, oldest first.
    const QDateTime now = clock_.wallNow();
    for (const Module &m : modules_)
        if (m.kind == 'G')
            for (int h = 12; h >= 1; --h)
                appendMemoryRecord(m, now.addSecs(-3600 * h));
}

QByteArray SimMeter::description() const
{
    std::lock_guard lk(mutex_);
    return description_;
}

void SimMeter::setDescription(const QByteArray &d)
{
    std::lock_guard lk(mutex_);
    description_ = d;
}

QByteArray SimMeter::serialNumber() const
{
    std::lock_guard lk(mutex_);
    return serialNumber_;
}

void SimMeter::setSerialNumber(const QByteArray &serial)
{
    std::lock_guard lk(mutex_);
    serialNumber_ = serial;
}

// Everything comes from the record text and the position in the list, with no random draw, so the
// same records give the same probes and sensors each time.
SimMeter::Module SimMeter::makeModule(const QByteArray &record, int index) const
{
    Module m;
    m.record = record;
    // An empty record gets kind 0: it takes the default probe values below, no sensors and no
    // address from here.
    m.kind = record.isEmpty() ? 0 : record[0];
    if (m.kind == 'H') {
        // The handheld has its fixed address, whatever the digits of its record say.
        m.address = HandheldAddress;
    } else if (record.size() >= 8 && isHex(record.mid(6, 2))) {
        // The last two of the eight characters are the address in hex: "T00001F1" gives 0xF1. A
        // shorter record, or one without hex digits there, sets no address, and module() passes
        // over a module without one.
        m.address = static_cast<uint8_t>(record.mid(6, 2).toUInt(nullptr, 16));
    }
    // Gates the sensor selection by "MO" and "MP" and the configuration block "DR", which a
    // handheld leaves unanswered.
    m.hasBus = m.kind != 'H';
    static constexpr double multiplexedCables[Channels] = {1.20, 1.50, 2.00, 2.50, 3.00, 1.80, 2.20, 3.50};
    for (int i = 0; i < Channels; ++i) {
        Channel &c = m.channels[i];
        const int n = i + 1;
        switch (m.kind) {
        case 'H':
            c.cableLength = 0.50 + 0.01 * (n % 3);
            c.permittivity = 6.0 + 2.5 * n;
            c.temperature = 21.0 + 0.2 * n;
            c.salinity = 0.015 + 0.005 * n;
            break;
        case 'T':
            c.cableLength = multiplexedCables[i];
            c.permittivity = 9.0 + 2.2 * n;
            c.temperature = 18.5 + 0.25 * n;
            c.salinity = 0.02 + 0.006 * n;
            break;
        default:
            c.cableLength = 1.0 + 0.25 * n;
            // The position in the list keeps modules of one kind apart: channel 1 reads 12 + 1.5 +
            // 0 = 13.5 in the first place and 14.5 in the second.
            c.permittivity = 12.0 + 1.5 * n + index;
            c.temperature = 19.0 + 0.1 * n;
            c.salinity = 0.025 + 0.004 * n;
            break;
        }
    }
    // The coefficients go in twice, into the sensor and into its registers, so the two agree at
    // the start.
    auto sensor = [](const QByteArray &id, int channel, double value, int64_t gain = 12393, int64_t offset = 8208459) {
        Sensor s;
        s.sensor = OneWireSensor{id, channel, value, gain, offset};
        s.gainReg = gain;
        s.offsetReg = offset;
        return s;
    };
    if (m.kind == 'T') {
        m.bus << sensor(makeRomId(0x28, 0x4C1D7A000001ull), 1, 19.8) << sensor(makeRomId(0x28, 0x4C1D7B000002ull), 2, 21.3);
        // The pressure set: serial numbers of three bytes, then zeros, as the logger lists them.
        for (int k = 1; k <= 8; ++k) {
            // Widened to 64 bits before the shift, since the result needs more than 32. For k = 1
            // it is 0x3A5111000000: three bytes of serial number, then three zero bytes.
            const uint64_t serial = uint64_t(0x3A5100 + 0x11 * k) << 24;
            // The first sensor keeps the default coefficients and the others are spread around
            // them in a repeatable way. For k = 2 the gain is 12393 + 194 - 200 = 12387 and the
            // offset 8208459 + 15838 - 20000 = 8204297.
            const int64_t gain = k == 1 ? 12393 : 12393 + (k * 97) % 400 - 200;
            const int64_t offset = k == 1 ? 8208459 : 8208459 + (k * 7919) % 40000 - 20000;
            m.bus << sensor(makeRomId(0x55, serial), k, -(15.0 + 6.0 * k), gain, offset);
        }
    } else if (m.kind == 'G') {
        m.bus << sensor(makeRomId(0x28, 0x4C1E00000003ull), 1, 18.6);
    }
    return m;
}

// Builds every module anew, so configuration, calibration state, probe settings and search faults
// of the old ones are lost, even for a record that stays in the list. The memory banks are left as
// they are.
void SimMeter::setModules(const QList<QByteArray> &records)
{
    std::lock_guard lk(mutex_);
    modules_.clear();
    for (int i = 0; i < records.size(); ++i)
        modules_ << makeModule(records[i], i);
}

QList<QByteArray> SimMeter::modules() const
{
    std::lock_guard lk(mutex_);
    QList<QByteArray> r;
    for (const Module &m : modules_)
        r << m.record;
    return r;
}

void SimMeter::setFirmware(const QByteArray &text)
{
    std::lock_guard lk(mutex_);
    firmware_ = text;
}

// Restarts the noise sequence. Repeatable readings also need the same commands in the same order,
// because every noisy value draws from this one generator.
void SimMeter::setSeed(uint32_t seed)
{
    std::lock_guard lk(mutex_);
    seed_ = seed;
    rng_.seed(seed);
}

void SimMeter::setDrift(double amplitude, int64_t periodMs)
{
    std::lock_guard hold(mutex_);
    driftAmplitude_ = amplitude;
    // A period of zero or less becomes 1 ms.
    driftPeriodMs_ = std::max<int64_t>(1, periodMs);
}

void SimMeter::setProcessingMs(int ms)
{
    std::lock_guard lk(mutex_);
    // This time is added to the frame's time on the line in receive(); a negative value counts as
    // 0.
    processingMs_ = std::max(0, ms);
}

// Caller holds mutex_. The first module with the address wins, so a second one with the same
// address cannot be reached. The pointer is good only until the module list is next rebuilt.
SimMeter::Module *SimMeter::module(uint8_t address)
{
    for (Module &m : modules_)
        if (m.address && *m.address == address)
            return &m;
    return nullptr;
}

const SimMeter::Module *SimMeter::module(uint8_t address) const
{
    // The cast only reuses the lookup above, which changes nothing; the result goes out as const
    // again.
    return const_cast<SimMeter *>(this)->module(address);
}

// Channels count from 1 here and from 0 in the array. Null for an unknown address or a number
// outside 1 to Channels, which the setters below turn into false. Caller holds mutex_.
SimMeter::Channel *SimMeter::channel(uint8_t address, int ch)
{
    Module *m = module(address);
    if (!m || ch < 1 || ch > Channels)
        return nullptr;
    return &m->channels[ch - 1];
}

// ---------------------------------------------------------------------------------------
// Probe and channel setters. A changed probe forgets its last readings, so the next read
// measures what the probe now sees.

bool SimMeter::setPermittivity(uint8_t address, int ch, double permittivity)
{
    std::lock_guard lk(mutex_);
    Channel *c = channel(address, ch);
    if (!c)
        return false;
    c->permittivity = std::clamp(permittivity, 1.0, 100.0);
    c->moisture.reset();
    return true;
}

void SimMeter::setCalibrationAssistant(bool on)
{
    std::lock_guard lk(mutex_);
    calibrationAssistant_ = on;
}

bool SimMeter::setMedium(uint8_t address, int ch, ProbeMedium medium)
{
    std::lock_guard lk(mutex_);
    Channel *c = channel(address, ch);
    if (!c)
        return false;
    c->medium = medium;
    // The medium affects all three readings, so all are dropped; the other setters drop only the
    // one that depends on their value.
    c->moisture.reset();
    c->salinityRead.reset();
    c->temperatureRead.reset();
    return true;
}

bool SimMeter::setCableLength(uint8_t address, int ch, double metres)
{
    std::lock_guard lk(mutex_);
    Channel *c = channel(address, ch);
    if (!c)
        return false;
    c->cableLength = std::clamp(metres, 0.1, 5.0);
    c->moisture.reset();
    return true;
}

bool SimMeter::setSalinity(uint8_t address, int ch, double siemensPerMetre)
{
    std::lock_guard lk(mutex_);
    Channel *c = channel(address, ch);
    if (!c)
        return false;
    c->salinity = std::max(0.0, siemensPerMetre);
    c->salinityRead.reset();
    return true;
}

bool SimMeter::setTemperature(uint8_t address, int ch, double degC)
{
    std::lock_guard lk(mutex_);
    Channel *c = channel(address, ch);
    if (!c)
        return false;
    c->temperature = degC;
    c->temperatureRead.reset();
    return true;
}

bool SimMeter::setChannelConfig(uint8_t address, uint8_t config)
{
    std::lock_guard lk(mutex_);
    Module *m = module(address);
    if (!m)
        return false;
    // The same byte that "SP" writes and "RH" reports.
    m->config = config;
    return true;
}

std::optional<uint8_t> SimMeter::channelConfig(uint8_t address) const
{
    std::lock_guard lk(mutex_);
    const Module *m = module(address);
    return m ? std::optional<uint8_t>(m->config) : std::nullopt;
}

std::optional<SimMeter::CalibrationState> SimMeter::calibration(uint8_t address, int ch) const
{
    std::lock_guard lk(mutex_);
    const Channel *c = const_cast<SimMeter *>(this)->channel(address, ch);
    // A copy is returned, so the caller can look at it after the lock is gone.
    return c ? std::optional<CalibrationState>(c->calibration) : std::nullopt;
}

std::optional<int> SimMeter::waterTemperatureTenthsK(uint8_t address) const
{
    std::lock_guard lk(mutex_);
    const Module *m = module(address);
    return m ? std::optional<int>(m->waterTenthsK) : std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Faults

void SimMeter::failVerdict(const QByteArray &command, const QByteArray &reply, int times)
{
    std::lock_guard lk(mutex_);
    // Looked up by the two-letter command alone ("VA", not "VA3"), so the fault holds for every
    // module and channel. It replaces an earlier one for that command; times < 0 lasts until
    // cleared, and 0 has no effect.
    verdictFaults_[command] = Fault{reply, times};
}

void SimMeter::setSearchFault(uint8_t address, SearchFault fault, int afterSensors)
{
    std::lock_guard lk(mutex_);
    if (Module *m = module(address)) {
        m->searchFault = fault;
        m->searchFaultAfter = std::max(0, afterSensors);
    }
}

void SimMeter::failReflectogramLength(int replyBytes, int times)
{
    std::lock_guard lk(mutex_);
    graphLength_ = std::max(0, replyBytes);
    graphLengthTimes_ = times;
}

void SimMeter::failReflectogramHex(int index, int times)
{
    std::lock_guard lk(mutex_);
    graphHexAt_ = std::max(0, index);
    graphHexTimes_ = times;
}

void SimMeter::clearFaults()
{
    std::lock_guard lk(mutex_);
    verdictFaults_.clear();
    replyFaults_.clear();
    // Only the counts are zeroed; the length and index given last stay stored.
    graphLengthTimes_ = graphHexTimes_ = 0;
    for (Module &m : modules_)
        m.searchFault = SearchFault::None;
}

void SimMeter::replaceReply(const QByteArray &command, const QByteArray &reply, int times)
{
    std::lock_guard lk(mutex_);
    // Unlike failVerdict, this is looked up by the whole command text: a fault on "RM3" leaves a
    // bare "RM" alone.
    replyFaults_[command] = Fault{reply, times};
}

// ---------------------------------------------------------------------------------------
// Noise

double SimMeter::uniform() { return (double(rng_()) + 0.5) / 4294967296.0; }

// Each call takes two draws and uses only the cosine half of the pair, so the place in the
// sequence depends on the number of calls alone.
double SimMeter::gauss(double sigma)
{
    // Box-Muller on our own uniform draws: the same seed gives the same numbers everywhere.
    const double u1 = uniform(), u2 = uniform();
    // uniform() adds half a step and so never returns 0, which keeps the logarithm finite. Its
    // smallest value, 0.5 / 2^32, limits the result to about 6.8 sigma.
    return sigma * std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

// ---------------------------------------------------------------------------------------
// Frames

std::vector<Reply> SimMeter::receive(const QByteArray &bytes, int64_t)
{
    std::lock_guard lk(mutex_);
    std::optional<QByteArray> out;
    constexpr int preamble = 23;
    // An addressed frame is 23 bytes of 0xFF, the address and at least one command character, so
    // 25 bytes or more. The size is tested first, so the scan cannot run past a short frame.
    const bool addressed = bytes.size() > preamble + 1 &&
                           std::all_of(bytes.begin(), bytes.begin() + preamble, [](char c) { return uint8_t(c) == 0xFF; });
    if (addressed) {
        const auto address = static_cast<uint8_t>(bytes[preamble]);
        const QByteArray cmd = bytes.mid(preamble + 1);
        // The only broadcast: all records in one reply, 24 characters for the default modules.
        // With no modules there is no answer.
        if (address == 0 && cmd == "B") {
            QByteArray all;
            for (const Module &m : modules_)
                all += m.record;
            if (!all.isEmpty())
                out = all;
        } else if (Module *m = module(address)) {
            // The command is carried out before a replacement is looked up, so its effect on the
            // module stays even when the reply is exchanged. A command that normally has no reply
            // can be given one this way.
            out = answer(*m, cmd);
            auto it = replyFaults_.find(cmd);
            if (it != replyFaults_.end() && it->second.times != 0) {
                out = it->second.reply;
                if (it->second.times > 0 && --it->second.times == 0)
                    replyFaults_.erase(it);
            }
        }
    } else {
        out = answerUnaddressed(bytes);
    }
    // An empty text also counts as silence, so replaceReply with an empty reply makes the module
    // mute for that command.
    if (!out || out->isEmpty())
        return {};
    // The reply starts once the whole frame is in and the meter has worked on it.
    const int delay = static_cast<int>(std::ceil(bytes.size() / kLineBytesPerMs)) + processingMs_;
    // At 5.76 bytes per millisecond the 27 bytes of an "RM1" frame take 4.7 ms, rounded up to 5,
    // plus the processing time.
    return {Reply{*out, delay}};
}

// Returns the placed fault if there is one, else `normal`. The result always holds a value, which
// "CC" relies on. Callers work out `normal` first, so its noise draws are made even when a fault
// replaces it.
std::optional<QByteArray> SimMeter::verdict(const QByteArray &command, const QByteArray &normal)
{
    auto it = verdictFaults_.find(command);
    if (it != verdictFaults_.end() && it->second.times != 0) {
        // Copied before the erase below destroys the entry.
        const QByteArray r = it->second.reply;
        if (it->second.times > 0 && --it->second.times == 0)
            verdictFaults_.erase(it);
        return r;
    }
    return normal;
}

// Caller holds mutex_. Whole-text commands and those starting with '1' are settled first; the rest
// are split into two letters and an argument. nullopt means that the module stays silent.
std::optional<QByteArray> SimMeter::answer(Module &m, const QByteArray &cmd)
{
    if (cmd == "B")
        return m.record;
    if (cmd == "W")
        return firmware_;
    if (cmd.startsWith('1'))
        return answerOneWire(m, cmd);

    // "RM3" splits into "RM" and "3".
    const QByteArray op = cmd.left(2);
    const QByteArray arg = cmd.mid(2);
    const int named = channelOf(arg);
    // Read commands take a channel or none (then the last one named).
    const int readCh = arg.isEmpty() ? m.lastChannel : named;
    // Done for any command that names a channel, before its kind is known, so "MM3" followed by a
    // bare "RM" reads channel 3.
    if (named)
        m.lastChannel = named;

    // Measurements: no reply, the result waits for its read command.
    if (op == "MM" || op == "MS" || op == "MT" || op == "MO" || op == "MP") {
        if (!named)
            return std::nullopt;
        if (op == "MM") {
            measureProbe(m, named);
        } else if (op == "MS") {
            measureSalinity(m, named);
        } else if (op == "MT") {
            measureTemperature(m, named);
        } else if (m.hasBus) {
            // "MO" / "MP": the channel's temperature or pressure sensor is read next.
            m.selected = -1;
            // The first sensor of the wanted kind on the channel is taken. With none, the
            // selection stays at -1 instead of keeping the sensor chosen before.
            for (int i = 0; i < m.bus.size(); ++i)
                if (m.bus[i].sensor.channel == named && (op == "MO" ? isTemperatureId(m.bus[i].sensor.romId) : isPressureId(m.bus[i].sensor.romId))) {
                    m.selected = i;
                    break;
                }
        }
        return std::nullopt;
    }

    if (op == "RM" || op == "RN" || op == "RI" || op == "RG") {
        if (!readCh)
            return std::nullopt;
        if (op == "RG")
            return reflectogram(m, readCh);
        Channel &c = m.channels[readCh - 1];
        // While a reading is stored, "RM", "RN" and "RI" all report that one measurement; a fresh
        // one is made only when none is there.
        const Measurement r = c.moisture ? *c.moisture : measureProbe(m, readCh);
        if (op == "RM")
            return verdict(op, fixed(moistureOf(r.permittivity), 1));
        if (op == "RN")
            return verdict(op, fixed(r.permittivity, 2));
        // Does not pass through verdict(), so only replaceReply can change it. A difference of
        // 212.24 steps is sent as "2122".
        return QByteArray::number(std::lround((r.end - r.head) * 10)); // "RI": the raw travel time, tenths of a step
    }
    if (op == "RS" || op == "RL") {
        if (!readCh)
            return std::nullopt;
        Channel &c = m.channels[readCh - 1];
        // The line below dereferences salinityRead, so measureSalinity must have set it.
        if (!c.salinityRead)
            measureSalinity(m, readCh);
        return verdict(op, op == "RS" ? fixed(*c.salinityRead, 3) : QByteArray::number(c.salinityRaw));
    }
    if (op == "RT") {
        if (!readCh)
            return std::nullopt;
        Channel &c = m.channels[readCh - 1];
        if (!c.temperatureRead)
            measureTemperature(m, readCh);
        return verdict(op, fixed(*c.temperatureRead, 1));
    }

    // Always two digits: a configuration of 10 is sent as "0A".
    if (cmd == "RH")
        return QByteArray::number(m.config, 16).toUpper().rightJustified(2, '0');
    if (op == "SP") {
        // Two hex digits of the configuration byte and a fixed "00".
        if (arg.size() == 4 && isHex(arg.left(2)) && arg.mid(2) == "00")
            m.config = static_cast<uint8_t>(arg.left(2).toUInt(nullptr, 16));
        // A malformed "SP" is ignored, and a good one is not acknowledged either; only "RH" shows
        // whether it took effect.
        return std::nullopt;
    }

    // Calibration steps: each is remembered per channel, its verdict read afterwards.
    if (op == "CL" || op == "CA" || op == "CW") {
        // Unlike the read commands, calibration steps do not fall back on the last channel.
        if (!named)
            return std::nullopt;
        Channel &c = m.channels[named - 1];
        if (op == "CL") {
            c.calibration.lengthDone = true;
            return std::nullopt;
        }
        const Measurement r = measureCalibrationStep(m, named, op == "CA");
        // The air step is compared with epsLow. The water step uses epsHigh when it is set,
        // otherwise the value for the stored water temperature: 2932 tenths of a kelvin becomes
        // 20.0 °C.
        const double target = op == "CA"                  ? c.calibration.epsLow
                              : c.calibration.epsHigh > 0 ? c.calibration.epsHigh
                                                          : waterPermittivity((m.waterTenthsK - 2732) / 10.0);
        // The root compares travel times, which grow with the square root of permittivity. The
        // limits 0.85 and 1.18 therefore accept 0.72 to 1.39 times the target: about 58 to 111 for
        // a target of 80.
        const double ratio = std::sqrt(r.permittivity / target);
        const bool good = ratio >= 0.85 && ratio <= 1.18;
        if (op == "CA") {
            // Done and good are kept apart so that "VA" can tell a step not yet made (E1) from one
            // out of range (E2).
            c.calibration.airStepDone = true;
            c.calibration.airStepGood = good;
        } else {
            c.calibration.waterStepDone = true;
            c.calibration.waterStepGood = good;
        }
        return std::nullopt;
    }
    if (op == "VL" || op == "VA" || op == "VW" || op == "CC") {
        if (!named)
            return std::nullopt;
        Channel &c = m.channels[named - 1];
        if (op == "VL")
            return verdict(op,
                           c.calibration.lengthDone ? fixed(c.cableLength * (1 + gauss(0.002)), 2) : QByteArray("E1"));
        if (op == "VA")
            return verdict(op, !c.calibration.airStepDone ? "E1" : c.calibration.airStepGood ? "OK" : "E2");
        if (op == "VW")
            return verdict(op, !c.calibration.waterStepDone ? "E1" : c.calibration.waterStepGood ? "OK" : "E2");
        // The cable length step is not required for completion.
        const bool ready = c.calibration.airStepGood && c.calibration.waterStepGood;
        const QByteArray r = *verdict(op, ready ? "OK" : "E3");
        // The reply actually sent decides: a placed "E" fault keeps the steps for another try,
        // while a placed "OK" completes the calibration even if the steps were not good.
        if (!r.startsWith('E')) {
            // Completed: the steps and the media of this calibration are used up.
            const int applied = c.calibration.applied + 1;
            // The length step and the count of completed calibrations outlive the reset; another
            // "CC" needs both media steps again.
            const bool length = c.calibration.lengthDone;
            c.calibration = CalibrationState{};
            c.calibration.lengthDone = length;
            c.calibration.applied = applied;
        }
        return r;
    }

    if (cmd == "DR" && m.hasBus) {
        // The logger's configuration block: 100 bytes of settings, then the serial numbers
        // (characters 3 to 8 of the id) of the first eight pressure sensors.
        QByteArray head = "CFG;" + m.record + ";" + firmware_ + ";INT=0060;CH=8;BUS=" + QByteArray::number(m.bus.size()) + ";";
        // Padded or cut to exactly 100 characters, so the serial numbers start at a fixed place
        // however long the firmware text is.
        QByteArray r = head.leftJustified(100, ' ', true);
        int n = 0;
        for (const Sensor &s : m.bus)
            if (isPressureId(s.sensor.romId) && n < 8) {
                r += s.sensor.romId.mid(2, 6);
                ++n;
            }
        // Fills the places without a sensor, so the block is always 100 + 8 * 6 = 148 bytes.
        for (; n < 8; ++n)
            r += "000000";
        return r;
    }
    // The banks belong to the meter, so this empties them for all modules, whichever one was
    // addressed.
    if (cmd == "DC") {
        for (QByteArray &b : banks_)
            b.clear();
        return std::nullopt;
    }
    if (cmd == "S1") {
        appendMemoryRecord(m, clock_.wallNow());
        return std::nullopt;
    }
    return std::nullopt; // "S2" and anything unknown
}

} // namespace pliv::sim
