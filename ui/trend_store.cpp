/*
 * Stores a series' points compactly and keeps a min/max pyramid over them, extended as points
 * arrive. append() holds the times in order and passes completed runs up the levels; run() answers
 * from a stored level, from the raw points or, for an unfinished last run, through partialRun().
 * The binary search in firstAtOrAfter() relies on that order. The free functions give each
 * quantity its title and unit, and each series its colour.
 */
#include "ui/trend_store.h"

#include <QObject>
#include <algorithm>
#include <cmath>

namespace pliv::ui {

namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
// NaN marks both a gap and an empty range, so combining with Empty changes nothing and a run of
// gaps alone stays Empty.
constexpr TrendMinMax Empty{NaN, NaN};

// std::fmin and std::fmax return the other operand when one is NaN, so gaps drop out.
inline TrendMinMax combine(TrendMinMax a, TrendMinMax b)
{
    return {std::fmin(a.min, b.min), std::fmax(a.max, b.max)};
}

// Grows a vector by an eighth instead of doubling it, so that at most about 12 % of the memory
// of the points is reserve. Still amortised O(1) per element.
template<class T>
inline void pushCompact(std::vector<T> &v, const T &x)
{
    // The 16 lets an empty vector grow: capacities go 0, 16, 34, 54. x must not refer to an
    // element of v, since reserve may move them.
    if (v.size() == v.capacity())
        v.reserve(v.capacity() + v.capacity() / 8 + 16);
    v.push_back(x);
}

} // namespace

TrendMinMax combineMinMax(TrendMinMax a, TrendMinMax b) { return combine(a, b); }

TrendKind trendKindOfCode(const QString &code)
{
    switch (code.isEmpty() ? 0 : code.front().unicode()) {
    case 'M': return TrendKind::Moisture;
    case 'N': return TrendKind::Permittivity;
    case 'T':
    case 'A': return TrendKind::Temperature; // A: the channel's 1-Wire temperature sensor
    case 'S': return TrendKind::Salinity;
    case 'P': return TrendKind::Pressure;
    default: return TrendKind::Other;
    }
}

QString trendKindTitle(TrendKind kind)
{
    switch (kind) {
    case TrendKind::Moisture: return QObject::tr("Moisture");
    case TrendKind::Permittivity: return QObject::tr("Relative permittivity");
    case TrendKind::Temperature: return QObject::tr("Temperature");
    case TrendKind::Salinity: return QObject::tr("Salinity");
    case TrendKind::Pressure: return QObject::tr("Pressure");
    case TrendKind::Other: break;
    }
    return QObject::tr("Other readings");
}

QString trendKindUnit(TrendKind kind)
{
    switch (kind) {
    case TrendKind::Moisture: return QStringLiteral("V/V %");
    case TrendKind::Permittivity: return QStringLiteral("–");
    case TrendKind::Temperature: return QStringLiteral("°C");
    case TrendKind::Salinity: return QStringLiteral("S/m");
    case TrendKind::Pressure: return QStringLiteral("mbar");
    case TrendKind::Other: break;
    }
    return {};
}

QString trendTitleWithUnit(const QString &title, TrendKind kind)
{
    const QString unit = trendKindUnit(kind);
    // Only an empty unit is left out here, so permittivity keeps its dash ("N11 [–]"), unlike in
    // the CSV headings.
    return unit.isEmpty() ? title : QStringLiteral("%1 [%2]").arg(title, unit);
}

QColor seriesPaletteColour(int i)
{
    static constexpr QRgb bright[SeriesPaletteSize] = {0x4477AA, 0xEE6677, 0x228833, 0xCCBB44,
                                                       0x66CCEE, 0xAA3377, 0xBBBBBB};
    i = std::max(0, i);
    const QColor c = QColor::fromRgb(bright[i % SeriesPaletteSize]);
    return (i / SeriesPaletteSize) % 2 == 0 ? c : c.darker(160);
}

void TrendSeriesData::append(qint32 seconds, float y)
{
    if (!std::isfinite(y))
        y = NaN;
    // A time that runs backwards is raised to the last one: 97 after 100 is stored as 100. The
    // first point is exempt, so it may be negative.
    if (!y_.empty())
        seconds = std::max(seconds, last_);
    const size_t i = y_.size();
    if (!wide_) {
        // Each block starts with its full time as base and an offset of 0, so offsets_ stays
        // indexed by point. With base 1000, a point at 1300 stores 300; offsets reach 65535
        // seconds, and a long gap just before a new block needs no widening.
        if (i % (size_t(1) << TimeBlockBits) == 0) {
            pushCompact(bases_, seconds);
            pushCompact(offsets_, quint16(0));
        } else if (qint64(seconds) - bases_.back() <= std::numeric_limits<quint16>::max()) {
            pushCompact(offsets_, quint16(seconds - bases_.back()));
        } else {
            // A gap too long for 16-bit offsets: 32-bit times from now on.
            times_.reserve(i + i / 8 + 16);
            // time() must still read the old form here, so it is emptied and wide_ set only
            // afterwards. The new point itself is added below.
            for (size_t k = 0; k < i; ++k)
                times_.push_back(time(qsizetype(k)));
            offsets_ = {};
            bases_ = {};
            wide_ = true;
        }
    }
    if (wide_)
        pushCompact(times_, seconds);
    last_ = seconds;
    pushCompact(y_, y);
    whole_ = combine(whole_, {y, y});
    const size_t n = y_.size();
    constexpr size_t firstRun = size_t(1) << FirstStoredLevel;
    if (n % firstRun != 0)
        return;
    // A run of the first stored level is complete; each level whose run count becomes even
    // completes a run of the level above.
    TrendMinMax r = rawRun(qsizetype(n - firstRun), qsizetype(firstRun));
    // Works like a carry in binary counting. The fourth run at index 0 makes that count 4, so its
    // last two merge into index 1; that count becomes 2, so they merge into index 2, whose count
    // of 1 stops the loop.
    for (size_t i = 0;; ++i) {
        if (levels_.size() == i)
            levels_.emplace_back();
        pushCompact(levels_[i], r);
        const size_t count = levels_[i].size();
        if (count % 2 != 0)
            break;
        r = combine(levels_[i][count - 2], levels_[i][count - 1]);
    }
}

void TrendSeriesData::clear()
{
    y_ = {};
    offsets_ = {};
    bases_ = {};
    times_ = {};
    wide_ = false;
    last_ = 0;
    levels_ = {};
    whole_ = Empty;
}

qsizetype TrendSeriesData::runCount(int level) const
{
    const qsizetype n = size();
    // Rounds up to count an incomplete last run: 10 points at level 2 give (10 + 3) >> 2 = 3 runs.
    return (n + (qsizetype(1) << level) - 1) >> level;
}

TrendMinMax TrendSeriesData::rawRun(qsizetype first, qsizetype count) const
{
    TrendMinMax r = Empty;
    const float *p = y_.data() + first;
    for (qsizetype i = 0; i < count; ++i)
        r = combine(r, {p[i], p[i]});
    return r;
}

TrendMinMax TrendSeriesData::run(int level, qsizetype j) const
{
    const qsizetype n = size();
    const qsizetype first = j << level;
    if (level < FirstStoredLevel)
        return rawRun(first, std::min(qsizetype(1) << level, n - first));
    const size_t stored = size_t(level - FirstStoredLevel);
    // j must be below runCount(level): any run not stored is taken to be the last, incomplete one.
    if (stored < levels_.size() && size_t(j) < levels_[stored].size())
        return levels_[stored][size_t(j)];
    return partialRun(level);
}

// The last, incomplete run of a level: the complete run of the level below that it holds, if
// any, and that level's own incomplete run. O(level).
TrendMinMax TrendSeriesData::partialRun(int level) const
{
    const qsizetype n = size();
    const qsizetype first = (n >> level) << level;
    if (level <= FirstStoredLevel)
        return rawRun(first, n - first);
    TrendMinMax r = Empty;
    const int below = level - 1;
    const qsizetype j = first >> below;
    const qsizetype complete = n >> below;
    // Fewer than 2^level points remain, so at most one complete run of the level below fits. A
    // tail of seven first-level runs and 3 points, seen three levels up, splits into runs of 4, 2
    // and 1, then the 3 raw points.
    if (j < complete)
        r = combine(r, run(below, j));
    if ((complete << below) < n)
        r = combine(r, partialRun(below));
    return r;
}

qsizetype TrendSeriesData::firstAtOrAfter(double seconds) const
{
    // The negated comparisons also catch NaN, which gives 0, and keep values out of range from the
    // cast to qint32, which would be undefined.
    if (!(seconds > double(std::numeric_limits<qint32>::min())))
        return 0;
    if (!(seconds <= double(std::numeric_limits<qint32>::max())))
        return size();
    const qint32 t = qint32(std::ceil(seconds));
    qsizetype lo = 0, hi = size();
    // Points before lo are earlier than t and those from hi on are not, so among equal times the
    // first is found, and size() when none qualifies.
    while (lo < hi) {
        const qsizetype mid = lo + (hi - lo) / 2;
        if (time(mid) < t)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

size_t TrendSeriesData::bytesReserved() const
{
    // Capacities are summed, not sizes, so the growth reserve counts too.
    size_t bytes = y_.capacity() * sizeof(float) + offsets_.capacity() * sizeof(quint16) +
                   bases_.capacity() * sizeof(qint32) + times_.capacity() * sizeof(qint32) +
                   levels_.capacity() * sizeof(levels_[0]);
    for (const auto &l : levels_)
        bytes += l.capacity() * sizeof(TrendMinMax);
    return bytes;
}
} // namespace pliv::ui
