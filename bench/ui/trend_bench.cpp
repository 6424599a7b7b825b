// Figures of the logger's trend chart with a month of data, 102 series of 23,500 points
// (2.4 M points), in a 1000 × 600 chart offscreen, beside QCustomPlot in the same run:
//  - a full redraw of everything shown (targets: at least 10 times faster than QCustomPlot
//    drawing the same 2.4 M points, 102 graphs with its adaptive sampling, into an image of the
//    same size); also the trend chart's worst case, where every pixel column strokes much of
//    its series' range;
//  - the cost of a new point in every series: appending it and bringing the image up to date,
//    in a view with room for it on the right (the trend chart repaints the columns it touches,
//    the others draw everything again), and, for the trend chart, in a view it falls outside of;
//  - bytes of memory per point (target: at most 8), from the containers' capacities, and for the
//    others the size of the point each keeps (a lower bound).
// The measurements alternate (trend chart, QCustomPlot, again …) so the load of a shared machine
// falls on each alike; figures are medians. A run that cannot measure one of
// them (QCustomPlot not installed, a chart that drew nothing) says so and fails.
// With "--image FILE" it also writes what the trend chart drew, to look at.
#include "ui/trend_chart.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdio>
#ifdef PLIV_BENCH_QCUSTOMPLOT
#include <qcustomplot.h>
#endif

using namespace pliv;

namespace {

constexpr int SeriesCount = 102;
constexpr int PointsPerSeries = 23500;
constexpr int TimedSweeps = 500;
constexpr int Width = 1000;
constexpr int Height = 600;
constexpr int Rounds = 9;
// The month: a sweep every 110 s from the first of November, local time, as a logger with a
// few dozen cells would run.
constexpr qint64 SweepSeconds = 110;

// The wall-clock time of sweep x, in ms since the epoch.
qint64 sweepTime(int x)
{
    static const qint64 startMs = QDateTime(QDate(2026, 11, 1), QTime(0, 0)).toMSecsSinceEpoch();
    return startMs + qint64(x) * SweepSeconds * 1000;
}

// A run that could not measure prints no figure: it says why and fails.
int notMeasured(const char *why)
{
    std::fprintf(stderr, "trend_bench: not measured: %s\n", why);
    return 1;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double msSince(const QElapsedTimer &t) { return t.nsecsElapsed() / 1e6; }

// Readings of one series: an offset, a slow drift, a daily swing and noise. A month of 23,500
// sweeps is one sweep every 110 s, so a day is some 785 points.
struct Readings {
    double period;
    double swing;
    double noiseSpan;
    quint32 state = 12345;
    double noise()
    {
        state = state * 1664525u + 1013904223u;
        return (double(state >> 8) / double(1u << 24) - 0.5) * noiseSpan;
    }
    double at(int series, int x)
    {
        return 20 + series * 0.3 + swing * std::sin(x * 2 * M_PI / period + series) + 0.002 * x + noise();
    }
};
// Moisture curves as the logger sees them.
constexpr Readings Month{785, 3, 0.1};
// The worst case: every pixel column of every series spans a quarter of a swing, so each column
// draws a long stroke.
constexpr Readings Rough{96, 5, 1};

bool hasSeriesPixels(const QImage &img, const QRect &plot)
{
    int coloured = 0;
    for (int y = plot.top() + 1; y < plot.bottom(); y += 3)
        for (int x = plot.left() + 1; x < plot.right(); x += 3) {
            const QRgb c = img.pixel(x, y);
            if (qRed(c) != qGreen(c) || qGreen(c) != qBlue(c))
                ++coloured;
        }
    return coloured > 1000;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
#ifndef PLIV_BENCH_QCUSTOMPLOT
    return notMeasured("QCustomPlot could not be measured: it was not found when the bench was built "
                       "(scripts/setup.sh installs it)");
#else
    ui::TrendChart chart;
    chart.resize(Width, Height);
    const qint64 points = qint64(SeriesCount) * PointsPerSeries;
    // Fills the chart anew; returns the time of one sweep over the last TimedSweeps, in µs.
    auto fill = [&](Readings r) {
        chart.clear();
        for (int i = 0; i < SeriesCount; ++i)
            chart.addSeries(QStringLiteral("M%1").arg(i), ui::seriesPaletteColour(i));
        const int untimed = PointsPerSeries - TimedSweeps;
        for (int x = 0; x < untimed; ++x)
            for (int i = 0; i < SeriesCount; ++i)
                chart.append(i, sweepTime(x), r.at(i, x));
        QElapsedTimer t;
        t.start();
        for (int x = untimed; x < PointsPerSeries; ++x)
            for (int i = 0; i < SeriesCount; ++i)
                chart.append(i, sweepTime(x), r.at(i, x));
        return t.nsecsElapsed() / 1e3 / TimedSweeps;
    };
    // One full redraw of the trend chart, in ms.
    auto oursFull = [&] {
        QElapsedTimer d;
        d.start();
        chart.invalidate();
        chart.redraw();
        return msSince(d);
    };
    auto keptEveryPoint = [&] {
        for (int i = 0; i < SeriesCount; ++i)
            if (chart.pointCount(i) != PointsPerSeries)
                return false;
        return true;
    };

    const double roughSweepUs = fill(Rough);
    if (!keptEveryPoint())
        return notMeasured("a series did not keep every point");
    chart.showAll();
    chart.redraw(); // sizes the image
    std::vector<double> roughMs;
    for (int i = 0; i < 3 * Rounds; ++i)
        roughMs.push_back(oursFull());
    if (!hasSeriesPixels(chart.image(), chart.plotRect()))
        return notMeasured("the trend chart drew no series");
    const double rough = median(roughMs);

    const double sweepUs = fill(Month);
    if (!keptEveryPoint())
        return notMeasured("a series did not keep every point");
    chart.showAll();
    chart.redraw();
    if (chart.image().size() != QSize(Width, Height) || !hasSeriesPixels(chart.image(), chart.plotRect()))
        return notMeasured("the trend chart drew no series");
    const int columns = chart.plotRect().width();
    const ui::TrendView allView = chart.view();
    const int level = ui::TrendChart::levelFor(PointsPerSeries, columns);
    if (level < 1)
        return notMeasured("the whole month did not fill more than one point per pixel column");
    if (const int at = QCoreApplication::arguments().indexOf(QStringLiteral("--image")); at > 0) {
        if (at + 1 >= QCoreApplication::arguments().size() ||
            !ui::saveTrendImage(chart.image(), QCoreApplication::arguments().at(at + 1)))
            return notMeasured("the image could not be written");
    }
    const double bytesPerPoint = double(chart.bytesReserved()) / double(points);

    // QCustomPlot with the same points: x the same seconds, one graph per series in the same
    // colour, 1-pixel lines without antialiasing (as the trend chart draws), adaptive sampling on
    // (its default), the y range fitted to the data.
    QCustomPlot qcp;
    qcp.resize(Width, Height);
    qcp.setNotAntialiasedElements(QCP::aeAll);
    {
        Readings r = Month;
        std::vector<QVector<double>> keys(SeriesCount), values(SeriesCount);
        for (int i = 0; i < SeriesCount; ++i) {
            keys[size_t(i)].reserve(PointsPerSeries);
            values[size_t(i)].reserve(PointsPerSeries);
        }
        for (int x = 0; x < PointsPerSeries; ++x)
            for (int i = 0; i < SeriesCount; ++i) {
                keys[size_t(i)].append(x);
                values[size_t(i)].append(r.at(i, x));
            }
        for (int i = 0; i < SeriesCount; ++i) {
            QCPGraph *g = qcp.addGraph();
            g->setPen(QPen(ui::seriesPaletteColour(i), 1));
            g->setAdaptiveSampling(true);
            g->setData(keys[size_t(i)], values[size_t(i)], true);
        }
    }
    qcp.xAxis->setRange(0, PointsPerSeries - 1);
    qcp.rescaleAxes();
    qcp.replot();
    auto qcpDraw = [&] { return qcp.toPixmap(Width, Height); };
    {
        const QImage img = qcpDraw().toImage();
        const QRect area = qcp.axisRect()->rect();
        if (img.size() != QSize(Width, Height) || area.width() < 100 || !hasSeriesPixels(img, area))
            return notMeasured("QCustomPlot drew no series");
    }
    auto qcpFull = [&] {
        QElapsedTimer d;
        d.start();
        const QPixmap pm = qcpDraw();
        return msSince(d);
    };

    // Full redraws, taking turns.
    std::vector<double> oursMs, qcpMs;
    for (int round = 0; round < Rounds; ++round) {
        oursMs.push_back(oursFull());
        qcpMs.push_back(qcpFull());
        oursMs.push_back(oursFull());
    }

    // New points, taking turns: a sweep (one point in every series) each, then the image brought
    // up to date. The trend chart shows the month with a day of room on the right and a fixed y
    // range, so the new points fall inside a view that stands still.
    int next = PointsPerSeries;
    Readings rNew = Month;
    chart.setView({0, (PointsPerSeries + 800.0) * SweepSeconds, allView.yMin, allView.yMax});
    chart.redraw();
    std::vector<double> oursNewMs, oursOutMs, qcpNewMs;
    int repaintedColumns = 0;
    for (int round = 0; round < 2 * Rounds; ++round) {
        QElapsedTimer d;
        d.start();
        for (int i = 0; i < SeriesCount; ++i)
            chart.append(i, sweepTime(next), rNew.at(i, next));
        chart.redraw();
        oursNewMs.push_back(msSince(d));
        repaintedColumns = std::max(repaintedColumns, chart.lastRepaint().width());

        d.restart();
        for (int i = 0; i < SeriesCount; ++i)
            qcp.graph(i)->addData(next, rNew.at(i, next));
        qcpDraw();
        qcpNewMs.push_back(msSince(d));

        ++next;
    }
    // New points outside a view of the first half of the month cost no drawing at all.
    chart.setView({0, PointsPerSeries / 2.0 * SweepSeconds, allView.yMin, allView.yMax});
    chart.redraw();
    bool outsideDrewNothing = true;
    for (int round = 0; round < 2 * Rounds; ++round, ++next) {
        QElapsedTimer d;
        d.start();
        for (int i = 0; i < SeriesCount; ++i)
            chart.append(i, sweepTime(next), rNew.at(i, next));
        chart.redraw();
        oursOutMs.push_back(msSince(d));
        outsideDrewNothing = outsideDrewNothing && chart.lastRepaint().isEmpty();
    }
    if (repaintedColumns == 0 || repaintedColumns > columns / 2)
        return notMeasured("a new point in a standing view did not repaint a strip of columns");
    if (!outsideDrewNothing)
        return notMeasured("a new point outside the view was drawn");

    const double ours = median(oursMs);
    const double theirs = median(qcpMs);
    const double oursNew = median(oursNewMs);
    const double qcpNew = median(qcpNewMs);
    std::printf("trend chart, %d series x %d points (%lld points), %d x %d, %d pixel columns, pyramid level %d\n",
                SeriesCount, PointsPerSeries, points, Width, Height, columns, level);
    std::printf("full redraw, median of %zu: trend chart %.2f ms; QCustomPlot (same %lld points) %.1f ms, ratio "
                "%.1f (target >= 10)\n",
                oursMs.size(), ours, points, theirs, theirs / ours);
    std::printf("trend chart's worst case, every pixel column stroking a quarter swing: %.2f ms\n", rough);
    std::printf("new point in every series, appended and drawn, median of %zu: trend chart %.3f ms (repaints at "
                "most %d columns), %.3f ms when outside the view; QCustomPlot %.1f ms, ratio %.0f\n",
                oursNewMs.size(), oursNew, repaintedColumns, median(oursOutMs), qcpNew, qcpNew / oursNew);
    std::printf("append one point to every series (no drawing): %.2f us per sweep of %d (%.1f ns per point; %.2f us "
                "in the worst case)\n", sweepUs, SeriesCount, sweepUs * 1e3 / SeriesCount, roughSweepUs);
    std::printf("memory: trend chart %.2f bytes per point (%.1f MiB) (target <= 8); QCustomPlot at least %zu (the "
                "point it keeps)\n", bytesPerPoint, chart.bytesReserved() / 1048576.0, sizeof(QCPGraphData));
    return 0;
#endif
}
