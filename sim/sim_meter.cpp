#include "sim/sim_meter.h"
#include "link/crc8.h"
#include "sim/sim_relay.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <numbers>

namespace pliv::sim {

namespace {

// The meter's line rate; a command frame takes this long to arrive before the meter can
// start on it.
constexpr double kLineBytesPerMs = 57600 / 10.0 / 1000.0;

// Reflectogram geometry. One sample step is 1 cm of apparent (in-vacuum) one-way distance;
// the cable starts at sample 40 and its dielectric makes it look 1.5 times its length.
constexpr int kSamples = 1024;
constexpr double kStepM = 0.01;
constexpr double kLaunch = 40;
constexpr double kCableFactor = 1.5;
constexpr double kProbeA = 0.10; // rod length of a type a probe, metres
constexpr double kProbeB = 0.15; // type b

constexpr double kRoomTemperature = 22.0;
constexpr double kAirPermittivity = 1.0006;
constexpr double kWaterSalinity = 0.05; // S/m, tap water

const QByteArray kSearchEnd = "FFFFFFFFFFFFFFFF";
const QByteArray kSearchError = "0000000000000000";
const QByteArray kNoDevice = "NO 1-WIRE DEVICE"; // 16 characters, the 16th an "E"
const QByteArray kNoReading = "NaN";

bool isHex(const QByteArray &t)
{
    if (t.isEmpty())
        return false;
    for (char c : t)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// "1" .. "8" alone; 0 otherwise.
int channelOf(const QByteArray &arg)
{
    if (arg.size() == 1 && arg[0] >= '1' && arg[0] <= '8')
        return arg[0] - '0';
    return 0;
}

double sigmoid(double x) { return 1.0 / (1.0 + std::exp(-x)); }

// Volumetric water content (%) from the relative permittivity of a mineral soil.
double moistureOf(double eps)
{
    const double theta = -5.3e-2 + 2.92e-2 * eps - 5.5e-4 * eps * eps + 4.3e-6 * eps * eps * eps;
    return theta * 100.0;
}

// Relative permittivity of pure water at T degC.
double waterPermittivity(double t) { return 87.740 - 0.40008 * t + 9.398e-4 * t * t - 1.410e-6 * t * t * t; }

QByteArray fixed(double v, int decimals) { return QByteArray::number(v, 'f', decimals); }

QByteArray hex6(uint32_t v) { return QByteArray::number(std::min<uint32_t>(v, 0xFFFFFF), 16).toUpper().rightJustified(6, '0'); }

bool isTemperatureId(const QByteArray &id) { return id.startsWith('2'); }
bool isPressureId(const QByteArray &id) { return id.startsWith('5'); }

} // namespace

// ---------------------------------------------------------------------------------------
// Set-up

SimMeter::SimMeter(Clock &clock) : clock_(clock)
{
    setModules({"H0000002", "G00001F3", "T00001F1"});
    // Bank 1 holds a morning of hourly records; banks 2 and 3 are empty.
    std::lock_guard lk(mutex_);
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

SimMeter::Module SimMeter::makeModule(const QByteArray &record, int index) const
{
    Module m;
    m.record = record;
    m.kind = record.isEmpty() ? 0 : record[0];
    if (m.kind == 'H') {
        m.address = HandheldAddress;
    } else if (record.size() >= 8 && isHex(record.mid(6, 2))) {
        m.address = static_cast<uint8_t>(record.mid(6, 2).toUInt(nullptr, 16));
    }
    m.hasBus = m.kind != 'H';
    static constexpr double multiplexedCables[Channels] = {1.20, 1.50, 2.00, 2.50, 3.00, 1.80, 2.20, 3.50};
    for (int i = 0; i < Channels; ++i) {
        Channel &c = m.ch[i];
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
            c.permittivity = 12.0 + 1.5 * n + index;
            c.temperature = 19.0 + 0.1 * n;
            c.salinity = 0.025 + 0.004 * n;
            break;
        }
    }
    auto sensor = [](const QByteArray &id, int channel, double value, int64_t gain = 12393, int64_t offset = 8208459) {
        Sensor s;
        s.s = OneWireSensor{id, channel, value, gain, offset};
        s.gainReg = gain;
        s.offsetReg = offset;
        return s;
    };
    if (m.kind == 'T') {
        m.bus << sensor(makeRomId(0x28, 0x4C1D7A000001ull), 1, 19.8) << sensor(makeRomId(0x28, 0x4C1D7B000002ull), 2, 21.3);
        // The pressure set: serial numbers of three bytes, then zeros, as the logger lists them.
        for (int k = 1; k <= 8; ++k) {
            const uint64_t serial = uint64_t(0x3A5100 + 0x11 * k) << 24;
            const int64_t gain = k == 1 ? 12393 : 12393 + (k * 97) % 400 - 200;
            const int64_t offset = k == 1 ? 8208459 : 8208459 + (k * 7919) % 40000 - 20000;
            m.bus << sensor(makeRomId(0x55, serial), k, -(15.0 + 6.0 * k), gain, offset);
        }
    } else if (m.kind == 'G') {
        m.bus << sensor(makeRomId(0x28, 0x4C1E00000003ull), 1, 18.6);
    }
    return m;
}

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
    driftPeriodMs_ = std::max<int64_t>(1, periodMs);
}

void SimMeter::setProcessingMs(int ms)
{
    std::lock_guard lk(mutex_);
    processingMs_ = std::max(0, ms);
}

SimMeter::Module *SimMeter::module(uint8_t address)
{
    for (Module &m : modules_)
        if (m.address && *m.address == address)
            return &m;
    return nullptr;
}

const SimMeter::Module *SimMeter::module(uint8_t address) const
{
    return const_cast<SimMeter *>(this)->module(address);
}

SimMeter::Channel *SimMeter::channel(uint8_t address, int ch)
{
    Module *m = module(address);
    if (!m || ch < 1 || ch > Channels)
        return nullptr;
    return &m->ch[ch - 1];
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
    return c ? std::optional<CalibrationState>(c->cal) : std::nullopt;
}

std::optional<int> SimMeter::waterTemperatureTenthsK(uint8_t address) const
{
    std::lock_guard lk(mutex_);
    const Module *m = module(address);
    return m ? std::optional<int>(m->waterTenthsK) : std::nullopt;
}

// ---------------------------------------------------------------------------------------
// 1-Wire set-up

QByteArray SimMeter::makeRomId(uint8_t family, uint64_t serial)
{
    uint8_t b[8] = {family};
    for (int i = 0; i < 6; ++i)
        b[1 + i] = static_cast<uint8_t>(serial >> (8 * (5 - i)));
    b[7] = crc8Of(b, 7);
    return QByteArray(reinterpret_cast<const char *>(b), 8).toHex().toUpper();
}

bool SimMeter::setSensors(uint8_t address, const QList<OneWireSensor> &sensors)
{
    std::lock_guard lk(mutex_);
    Module *m = module(address);
    if (!m || !m->hasBus)
        return false;
    m->bus.clear();
    for (const OneWireSensor &s : sensors) {
        Sensor x;
        x.s = s;
        x.s.romId = s.romId.toUpper();
        x.gainReg = s.gain;
        x.offsetReg = s.offset;
        m->bus << x;
    }
    m->searchCursor = 0;
    m->selected = -1;
    m->pressureSet.reset();
    return true;
}

QList<OneWireSensor> SimMeter::sensors(uint8_t address) const
{
    std::lock_guard lk(mutex_);
    QList<OneWireSensor> r;
    if (const Module *m = module(address))
        for (const Sensor &s : m->bus)
            r << s.s;
    return r;
}

bool SimMeter::setSensorValue(uint8_t address, const QByteArray &romId, double value)
{
    std::lock_guard lk(mutex_);
    Module *m = module(address);
    if (!m)
        return false;
    for (Sensor &s : m->bus)
        if (s.s.romId == romId.toUpper()) {
            s.s.value = value;
            m->pressureSet.reset();
            return true;
        }
    return false;
}

std::optional<std::pair<int64_t, int64_t>> SimMeter::sensorRegisters(uint8_t address, const QByteArray &romId) const
{
    std::lock_guard lk(mutex_);
    if (const Module *m = module(address))
        for (const Sensor &s : m->bus)
            if (s.s.romId == romId.toUpper())
                return std::make_pair(s.gainReg, s.offsetReg);
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// Memory

void SimMeter::setMemoryBank(int bank, const QByteArray &text)
{
    std::lock_guard lk(mutex_);
    if (bank >= 1 && bank <= MemoryBanks)
        banks_[bank - 1] = text;
}

QByteArray SimMeter::memoryBank(int bank) const
{
    std::lock_guard lk(mutex_);
    return bank >= 1 && bank <= MemoryBanks ? banks_[bank - 1] : QByteArray();
}

void SimMeter::appendMemoryRecord(const Module &m, const QDateTime &when)
{
    const Channel &c = m.ch[0];
    QByteArray line = when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toLatin1();
    line += " M1 " + fixed(moistureOf(c.permittivity) + gauss(0.2), 1);
    line += " S1 " + fixed(std::max(0.0, c.salinity + gauss(0.001)), 3);
    line += " T1 " + fixed(c.temperature + gauss(0.1), 1) + "\r\n";
    QByteArray &bank = banks_[0];
    bank += line;
    // The bank holds what its read-out can carry within its wait; the oldest records go first.
    constexpr int kBankBytes = 16000;
    while (bank.size() > kBankBytes) {
        const int eol = bank.indexOf("\r\n");
        bank.remove(0, eol < 0 ? bank.size() : eol + 2);
    }
}

// ---------------------------------------------------------------------------------------
// Faults

void SimMeter::failVerdict(const QByteArray &command, const QByteArray &reply, int times)
{
    std::lock_guard lk(mutex_);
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
    graphLengthTimes_ = graphHexTimes_ = 0;
    for (Module &m : modules_)
        m.searchFault = SearchFault::None;
}

// ---------------------------------------------------------------------------------------
// Noise

double SimMeter::uniform() { return (double(rng_()) + 0.5) / 4294967296.0; }

double SimMeter::gauss(double sigma)
{
    // Box-Muller on our own uniform draws: the same seed gives the same numbers everywhere.
    const double u1 = uniform(), u2 = uniform();
    return sigma * std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * std::numbers::pi * u2);
}

// ---------------------------------------------------------------------------------------
// The probe

double SimMeter::mediumPermittivity(const Module &m, const Channel &c) const
{
    switch (c.medium) {
    case ProbeMedium::Air: return kAirPermittivity;
    case ProbeMedium::Water: return waterPermittivity((m.waterTenthsK - 2732) / 10.0);
    case ProbeMedium::Soil: break;
    }
    if (driftAmplitude_ == 0)
        return c.permittivity;
    const double phase = 2 * std::numbers::pi * double(clock_.nowMs() % driftPeriodMs_) / double(driftPeriodMs_);
    const double own = 0.7 * double(&c - m.ch.data()) + 1.3 * double(m.address.value_or(0) % 16);
    return std::clamp(c.permittivity + driftAmplitude_ * std::sin(phase + own), 1.0, 100.0);
}

// One TDR measurement: the meter finds the reflection at the probe head and at the probe
// end, and the permittivity follows from their distance.
SimMeter::Measurement SimMeter::measureProbe(Module &m, int ch)
{
    const Channel &c = m.ch[ch - 1];
    const double salinity = c.medium == ProbeMedium::Air ? 0.0 : c.medium == ProbeMedium::Water ? kWaterSalinity : c.salinity;
    return measureProbeIn(m, ch, mediumPermittivity(m, c), salinity);
}

SimMeter::Measurement SimMeter::measureProbeIn(Module &m, int ch, double eps, double salinity)
{
    Channel &c = m.ch[ch - 1];
    Measurement r;
    r.typeB = (m.config >> (ch - 1)) & 1;
    const double rod = r.typeB ? kProbeB : kProbeA;
    const double head = kLaunch + c.cableLength * kCableFactor / kStepM + gauss(0.08);
    double end = head + rod * std::sqrt(eps) / kStepM + gauss(0.15);
    end = std::min(end, kSamples - 8.0);
    // The markers are tenths of a sample step; the reading comes from them.
    r.head = std::round(head * 10) / 10;
    r.end = std::max(r.head + 0.1, std::round(end * 10) / 10);
    const double apparent = (r.end - r.head) * kStepM / rod;
    r.permittivity = std::max(1.0, apparent * apparent);
    r.salinity = salinity;
    c.moisture = r;
    return r;
}

// A calibration step measures the probe where it is, or, with the assistant at hand, in the
// step's own medium: the one whose permittivity the meter expects of the step. Reference
// media other than water do not conduct.
SimMeter::Measurement SimMeter::measureCalibrationStep(Module &m, int ch, bool firstStep)
{
    if (!calibrationAssistant_)
        return measureProbe(m, ch);
    const Channel &c = m.ch[ch - 1];
    if (firstStep)
        return measureProbeIn(m, ch, c.cal.epsLow == 1.0 ? kAirPermittivity : c.cal.epsLow, 0.0);
    if (c.cal.epsHigh > 0)
        return measureProbeIn(m, ch, c.cal.epsHigh, 0.0);
    return measureProbeIn(m, ch, waterPermittivity((m.waterTenthsK - 2732) / 10.0), kWaterSalinity);
}

void SimMeter::measureSalinity(Module &m, int ch)
{
    Channel &c = m.ch[ch - 1];
    const double sal = c.medium == ProbeMedium::Air ? 0.0 : c.medium == ProbeMedium::Water ? kWaterSalinity : c.salinity;
    const double read = std::max(0.0, sal * (1 + gauss(0.01)) + gauss(0.0005));
    c.salinityRead = read;
    // The raw reading of the conductivity converter grows with the conductivity.
    c.salinityRaw = static_cast<int>(std::lround(1200 + 40000 * read / (read + 0.4) + gauss(6)));
}

void SimMeter::measureTemperature(Module &m, int ch)
{
    Channel &c = m.ch[ch - 1];
    const double t = c.medium == ProbeMedium::Water ? (m.waterTenthsK - 2732) / 10.0
                     : c.medium == ProbeMedium::Air ? kRoomTemperature
                                                    : c.temperature;
    c.temperatureRead = t + gauss(0.05);
}

// The reflectogram of the channel's last measurement: 1024 samples sent as 65000 minus the
// shown value, high byte first, then the two markers; hex text except from the handheld.
QByteArray SimMeter::reflectogram(Module &m, int ch)
{
    Channel &c = m.ch[ch - 1];
    const Measurement r = c.moisture ? *c.moisture : measureProbe(m, ch);
    const double sq = std::sqrt(r.permittivity);
    const double dip = 60 + 25 * (sq - 1);               // a wetter medium lowers the probe's impedance more
    const double rise = (dip + 330) * std::exp(-3 * r.salinity); // the open end, damped by conductivity
    const double edge = 1.5 + 0.02 * (r.end - r.head);   // dispersion widens the end's edge
    QByteArray bytes;
    bytes.reserve(2 * kSamples + 4);
    for (int i = 0; i < kSamples; ++i) {
        const double x = i;
        double v = 32400;
        v += 70 * std::exp(-std::pow((x - kLaunch + 6) / 4, 2)); // the connector
        v -= dip * sigmoid((x - r.head) / 1.5);
        v -= 35 * std::exp(-std::pow((x - r.head - 2) / 2.5, 2));
        v += rise * sigmoid((x - r.end) / edge) * std::exp(-std::max(0.0, x - r.end) / 900);
        v += gauss(1.5);
        const auto raw = static_cast<uint16_t>(std::clamp(65000 - std::lround(v), 0L, 65535L));
        bytes += char(raw >> 8);
        bytes += char(raw & 0xFF);
    }
    for (double pos : {r.head, r.end}) {
        const auto mark = static_cast<uint16_t>(std::lround(pos * 10));
        bytes += char(mark >> 8);
        bytes += char(mark & 0xFF);
    }
    QByteArray out = m.kind == 'H' ? bytes : bytes.toHex().toUpper();
    if (graphLengthTimes_ != 0) {
        out = out.leftJustified(graphLength_, m.kind == 'H' ? char(0) : '0', true);
        if (graphLengthTimes_ > 0)
            --graphLengthTimes_;
    }
    if (graphHexTimes_ != 0) {
        if (graphHexAt_ < out.size())
            out[graphHexAt_] = 'G';
        if (graphHexTimes_ > 0)
            --graphHexTimes_;
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// 1-Wire readings

uint32_t SimMeter::pressureRaw(const Sensor &s)
{
    const double raw = s.s.offset + (s.s.value + 1000.0) * s.s.gain * 10.0 / 625.0 + gauss(15);
    return static_cast<uint32_t>(std::clamp(std::llround(raw), 0LL, 0xFFFFFFLL));
}

QByteArray SimMeter::sensorReading(const Sensor &s)
{
    if (isTemperatureId(s.s.romId))
        return fixed(s.s.value + gauss(0.02), 2);
    if (s.gainReg == 0)
        return kNoReading;
    const double p = (double(pressureRaw(s)) - double(s.offsetReg)) * 625.0 / (double(s.gainReg) * 10.0) - 1000.0;
    return fixed(p, 1);
}

// ---------------------------------------------------------------------------------------
// Frames

std::vector<Reply> SimMeter::receive(const QByteArray &bytes, int64_t)
{
    std::lock_guard lk(mutex_);
    std::optional<QByteArray> out;
    constexpr int preamble = 23;
    const bool addressed = bytes.size() > preamble + 1 &&
                           std::all_of(bytes.begin(), bytes.begin() + preamble, [](char c) { return uint8_t(c) == 0xFF; });
    if (addressed) {
        const auto address = static_cast<uint8_t>(bytes[preamble]);
        const QByteArray cmd = bytes.mid(preamble + 1);
        if (address == 0 && cmd == "B") {
            QByteArray all;
            for (const Module &m : modules_)
                all += m.record;
            if (!all.isEmpty())
                out = all;
        } else if (Module *m = module(address)) {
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
    if (!out || out->isEmpty())
        return {};
    // The reply starts once the whole frame is in and the meter has worked on it.
    const int delay = static_cast<int>(std::ceil(bytes.size() / kLineBytesPerMs)) + processingMs_;
    return {Reply{*out, delay}};
}

std::optional<QByteArray> SimMeter::answerUnaddressed(const QByteArray &cmd)
{
    auto recordsIn = [](const QByteArray &bank) { return bank.count("\r\n"); };
    if (cmd == "HRS") {
        QByteArray r = "MEM " + QByteArray::number(MemoryBanks) + " BANKS:";
        for (int b = 0; b < MemoryBanks; ++b)
            r += " " + QByteArray::number(b + 1) + "=" + QByteArray::number(recordsIn(banks_[b]));
        return r + " RECORDS";
    }
    // "HRB", the bank number, then a backslash and an "r" (two characters, not a carriage return).
    if (cmd.startsWith("HRB") && cmd.endsWith("\\r") && cmd.size() > 5) {
        const QByteArray number = cmd.mid(3, cmd.size() - 5);
        bool ok = false;
        const int bank = number.toInt(&ok);
        if (!ok || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        if (bank < 1 || bank > MemoryBanks)
            return QByteArray("E NO BANK");
        return banks_[bank - 1].isEmpty() ? QByteArray("EMPTY") : banks_[bank - 1];
    }
    return std::nullopt;
}

std::optional<QByteArray> SimMeter::verdict(const QByteArray &command, const QByteArray &normal)
{
    auto it = verdictFaults_.find(command);
    if (it != verdictFaults_.end() && it->second.times != 0) {
        const QByteArray r = it->second.reply;
        if (it->second.times > 0 && --it->second.times == 0)
            verdictFaults_.erase(it);
        return r;
    }
    return normal;
}

std::optional<QByteArray> SimMeter::answer(Module &m, const QByteArray &cmd)
{
    if (cmd == "B")
        return m.record;
    if (cmd == "W")
        return firmware_;
    if (cmd.startsWith('1'))
        return answerOneWire(m, cmd);

    const QByteArray op = cmd.left(2);
    const QByteArray arg = cmd.mid(2);
    const int named = channelOf(arg);
    // Read commands take a channel or none (then the last one named).
    const int readCh = arg.isEmpty() ? m.lastChannel : named;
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
            for (int i = 0; i < m.bus.size(); ++i)
                if (m.bus[i].s.channel == named && (op == "MO" ? isTemperatureId(m.bus[i].s.romId) : isPressureId(m.bus[i].s.romId))) {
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
        Channel &c = m.ch[readCh - 1];
        const Measurement r = c.moisture ? *c.moisture : measureProbe(m, readCh);
        if (op == "RM")
            return verdict(op, fixed(moistureOf(r.permittivity), 1));
        if (op == "RN")
            return verdict(op, fixed(r.permittivity, 2));
        return QByteArray::number(std::lround((r.end - r.head) * 10)); // "RI": the raw travel time, tenths of a step
    }
    if (op == "RS" || op == "RL") {
        if (!readCh)
            return std::nullopt;
        Channel &c = m.ch[readCh - 1];
        if (!c.salinityRead)
            measureSalinity(m, readCh);
        return verdict(op, op == "RS" ? fixed(*c.salinityRead, 3) : QByteArray::number(c.salinityRaw));
    }
    if (op == "RT") {
        if (!readCh)
            return std::nullopt;
        Channel &c = m.ch[readCh - 1];
        if (!c.temperatureRead)
            measureTemperature(m, readCh);
        return verdict(op, fixed(*c.temperatureRead, 1));
    }

    if (cmd == "RH")
        return QByteArray::number(m.config, 16).toUpper().rightJustified(2, '0');
    if (op == "SP") {
        // Two hex digits of the configuration byte and a fixed "00".
        if (arg.size() == 4 && isHex(arg.left(2)) && arg.mid(2) == "00")
            m.config = static_cast<uint8_t>(arg.left(2).toUInt(nullptr, 16));
        return std::nullopt;
    }

    // Calibration steps: each is remembered per channel, its verdict read afterwards.
    if (op == "CL" || op == "CA" || op == "CW") {
        if (!named)
            return std::nullopt;
        Channel &c = m.ch[named - 1];
        if (op == "CL") {
            c.cal.lengthDone = true;
            return std::nullopt;
        }
        const Measurement r = measureCalibrationStep(m, named, op == "CA");
        const double target = op == "CA"               ? c.cal.epsLow
                              : c.cal.epsHigh > 0      ? c.cal.epsHigh
                                                       : waterPermittivity((m.waterTenthsK - 2732) / 10.0);
        const double ratio = std::sqrt(r.permittivity / target);
        const bool good = ratio >= 0.85 && ratio <= 1.18;
        if (op == "CA") {
            c.cal.airStepDone = true;
            c.cal.airStepGood = good;
        } else {
            c.cal.waterStepDone = true;
            c.cal.waterStepGood = good;
        }
        return std::nullopt;
    }
    if (op == "VL" || op == "VA" || op == "VW" || op == "CC") {
        if (!named)
            return std::nullopt;
        Channel &c = m.ch[named - 1];
        if (op == "VL")
            return verdict(op, c.cal.lengthDone ? fixed(c.cableLength * (1 + gauss(0.002)), 2) : QByteArray("E1"));
        if (op == "VA")
            return verdict(op, !c.cal.airStepDone ? "E1" : c.cal.airStepGood ? "OK" : "E2");
        if (op == "VW")
            return verdict(op, !c.cal.waterStepDone ? "E1" : c.cal.waterStepGood ? "OK" : "E2");
        const bool ready = c.cal.airStepGood && c.cal.waterStepGood;
        const QByteArray r = *verdict(op, ready ? "OK" : "E3");
        if (!r.startsWith('E')) {
            // Completed: the steps and the media of this calibration are used up.
            const int applied = c.cal.applied + 1;
            const bool length = c.cal.lengthDone;
            c.cal = CalibrationState{};
            c.cal.lengthDone = length;
            c.cal.applied = applied;
        }
        return r;
    }

    if (cmd == "DR" && m.hasBus) {
        // The logger's configuration block: 100 bytes of settings, then the serial numbers
        // (characters 3 to 8 of the id) of the first eight pressure sensors.
        QByteArray head = "CFG;" + m.record + ";" + firmware_ + ";INT=0060;CH=8;BUS=" + QByteArray::number(m.bus.size()) + ";";
        QByteArray r = head.leftJustified(100, ' ', true);
        int n = 0;
        for (const Sensor &s : m.bus)
            if (isPressureId(s.s.romId) && n < 8) {
                r += s.s.romId.mid(2, 6);
                ++n;
            }
        for (; n < 8; ++n)
            r += "000000";
        return r;
    }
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

std::optional<QByteArray> SimMeter::answerOneWire(Module &m, const QByteArray &cmd)
{
    const QByteArray op = cmd.left(2);
    const QByteArray arg = cmd.mid(2);

    if (op == "1W") {
        // One 8-byte block: a search restart, a parameter block (first byte 50) or a RomId.
        if (arg.size() < 16 || !isHex(arg.left(16)))
            return std::nullopt;
        const QByteArray block = arg.left(16).toUpper();
        const QByteArray rest = arg.mid(16);
        if (block.startsWith("50")) {
            if (block.mid(2, 8) == "00000000") {
                if (rest.isEmpty() && block.endsWith("00"))
                    m.waterTenthsK = static_cast<int>(block.mid(10, 4).toUInt(nullptr, 16));
            } else if (const int ch = channelOf(rest); ch && block.endsWith("000000")) {
                // Square roots of the two permittivities, times 1000, for a channel.
                Channel &c = m.ch[ch - 1];
                c.cal.epsLow = std::pow(block.mid(2, 4).toUInt(nullptr, 16) / 1000.0, 2);
                c.cal.epsHigh = std::pow(block.mid(6, 4).toUInt(nullptr, 16) / 1000.0, 2);
                m.lastChannel = ch;
            }
            return std::nullopt;
        }
        if (!m.hasBus || !rest.isEmpty())
            return std::nullopt;
        if (block == kSearchEnd) {
            m.searchCursor = 0;
            m.selected = -1;
            return std::nullopt;
        }
        m.selected = -1;
        for (int i = 0; i < m.bus.size(); ++i)
            if (m.bus[i].s.romId == block)
                m.selected = i;
        return std::nullopt;
    }
    if (!m.hasBus)
        return std::nullopt;

    if (cmd == "1S") {
        if (m.searchFault == SearchFault::EmptyBus || m.bus.isEmpty())
            return kNoDevice;
        if (m.searchFault == SearchFault::Error && m.searchCursor >= m.searchFaultAfter)
            return kSearchError;
        if (m.searchCursor < m.bus.size())
            return m.bus[m.searchCursor++].s.romId;
        return kSearchEnd;
    }
    if (op == "1M") {
        if (arg.size() != 16 || !isHex(arg))
            return std::nullopt;
        m.selected = -1;
        for (int i = 0; i < m.bus.size(); ++i)
            if (m.bus[i].s.romId == arg.toUpper())
                m.selected = i;
        return std::nullopt;
    }
    if (cmd == "1R" || cmd == "1P") {
        if (m.selected < 0 || m.selected >= m.bus.size())
            return kNoReading;
        const Sensor &s = m.bus[m.selected];
        const bool wanted = cmd == "1R" ? isTemperatureId(s.s.romId) : isPressureId(s.s.romId);
        return wanted ? sensorReading(s) : kNoReading;
    }
    if (cmd == "1A" || cmd == "1D") {
        // The eight sensors of the pressure set: the first eight pressure sensors of the bus.
        if (cmd == "1A" || !m.pressureSet) {
            std::array<uint32_t, 8> set{};
            int n = 0;
            for (const Sensor &s : m.bus)
                if (isPressureId(s.s.romId) && n < 8) {
                    Sensor inChamber = s;
                    if (m.chamber)
                        inChamber.s.value = *m.chamber;
                    set[n++] = pressureRaw(inChamber);
                }
            m.pressureSet = set;
        }
        if (cmd == "1A")
            return std::nullopt;
        if (m.pumpTo)
            m.chamber = m.chamber && *m.chamber != 0.0 ? 0.0 : *m.pumpTo;
        QByteArray r;
        for (uint32_t v : *m.pressureSet)
            r += hex6(v);
        return r;
    }
    if (op == "1I") {
        // RomId, register "4C" (gain) or "4D" (offset), the value in hex.
        if (arg.size() < 19 || !isHex(arg.left(16)))
            return std::nullopt;
        const QByteArray id = arg.left(16).toUpper(), reg = arg.mid(16, 2), value = arg.mid(18);
        if ((reg != "4C" && reg != "4D") || !isHex(value) || value.size() > 8)
            return std::nullopt;
        int64_t v = static_cast<int64_t>(value.toULongLong(nullptr, 16));
        if (value.size() == 8 && v >= 0x80000000LL)
            v -= 0x100000000LL;
        for (Sensor &s : m.bus)
            if (s.s.romId == id)
                (reg == "4C" ? s.gainReg : s.offsetReg) = v;
        return std::nullopt;
    }
    return std::nullopt;
}

bool SimMeter::setPressureChamber(uint8_t address, std::optional<double> mbar)
{
    std::lock_guard lk(mutex_);
    Module *m = module(address);
    if (!m || !m->hasBus)
        return false;
    m->chamber = mbar;
    m->pumpTo.reset();
    return true;
}

bool SimMeter::setChamberPumping(uint8_t address, double vacuumMbar)
{
    std::lock_guard lk(mutex_);
    Module *m = module(address);
    if (!m || !m->hasBus)
        return false;
    m->chamber = 0.0;
    m->pumpTo = vacuumMbar;
    return true;
}

void SimMeter::replaceReply(const QByteArray &command, const QByteArray &reply, int times)
{
    std::lock_guard lk(mutex_);
    replyFaults_[command] = Fault{reply, times};
}

void addDemoDevices(SimBackend &backend)
{
    backend.addDevice(std::make_shared<SimMeter>(backend.clock()));
    backend.addDevice(std::make_shared<SimRelay>(backend.clock()));
}

} // namespace pliv::sim
