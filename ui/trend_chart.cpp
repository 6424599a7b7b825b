#include "ui/trend_chart.h"

#include "ui/file_dialogs.h"
#include <QContextMenuEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QSaveFile>
#include <QSvgGenerator>
#include <QWheelEvent>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace pliv::ui {

namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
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
    if (v.size() == v.capacity())
        v.reserve(v.capacity() + v.capacity() / 8 + 16);
    v.push_back(x);
}

// Plot margins: room for the y labels on the left, the top panel's title above and the time
// labels (two lines) below; between two panels, room for the lower one's title.
constexpr int MarginLeft = 64;
constexpr int MarginRight = 14;
constexpr int MarginTop = 24;
constexpr int MarginBottom = 40;
constexpr int PanelGap = 26;
// Pixel coordinates handed to the painter stay well inside its fixed-point range.
constexpr double PixelLimit = 1e5;

int toPixel(double v) { return int(std::lround(std::clamp(v, -PixelLimit, PixelLimit))); }

QString tickLabel(double v, double step)
{
    if (std::fabs(v) >= 1e9 || step < 1e-9)
        return QString::number(v, 'g', 6);
    const int decimals = std::max(0, -int(std::floor(std::log10(step) + 1e-9)));
    return QString::number(v, 'f', decimals);
}

QString csvField(QString text)
{
    if (text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) || text.contains(QLatin1Char('\n')))
        text = QLatin1Char('"') + text.replace(QLatin1String("\""), QLatin1String("\"\"")) + QLatin1Char('"');
    return text;
}

} // namespace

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
    return unit.isEmpty() ? title : QStringLiteral("%1 [%2]").arg(title, unit);
}

QColor trendColour(int i)
{
    const quint32 v = 0x8000u + 101010u * quint32(i);
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

// ---------------------------------------------------------------- series data

void TrendSeriesData::append(qint32 seconds, float y)
{
    if (!std::isfinite(y))
        y = NaN;
    if (!y_.empty())
        seconds = std::max(seconds, last_);
    const size_t i = y_.size();
    if (!wide_) {
        if (i % (size_t(1) << TimeBlockBits) == 0) {
            pushCompact(bases_, seconds);
            pushCompact(offsets_, quint16(0));
        } else if (qint64(seconds) - bases_.back() <= std::numeric_limits<quint16>::max()) {
            pushCompact(offsets_, quint16(seconds - bases_.back()));
        } else {
            // A gap too long for 16-bit offsets: 32-bit times from now on.
            times_.reserve(i + i / 8 + 16);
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
    if (j < complete)
        r = combine(r, run(below, j));
    if ((complete << below) < n)
        r = combine(r, partialRun(below));
    return r;
}

qsizetype TrendSeriesData::firstAtOrAfter(double seconds) const
{
    if (!(seconds > double(std::numeric_limits<qint32>::min())))
        return 0;
    if (!(seconds <= double(std::numeric_limits<qint32>::max())))
        return size();
    const qint32 t = qint32(std::ceil(seconds));
    qsizetype lo = 0, hi = size();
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
    size_t bytes = y_.capacity() * sizeof(float) + offsets_.capacity() * sizeof(quint16) +
                   bases_.capacity() * sizeof(qint32) + times_.capacity() * sizeof(qint32) +
                   levels_.capacity() * sizeof(levels_[0]);
    for (const auto &l : levels_)
        bytes += l.capacity() * sizeof(TrendMinMax);
    return bytes;
}

// ---------------------------------------------------------------- chart

TrendChart::TrendChart(QWidget *parent)
    : QWidget(parent)
    , zone_(QTimeZone::systemTimeZone())
{
    setObjectName(QStringLiteral("trendChart"));
    setMinimumSize(200, 120);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(true);
    redrawTimer_.setSingleShot(true);
    // A chart out of sight (another tab) only notes that it is out of date and draws when it
    // is next painted.
    connect(&redrawTimer_, &QTimer::timeout, this, [this] {
        if (isVisible())
            redraw();
    });
    animTimer_.setInterval(AnimStepMs);
    connect(&animTimer_, &QTimer::timeout, this, &TrendChart::animateStep);

    menu_ = new QMenu(this);
    menu_->setObjectName(QStringLiteral("TrendMenu"));
    menu_->addAction(tr("Save image…"), this, &TrendChart::saveImageDialog)->setObjectName(QStringLiteral("SaveImage"));
    menu_->addAction(tr("Save data…"), this, &TrendChart::saveDataDialog)->setObjectName(QStringLiteral("SaveData"));
}

TrendChart::~TrendChart() = default;

int TrendChart::addSeries(const QString &title, QColor colour)
{
    return addSeries(title, colour, trendKindOfCode(title));
}

int TrendChart::addSeries(const QString &title, QColor colour, TrendKind kind)
{
    Series s;
    s.title = title;
    s.colour = colour;
    s.kind = kind;
    series_.push_back(std::move(s));
    const int index = int(series_.size()) - 1;
    emit seriesAdded(index);
    scheduleRedraw(RedrawIntervalMs);
    return index;
}

void TrendChart::append(int series, qint64 msecsSinceEpoch, double y)
{
    if (series < 0 || series >= seriesCount())
        return;
    if (!hasOrigin_) {
        originMs_ = msecsSinceEpoch - ((msecsSinceEpoch % 1000) + 1000) % 1000;
        hasOrigin_ = true;
    }
    const qint64 seconds = (msecsSinceEpoch - originMs_) / 1000;
    Series &s = series_[size_t(series)];
    s.data.append(qint32(std::clamp<qint64>(seconds, std::numeric_limits<qint32>::min(),
                                            std::numeric_limits<qint32>::max())),
                  float(y));
    if (s.visible)
        scheduleRedraw(RedrawIntervalMs);
}

void TrendChart::append(int series, double y)
{
    if (series < 0 || series >= seriesCount())
        return;
    hasOrigin_ = true;
    Series &s = series_[size_t(series)];
    s.data.append(float(y));
    if (s.visible)
        scheduleRedraw(RedrawIntervalMs);
}

void TrendChart::clear()
{
    series_.clear();
    hasOrigin_ = false;
    originMs_ = 0;
    follow_ = Follow::All;
    view_ = FullView();
    animTimer_.stop();
    animStep_ = AnimSteps;
    readout_.clear();
    emit cleared();
    scheduleRedraw(0);
}

void TrendChart::setSeriesVisible(int series, bool visible)
{
    if (series < 0 || series >= seriesCount() || series_[size_t(series)].visible == visible)
        return;
    series_[size_t(series)].visible = visible;
    emit seriesVisibilityChanged(series, visible);
    scheduleRedraw(0);
}

bool TrendChart::isSeriesVisible(int series) const
{
    return series >= 0 && series < seriesCount() && series_[size_t(series)].visible;
}

qsizetype TrendChart::pointCount(int series) const
{
    return series >= 0 && series < seriesCount() ? series_[size_t(series)].data.size() : 0;
}

QString TrendChart::seriesTitle(int series) const
{
    return series >= 0 && series < seriesCount() ? series_[size_t(series)].title : QString();
}

QColor TrendChart::seriesColour(int series) const
{
    return series >= 0 && series < seriesCount() ? series_[size_t(series)].colour : QColor();
}

TrendKind TrendChart::seriesKind(int series) const
{
    return series >= 0 && series < seriesCount() ? series_[size_t(series)].kind : TrendKind::Other;
}

const TrendSeriesData &TrendChart::seriesData(int series) const { return series_.at(size_t(series)).data; }

QDateTime TrendChart::pointTime(int series, qsizetype i) const
{
    return QDateTime::fromMSecsSinceEpoch(originMs_ + qint64(seriesData(series).time(i)) * 1000, zone_);
}

void TrendChart::setTimeZone(const QTimeZone &zone)
{
    zone_ = zone;
    scheduleRedraw(0);
}

size_t TrendChart::bytesReserved() const
{
    size_t bytes = series_.capacity() * sizeof(Series);
    for (const Series &s : series_)
        bytes += s.data.bytesReserved() + size_t(s.title.capacity()) * sizeof(QChar);
    return bytes;
}

std::vector<TrendKind> TrendChart::panels() const
{
    std::array<bool, TrendKindCount> shown{};
    for (const Series &s : series_)
        if (s.visible)
            shown[size_t(s.kind)] = true;
    std::vector<TrendKind> out;
    for (int k = 0; k < TrendKindCount; ++k)
        if (shown[size_t(k)])
            out.push_back(TrendKind(k));
    return out;
}

int TrendChart::panelIndexOf(TrendKind kind) const
{
    const std::vector<TrendKind> kinds = panels();
    const auto it = std::find(kinds.begin(), kinds.end(), kind);
    return it == kinds.end() ? -1 : int(it - kinds.begin());
}

QRect TrendChart::panelRect(int panel) const
{
    const QRect plot = plotRect();
    const int n = std::max<int>(1, int(panels().size()));
    panel = std::clamp(panel, 0, n - 1);
    const int h = std::max(1, (plot.height() - (n - 1) * PanelGap) / n);
    return QRect(plot.left(), plot.top() + panel * (h + PanelGap), plot.width(), h);
}

QString TrendChart::panelTitle(int panel) const
{
    const std::vector<TrendKind> kinds = panels();
    if (panel < 0 || panel >= int(kinds.size()))
        return {};
    return trendTitleWithUnit(trendKindTitle(kinds[size_t(panel)]), kinds[size_t(panel)]);
}

int TrendChart::panelAt(QPoint pos) const
{
    const int n = int(panels().size());
    if (n == 0)
        return -1;
    for (int i = 0; i < n; ++i)
        if (pos.y() < panelRect(i).bottom() + PanelGap / 2)
            return i;
    return n - 1;
}

double TrendChart::newestTime() const
{
    double newest = -std::numeric_limits<double>::infinity();
    for (const Series &s : series_)
        if (s.visible && s.data.size() > 0)
            newest = std::max(newest, double(s.data.time(s.data.size() - 1)));
    return newest;
}

TrendChart::FullView TrendChart::allView() const
{
    double first = std::numeric_limits<double>::infinity();
    double last = -std::numeric_limits<double>::infinity();
    std::array<TrendMinMax, TrendKindCount> y;
    y.fill(Empty);
    for (const Series &s : series_) {
        if (!s.visible || s.data.size() == 0)
            continue;
        first = std::min(first, double(s.data.time(0)));
        last = std::max(last, double(s.data.time(s.data.size() - 1)));
        y[size_t(s.kind)] = combine(y[size_t(s.kind)], s.data.whole());
    }
    FullView v;
    if (first <= last) {
        v.xMin = first;
        v.xMax = std::max(last, first + 1);
    }
    for (size_t k = 0; k < y.size(); ++k) {
        YRange &r = v.y[k];
        if (std::isnan(y[k].min)) {
            r.lo = 0;
            r.hi = 1;
        } else if (y[k].min == y[k].max) {
            r.lo = double(y[k].min) - 0.5;
            r.hi = double(y[k].max) + 0.5;
        } else {
            // A little room above and below, so the extremes do not sit on the frame.
            const double pad = (double(y[k].max) - double(y[k].min)) * 0.03;
            r.lo = double(y[k].min) - pad;
            r.hi = double(y[k].max) + pad;
        }
    }
    return v;
}

TrendChart::FullView TrendChart::currentView() const
{
    if (follow_ == Follow::All)
        return allView();
    FullView v = view_;
    const FullView all = allView();
    for (size_t k = 0; k < v.y.size(); ++k)
        if (v.y[k].automatic)
            v.y[k] = all.y[k];
    if (follow_ == Follow::Newest) {
        const double newest = newestTime();
        if (newest > v.xMax) {
            v.xMin += newest - v.xMax;
            v.xMax = newest;
        }
    }
    return v;
}

TrendView TrendChart::view() const
{
    const FullView v = currentView();
    const std::vector<TrendKind> kinds = panels();
    const YRange &y = v.y[size_t(kinds.empty() ? TrendKind::Other : kinds.front())];
    return {v.xMin, v.xMax, y.lo, y.hi};
}

std::pair<double, double> TrendChart::yRange(TrendKind kind) const
{
    const YRange y = currentView().y[size_t(kind)];
    return {y.lo, y.hi};
}

void TrendChart::setFollowFromView()
{
    const double newest = newestTime();
    const double perPixel = (view_.xMax - view_.xMin) / std::max(1, plotRect().width() - 1);
    follow_ = newest >= view_.xMin && newest <= view_.xMax + perPixel ? Follow::Newest : Follow::Fixed;
}

void TrendChart::setView(const TrendView &v)
{
    FullView full = currentView();
    full.xMin = v.xMin;
    full.xMax = v.xMax;
    const std::vector<TrendKind> kinds = panels();
    full.y[size_t(kinds.empty() ? TrendKind::Other : kinds.front())] = {v.yMin, v.yMax, false};
    follow_ = Follow::Fixed;
    applyView(full);
    setFollowFromView();
}

void TrendChart::showAll()
{
    animTimer_.stop();
    animStep_ = AnimSteps;
    follow_ = Follow::All;
    applyView(allView());
}

void TrendChart::applyView(const FullView &v)
{
    FullView w = v;
    if (w.xMin > w.xMax)
        std::swap(w.xMin, w.xMax);
    // Points are a second apart at the closest: no use zooming in without end.
    const double minX = 1e-3;
    if (w.xMax - w.xMin < minX) {
        const double c = (w.xMin + w.xMax) / 2;
        w.xMin = c - minX / 2;
        w.xMax = c + minX / 2;
    }
    for (YRange &y : w.y) {
        if (y.lo > y.hi)
            std::swap(y.lo, y.hi);
        const double minY = std::max(1e-30, 1e-6 * std::max(std::fabs(y.lo), std::fabs(y.hi)));
        if (y.hi - y.lo < minY) {
            const double c = (y.lo + y.hi) / 2;
            y.lo = c - minY / 2;
            y.hi = c + minY / 2;
        }
    }
    view_ = w;
    emit viewChanged();
    scheduleRedraw(0);
}

void TrendChart::zoomAbout(double factor, double x, double y)
{
    FullView v = currentView();
    const std::vector<TrendKind> kinds = panels();
    YRange &r = v.y[size_t(kinds.empty() ? TrendKind::Other : kinds.front())];
    v.xMin = x - (x - v.xMin) / factor;
    v.xMax = x + (v.xMax - x) / factor;
    r = {y - (y - r.lo) / factor, y + (r.hi - y) / factor, false};
    follow_ = Follow::Fixed;
    applyView(v);
    setFollowFromView();
}

QRect TrendChart::plotRect() const
{
    return QRect(MarginLeft, MarginTop, std::max(1, width() - MarginLeft - MarginRight),
                 std::max(1, height() - MarginTop - MarginBottom));
}

QPointF TrendChart::toData(QPoint pos) const
{
    const int panel = std::max(0, panelAt(pos));
    const QRect r = panelRect(panel);
    const FullView v = currentView();
    const std::vector<TrendKind> kinds = panels();
    const YRange &y = v.y[size_t(kinds.empty() ? TrendKind::Other : kinds[size_t(panel)])];
    const double sx = std::max(1, r.width() - 1) / (v.xMax - v.xMin);
    const double sy = std::max(1, r.height() - 1) / (y.hi - y.lo);
    return {v.xMin + (pos.x() - r.left()) / sx, y.hi - (pos.y() - r.top()) / sy};
}

QPointF TrendChart::toWidget(QPointF d) const { return toWidget(d, 0); }

QPointF TrendChart::toWidget(QPointF d, int panel) const
{
    const std::vector<TrendKind> kinds = panels();
    panel = std::clamp(panel, 0, std::max(0, int(kinds.size()) - 1));
    const QRect r = panelRect(panel);
    const FullView v = currentView();
    const YRange &y = v.y[size_t(kinds.empty() ? TrendKind::Other : kinds[size_t(panel)])];
    const double sx = std::max(1, r.width() - 1) / (v.xMax - v.xMin);
    const double sy = std::max(1, r.height() - 1) / (y.hi - y.lo);
    return {r.left() + (d.x() - v.xMin) * sx, r.top() + (y.hi - d.y()) * sy};
}

QString TrendChart::readoutAt(QPoint pos) const
{
    const int panel = panelAt(pos);
    if (panel < 0 || !plotRect().adjusted(-2, -2, 2, 2).contains(pos))
        return {};
    const QRect r = panelRect(panel);
    if (pos.y() < r.top() - 2 || pos.y() > r.bottom() + 2)
        return {};
    const TrendKind kind = panels()[size_t(panel)];
    const double x = toData(pos).x();
    int best = -1;
    qsizetype bestIndex = 0;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (int s = 0; s < seriesCount(); ++s) {
        const Series &se = series_[size_t(s)];
        if (!se.visible || se.kind != kind || se.data.size() == 0)
            continue;
        const qsizetype after = se.data.firstAtOrAfter(x);
        for (qsizetype i : {after - 1, after}) {
            if (i < 0 || i >= se.data.size() || std::isnan(se.data.at(i)))
                continue;
            const QPointF at = toWidget(QPointF(se.data.time(i), se.data.at(i)), panel);
            const double d = std::hypot(at.x() - pos.x(), at.y() - pos.y());
            if (d < bestDistance) {
                bestDistance = d;
                best = s;
                bestIndex = i;
            }
        }
    }
    if (best < 0)
        return {};
    const QString unit = trendKindUnit(kind);
    return QStringLiteral("%1  %2  %3%4")
        .arg(pointTime(best, bestIndex).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), seriesTitle(best),
             QString::number(double(seriesData(best).at(bestIndex)), 'g', 7),
             unit.isEmpty() || unit == QStringLiteral("–") ? QString() : QLatin1Char(' ') + unit);
}

int TrendChart::levelFor(double points, int columns)
{
    if (columns < 1 || !(points >= 2.0 * columns))
        return 0;
    int k = int(std::floor(std::log2(points / columns)));
    // log2 of an exact power of two may land a hair below it.
    while ((std::ldexp(1.0, k + 1)) * columns <= points)
        ++k;
    while (k > 0 && std::ldexp(1.0, k) * columns > points)
        --k;
    return std::min(k, 62);
}

std::vector<double> TrendChart::ticks(double lo, double hi, int maxTicks)
{
    std::vector<double> out;
    if (!(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi))
        return out;
    maxTicks = std::max(maxTicks, 1);
    const double raw = (hi - lo) / maxTicks;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    double step = 10 * mag;
    for (double m : {1.0, 2.0, 5.0}) {
        if (m * mag >= raw * (1 - 1e-9)) {
            step = m * mag;
            break;
        }
    }
    const double first = std::ceil(lo / step - 1e-9);
    const double last = std::floor(hi / step + 1e-9);
    for (double i = first; i <= last; ++i) {
        const double v = i * step;
        out.push_back(std::fabs(v) < step * 1e-9 ? 0.0 : v);
    }
    return out;
}

std::vector<TimeTick> TrendChart::timeTicks(double lo, double hi, qint64 originMs, int maxTicks, const QTimeZone &zone)
{
    std::vector<TimeTick> out;
    if (!(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi) || hi - lo > 1e11)
        return out;
    maxTicks = std::max(maxTicks, 1);
    const double origin = double(originMs) / 1000;
    const double from = origin + lo;
    const double to = origin + hi;
    const double span = hi - lo;
    constexpr qint64 Day = 86400;
    auto at = [&zone](qint64 secs) { return QDateTime::fromSecsSinceEpoch(secs, zone); };
    auto push = [&](qint64 secs, const QString &label, const QString &date) {
        out.push_back({double(secs) - origin, label, date});
    };

    // Steps of fixed length, aligned on the local clock (weeks on Mondays).
    static constexpr qint64 fixed[] = {1,    2,    5,     10,    15,    30,    60,      120,      300,
                                       600,  900,  1800,  3600,  7200,  10800, 21600,   43200,    Day,
                                       2 * Day, 7 * Day, 14 * Day};
    for (qint64 step : fixed) {
        if (span / double(step) > maxTicks)
            continue;
        // 1970-01-05 was a Monday.
        const qint64 shift = step >= 7 * Day ? 4 * Day : 0;
        const qint64 offset0 = zone.offsetFromUtc(at(qint64(std::floor(from))));
        qint64 local = qint64(std::ceil((from + double(offset0) - double(shift)) / double(step))) * step + shift;
        QDate lastDate;
        for (int guard = 0; guard < 4 * maxTicks + 8; ++guard, local += step) {
            // The local time back to UTC with the offset in force then (a DST change moves it).
            qint64 secs = local - offset0;
            secs = local - zone.offsetFromUtc(at(secs));
            if (double(secs) > to)
                break;
            if (double(secs) < from)
                continue;
            const QDateTime t = at(secs);
            const QDate d = t.date();
            if (step < Day) {
                const QString label = t.toString(step < 60 ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm"));
                push(secs, label, d != lastDate ? d.toString(QStringLiteral("yyyy-MM-dd")) : QString());
            } else {
                const bool newYear = !lastDate.isValid() || d.year() != lastDate.year();
                push(secs, d.toString(QStringLiteral("MM-dd")), newYear ? QString::number(d.year()) : QString());
            }
            lastDate = d;
        }
        return out;
    }

    // Months and years, from the first of a month at local midnight.
    const double month = 30.44 * Day;
    int months = 0;
    for (int m : {1, 3, 6, 12, 24, 60, 120, 240, 600, 1200}) {
        if (span / (m * month) <= maxTicks) {
            months = m;
            break;
        }
    }
    if (months == 0)
        return out;
    const QDate start = at(qint64(std::floor(from))).date();
    int index = start.year() * 12 + start.month() - 1;
    index = (index + months - 1) / months * months;
    for (int guard = 0; guard < 4 * maxTicks + 8; ++guard, index += months) {
        const QDate d(index / 12, index % 12 + 1, 1);
        const qint64 secs = QDateTime(d, QTime(0, 0), zone).toSecsSinceEpoch();
        if (double(secs) > to)
            break;
        if (double(secs) < from)
            continue;
        push(secs, d.toString(months < 12 ? QStringLiteral("yyyy-MM") : QStringLiteral("yyyy")), QString());
    }
    return out;
}

void TrendChart::scheduleRedraw(int ms)
{
    dirty_ = true;
    // Data restarts nothing: the first point after a redraw starts the timer and the ones that
    // follow within the interval ride on it, so a steady stream still redraws 25 times a second.
    if (!redrawTimer_.isActive() || redrawTimer_.remainingTime() > ms)
        redrawTimer_.start(ms);
}

void TrendChart::redraw()
{
    redrawTimer_.stop();
    if (follow_ != Follow::Fixed)
        view_ = currentView();
    const QSize want = size().expandedTo(QSize(1, 1));
    if (image_.size() != want)
        image_ = QImage(want, QImage::Format_RGB32);
    QPainter p(&image_);
    render(p);
    p.end();
    dirty_ = false;
    ++redraws_;
    update();
}

void TrendChart::render(QPainter &p)
{
    const FullView v = currentView();
    p.fillRect(QRect(QPoint(0, 0), size()), Qt::white);
    p.setRenderHint(QPainter::Antialiasing, false);
    const QRect plot = plotRect();
    std::vector<TrendKind> kinds = panels();
    const bool none = kinds.empty();
    if (none)
        kinds.push_back(TrendKind::Other);
    for (size_t i = 0; i < kinds.size(); ++i) {
        const QRect r = panelRect(int(i));
        if (!none)
            drawPanel(p, kinds[i], r, v);
        p.setClipRect(r);
        for (const Series &s : series_)
            if (s.visible && s.kind == kinds[i] && s.data.size() > 0)
                drawSeries(p, s, r, v);
        p.setClipping(false);
        // The frame runs one pixel outside the panel, so the first and last columns (and the
        // top and bottom rows) show data, not the frame.
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(r.adjusted(-1, -1, 0, 0));
    }
    drawTimeAxis(p, plot, v);
}

void TrendChart::drawTimeAxis(QPainter &p, const QRect &plot, const FullView &v)
{
    const QColor grid(0xE4, 0xE4, 0xE4);
    const QFontMetrics fm = p.fontMetrics();
    const int n = std::max<int>(1, int(panels().size()));
    const QRect bottom = panelRect(n - 1);
    const double sx = std::max(1, plot.width() - 1) / (v.xMax - v.xMin);
    const std::vector<TimeTick> xt = timeTicks(v.xMin, v.xMax, originMs_, std::max(2, plot.width() / 90), zone_);
    for (const TimeTick &t : xt) {
        const int px = toPixel(plot.left() + (t.x - v.xMin) * sx);
        p.setPen(Qt::black);
        p.drawLine(px, bottom.bottom() + 1, px, bottom.bottom() + 5);
        const int w = fm.horizontalAdvance(t.label);
        p.drawText(px - w / 2, bottom.bottom() + 7 + fm.ascent(), t.label);
        if (!t.date.isEmpty()) {
            const int dw = fm.horizontalAdvance(t.date);
            p.drawText(std::max(0, px - dw / 2), bottom.bottom() + 7 + fm.height() + fm.ascent(), t.date);
        }
    }
}

void TrendChart::drawPanel(QPainter &p, TrendKind kind, const QRect &panel, const FullView &v)
{
    const QColor grid(0xE4, 0xE4, 0xE4);
    const QFontMetrics fm = p.fontMetrics();
    const YRange &y = v.y[size_t(kind)];
    const double sx = std::max(1, panel.width() - 1) / (v.xMax - v.xMin);
    const double sy = std::max(1, panel.height() - 1) / (y.hi - y.lo);

    // Grid of the time ticks, then of the panel's own y ticks.
    p.setPen(grid);
    for (const TimeTick &t : timeTicks(v.xMin, v.xMax, originMs_, std::max(2, panel.width() / 90), zone_)) {
        const int px = toPixel(panel.left() + (t.x - v.xMin) * sx);
        p.drawLine(px, panel.top(), px, panel.bottom());
    }
    const std::vector<double> yt = ticks(y.lo, y.hi, std::max(4, panel.height() / 40));
    const double yStep = yt.size() > 1 ? yt[1] - yt[0] : 1;
    for (double t : yt) {
        const int py = toPixel(panel.top() + (y.hi - t) * sy);
        p.setPen(grid);
        p.drawLine(panel.left(), py, panel.right(), py);
        p.setPen(Qt::black);
        p.drawLine(panel.left() - 5, py, panel.left() - 1, py);
        const QString label = tickLabel(t, yStep);
        const int w = fm.horizontalAdvance(label);
        p.drawText(panel.left() - 7 - w, py + fm.ascent() / 2 - 1, label);
    }

    // The title with the unit, then the panel's series in their colours as far as they fit.
    const int base = panel.top() - 6 - fm.descent();
    const QString title = trendTitleWithUnit(trendKindTitle(kind), kind);
    QFont bold = p.font();
    bold.setBold(true);
    p.save();
    p.setFont(bold);
    p.setPen(Qt::black);
    int x = panel.left() - 1;
    p.drawText(x, base, title);
    x += QFontMetrics(bold).horizontalAdvance(title) + 12;
    p.restore();
    const int right = panel.right();
    int hidden = 0;
    for (const Series &s : series_) {
        if (!s.visible || s.kind != kind)
            continue;
        const int w = 12 + fm.horizontalAdvance(s.title) + 10;
        if (hidden > 0 || x + w > right - fm.horizontalAdvance(QStringLiteral("+999 more"))) {
            ++hidden;
            continue;
        }
        p.fillRect(x, base - fm.ascent() / 2 - 4, 9, 9, s.colour);
        p.setPen(Qt::black);
        p.drawText(x + 12, base, s.title);
        x += w;
    }
    if (hidden > 0)
        p.drawText(x, base, tr("+%1 more").arg(hidden));
}

void TrendChart::drawSeries(QPainter &p, const Series &s, const QRect &plot, const FullView &v)
{
    const TrendSeriesData &d = s.data;
    const qsizetype n = d.size();
    const YRange &yr = v.y[size_t(s.kind)];
    const int columns = plot.width();
    const double xSpan = v.xMax - v.xMin;
    const double sx = std::max(1, columns - 1) / xSpan;
    const double sy = std::max(1, plot.height() - 1) / (yr.hi - yr.lo);
    auto py = [&](float y) { return toPixel(plot.top() + (yr.hi - double(y)) * sy); };
    auto px = [&](qsizetype i) { return toPixel(plot.left() + (double(d.time(i)) - v.xMin) * sx); };

    p.setPen(QPen(s.colour, 1));
    p.setBrush(Qt::NoBrush);
    line_.clear();
    auto flush = [&] {
        if (line_.size() > 1)
            p.drawPolyline(line_.data(), int(line_.size()));
        else if (line_.size() == 1)
            p.drawPoint(line_.front());
        line_.clear();
    };

    // The points just outside the view on either side are drawn too, so lines reach the edges.
    const qsizetype first = std::max<qsizetype>(0, d.firstAtOrAfter(v.xMin) - 1);
    const qsizetype last = std::min<qsizetype>(n - 1, d.firstAtOrAfter(v.xMax));
    if (last < first)
        return;
    const qsizetype inView = last - first + 1;
    if (inView < columns) {
        // Fewer points than columns: one vertex per point.
        for (qsizetype i = first; i <= last; ++i) {
            const float y = d.at(i);
            if (std::isnan(y)) {
                flush();
                continue;
            }
            line_.emplace_back(px(i), py(y));
        }
        flush();
        if (marksPoints(double(inView), columns)) {
            for (qsizetype i = first; i <= last; ++i) {
                const float y = d.at(i);
                if (!std::isnan(y))
                    p.fillRect(px(i) - 1, py(y) - 1, 3, 3, s.colour);
            }
        }
        return;
    }

    // More points than columns: runs of the chosen level, gathered per pixel column (the column
    // of a run's first point), each column a vertical stroke from its minimum to its maximum,
    // joined to the next.
    const int level = levelFor(double(inView), columns);
    const qsizetype firstRun = first >> level;
    const qsizetype lastRun = last >> level;
    int column = std::numeric_limits<int>::min();
    float lo = NaN;
    float hi = NaN;
    int lastY = 0;
    auto emitColumn = [&] {
        if (std::isnan(lo))
            return;
        const int top = py(hi);
        const int bottom = py(lo);
        const int x = plot.left() + column;
        if (top == bottom) {
            line_.emplace_back(x, top);
        } else if (line_.empty() || std::abs(lastY - top) <= std::abs(lastY - bottom)) {
            line_.emplace_back(x, top);
            line_.emplace_back(x, bottom);
        } else {
            line_.emplace_back(x, bottom);
            line_.emplace_back(x, top);
        }
        lastY = line_.back().y();
    };
    for (qsizetype j = firstRun; j <= lastRun; ++j) {
        const TrendMinMax r = d.run(level, j);
        if (std::isnan(r.min)) {
            emitColumn();
            flush();
            lo = hi = NaN;
            continue;
        }
        const int c = toPixel((double(d.time(j << level)) - v.xMin) * sx);
        if (c != column) {
            emitColumn();
            column = c;
            lo = r.min;
            hi = r.max;
        } else {
            lo = std::fmin(lo, r.min);
            hi = std::fmax(hi, r.max);
        }
    }
    emitColumn();
    flush();
}

// ---------------------------------------------------------------- events

void TrendChart::paintEvent(QPaintEvent *)
{
    if (dirty_ || image_.size() != size())
        redraw();
    QPainter p(this);
    p.drawImage(0, 0, image_);
    if (drag_ == Drag::Zoom) {
        const QRect band = QRect(dragStart_, dragNow_).normalized();
        p.setPen(QPen(Qt::black, 1, Qt::DashLine));
        p.setBrush(QColor(0, 0, 255, 30));
        p.drawRect(band);
    }
    if (drag_ == Drag::None && !readout_.isEmpty()) {
        const QFontMetrics fm = p.fontMetrics();
        QRect box(0, 0, fm.horizontalAdvance(readout_) + 10, fm.height() + 6);
        box.moveTopLeft(readoutAt_ + QPoint(14, 14));
        if (box.right() > width() - 2)
            box.moveRight(readoutAt_.x() - 8);
        if (box.bottom() > height() - 2)
            box.moveBottom(readoutAt_.y() - 8);
        p.setPen(QColor(0x60, 0x60, 0x60));
        p.setBrush(QColor(255, 255, 225));
        p.drawRect(box);
        p.setPen(Qt::black);
        p.drawText(box.adjusted(5, 3, -5, -3), Qt::AlignLeft | Qt::AlignVCenter, readout_);
    }
}

void TrendChart::resizeEvent(QResizeEvent *)
{
    dirty_ = true;
}

void TrendChart::mousePressEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton) {
        drag_ = Drag::Zoom;
    } else if (e->button() == Qt::RightButton) {
        drag_ = Drag::Pan;
        dragView_ = currentView();
    } else {
        return;
    }
    dragStart_ = dragNow_ = e->position().toPoint();
    dragPanel_ = std::max(0, panelAt(dragStart_));
    update();
}

void TrendChart::mouseMoveEvent(QMouseEvent *e)
{
    if (drag_ == Drag::None) {
        readoutAt_ = e->position().toPoint();
        const QString text = readoutAt(readoutAt_);
        if (text != readout_ || !text.isEmpty()) {
            readout_ = text;
            update();
        }
        return;
    }
    dragNow_ = e->position().toPoint();
    if (drag_ == Drag::Zoom) {
        update();
        return;
    }
    const QRect r = panelRect(dragPanel_);
    const std::vector<TrendKind> kinds = panels();
    const size_t kind = size_t(kinds.empty() ? TrendKind::Other : kinds[size_t(dragPanel_)]);
    const FullView &v = dragView_;
    const double dx = (dragNow_.x() - dragStart_.x()) * (v.xMax - v.xMin) / std::max(1, r.width() - 1);
    const double dy = (dragNow_.y() - dragStart_.y()) * (v.y[kind].hi - v.y[kind].lo) / std::max(1, r.height() - 1);
    if (dx == 0 && dy == 0 && follow_ == Follow::All)
        return;
    FullView w = v;
    w.xMin -= dx;
    w.xMax -= dx;
    w.y[kind] = {v.y[kind].lo + dy, v.y[kind].hi + dy, false};
    follow_ = Follow::Fixed;
    applyView(w);
    setFollowFromView();
}

void TrendChart::mouseReleaseEvent(QMouseEvent *e)
{
    const Drag drag = drag_;
    if ((drag == Drag::Zoom && e->button() != Qt::LeftButton) || (drag == Drag::Pan && e->button() != Qt::RightButton))
        return;
    drag_ = Drag::None;
    dragNow_ = e->position().toPoint();
    const bool moved = (dragNow_ - dragStart_).manhattanLength() >= 3;
    if (drag == Drag::Zoom) {
        const QRect band = QRect(dragStart_, dragNow_).normalized() & panelRect(dragPanel_);
        if (band.width() >= 4 && band.height() >= 4) {
            const QPointF a = toData(band.topLeft());
            const QPointF b = toData(band.bottomRight());
            FullView w = currentView();
            const std::vector<TrendKind> kinds = panels();
            w.xMin = a.x();
            w.xMax = b.x();
            w.y[size_t(kinds.empty() ? TrendKind::Other : kinds[size_t(dragPanel_)])] = {b.y(), a.y(), false};
            follow_ = Follow::Fixed;
            applyView(w);
            setFollowFromView();
        }
        update();
    } else if (drag == Drag::Pan && !moved) {
        // A right click that did not drag opens the menu.
        menu_->popup(mapToGlobal(dragNow_));
    }
}

void TrendChart::mouseDoubleClickEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton) {
        drag_ = Drag::None;
        showAll();
    }
}

void TrendChart::wheelEvent(QWheelEvent *e)
{
    const int steps = e->angleDelta().y();
    if (steps == 0)
        return;
    e->accept();
    const double factor = steps > 0 ? WheelFactor : 1 / WheelFactor;
    const QPoint pos = e->position().toPoint();
    const QPointF at = toData(pos);
    const std::vector<TrendKind> kinds = panels();
    const size_t kind = size_t(kinds.empty() ? TrendKind::Other : kinds[size_t(std::max(0, panelAt(pos)))]);
    // A turn during an animation zooms further from where that one was going.
    const FullView base = zoomAnimating() ? animTo_ : currentView();
    animFrom_ = currentView();
    animTo_ = base;
    animTo_.xMin = at.x() - (at.x() - base.xMin) / factor;
    animTo_.xMax = at.x() + (base.xMax - at.x()) / factor;
    animTo_.y[kind] = {at.y() - (at.y() - base.y[kind].lo) / factor, at.y() + (base.y[kind].hi - at.y()) / factor, false};
    follow_ = Follow::Fixed;
    view_ = animFrom_;
    animStep_ = 0;
    animTimer_.start();
}

void TrendChart::animateStep()
{
    ++animStep_;
    if (animStep_ >= AnimSteps) {
        animTimer_.stop();
        animStep_ = AnimSteps;
        applyView(animTo_);
        setFollowFromView();
        return;
    }
    const double t = double(animStep_) / AnimSteps;
    auto mix = [t](double a, double b) { return a + (b - a) * t; };
    FullView w = animTo_;
    w.xMin = mix(animFrom_.xMin, animTo_.xMin);
    w.xMax = mix(animFrom_.xMax, animTo_.xMax);
    for (size_t k = 0; k < w.y.size(); ++k)
        if (!animTo_.y[k].automatic)
            w.y[k] = {mix(animFrom_.y[k].lo, animTo_.y[k].lo), mix(animFrom_.y[k].hi, animTo_.y[k].hi), false};
    applyView(w);
}

void TrendChart::leaveEvent(QEvent *)
{
    if (!readout_.isEmpty()) {
        readout_.clear();
        update();
    }
}

void TrendChart::contextMenuEvent(QContextMenuEvent *e)
{
    // A mouse's right click is told from a pan on release; the menu key opens it here.
    if (e->reason() != QContextMenuEvent::Mouse)
        menu_->popup(e->globalPos());
    e->accept();
}

void TrendChart::saveImageDialog()
{
    const QString path = chooseSaveFile(this, tr("Save image"), tr("PNG image (*.png);;SVG drawing (*.svg)"),
                                        QStringLiteral("png"), QStringLiteral("TrendSaveImage"));
    if (path.isEmpty())
        return;
    QString error;
    bool ok;
    if (path.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive)) {
        ok = saveTrendSvg(*this, path, &error);
    } else {
        if (dirty_ || image_.size() != size())
            redraw();
        ok = saveTrendImage(image_, path, &error);
    }
    if (!ok)
        QMessageBox::warning(this, tr("Save image"), error);
    else
        noteFileWritten(tr("Trend image"), path);
}

void TrendChart::saveDataDialog()
{
    const QString path = chooseSaveFile(this, tr("Save data"), tr("CSV file (*.csv);;All files (*)"),
                                        QStringLiteral("csv"), QStringLiteral("TrendSaveData"));
    if (path.isEmpty())
        return;
    QString error;
    if (!saveTrendCsv(*this, path, &error))
        QMessageBox::warning(this, tr("Save data"), error);
    else
        noteFileWritten(tr("Trend data"), path);
}

// ---------------------------------------------------------------- list box

TrendListBox::TrendListBox(TrendChart *chart, QWidget *parent)
    : QListWidget(parent)
    , chart_(chart)
{
    setObjectName(QStringLiteral("trendSeriesList"));
    connect(chart, &TrendChart::seriesAdded, this, [this](int) { rebuild(); });
    connect(chart, &TrendChart::cleared, this, [this] { rebuild(); });
    connect(chart, &TrendChart::seriesVisibilityChanged, this, [this](int series, bool visible) {
        if (QListWidgetItem *it = item(series)) {
            updating_ = true;
            it->setCheckState(visible ? Qt::Checked : Qt::Unchecked);
            updating_ = false;
        }
    });
    connect(this, &QListWidget::itemChanged, this, [this](QListWidgetItem *it) {
        if (!updating_)
            chart_->setSeriesVisible(row(it), it->checkState() == Qt::Checked);
    });
    rebuild();
}

void TrendListBox::rebuild()
{
    updating_ = true;
    // Series are only ever added at the end or all removed.
    if (count() > chart_->seriesCount())
        QListWidget::clear();
    for (int i = count(); i < chart_->seriesCount(); ++i) {
        QPixmap swatch(12, 12);
        swatch.fill(chart_->seriesColour(i));
        auto *it = new QListWidgetItem(QIcon(swatch), trendTitleWithUnit(chart_->seriesTitle(i), chart_->seriesKind(i)), this);
        it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        it->setCheckState(chart_->isSeriesVisible(i) ? Qt::Checked : Qt::Unchecked);
    }
    updating_ = false;
}

// ---------------------------------------------------------------- files

QString chooseSaveFile(QWidget *parent, const QString &title, const QString &filter, const QString &suffix,
                       const QString &objectName)
{
    FileRequest request;
    request.title = title;
    request.filter = filter;
    request.defaultSuffix = suffix;
    request.objectName = objectName;
    return askForFile(parent, request);
}

bool saveTrendImage(const QImage &image, const QString &path, QString *error)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || !image.save(&f, "PNG") || !f.commit()) {
        if (error)
            *error = QObject::tr("Could not write %1: %2").arg(path, f.errorString());
        return false;
    }
    return true;
}

bool saveSvg(const QString &path, const QSize &size, const QString &title, const std::function<void(QPainter &)> &paint,
             QString *error)
{
    // The generator reports no write error of its own: the file is checked before and after.
    QSaveFile f(path);
    bool ok = f.open(QIODevice::WriteOnly);
    if (ok) {
        QSvgGenerator svg;
        svg.setOutputDevice(&f);
        svg.setSize(size);
        svg.setViewBox(QRect(QPoint(0, 0), size));
        svg.setTitle(title);
        QPainter p;
        ok = p.begin(&svg);
        if (ok) {
            paint(p);
            ok = p.end();
        }
        ok = ok && f.error() == QFileDevice::NoError && f.commit();
    }
    if (!ok && error)
        *error = QObject::tr("Could not write %1: %2").arg(path, f.errorString());
    return ok;
}

bool saveTrendSvg(TrendChart &chart, const QString &path, QString *error)
{
    return saveSvg(path, chart.size(), QObject::tr("Trend"), [&](QPainter &p) { chart.render(p); }, error);
}

bool saveTrendCsv(const TrendChart &chart, const QString &path, QString *error)
{
    std::vector<int> shown;
    for (int i = 0; i < chart.seriesCount(); ++i)
        if (chart.isSeriesVisible(i))
            shown.push_back(i);
    QSaveFile f(path);
    bool ok = f.open(QIODevice::WriteOnly);
    std::string out = "time";
    for (int i : shown) {
        out += ',';
        out += csvField(trendTitleWithUnit(chart.seriesTitle(i), chart.seriesKind(i))).toStdString();
    }
    out += '\n';
    // One line per time at which a series has a point, merging the series by time; a series
    // with two points in one second puts the second on a line of its own.
    std::vector<qsizetype> next(shown.size(), 0);
    char buf[32];
    qint32 lastTime = 0;
    std::string stamp;
    bool hasStamp = false;
    while (ok) {
        qint64 t = std::numeric_limits<qint64>::max();
        for (size_t k = 0; k < shown.size(); ++k) {
            const TrendSeriesData &d = chart.seriesData(shown[k]);
            if (next[k] < d.size())
                t = std::min<qint64>(t, d.time(next[k]));
        }
        if (t == std::numeric_limits<qint64>::max())
            break;
        if (!hasStamp || t != lastTime) {
            const QDateTime at = QDateTime::fromMSecsSinceEpoch(chart.originMs() + t * 1000, chart.timeZone());
            stamp = at.toString(Qt::ISODate).toStdString();
            lastTime = qint32(t);
            hasStamp = true;
        }
        out += stamp;
        for (size_t k = 0; k < shown.size(); ++k) {
            out += ',';
            const TrendSeriesData &d = chart.seriesData(shown[k]);
            if (next[k] < d.size() && d.time(next[k]) == t) {
                const float y = d.at(next[k]++);
                if (!std::isnan(y))
                    out.append(buf, std::to_chars(buf, buf + sizeof buf, y).ptr);
            }
        }
        out += '\n';
        if (out.size() > (1 << 20)) {
            ok = f.write(out.data(), qint64(out.size())) == qint64(out.size());
            out.clear();
        }
    }
    ok = ok && f.write(out.data(), qint64(out.size())) == qint64(out.size()) && f.commit();
    if (!ok && error)
        *error = QObject::tr("Could not write %1: %2").arg(path, f.errorString());
    return ok;
}

} // namespace pliv::ui
