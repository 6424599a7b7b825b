// The "RG" reply: decoding both meter forms, marker positions, chart points and store lines.
#include "measurement/reflectogram.h"
#include "test_printers.h"

#include <gtest/gtest.h>

#include <functional>

using namespace pliv::measurement;

namespace {

// A handheld reply: raw(i) for each sample, then the two markers, all big-endian.
QByteArray replyBytes(const std::function<int(int)> &raw, uint16_t m1, uint16_t m2)
{
    // 1024 samples and 2 markers at two bytes each make 2052 bytes.
    QByteArray b;
    auto put = [&b](int value) {
        // The high byte goes first: 0x7EF4 is stored as 7E, then F4.
        b += char((value >> 8) & 0xFF);
        b += char(value & 0xFF);
    };
    for (int i = 0; i < SampleCount; ++i)
        put(raw(i));
    put(m1);
    put(m2);
    return b;
}

// Distinct samples, so a marker's height shows which sample it stands on: v(i) = 33000 - i.
int ramp(int i) { return 32000 + i; }

} // namespace

TEST(DecodeHandheld, SamplesAndMarkers)
{
    // A decoded sample is 65000 minus the raw value: 0x7EF4 is 32500 and gives 32500, 65535 gives
    // -535, and 65000 gives 0. Markers are kept as sent, so 0xFFFF stays 65535.
    const auto r = decodeHandheld(replyBytes(
        [](int i) { return i == 0 ? 0x7EF4 : i == 1 ? 65535 : i == 2 ? 0 : 65000; }, 4565, 0xFFFF));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->v[0], 32500);
    EXPECT_EQ(r->v[1], -535);
    EXPECT_EQ(r->v[2], 65000);
    EXPECT_EQ(r->v[1023], 0);
    EXPECT_EQ(r->m1, 4565);
    EXPECT_EQ(r->m2, 65535);
}

TEST(DecodeHandheld, WrongLengthRefused)
{
    const QByteArray good = replyBytes(ramp, 0, 0);
    // With truncation on, leftJustified cuts or pads with zero bytes to the exact size. 2051 and
    // 2053 are one byte off the right length, and 4104 is the length of the same reply as hex
    // text.
    for (int size : {0, 2051, 2053, 4104})
        EXPECT_FALSE(decodeHandheld(good.leftJustified(size, '\0', true))) << size;
}

TEST(DecodeMultiplexed, HexTextGivesTheSameReflectogram)
{
    const QByteArray bytes = replyBytes([](int i) { return i == 0 ? 0x7EF4 : ramp(i); }, 4575, 10235);
    // The dereference relies on replyBytes giving the length decodeHandheld accepts; an empty
    // optional must not be dereferenced.
    const Reflectogram expected = *decodeHandheld(bytes);
    // Hex digits are accepted in either case; toHex alone gives lower case, and 7EF4 in sample 0
    // makes sure there are letters to tell apart.
    for (const QByteArray &hex : {bytes.toHex().toUpper(), bytes.toHex()}) {
        Reflectogram r;
        ASSERT_EQ(decodeMultiplexed(hex, r), HexDecode::Ok);
        EXPECT_EQ(r.v, expected.v);
        EXPECT_EQ(r.v[0], 32500);
        EXPECT_EQ(r.m1, 4575);
        EXPECT_EQ(r.m2, 10235);
    }
}

TEST(DecodeMultiplexed, BadRepliesLeaveTheTargetUntouched)
{
    const QByteArray hex = replyBytes(ramp, 1, 2).toHex().toUpper();
    // The lambda changes a copy, so each case differs from the good reply in one character only.
    auto withCharAt = [&hex](int pos, char c) { QByteArray h = hex; h[pos] = c; return h; };
    struct Case {
        const char *what;
        QByteArray reply;
        HexDecode result;
    };
    // The good text is 4104 characters long, so raw bytes, at 2052, already fail on length.
    // Position 4103 is the last digit of marker 2: every sample before it is valid, so a decoder
    // that stored values as it went would be caught there.
    const Case cases[] = {
        {"empty", "", HexDecode::WrongLength},
        {"one short", hex.left(4103), HexDecode::WrongLength},
        {"one long", hex + "0", HexDecode::WrongLength},
        {"raw bytes of a handheld reply", replyBytes(ramp, 1, 2), HexDecode::WrongLength},
        {"G at the start", withCharAt(0, 'G'), HexDecode::NotHex},
        {"space in a marker", withCharAt(4103, ' '), HexDecode::NotHex},
        {"zero byte", withCharAt(2000, '\0'), HexDecode::NotHex},
        {"sign", withCharAt(10, '-'), HexDecode::NotHex},
    };
    for (const Case &c : cases) {
        Reflectogram r;
        // These values differ from what the reply holds (33000 for sample 0 and 1 for marker 1),
        // so even a partial store would show.
        r.v[0] = 12345;
        r.m1 = 77;
        EXPECT_EQ(decodeMultiplexed(c.reply, r), c.result) << c.what;
        EXPECT_EQ(r.v[0], 12345) << c.what;
        EXPECT_EQ(r.m1, 77) << c.what;
    }
}

TEST(MarkerIndex, RoundsHalvesToEven)
{
    // Negative values come only from a waveform file; -1 .. -5 still round to sample 0.
    const std::pair<int, int> cases[] = {
        {0, 0}, {4, 0}, {5, 0}, {6, 1}, {15, 2}, {25, 2}, {4565, 456}, {4575, 458}, {4567, 457},
        {10234, 1023}, {10235, 1024}, {65535, 6554},
        {-1, 0}, {-5, 0}, {-6, -1}, {-15, -2}, {-25, -2}, {-26, -3},
    };
    // The index is the raw value divided by 10. 4565 gives 456.5 and goes to the even 456, while
    // 4575 gives 457.5 and goes to 458. 10235 gives 1024, one past the last sample; markerIndex
    // itself does not limit the range.
    for (const auto &[raw, index] : cases)
        EXPECT_EQ(markerIndex(raw), index) << raw;
}

TEST(StoreLines, SamplesThenRawMarkers)
{
    // Marker 2 lies past the trace on purpose: the store lines must hold the raw 10235, neither
    // rounded nor dropped.
    const Reflectogram r = *decodeHandheld(replyBytes([](int i) { return i == 5 ? 65535 : ramp(i); }, 0, 10235));
    const QStringList lines = storeLines(r);
    ASSERT_EQ(lines.size(), 1026);
    EXPECT_EQ(lines[0], "33000");
    EXPECT_EQ(lines[5], "-535");
    EXPECT_EQ(lines[1023], "31977");
    EXPECT_EQ(lines[1024], "0");
    EXPECT_EQ(lines[1025], "10235");
}

TEST(Placeholder, ReadsAsASentence)
{
    const QStringList lines = placeholderLines();
    // The sentence has 32 characters, 4 of them spaces. A space shares the entry of the letter
    // before it, as in entry 1, which leaves 28 entries.
    EXPECT_EQ(lines.size(), 28);
    EXPECT_EQ(lines.join(QString()), "No waveform has been registered.");
    EXPECT_EQ(lines[1], "o ");
}

TEST(PlotReflectogram, LineOfEverySample)
{
    const QColor red(Qt::red);
    const ReflectPlot plot = plotReflectogram(*decodeHandheld(replyBytes(ramp, 4565, 4575)), red);
    ASSERT_EQ(plot.line.size(), 1024);
    // On the ramp the height is 33000 - i, so a line shifted by one sample would fail at each of
    // these points, the last one included.
    for (int i : {0, 500, 1000, 1023}) {
        EXPECT_EQ(plot.line[i].x, i);
        EXPECT_EQ(plot.line[i].y, 33000 - i);
        EXPECT_EQ(plot.line[i].label, " ");
        EXPECT_EQ(plot.line[i].colour, red);
    }
}

TEST(PlotReflectogram, MarkersStandOnTheNearestSample)
{
    struct Case {
        int raw;
        std::optional<int> x; // nullopt: the marker is left out
    };
    // The rounded index decides, not the raw value: -5 rounds to 0 and is drawn, -6 rounds to -1
    // and is left out. At the other end 10234 gives 1023, and 10235 gives 1024 and is left out.
    const Case cases[] = {
        {0, 0}, {4565, 456}, {4575, 458}, {4567, 457}, {10234, 1023}, {10235, std::nullopt},
        {65535, std::nullopt}, {-5, 0}, {-6, std::nullopt},
    };
    for (const Case &c : cases) {
        // A meter sends 0 .. 65535; a loaded file may hold a marker a little below 0.
        Reflectogram r = *decodeHandheld(replyBytes(ramp, 0, 4567));
        // Set after decoding because replyBytes takes unsigned 16-bit markers and could not carry
        // -5.
        r.m1 = c.raw;
        const ReflectPlot plot = plotReflectogram(r, Qt::red);
        // Marker 2 is the same in every case and does not depend on marker 1.
        ASSERT_EQ(plot.marker2.size(), 1);
        EXPECT_EQ(plot.marker2[0].x, 457);
        if (!c.x) {
            EXPECT_TRUE(plot.marker1.isEmpty()) << c.raw;
            // The checks below read marker1[0], which an empty list does not have.
            continue;
        }
        ASSERT_EQ(plot.marker1.size(), 1) << c.raw;
        EXPECT_EQ(plot.marker1[0].x, *c.x);
        EXPECT_EQ(plot.marker1[0].y, 33000 - *c.x);
        // The label shows the raw value, while x and y come from the rounded index.
        EXPECT_EQ(plot.marker1[0].label, QString::number(c.raw));
    }
}
