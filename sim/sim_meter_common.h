// Helpers shared by the files of the simulated meter (sim_meter*.cpp): reading command
// arguments, writing numbers as the meter does, the soil and water models, the families of
// 1-Wire ids. Not part of the meter's interface; only those files include it.
#pragma once

#include <QByteArray>
#include <cctype>
#include <cmath>

namespace pliv::sim::meter_common {

inline bool isHex(const QByteArray &t)
{
    if (t.isEmpty())
        return false;
    for (char c : t)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// "1" .. "8" alone; 0 otherwise.
inline int channelOf(const QByteArray &arg)
{
    if (arg.size() == 1 && arg[0] >= '1' && arg[0] <= '8')
        return arg[0] - '0';
    return 0;
}

// Volumetric water content (%) from the relative permittivity of a mineral soil.
inline double moistureOf(double eps)
{
    const double theta = -5.3e-2 + 2.92e-2 * eps - 5.5e-4 * eps * eps + 4.3e-6 * eps * eps * eps;
    return theta * 100.0;
}

// Relative permittivity of pure water at T degC.
inline double waterPermittivity(double t) { return 87.740 - 0.40008 * t + 9.398e-4 * t * t - 1.410e-6 * t * t * t; }

inline QByteArray fixed(double v, int decimals) { return QByteArray::number(v, 'f', decimals); }

inline bool isTemperatureId(const QByteArray &id) { return id.startsWith('2'); }
inline bool isPressureId(const QByteArray &id) { return id.startsWith('5'); }

} // namespace pliv::sim::meter_common
