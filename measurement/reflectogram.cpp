/*
 * Turns a meter's reply into samples and markers, and these into store lines or chart points. Both
 * decoders check the length and end in fromBytes(), the multiplexed one after packing its digits
 * into bytes, so later code need not know which meter sent the reply.
 */
#include "measurement/reflectogram.h"

#include "link/hex.h"

namespace pliv::measurement {

namespace {

// Needs 2052 readable bytes at b, which both callers ensure. Bytes 1 and 2 give raw 258 and so a
// sample of 64742; markers are kept raw.
Reflectogram fromBytes(const uint8_t *b)
{
    Reflectogram r;
    for (int i = 0; i < SampleCount; ++i)
        r.v[i] = 65000 - (256 * b[2 * i] + b[2 * i + 1]);
    r.m1 = 256 * b[2048] + b[2049];
    r.m2 = 256 * b[2050] + b[2051];
    return r;
}

void addMarker(QList<ChartPoint> &series, const Reflectogram &r, int raw, const QColor &colour)
{
    // The range check guards the array access below: 10234 gives 1023, the last sample, while
    // 10235 gives 1024 and adds no point.
    const int k = markerIndex(raw);
    if (k < 0 || k >= SampleCount)
        return;
    series.append(ChartPoint{double(k), double(r.v[k]), QString::number(raw), colour});
}

} // namespace

std::optional<Reflectogram> decodeHandheld(const QByteArray &reply)
{
    if (reply.size() != ReplyBytes)
        return std::nullopt;
    return fromBytes(reinterpret_cast<const uint8_t *>(reply.constData()));
}

HexDecode decodeMultiplexed(const QByteArray &reply, Reflectogram &out)
{
    if (reply.size() != ReplyHexChars)
        return HexDecode::WrongLength;
    // Decoding into a local buffer leaves out untouched when a bad digit turns up half way.
    std::array<uint8_t, ReplyBytes> bytes{};
    for (int i = 0; i < ReplyBytes; ++i) {
        const int high = hexDigit(reply.at(2 * i));
        const int low = hexDigit(reply.at(2 * i + 1));
        if (high < 0 || low < 0)
            return HexDecode::NotHex;
        bytes[i] = uint8_t(high * 16 + low);
    }
    out = fromBytes(bytes.data());
    return HexDecode::Ok;
}

int markerIndex(int raw)
{
    // Division truncates towards zero, so the rest has the sign of raw.
    int k = raw / 10;
    const int rest = raw % 10;
    // Compared with 0 and not 1, because an odd negative k leaves -1: for -15, k is -1 and rest is
    // -5, so k steps down to -2.
    const bool odd = k % 2 != 0;
    if (rest > 5 || (rest == 5 && odd))
        ++k;
    else if (rest < -5 || (rest == -5 && odd))
        --k;
    return k;
}

QStringList storeLines(const Reflectogram &r)
{
    QStringList lines;
    lines.reserve(StoreLineCount);
    for (int value : r.v)
        lines << QString::number(value);
    // The markers must come last and in this order, as readWaveformFile takes them from indexes
    // 1024 and 1025.
    lines << QString::number(r.m1) << QString::number(r.m2);
    return lines;
}

QStringList placeholderLines()
{
    // With 28 entries instead of 1026, this text cannot pass for a waveform when read back from a
    // file.
    return {QStringLiteral("N"),  QStringLiteral("o "), QStringLiteral("w"),  QStringLiteral("a"),
            QStringLiteral("v"),  QStringLiteral("e"),  QStringLiteral("f"),  QStringLiteral("o"),
            QStringLiteral("r"),  QStringLiteral("m "), QStringLiteral("h"),  QStringLiteral("a"),
            QStringLiteral("s "), QStringLiteral("b"),  QStringLiteral("e"),  QStringLiteral("e"),
            QStringLiteral("n "), QStringLiteral("r"),  QStringLiteral("e"),  QStringLiteral("g"),
            QStringLiteral("i"),  QStringLiteral("s"),  QStringLiteral("t"),  QStringLiteral("e"),
            QStringLiteral("r"),  QStringLiteral("e"),  QStringLiteral("d"),  QStringLiteral(".")};
}

ReflectPlot plotReflectogram(const Reflectogram &r, const QColor &colour)
{
    ReflectPlot plot;
    plot.line.reserve(SampleCount);
    const QString space = QStringLiteral(" ");
    for (int i = 0; i < SampleCount; ++i)
        plot.line.append(ChartPoint{double(i), double(r.v[i]), space, colour});
    addMarker(plot.marker1, r, r.m1, colour);
    addMarker(plot.marker2, r, r.m2, colour);
    return plot;
}

} // namespace pliv::measurement
