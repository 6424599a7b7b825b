// The simulated meter's 1-Wire bus: its sensors, their readings and registers, the
// pressure chamber, and the "1..." commands.
#include "sim/sim_meter.h"
#include "link/crc8.h"
#include "sim/sim_meter_common.h"

#include <algorithm>
#include <cmath>

namespace pliv::sim {

using namespace meter_common;

namespace {

// Both the reply to "1S" once the sensors are used up and the "1W" block that restarts the search.
// It has the 16 characters of a RomId, so an answer to "1S" has the same length whether or not a
// sensor is found.
const QByteArray kSearchEnd = "FFFFFFFFFFFFFFFF";
const QByteArray kSearchError = "0000000000000000";
const QByteArray kNoDevice = "NO 1-WIRE DEVICE"; // 16 characters, the 16th an "E"
const QByteArray kNoReading = "NaN";

// Limits the value to 24 bits and pads with zeros, so 255 becomes "0000FF" and eight values always
// join to 48 characters.
QByteArray hex6(uint32_t v) { return QByteArray::number(std::min<uint32_t>(v, 0xFFFFFF), 16).toUpper().rightJustified(6, '0'); }

} // namespace

// ---------------------------------------------------------------------------------------
// 1-Wire set-up

QByteArray SimMeter::makeRomId(uint8_t family, uint64_t serial)
{
    uint8_t b[8] = {family};
    // The first pass shifts by 40 bits and the last by 0: serial 0x123 becomes 00 00 00 00 01 23.
    // Bits above the 48th are dropped.
    for (int i = 0; i < 6; ++i)
        b[1 + i] = static_cast<uint8_t>(serial >> (8 * (5 - i)));
    b[7] = crc8Of(b, 7);
    return QByteArray(reinterpret_cast<const char *>(b), 8).toHex().toUpper();
}

// Replaces the whole bus. RomIds are stored in upper case because the commands compare them in
// that form.
bool SimMeter::setSensors(uint8_t address, const QList<OneWireSensor> &sensors)
{
    std::lock_guard lk(mutex_);
    Module *m = module(address);
    if (!m || !m->hasBus)
        return false;
    m->bus.clear();
    for (const OneWireSensor &s : sensors) {
        Sensor x;
        x.sensor = s;
        x.sensor.romId = s.romId.toUpper();
        // The registers are separate from the sensor's own coefficients: "1I" changes only the
        // registers, while the raw reading keeps following the sensor's gain and offset.
        x.gainReg = s.gain;
        x.offsetReg = s.offset;
        m->bus << x;
    }
    // Cursor and selection are indexes into the bus, so they would point at the wrong sensors
    // after it is refilled.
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
            r << s.sensor;
    return r;
}

bool SimMeter::setSensorValue(uint8_t address, const QByteArray &romId, double value)
{
    std::lock_guard lk(mutex_);
    Module *m = module(address);
    if (!m)
        return false;
    for (Sensor &s : m->bus)
        if (s.sensor.romId == romId.toUpper()) {
            s.sensor.value = value;
            // Without this, "1D" would go on sending the conversion made with the old value.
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
            if (s.sensor.romId == romId.toUpper())
                return std::make_pair(s.gainReg, s.offsetReg);
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------
// 1-Wire readings

uint32_t SimMeter::pressureRaw(const Sensor &s)
{
    // With the default coefficients and value 0, 1000 * 12393 * 10 / 625 = 198288, so raw is
    // 8406747 before noise. A noise sigma of 15 counts is about 0.08 mbar.
    const double raw = s.sensor.offset + (s.sensor.value + 1000.0) * s.sensor.gain * 10.0 / 625.0 + gauss(15);
    return static_cast<uint32_t>(std::clamp(std::llround(raw), 0LL, 0xFFFFFFLL));
}

QByteArray SimMeter::sensorReading(const Sensor &s)
{
    if (isTemperatureId(s.sensor.romId))
        return fixed(s.sensor.value + gauss(0.02), 2);
    // The gain register is a divisor below, and "1I" can set it to zero.
    if (s.gainReg == 0)
        return kNoReading;
    // Untouched registers cancel the sensor's own coefficients and give back its value. If the
    // gain register is doubled to 24786, a sensor at 0 mbar reads about -500.
    const double p = (double(pressureRaw(s)) - double(s.offsetReg)) * 625.0 / (double(s.gainReg) * 10.0) - 1000.0;
    return fixed(p, 1);
}

// An empty result also stands for commands that were carried out, since selecting, converting and
// writing registers are silent. This method takes no lock itself.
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
        // Parameter blocks come before the bus check, so a module without a bus accepts them too.
        if (block.startsWith("50")) {
            if (block.mid(2, 8) == "00000000") {
                // Digits 10 to 13 hold the temperature: "5000000000" "0B74" "00" sets 2932, which
                // is 20.0 degC.
                if (rest.isEmpty() && block.endsWith("00"))
                    m.waterTenthsK = static_cast<int>(block.mid(10, 4).toUInt(nullptr, 16));
            } else if (const int ch = channelOf(rest); ch && block.endsWith("000000")) {
                // Square roots of the two permittivities, times 1000, for a channel.
                Channel &c = m.channels[ch - 1];
                // 03E8 is 1000 and gives exactly 1.0, the value the calibration step compares with
                // to choose air; 2328 is 9000 and gives 81. A high part of 0000 leaves epsHigh at
                // 0, meaning water.
                c.calibration.epsLow = std::pow(block.mid(2, 4).toUInt(nullptr, 16) / 1000.0, 2);
                c.calibration.epsHigh = std::pow(block.mid(6, 4).toUInt(nullptr, 16) / 1000.0, 2);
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
        // Cleared first, so an unknown RomId leaves nothing selected and later readings answer
        // "NaN".
        m.selected = -1;
        for (int i = 0; i < m.bus.size(); ++i)
            if (m.bus[i].sensor.romId == block)
                m.selected = i;
        return std::nullopt;
    }
    if (!m.hasBus)
        return std::nullopt;

    if (cmd == "1S") {
        if (m.searchFault == SearchFault::EmptyBus || m.bus.isEmpty())
            return kNoDevice;
        // The cursor stays put here, so the error repeats on each "1S" until the search restarts
        // or the fault is cleared.
        if (m.searchFault == SearchFault::Error && m.searchCursor >= m.searchFaultAfter)
            return kSearchError;
        if (m.searchCursor < m.bus.size())
            return m.bus[m.searchCursor++].sensor.romId;
        return kSearchEnd;
    }
    if (op == "1M") {
        if (arg.size() != 16 || !isHex(arg))
            return std::nullopt;
        m.selected = -1;
        for (int i = 0; i < m.bus.size(); ++i)
            if (m.bus[i].sensor.romId == arg.toUpper())
                m.selected = i;
        return std::nullopt;
    }
    if (cmd == "1R" || cmd == "1P") {
        if (m.selected < 0 || m.selected >= m.bus.size())
            return kNoReading;
        const Sensor &s = m.bus[m.selected];
        const bool wanted = cmd == "1R" ? isTemperatureId(s.sensor.romId) : isPressureId(s.sensor.romId);
        return wanted ? sensorReading(s) : kNoReading;
    }
    if (cmd == "1A" || cmd == "1D") {
        // The eight sensors of the pressure set: the first eight pressure sensors of the bus.
        if (cmd == "1A" || !m.pressureSet) {
            // Slots without a pressure sensor stay zero and are sent as "000000".
            std::array<uint32_t, 8> set{};
            int n = 0;
            for (const Sensor &s : m.bus)
                if (isPressureId(s.sensor.romId) && n < 8) {
                    // A copy, so the chamber's pressure never overwrites the sensor's own value.
                    Sensor inChamber = s;
                    if (m.chamber)
                        inChamber.sensor.value = *m.chamber;
                    set[n++] = pressureRaw(inChamber);
                }
            m.pressureSet = set;
        }
        if (cmd == "1A")
            return std::nullopt;
        // The set is already stored, so this reply still carries the old pressure and the next
        // "1A" meets the new one. With a vacuum of -900 the chamber goes 0, -900, 0 on successive
        // read-outs.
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
        // Only a full eight digits carry a sign: "FFFFFFFF" is -1, but "FFFFFF" is 16777215.
        if (value.size() == 8 && v >= 0x80000000LL)
            v -= 0x100000000LL;
        for (Sensor &s : m.bus)
            if (s.sensor.romId == id)
                (reg == "4C" ? s.gainReg : s.offsetReg) = v;
        return std::nullopt;
    }
    return std::nullopt;
}

// Ends pumping as well, so the given pressure holds. A stored conversion is kept, and the change
// shows from the next "1A".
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

} // namespace pliv::sim
