// The reflectogram of one measurement: 1024 samples and two reflection markers, as the meter
// sends them in reply to "RG", and how they become chart points and waveform-store lines.
//
// Reply layout (after hex decoding on a multiplexed meter), 2052 bytes:
//   bytes 0..2047     1024 samples, high byte first; raw r(i) = 256 * byte 2i + byte 2i+1
//   bytes 2048..2049  marker 1, unsigned, high byte first, in tenths of a sample step
//   bytes 2050..2051  marker 2, likewise
// A sample is shown as v(i) = 65000 - r(i), which is negative for raw values above 65000.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <optional>

namespace pliv::measurement {

inline constexpr int SampleCount = 1024;
inline constexpr int ReplyBytes = 2052;       // handheld meter: raw bytes
inline constexpr int ReplyHexChars = 2 * ReplyBytes; // multiplexed meter: two hex digits a byte
inline constexpr int StoreLineCount = SampleCount + 2;
inline constexpr int MaxRawMarker = 65535; // a marker is an unsigned 16-bit value

struct Reflectogram {
    std::array<int, SampleCount> v{};
    // Raw marker values: 0 .. 65535 from a meter; a waveform file may also hold -5 .. -1, which
    // still round to sample 0.
    int m1 = 0, m2 = 0;
};

// A handheld meter's reply: exactly 2052 bytes, else nullopt.
std::optional<Reflectogram> decodeHandheld(const QByteArray &reply);

enum class HexDecode { Ok, WrongLength, NotHex };
// A multiplexed meter's reply: exactly 4104 hexadecimal digits (either case), high digit of each
// byte first. out is written only when the result is Ok.
HexDecode decodeMultiplexed(const QByteArray &reply, Reflectogram &out);

// The sample a raw marker value stands on: raw / 10 rounded to the nearest integer, halves to
// the even neighbour (4565 -> 456, 4575 -> 458, -5 -> 0, -15 -> -2).
int markerIndex(int raw);

// The 1026 lines of the waveform store: v(0) .. v(1023), m1, m2, in decimal.
QStringList storeLines(const Reflectogram &r);

// What the waveform store holds before any reflectogram: 28 short lines that read as a sentence.
QStringList placeholderLines();

struct ChartPoint {
    double x;
    double y;
    QString label;
    QColor colour;
};

struct ReflectPlot {
    QList<ChartPoint> line, marker1, marker2;
};

// The points of one reflectogram. The line has a point (i, v(i)) for every sample, labelled " ";
// each marker has one point (k, v(k)) labelled with the raw marker value, where k is
// markerIndex(raw). A marker whose k falls outside the samples (raw below -5, or 10235 or more)
// has no sample to stand on and is left out. Every point carries the given colour.
ReflectPlot plotReflectogram(const Reflectogram &r, const QColor &colour);

} // namespace pliv::measurement
