// The trend chart's view and layout: which part of the data plane it shows and how that moves
// with new data, zooms and pans; the panels inside the widget; the mapping between widget and
// data; and the read-out of the point nearest to the mouse.
#include "ui/trend_chart.h"

#include <algorithm>
#include <cmath>

namespace pliv::ui {

namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
// Starting value for combineMinMax, which drops a NaN side, so the first real range replaces it.
constexpr TrendMinMax Empty{NaN, NaN};

// Plot margins: room for the y labels on the left, the top panel's title above and the time
// labels (two lines) below; between two panels, room for the lower one's title.
constexpr int MarginLeft = 64;
constexpr int MarginRight = 14;
constexpr int MarginTop = 24;
constexpr int MarginBottom = 40;
constexpr int PanelGap = 26;

} // namespace

// One panel for each quantity with a visible series, in the order of TrendKind. A panel number is
// therefore an index into this list and can mean another quantity once a series is shown or
// hidden.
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

QRect TrendChart::panelRect(int panel) const
{
    const QRect plot = plotRect();
    const int n = std::max<int>(1, int(panels().size()));
    panel = std::clamp(panel, 0, n - 1);
    // The height left after the gaps is shared equally, and the remainder of the division stays
    // unused at the bottom. A plot 401 high with three panels gives (401 - 52) / 3 = 116 each,
    // with tops 142 apart.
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

// Returns -1 only when there are no panels. A position above the first panel counts as the first,
// one below the last as the last, and each gap is split near its middle.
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

// Times never go back within a series, so its last point is its newest. With no visible points the
// result is minus infinity, which fails the comparisons made by currentView and setFollowFromView.
double TrendChart::newestTime() const
{
    double newest = -std::numeric_limits<double>::infinity();
    for (const Series &s : series_)
        if (s.visible && s.data.size() > 0)
            newest = std::max(newest, double(s.data.time(s.data.size() - 1)));
    return newest;
}

// Spans the times of all visible series, but keeps a separate y range for each quantity, so series
// sharing a panel share a scale.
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
        y[size_t(s.kind)] = combineMinMax(y[size_t(s.kind)], s.data.whole());
    }
    FullView v;
    if (first <= last) {
        v.xMin = first;
        // At least one second wide, so that a single point does not give a zero width to divide
        // by.
        v.xMax = std::max(last, first + 1);
    }
    for (size_t k = 0; k < y.size(); ++k) {
        YRange &r = v.y[k];
        if (std::isnan(y[k].min)) {
            r.lo = 0;
            r.hi = 1;
        } else if (y[k].min == y[k].max) {
            // A flat series gets one unit of height around its value: 20 is shown from 19.5 to
            // 20.5.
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

// Works out the view on each call and leaves view_ untouched. In mode All it comes entirely from
// the data; otherwise view_ supplies the times, and y ranges marked automatic are taken from the
// data.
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
            // Both ends move by the same amount, so the zoom is kept: 100 to 200 with a newest
            // point at 230 becomes 130 to 230. While the newest point is still inside, the view
            // stands still.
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

// Keeps following new data if the newest point is in view, or at most one pixel past the right
// edge. It reads view_, so it has to run after applyView.
void TrendChart::setFollowFromView()
{
    const double newest = newestTime();
    const double perPixel = (view_.xMax - view_.xMin) / std::max(1, plotRect().width() - 1);
    follow_ = newest >= view_.xMin && newest <= view_.xMax + perPixel ? Follow::Newest : Follow::Fixed;
}

void TrendChart::setView(const TrendView &v)
{
    // Starting from the current view keeps the other panels' ranges; only the top panel takes the
    // y values given.
    FullView full = currentView();
    full.xMin = v.xMin;
    full.xMax = v.xMax;
    const std::vector<TrendKind> kinds = panels();
    full.y[size_t(kinds.empty() ? TrendKind::Other : kinds.front())] = {v.yMin, v.yMax, false};
    // Set before applyView, because viewChanged is emitted there and a slot calling view() in mode
    // All would get the full range instead of the new one.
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

// Puts reversed ends in order and widens ranges that are too narrow before storing them, so the
// mappings can divide by the widths. It leaves follow_ alone; callers set the mode first.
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
        // The limit grows with the values: around 1000 the narrowest range is 0.001. The 1e-30
        // covers a range with both ends at zero.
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

// Keeps the point (x, y) at the same relative place in the top panel while the ranges shrink by
// factor, which must not be zero. Times 0 to 100 zoomed by 2 about 25 become 12.5 to 62.5, with 25
// still a quarter of the way in.
void TrendChart::zoomAbout(double factor, double x, double y)
{
    FullView v = currentView();
    const std::vector<TrendKind> kinds = panels();
    YRange &r = v.y[size_t(kinds.empty() ? TrendKind::Other : kinds.front())];
    v.xMin = x - (x - v.xMin) / factor;
    v.xMax = x + (v.xMax - x) / factor;
    // The false ends automatic scaling for this quantity, otherwise currentView would replace the
    // zoomed range.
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

// Inverse of toWidget for the panel that panelAt picks; a position outside that panel extrapolates
// its scale.
QPointF TrendChart::toData(QPoint pos) const
{
    const int panel = std::max(0, panelAt(pos));
    const QRect r = panelRect(panel);
    const FullView v = currentView();
    const std::vector<TrendKind> kinds = panels();
    const YRange &y = v.y[size_t(kinds.empty() ? TrendKind::Other : kinds[size_t(panel)])];
    // Pixels per second. The first and last pixel columns stand for the two ends, hence width - 1:
    // 101 pixels over 50 seconds give 2, so 10 pixels from the left is 5 seconds in.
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
    // Widget y grows downwards, so the height is measured from the top of the range.
    return {r.left() + (d.x() - v.xMin) * sx, r.top() + (y.hi - d.y()) * sy};
}

// In each visible series of the panel under the mouse, compares the points just before and just
// after the mouse's time, and describes the one nearest in pixels. There is no distance limit.
QString TrendChart::readoutAt(QPoint pos) const
{
    const int panel = panelAt(pos);
    if (panel < 0 || !plotRect().adjusted(-2, -2, 2, 2).contains(pos))
        return {};
    const QRect r = panelRect(panel);
    // panelAt also assigns the gaps to a panel, so positions there are turned away here.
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
        // Before the first point or after the last, one of the two indexes is out of range and is
        // skipped. A NaN neighbour is skipped too, without looking further along.
        for (qsizetype i : {after - 1, after}) {
            if (i < 0 || i >= se.data.size() || std::isnan(se.data.at(i)))
                continue;
            const QPointF at = toWidget(QPointF(se.data.time(i), se.data.at(i)), panel);
            const double d = std::hypot(at.x() - pos.x(), at.y() - pos.y());
            // Strictly less, so at equal distance the earlier series wins.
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
    // All texts go into one arg call, which fills the places in a single pass; a percent sign in a
    // title or in "V/V %" is not taken for a place marker.
    return QStringLiteral("%1  %2  %3%4")
        .arg(pointTime(best, bestIndex).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), seriesTitle(best),
             QString::number(double(seriesData(best).at(bestIndex)), 'g', 7),
             unit.isEmpty() || unit == QStringLiteral("–") ? QString() : QLatin1Char(' ') + unit);
}

} // namespace pliv::ui
