// The trend chart's data: the quantity each series measures, and each series' points with their
// compact times and min/max pyramid. Plain data, no widgets.
//
// Every point stays in memory as a float value and its time in whole seconds since the chart's
// origin (the time of its first point). Times are kept as 16-bit offsets from the time of the
// first point of each block of 16, so a point costs about 6.25 bytes, while 16 points of a series
// span less than 18 hours (a series gets a point a sweep, a few minutes apart at most); a series
// with a longer gap keeps 32-bit times from then on (8 bytes a point). Each series also keeps a
// min/max pyramid: level k holds the minimum and maximum of each run of 2^k consecutive points.
// Levels 0 to 3 are read from the points themselves; levels from 4 up are stored, costing one
// byte a point.
#pragma once

#include <QColor>
#include <QString>
#include <cstdint>
#include <limits>
#include <vector>

namespace pliv::ui {

// The colour of the i-th series of a chart's panel (0 the first), so that the series drawn
// together are told apart, also by colour-blind eyes: Paul Tol's qualitative "bright" palette,
// ordered so that no two neighbours share a hue family (blue, red, green, yellow, cyan, purple,
// grey), then the same seven darker, then again from the start.
QColor seriesPaletteColour(int i);
constexpr int SeriesPaletteSize = 7;

// The quantity a series measures, which decides its panel and unit.
enum class TrendKind { Moisture, Permittivity, Temperature, Salinity, Pressure, Other };
constexpr int TrendKindCount = 6;

// The quantity of a logger code, from its type letter: M moisture, N permittivity, T and A
// temperature, S salinity, P pressure, anything else (L, #) other.
TrendKind trendKindOfCode(const QString &code);
// "Moisture", "Relative permittivity", …
QString trendKindTitle(TrendKind kind);
// "V/V %", "–" (no unit), "°C", "S/m", "mbar", "" (unknown).
QString trendKindUnit(TrendKind kind);
// A series' title with its unit: "M11 [V/V %]"; the title alone when the unit is unknown.
QString trendTitleWithUnit(const QString &title, TrendKind kind);

// Minimum and maximum of a run of points; both NaN when the run holds no finite value.
struct TrendMinMax {
    float min;
    float max;
};
// The min and max of both; a NaN side drops out, so a gap does not hide the other's values.
TrendMinMax combineMinMax(TrendMinMax a, TrendMinMax b);

// One series: its points and their min/max pyramid. Appending is amortised O(1).
class TrendSeriesData {
public:
    static constexpr int FirstStoredLevel = 4;

    // Adds a point at `seconds` (since the chart's origin); a time before the last point's is
    // taken as the last point's, so times never go back (a clock set back).
    void append(qint32 seconds, float y);
    // Adds a point one second after the last (at 0 for the first).
    void append(float y) { append(y_.empty() ? 0 : last_ + 1, y); }
    void clear();
    qsizetype size() const { return qsizetype(y_.size()); }
    float at(qsizetype i) const { return y_[size_t(i)]; }
    qint32 time(qsizetype i) const
    {
        return wide_ ? times_[size_t(i)] : bases_[size_t(i) >> TimeBlockBits] + qint32(offsets_[size_t(i)]);
    }
    // Whether the series has moved to 32-bit times (a gap too long for its block's offsets).
    bool wideTimes() const { return wide_; }
    // The index of the first point at or after `seconds` (size() when none).
    qsizetype firstAtOrAfter(double seconds) const;
    // Number of runs of level k, the last one possibly partial: ceil(size / 2^k).
    qsizetype runCount(int level) const;
    // Min and max of run j of level k (points j·2^k … (j+1)·2^k − 1, fewer in the last run).
    TrendMinMax run(int level, qsizetype j) const;
    // The complete runs of level k read in place when the level is stored (k ≥
    // FirstStoredLevel), else nullptr; storedRunCount(k) of them.
    const TrendMinMax *storedRuns(int level) const
    {
        const size_t i = size_t(level - FirstStoredLevel);
        return level >= FirstStoredLevel && i < levels_.size() ? levels_[i].data() : nullptr;
    }
    qsizetype storedRunCount(int level) const
    {
        const size_t i = size_t(level - FirstStoredLevel);
        return level >= FirstStoredLevel && i < levels_.size() ? qsizetype(levels_[i].size()) : 0;
    }
    // The time of the first point of each block of 2^TimeBlockBits points (the start of every
    // run of a stored level), nullptr once the series keeps 32-bit times.
    const qint32 *blockTimes() const { return wide_ ? nullptr : bases_.data(); }
    static constexpr int TimeBlockBits = 4;
    // Min and max of all points.
    TrendMinMax whole() const { return whole_; }
    // Bytes held by the containers (their capacities, not their sizes).
    size_t bytesReserved() const;

private:
    TrendMinMax rawRun(qsizetype first, qsizetype count) const;
    TrendMinMax partialRun(int level) const;

    std::vector<float> y_;
    // Times: offsets_[i] from bases_[i / 16], the time of the block's first point, or, once an
    // offset did not fit, times_[i].
    std::vector<quint16> offsets_;
    std::vector<qint32> bases_;
    std::vector<qint32> times_;
    bool wide_ = false;
    qint32 last_ = 0;
    // levels_[i] is level FirstStoredLevel + i, complete runs only.
    std::vector<std::vector<TrendMinMax>> levels_;
    TrendMinMax whole_{std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN()};
};

} // namespace pliv::ui
