// Figures of the logger's trend chart with a month of data, 102 series of about 23,500 points
// (2.4 M points), in a 1000 × 600 chart offscreen:
//  - a full redraw (target: at most 20 ms) of a month of moisture-like curves, and of a worst
//    case where every pixel column strokes much of its series' range; next to it, Qt Charts
//    redrawing 102 line series of 2,000 points in the same run, as a ratio;
//  - appending one point to every series;
//  - bytes of memory per point, from the containers' capacities (target: at most 12).
// With "--image FILE" it also writes what the trend chart drew, to look at.
#include "ui/trend_chart.h"

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QElapsedTimer>
#include <QLineSeries>
#include <QPainter>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace pliv;

namespace {

constexpr int SeriesCount = 102;
constexpr int PointsPerSeries = 23500;
constexpr int TimedSweeps = 500;
constexpr int Width = 1000;
constexpr int Height = 600;
constexpr int QtChartsPoints = 2000;

// A run that could not measure prints no figure: it says why and fails.
int notMeasured(const char *why)
{
    std::fprintf(stderr, "trend_bench: not measured: %s\n", why);
    return 1;
}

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

    ui::TrendChart chart;
    chart.resize(Width, Height);
    const qint64 points = qint64(SeriesCount) * PointsPerSeries;
    // Fills the chart anew; returns the time of one sweep over the last TimedSweeps, in µs.
    auto fill = [&](Readings r) {
        chart.clear();
        for (int i = 0; i < SeriesCount; ++i)
            chart.addSeries(QStringLiteral("M%1").arg(i), ui::trendColour(i));
        const int untimed = PointsPerSeries - TimedSweeps;
        for (int x = 0; x < untimed; ++x)
            for (int i = 0; i < SeriesCount; ++i)
                chart.append(i, r.at(i, x));
        QElapsedTimer t;
        t.start();
        for (int x = untimed; x < PointsPerSeries; ++x)
            for (int i = 0; i < SeriesCount; ++i)
                chart.append(i, r.at(i, x));
        return t.nsecsElapsed() / 1e3 / TimedSweeps;
    };
    // Median of full redraws in ms, or a negative value when nothing was drawn.
    constexpr int rounds = 30;
    auto redrawMs = [&] {
        chart.showAll();
        chart.redraw(); // the first one sizes the image
        std::vector<double> ms;
        for (int i = 0; i < rounds; ++i) {
            QElapsedTimer d;
            d.start();
            chart.redraw();
            ms.push_back(d.nsecsElapsed() / 1e6);
        }
        if (chart.image().size() != QSize(Width, Height) || !hasSeriesPixels(chart.image(), chart.plotRect()))
            return -1.0;
        std::sort(ms.begin(), ms.end());
        return ms[ms.size() / 2];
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
    const double rough = redrawMs();
    if (rough < 0)
        return notMeasured("the trend chart drew no series");

    const double sweepUs = fill(Month);
    if (!keptEveryPoint())
        return notMeasured("a series did not keep every point");
    const double ours = redrawMs();
    if (ours < 0)
        return notMeasured("the trend chart drew no series");
    const int columns = chart.plotRect().width();
    const ui::TrendView v = chart.view();
    const int level = ui::TrendChart::levelFor(v.xMax - v.xMin, columns);
    if (level < 1)
        return notMeasured("the whole month did not fill more than one point per pixel column");
    if (const int at = QCoreApplication::arguments().indexOf(QStringLiteral("--image")); at > 0) {
        if (at + 1 >= QCoreApplication::arguments().size() ||
            !ui::saveTrendImage(chart.image(), QCoreApplication::arguments().at(at + 1)))
            return notMeasured("the image could not be written");
    }

    // Qt Charts with a twelfth of the points, drawn the same way into an image.
    QChart *qc = new QChart;
    qc->legend()->hide();
    qc->setAnimationOptions(QChart::NoAnimation);
    auto *ax = new QValueAxis;
    auto *ay = new QValueAxis;
    qc->addAxis(ax, Qt::AlignBottom);
    qc->addAxis(ay, Qt::AlignLeft);
    Readings rq = Month;
    for (int i = 0; i < SeriesCount; ++i) {
        auto *s = new QLineSeries;
        QList<QPointF> pts;
        pts.reserve(QtChartsPoints);
        for (int x = 0; x < QtChartsPoints; ++x)
            pts.append(QPointF(x, rq.at(i, x)));
        s->replace(pts);
        s->setColor(ui::trendColour(i));
        qc->addSeries(s);
        s->attachAxis(ax);
        s->attachAxis(ay);
    }
    ax->setRange(0, QtChartsPoints - 1);
    ay->setRange(10, 60);
    QChartView view(qc);
    view.setRenderHint(QPainter::Antialiasing, false);
    view.resize(Width, Height);
    view.show();
    QCoreApplication::processEvents();
    QImage img(Width, Height, QImage::Format_RGB32);
    auto renderQtCharts = [&] {
        img.fill(Qt::white);
        QPainter p(&img);
        view.render(&p);
    };
    renderQtCharts(); // lays the chart out
    constexpr int qtRounds = 5;
    // The same picture drawn again...
    QElapsedTimer q;
    q.start();
    for (int i = 0; i < qtRounds; ++i)
        renderQtCharts();
    const double theirsSame = q.nsecsElapsed() / 1e6 / qtRounds;
    // ... and drawn after a sweep of new points, which is what a trend redraws for.
    std::vector<QLineSeries *> lines;
    for (QAbstractSeries *s : qc->series())
        lines.push_back(static_cast<QLineSeries *>(s));
    int next = QtChartsPoints;
    q.restart();
    for (int i = 0; i < qtRounds; ++i, ++next) {
        for (int k = 0; k < SeriesCount; ++k)
            lines[size_t(k)]->append(next, rq.at(k, next));
        ax->setRange(0, next);
        QCoreApplication::processEvents();
        renderQtCharts();
    }
    const double theirsNew = q.nsecsElapsed() / 1e6 / qtRounds;
    const QRect qtPlot = qc->plotArea().toRect();
    if (qtPlot.width() < 100 || !hasSeriesPixels(img, qtPlot))
        return notMeasured("Qt Charts drew no series");

    const double bytesPerPoint = double(chart.bytesReserved()) / double(points);
    std::printf("trend chart, %d series x %d points (%lld points), %d x %d, %d pixel columns, pyramid level %d\n",
                SeriesCount, PointsPerSeries, points, Width, Height, columns, level);
    std::printf("full redraw: %.2f ms median of %d (target <= 20 ms); %.2f ms in the worst case, where every pixel "
                "column strokes a quarter swing\n", ours, rounds, rough);
    std::printf("Qt Charts, %d line series x %d points (%d points), same run: %.1f ms per redraw after a sweep of new "
                "points, ratio %.1f to the trend chart's full redraw; %.1f ms to draw an unchanged chart again, ratio %.1f\n",
                SeriesCount, QtChartsPoints, SeriesCount * QtChartsPoints, theirsNew, theirsNew / ours, theirsSame,
                theirsSame / ours);
    std::printf("append one point to every series: %.2f us per sweep of %d (%.1f ns per point; %.2f us in the worst "
                "case)\n", sweepUs, SeriesCount, sweepUs * 1e3 / SeriesCount, roughSweepUs);
    std::printf("memory: %.2f bytes per point (%.1f MiB) (target <= 12)\n", bytesPerPoint,
                chart.bytesReserved() / 1048576.0);
    return 0;
}
