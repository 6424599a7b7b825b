// The simulated meter's probe model: what a measurement of a channel finds (the medium,
// the reflections, salinity and temperature) and the reflectogram it sends.
#include "sim/sim_meter.h"
#include "sim/sim_meter_common.h"

#include <algorithm>
#include <cmath>

namespace pliv::sim {

using namespace meter_common;

namespace {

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

double sigmoid(double x) { return 1.0 / (1.0 + std::exp(-x)); }

} // namespace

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
    const double own = 0.7 * double(&c - m.channels.data()) + 1.3 * double(m.address.value_or(0) % 16);
    return std::clamp(c.permittivity + driftAmplitude_ * std::sin(phase + own), 1.0, 100.0);
}

// One TDR measurement: the meter finds the reflection at the probe head and at the probe
// end, and the permittivity follows from their distance.
SimMeter::Measurement SimMeter::measureProbe(Module &m, int ch)
{
    const Channel &c = m.channels[ch - 1];
    const double salinity = c.medium == ProbeMedium::Air ? 0.0 : c.medium == ProbeMedium::Water ? kWaterSalinity : c.salinity;
    return measureProbeIn(m, ch, mediumPermittivity(m, c), salinity);
}

SimMeter::Measurement SimMeter::measureProbeIn(Module &m, int ch, double eps, double salinity)
{
    Channel &c = m.channels[ch - 1];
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
    const Channel &c = m.channels[ch - 1];
    if (firstStep)
        return measureProbeIn(m, ch, c.calibration.epsLow == 1.0 ? kAirPermittivity : c.calibration.epsLow, 0.0);
    if (c.calibration.epsHigh > 0)
        return measureProbeIn(m, ch, c.calibration.epsHigh, 0.0);
    return measureProbeIn(m, ch, waterPermittivity((m.waterTenthsK - 2732) / 10.0), kWaterSalinity);
}

void SimMeter::measureSalinity(Module &m, int ch)
{
    Channel &c = m.channels[ch - 1];
    const double sal = c.medium == ProbeMedium::Air ? 0.0 : c.medium == ProbeMedium::Water ? kWaterSalinity : c.salinity;
    const double read = std::max(0.0, sal * (1 + gauss(0.01)) + gauss(0.0005));
    c.salinityRead = read;
    // The raw reading of the conductivity converter grows with the conductivity.
    c.salinityRaw = static_cast<int>(std::lround(1200 + 40000 * read / (read + 0.4) + gauss(6)));
}

void SimMeter::measureTemperature(Module &m, int ch)
{
    Channel &c = m.channels[ch - 1];
    const double t = c.medium == ProbeMedium::Water ? (m.waterTenthsK - 2732) / 10.0
                     : c.medium == ProbeMedium::Air ? kRoomTemperature
                                                    : c.temperature;
    c.temperatureRead = t + gauss(0.05);
}

// The reflectogram of the channel's last measurement: 1024 samples sent as 65000 minus the
// shown value, high byte first, then the two markers; hex text except from the handheld.
QByteArray SimMeter::reflectogram(Module &m, int ch)
{
    Channel &c = m.channels[ch - 1];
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

} // namespace pliv::sim
