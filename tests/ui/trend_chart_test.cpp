// The logger's trend chart: its min/max pyramid, the level a redraw reads, what a redraw after
// new points repaints, the mouse's zoom and pan, the list box, and the files it saves.
#include "ui/trend_chart.h"

#include "gui_helpers.h"

#include <QDateTime>
#include <QFile>
#include <QTimeZone>
#include <QMenu>
#include <QPalette>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>
#include <array>
#include <cmath>
#include <functional>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

using pliv::testing::waitFor;
using pliv::ui::TrendChart;
using pliv::ui::TrendListBox;
using pliv::ui::TrendMinMax;
using pliv::ui::TrendSeriesData;
using pliv::ui::TrendView;

namespace {

// Min and max of points [first, first + count) by looking at each, NaN when none is finite.
TrendMinMax bruteForce(const std::vector<float> &y, size_t first, size_t count)
{
    // NaN stands for "no value seen yet", so a run that holds only gaps returns a NaN pair, which
    // same() accepts as equal to another NaN pair.
    float lo = NAN;
    float hi = NAN;
    // The second bound lets a caller ask for a whole run where the last one is partial: with 9
    // points, run 1 of level 3 asks for points 8 … 15 and only point 8 is looked at.
    for (size_t i = first; i < first + count && i < y.size(); ++i) {
        if (std::isnan(y[i]))
            continue;
        // The first value has to be taken as it is: std::min(lo, y[i]) returns lo when lo is NaN,
        // because comparing with NaN is false, and the result would then stay NaN to the end.
        lo = std::isnan(lo) ? y[i] : std::min(lo, y[i]);
        hi = std::isnan(hi) ? y[i] : std::max(hi, y[i]);
    }
    return {lo, hi};
}

// NaN compares unequal to itself, so a plain == would fail on each run made up of gaps only.
bool same(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

QString readAll(const QString &path)
{
    // A file that cannot be opened gives a visible text instead of an empty string, so a check on
    // its contents fails and the failure message shows why.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<unreadable>");
}

// Compares the four edges with EXPECT, so one edge that is off does not hide the others and the
// calling test carries on. Failures are reported at the lines in here, not at the caller's.
void expectView(const TrendView &got, const TrendView &want, double tolerance)
{
    EXPECT_NEAR(got.xMin, want.xMin, tolerance);
    EXPECT_NEAR(got.xMax, want.xMax, tolerance);
    EXPECT_NEAR(got.yMin, want.yMin, tolerance);
    EXPECT_NEAR(got.yMax, want.yMax, tolerance);
}

// A shown chart of one series y = x for x = 0 … 99, redrawn and idle.
struct RampChart {
    // append() without a time puts point i at x = i seconds, so the data spans 0 … 99 both ways
    // and the next point lands at x = 100. The expected views of the tests below are worked out
    // from these numbers.
    TrendChart chart;
    RampChart()
    {
        chart.resize(600, 400);
        chart.addSeries(QStringLiteral("M01"), Qt::red);
        for (int i = 0; i < 100; ++i)
            chart.append(0, i);
        chart.show();
        chart.redraw();
    }
};

// Sends one wheel turn straight to the widget. A delta of 120 is one notch, positive away from the
// user. The pixel delta is left empty, so only the angle delta says how far to zoom. sendEvent()
// handles the event before it returns and does not take ownership, which is why the event can live
// on the stack.
void wheel(QWidget *w, QPoint at, int delta)
{
    QWheelEvent e(QPointF(at), QPointF(w->mapToGlobal(at)), QPoint(), QPoint(0, delta), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(w, &e);
}

} // namespace

// A run of level L covers 2^L points. Each case fills a series, then compares each run of each
// level tried with bruteForce() over the same points.
TEST(TrendPyramid, EveryRunOfEveryLevelMatchesTheMinAndMaxOfItsPoints)
{
    // Lengths around the run sizes of the stored levels (8, 16, …), where the last run of a
    // level is partial or just complete; one series with gaps.
    struct Case {
        size_t length;
        bool gaps;
    };
    const Case cases[] = {{1, false},  {7, false},   {8, false},    {9, false},   {15, false},
                          {17, false}, {63, false},  {64, false},   {65, false},  {127, false},
                          {1000, false}, {4097, false}, {5003, false}, {1001, true}, {40, true}};
    for (const Case &c : cases) {
        std::vector<float> y(c.length);
        // The seed depends only on the length, so the data is the same at each run of the test and
        // a failure can be repeated.
        quint32 state = 7 + quint32(c.length);
        for (size_t i = 0; i < c.length; ++i) {
            // A linear congruential step: the product wraps modulo 2^32, which is well defined for
            // unsigned arithmetic. Only the upper 16 bits are used below.
            state = state * 1664525u + 1013904223u;
            // The remainder is 0 … 2000, so the values run from -100.0 to 100.0 in steps of 0.1,
            // and both signs take part in the minimum and the maximum.
            y[i] = float(int(state >> 16) % 2001 - 1000) / 10.0f;
            // The single gaps must be skipped inside a run. The block of points 16 … 31 makes
            // whole runs empty (runs 2 and 3 of level 3, run 1 of level 4), and those must come
            // back as NaN.
            if (c.gaps && (i % 13 == 5 || (i >= 16 && i < 32)))
                y[i] = NAN;
        }
        TrendSeriesData d;
        for (float v : y)
            d.append(v);
        // Gaps count as points. The size is asserted because the run numbers below are derived
        // from the length.
        ASSERT_EQ(d.size(), qsizetype(c.length));
        const TrendMinMax whole = bruteForce(y, 0, y.size());
        EXPECT_TRUE(same(d.whole().min, whole.min) && same(d.whole().max, whole.max)) << "length " << c.length;
        // The bound goes one step past the level whose single run just covers the series, so a run
        // longer than the data is tried too: 8 points are read at runs up to 16, 9 points also up
        // to 16.
        for (int level = 0; (size_t(1) << level) < 2 * c.length + 2; ++level) {
            const size_t run = size_t(1) << level;
            // The number of points divided by the run length, rounded up: 9 points at level 3 give
            // (9 + 7) / 8 = 2 runs, the second holding one point.
            ASSERT_EQ(d.runCount(level), qsizetype((c.length + run - 1) / run)) << "length " << c.length << " level " << level;
            for (qsizetype j = 0; j < d.runCount(level); ++j) {
                const TrendMinMax want = bruteForce(y, size_t(j) * run, run);
                const TrendMinMax got = d.run(level, j);
                ASSERT_TRUE(same(got.min, want.min) && same(got.max, want.max))
                    << "length " << c.length << " level " << level << " run " << j << ": got " << got.min << ".."
                    << got.max << ", want " << want.min << ".." << want.max;
            }
        }
    }
}

TEST(TrendPyramid, AppendingAfterReadingKeepsTheLastRunCurrent)
{
    // The last run of a level is partial until its points are all in: reading it between appends
    // must see each new point.
    TrendSeriesData d;
    std::vector<float> y;
    for (int i = 0; i < 300; ++i) {
        // The values lie in 0 … 100 except at i = 150, where 96 - 500 = -404 is a new minimum in
        // the middle of a run. Level 8 must keep it up to point 255 and be rid of it in the run
        // that starts at point 256.
        const float v = float((i * 37) % 101) - (i == 150 ? 500.0f : 0.0f);
        d.append(v);
        y.push_back(v);
        // Runs of 1, 8, 32 and 256 points: the points themselves, the lowest stored level and two
        // levels built above it.
        for (int level : {0, 3, 5, 8}) {
            const qsizetype last = d.runCount(level) - 1;
            // Shifting the run's number by the level gives its first point: run 2 of level 3
            // starts at point 16. bruteForce() stops at the points appended so far, as the partial
            // run must.
            const TrendMinMax want = bruteForce(y, size_t(last) << level, size_t(1) << level);
            // Plain equality is enough here, as the data has no gaps and no minimum or maximum can
            // be NaN.
            ASSERT_EQ(d.run(level, last).min, want.min) << "after " << i + 1 << " points, level " << level;
            ASSERT_EQ(d.run(level, last).max, want.max) << "after " << i + 1 << " points, level " << level;
        }
    }
}

TEST(TrendPyramid, TimesComeBackExactAcrossBlocksLongGapsAndAClockSetBack)
{
    // Times are kept as 16-bit offsets within blocks of 16 points until a gap does not fit.
    struct Case {
        const char *what;
        std::vector<qint32> in;   // times appended, one point each
        // These never decrease, whatever was appended: a time earlier than the last one is
        // replaced by the last one. The binary search further down depends on that order.
        std::vector<qint32> kept; // times read back
        // Whether the series is expected to have given up the 16-bit offsets by the time all
        // points are in.
        bool wide;
    };
    // The steady series fills two blocks and half of a third, and each block spans only 15 × 300 =
    // 4500 s. The other two differ by a single second at the limit of 16 bits.
    std::vector<qint32> steady(40), longestGap(20), tooLong(20);
    for (int i = 0; i < 40; ++i)
        steady[size_t(i)] = 1000 + 300 * i;
    for (int i = 0; i < 20; ++i) {
        // Block 0 (points 0 … 15) starts at 0: its last points sit at the largest offset, 65535.
        longestGap[size_t(i)] = i < 5 ? i : i < 16 ? 65535 : 65535 + i;
        // Point 5 is still in block 0, which starts at time 0, so its offset of 65536 is one more
        // than 16 bits can hold.
        tooLong[size_t(i)] = i < 5 ? i : 65531 + i; // point 5 at 65536
    }
    const Case cases[] = {
        {"steady, five minutes apart", steady, steady, false},
        {"an offset of 65535 s fits", longestGap, longestGap, false},
        {"one second more does not", tooLong, tooLong, true},
        {"a clock set back keeps the last time", {10, 20, 15, 30, -5, 40}, {10, 20, 20, 30, 30, 40}, false},
        {"negative times (before the origin)", {-100, -50, 0}, {-100, -50, 0}, false},
    };
    for (const Case &c : cases) {
        TrendSeriesData d;
        // All points have the same value, since only the times matter here.
        for (qint32 t : c.in)
            d.append(t, 1.0f);
        ASSERT_EQ(d.size(), qsizetype(c.kept.size())) << c.what;
        EXPECT_EQ(d.wideTimes(), c.wide) << c.what;
        for (size_t i = 0; i < c.kept.size(); ++i) {
            EXPECT_EQ(d.time(qsizetype(i)), c.kept[i]) << c.what << ", point " << i;
            // Equal times must lead to the first point that has them: in {10, 20, 20, 30, 30, 40}
            // both points at 20 expect index 1.
            const qsizetype first = qsizetype(std::lower_bound(c.kept.begin(), c.kept.end(), c.kept[i]) - c.kept.begin());
            // Times are whole seconds, so half a second earlier lies above each smaller time and
            // below this one. The search must handle positions between points, as the edges of a
            // view may be.
            EXPECT_EQ(d.firstAtOrAfter(c.kept[i] - 0.5), first) << c.what << ", point " << i;
        }
        // A position after the last point gives the size, an index one past the end, and not the
        // last point.
        EXPECT_EQ(d.firstAtOrAfter(c.kept.back() + 0.5), d.size()) << c.what;
    }
}

TEST(TrendChartDrawing, ReadsTheLevelThatGivesAboutOnePairPerPixelColumn)
{
    struct Case {
        double points;
        int columns;
        // The expected level is the lowest at which fewer than two runs fall in a column. 23499
        // points in 922 columns are 25.5 a column; runs of 8 would still give 3.2, runs of 16 give
        // 1.6, so level 4. With no columns at all the answer is level 0.
        int level;
    };
    const Case cases[] = {
        {0, 1000, 0},      {100, 1000, 0},    {1999, 1000, 0},   {2000, 1000, 1},
        {3999, 1000, 1},   {4000, 1000, 2},   {23499, 922, 4},   {1 << 20, 1024, 10},
        {(1 << 20) - 1, 1024, 9}, {2.4e6, 922, 11}, {5000, 0, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(TrendChart::levelFor(c.points, c.columns), c.level) << c.points << " points in " << c.columns << " columns";

    // Points are marked only while fewer than a quarter of the columns.
    EXPECT_TRUE(TrendChart::marksPoints(249, 1000));
    // 250 is exactly a quarter of 1000, so the limit itself no longer gets marks.
    EXPECT_FALSE(TrendChart::marksPoints(250, 1000));
}

TEST(TrendChartDrawing, ALoneSpikeAmongManyPointsReachesItsFullHeight)
{
    // 100,000 points in some 500 columns: a single high point must still show, which it would
    // not if a level were read by sampling instead of by its maximum.
    TrendChart chart;
    chart.resize(600, 400);
    const QColor colour = pliv::ui::seriesPaletteColour(1);
    chart.addSeries(QStringLiteral("M01"), colour);
    for (int i = 0; i < 100000; ++i)
        chart.append(0, i == 61234 ? 100.0 : 0.0);
    // A direct redraw() fills the image although this chart is not shown; only the redraws started
    // by the timer wait for the chart to become visible.
    chart.redraw();
    // toWidget() turns a position in seconds and value into widget pixels, and the image has the
    // widget's size, so the result can be used to index it.
    const QPointF top = chart.toWidget(QPointF(61234, 100));
    const QImage &img = chart.image();
    // The position is truncated to whole pixels, hence the search one pixel to each side. The
    // comparison is exact: a pixel that only blends the series' colour with the background does
    // not count.
    bool found = false;
    for (int x = int(top.x()) - 1; x <= int(top.x()) + 1; ++x)
        for (int y = int(top.y()) - 1; y <= int(top.y()) + 1; ++y)
            found = found || img.pixelColor(x, y) == colour;
    EXPECT_TRUE(found) << "no series colour at the spike's top, pixel " << top.x() << "," << top.y();
}

TEST(TrendChartDrawing, OneHighPointFirstInTheMiddleOrLastShowsAtItsHeightAllAndZoomed)
{
    // A month of flat readings (23,500 points in 922 pixel columns) with one high point first,
    // one in the middle and one last. Each must show the series' colour at its own height in the
    // picture the widget paints: the first and last points fall on the plot's first and last
    // columns, and in the last view the high points fall on its top row.
    constexpr qsizetype n = 23500;
    // Point n - 1 = 23499 lies at x = 23499, the right edge when all data is shown.
    constexpr qsizetype first = 0, middle = 11750, last = n - 1;
    constexpr double high = 100;
    const QColor colour = pliv::ui::seriesPaletteColour(1);
    TrendChart chart;
    chart.resize(1000, 600);
    chart.addSeries(QStringLiteral("M01"), colour);
    for (qsizetype i = 0; i < n; ++i)
        chart.append(0, i == first || i == middle || i == last ? high : 0.0);
    // The cases below are chosen for this width: at 922 columns the whole series is read from
    // level 4, 400 points are drawn one by one and 100 points, fewer than 922 / 4, are marked as
    // well. With another width they could stop covering those three ways of drawing.
    ASSERT_EQ(chart.plotRect().width(), 922);

    struct Case {
        const char *view;
        std::function<void(TrendChart &)> show;
        // These must match what the view leaves in sight, as the pixel looked up for a point
        // outside the view would lie outside the plot.
        std::vector<qsizetype> points; // the high points inside the view
    };
    // This local name hides the wheel() helper of this file within the test; zoomAbout() is called
    // directly here, without events or animation.
    const double wheel = TrendChart::WheelFactor;
    // One step in about x = 0 shrinks the span from 23499 to 15666 s, which still holds the middle
    // point at 11750 but not the last. Four steps divide it by 1.5^4 = 5.06 to about 4642 s, and
    // at the right edge only the last point remains.
    const Case cases[] = {
        {"all", [](TrendChart &c) { c.showAll(); }, {first, middle, last}},
        {"one wheel step in at the first point's top",
         [&](TrendChart &c) { c.showAll(); c.zoomAbout(wheel, first, high); }, {first, middle}},
        {"four wheel steps in at the last point's top",
         [&](TrendChart &c) { c.showAll(); c.zoomAbout(std::pow(wheel, 4), last, high); }, {last}},
        {"the first 400 points", [&](TrendChart &c) { c.setView({0, 400, -5, 105}); }, {first}},
        {"the last 400 points", [&](TrendChart &c) { c.setView({last - 400.0, double(last), -5, 105}); }, {last}},
        {"the first 100 points, marked", [&](TrendChart &c) { c.setView({0, 100, -5, 105}); }, {first}},
        {"all, the high points on the top row", [&](TrendChart &c) { c.setView({0, double(last), -10, high}); },
         {first, middle, last}},
    };
    for (const Case &c : cases) {
        // The cases share one chart. Each sets its view from scratch, through showAll() or
        // setView(), so none depends on the one before.
        c.show(chart);
        // grab() goes through the widget's own painting, so this checks what a user sees and not
        // only the chart's image. The fixed format makes pixel() comparable with QColor::rgb(),
        // both with full alpha.
        const QImage img = chart.grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The pixel lookups below count in widget coordinates. On a scaled display the grabbed
        // picture would be larger and they would read the wrong places.
        ASSERT_EQ(img.size(), QSize(1000, 600)) << c.view;
        for (qsizetype x : c.points) {
            // A column holds the run of points that starts in it: a point may show one column
            // left of where it maps.
            const QPointF top = chart.toWidget(QPointF(double(x), high));
            // The row has no tolerance, unlike the column: a high point drawn even one row too low
            // fails.
            const int row = int(std::lround(top.y()));
            const int column = int(std::lround(top.x()));
            bool found = false;
            for (int col = column - 1; col <= column + 1; ++col)
                found = found || img.pixel(col, row) == colour.rgb();
            EXPECT_TRUE(found) << c.view << ": point " << x << " does not show at its top, pixel " << column << ","
                               << row << " (plot " << chart.plotRect().left() << ".." << chart.plotRect().right()
                               << " by " << chart.plotRect().top() << ".." << chart.plotRect().bottom() << ")";
        }
    }
}

TEST(TrendChartDrawing, ANewPointRepaintsOnlyTheColumnsItChangesExactlyAsAFullRedrawWould)
{
    // Each case draws a chart, appends points to every series and redraws: what was repainted
    // (a strip of columns, nothing, or all) must be as expected, and the image must be the one a
    // full redraw of the same data gives, pixel for pixel.
    enum class Repaint { Strip, Nothing, Whole };
    struct Case {
        const char *what;
        std::vector<const char *> titles; // their codes decide their panels
        // They take x = 0 … points - 1, so the first of the added points lands at x = points.
        int points;                       // one a second in each series
        std::function<void(TrendChart &)> show;
        std::vector<double> added;        // then these, one a second, in each series
        Repaint repaint;
    };
    // Values without randomness that stay within 20 … 91: 50 ± 30 plus 0 … 11. An added 60
    // therefore leaves an automatic scale alone, while an added 100 tops everything before it in
    // the view 0 … 100.
    auto wave = [](int series, int i) {
        return 50 + 30 * std::sin(i * 0.013 + series) + double((i * 7919 + series * 31) % 23) / 2;
    };
    const std::vector<const char *> one{"M01"};
    // Two panels: M01 and M02 share the one for moisture, T01 has its own.
    const std::vector<const char *> three{"M01", "M02", "T01"};
    // What decides is where the new points land. 20000 points end at x = 19999, so a view up to
    // 25000 has room and needs a strip. With 300 points and a view up to 200, the new ones at 300
    // and 301 are out of sight. In the view 500 … 999 the newest point sits on the right edge, so
    // one more shifts the view and with it each column.
    const Case cases[] = {
        {"many points a column, a standing view with room on the right", one, 20000,
         [](TrendChart &c) { c.setView({0, 25000, 0, 100}); }, {55, 100}, Repaint::Strip},
        {"a run of points, two panels, one of them scaled by its data", three, 20000,
         [](TrendChart &c) { c.setView({0, 21000, 0, 100}); }, std::vector<double>(40, 60.0), Repaint::Strip},
        {"few points, marked", one, 50, [](TrendChart &c) { c.setView({0, 100, 0, 100}); }, {30, 70, 100},
         Repaint::Strip},
        {"a gap, then points again", one, 200, [](TrendChart &c) { c.setView({0, 400, 0, 100}); }, {NAN, 60, 61},
         Repaint::Strip},
        {"point by point, past the point the line runs to", one, 300,
         [](TrendChart &c) { c.setView({0, 200, 0, 100}); }, {10, 90}, Repaint::Nothing},
        {"from the pyramid, past the last run read", one, 20000,
         [](TrendChart &c) { c.setView({0, 10000, 0, 100}); }, {10, 90, 100}, Repaint::Nothing},
        {"all data shown: the time axis moves", one, 1000, [](TrendChart &c) { c.showAll(); }, {50}, Repaint::Whole},
        {"following the newest point: the view moves", one, 1000,
         [](TrendChart &c) { c.setView({500, 999, 0, 100}); }, {50}, Repaint::Whole},
        {"a new highest value under an automatic scale", three, 2000,
         [](TrendChart &c) { c.setView({0, 3000, 0, 100}); }, {500}, Repaint::Whole},
    };
    for (const Case &c : cases) {
        TrendChart chart;
        chart.resize(600, 400);
        for (size_t k = 0; k < c.titles.size(); ++k)
            chart.addSeries(QString::fromLatin1(c.titles[k]), pliv::ui::seriesPaletteColour(int(k) + 1));
        for (int i = 0; i < c.points; ++i)
            for (int k = 0; k < chart.seriesCount(); ++k)
                chart.append(k, wave(k, i));
        c.show(chart);
        chart.redraw();
        // The first redraw must be a full one. Otherwise a leftover rectangle could be mistaken
        // below for the result of the second redraw.
        ASSERT_EQ(chart.lastRepaint(), chart.image().rect()) << c.what;
        // Each series gets the same value at the same second, so their times stay in step.
        for (double y : c.added)
            for (int k = 0; k < chart.seriesCount(); ++k)
                chart.append(k, y);
        chart.redraw();
        const QRect repainted = chart.lastRepaint();
        switch (c.repaint) {
        case Repaint::Strip:
            EXPECT_FALSE(repainted.isEmpty()) << c.what;
            // A quarter of the plot is a loose limit: the exact width of the strip depends on the
            // number of points in a column and on how the line joins the older ones.
            EXPECT_LT(repainted.width(), chart.plotRect().width() / 4) << c.what;
            // The strip must stay inside the plot: axes, labels and titles do not change when the
            // view and the scales stand still.
            EXPECT_TRUE(chart.plotRect().contains(repainted)) << c.what;
            break;
        case Repaint::Nothing: EXPECT_TRUE(repainted.isEmpty()) << c.what; break;
        case Repaint::Whole: EXPECT_EQ(repainted, chart.image().rect()) << c.what; break;
        }
        // A deep copy, as the full redraw that follows draws into the chart's image again.
        const QImage partly = chart.image().copy();
        // Forces the next redraw to start over. Without it nothing new would have to be drawn, and
        // the partly repainted image would be compared with itself.
        chart.invalidate();
        chart.redraw();
        const QImage whole = chart.image();
        ASSERT_EQ(partly.size(), whole.size()) << c.what;
        // Counts all differing pixels; the postfix increment gives 0 only at the first one, so
        // firstDiffer keeps the topmost and, within its row, leftmost difference.
        int differ = 0;
        QPoint firstDiffer;
        for (int y = 0; y < whole.height(); ++y)
            for (int x = 0; x < whole.width(); ++x)
                if (partly.pixel(x, y) != whole.pixel(x, y) && differ++ == 0)
                    firstDiffer = QPoint(x, y);
        EXPECT_EQ(differ, 0) << c.what << ": first at " << firstDiffer.x() << "," << firstDiffer.y();
        // Holds for the two strip cases that end in 100, which is also the top of their views. The
        // third case ending in 100 adds its points beyond the right edge, where there is nothing
        // to find.
        if (c.added.back() == 100 && c.repaint == Repaint::Strip) {
            // The new point reaches the top row of the panel.
            const double t = c.points + double(c.added.size()) - 1;
            // The time of the last added point: 20000 + 2 - 1 = 20001 in the first case, 50 + 3 -
            // 1 = 52 in the one with marks.
            const QPointF top = chart.toWidget(QPointF(t, 100));
            bool found = false;
            for (int x = int(std::lround(top.x())) - 1; x <= int(std::lround(top.x())) + 1; ++x)
                found = found || partly.pixel(x, int(std::lround(top.y()))) == pliv::ui::seriesPaletteColour(1).rgb();
            EXPECT_TRUE(found) << c.what << ": the new high point does not show at " << top.x() << "," << top.y();
        }
    }
}

TEST(TrendChartDrawing, TicksAreRoundStepsInsideTheRange)
{
    struct Case {
        double lo, hi;
        // This limits the number of steps rather than of marks: 0 … 1 with 5 gives steps of 0.2
        // and six ticks, as both ends fall on one.
        int maxTicks;
        std::vector<double> ticks;
    };
    // The step is rounded up to a round number: 23499 / 10 = 2349.9 becomes 5000. Ticks are
    // multiples of the step and not counted from the lower end, so -3 … 7 starts at -2. An empty
    // range has no ticks.
    const Case cases[] = {
        {0, 1, 5, {0, 0.2, 0.4, 0.6, 0.8, 1}},
        {-3, 7, 5, {-2, 0, 2, 4, 6}},
        {0.1, 0.35, 5, {0.1, 0.15, 0.2, 0.25, 0.3, 0.35}},
        {0, 23499, 10, {0, 5000, 10000, 15000, 20000}},
        {-0.3, 0.3, 3, {-0.2, 0, 0.2}},
        {5, 5, 4, {}},
    };
    for (const Case &c : cases) {
        const std::vector<double> got = TrendChart::ticks(c.lo, c.hi, c.maxTicks);
        ASSERT_EQ(got.size(), c.ticks.size()) << c.lo << ".." << c.hi;
        // The tolerance is needed because steps such as 0.05 have no exact binary form.
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], c.ticks[i], 1e-12) << c.lo << ".." << c.hi << " tick " << i;
    }
}

TEST(TrendChartDrawing, TimeTicksFallOnRoundLocalTimesWithTheDateWhereItChanges)
{
    auto utc = [](int y, int mo, int d, int h, int mi, int sec) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, sec), QTimeZone::utc()).toMSecsSinceEpoch();
    };
    const QTimeZone zoneUtc = QTimeZone::utc();
    // A fixed offset in seconds, which keeps the result independent of the machine's own zone and
    // of summer time.
    const QTimeZone plusOne(3600);
    struct Case {
        const char *what;
        // The moment at x = 0; lo, hi and the ticks are seconds counted from it.
        qint64 originMs;
        double lo, hi;
        int maxTicks;
        QTimeZone zone;
        // The part after the slash is empty unless the date differs from the one at the tick
        // before; the first tick has nothing before it and so carries it.
        QString ticks; // "x label/date" of each tick, space-separated
    };
    // Ticks are round in local time, not in x. At an origin of 09:59:53 the first 5-second tick is
    // 2 s in, at 09:59:55. Daily labels leave only the year to the date part, monthly ones
    // nothing. Months keep their true length: from 15 November it is 16 days, 1382400 s, to 1
    // December, then 31 days to the next tick, and only 28 from February to March.
    const Case cases[] = {
        {"20 s in 5-second steps", utc(2026, 3, 14, 9, 59, 53), 0, 20, 5, zoneUtc,
         "2 09:59:55/2026-03-14 7 10:00:00/ 12 10:00:05/ 17 10:00:10/"},
        {"10 min in 2-minute steps", utc(2026, 3, 14, 9, 58, 0), 0, 600, 6, zoneUtc,
         "0 09:58/2026-03-14 120 10:00/ 240 10:02/ 360 10:04/ 480 10:06/ 600 10:08/"},
        {"4 h across midnight", utc(2026, 12, 31, 22, 30, 0), 0, 14400, 5, zoneUtc,
         "1800 23:00/2026-12-31 5400 00:00/2027-01-01 9000 01:00/ 12600 02:00/"},
        {"the same in a zone an hour east", utc(2026, 12, 31, 22, 30, 0), 0, 14400, 5, plusOne,
         "1800 00:00/2027-01-01 5400 01:00/ 9000 02:00/ 12600 03:00/"},
        {"5 days, daily, the year on the first", utc(2026, 2, 26, 12, 0, 0), 0, 5 * 86400, 6, zoneUtc,
         "43200 02-27/2026 129600 02-28/ 216000 03-01/ 302400 03-02/ 388800 03-03/"},
        {"200 days, monthly", utc(2026, 11, 15, 0, 0, 0), 0, 200 * 86400, 8, zoneUtc,
         "1382400 2026-12/ 4060800 2027-01/ 6739200 2027-02/ 9158400 2027-03/ 11836800 2027-04/ "
         "14428800 2027-05/ 17107200 2027-06/"},
        {"an empty span", utc(2026, 1, 1, 0, 0, 0), 5, 5, 5, zoneUtc, ""},
    };
    for (const Case &c : cases) {
        QStringList got;
        for (const pliv::ui::TimeTick &t : TrendChart::timeTicks(c.lo, c.hi, c.originMs, c.maxTicks, c.zone))
            got << QStringLiteral("%1 %2/%3").arg(t.x, 0, 'f', 0).arg(t.label, t.date);
        // Comparing one joined string checks number, order, position and text of the ticks at
        // once, and a failure prints the whole axis.
        EXPECT_EQ(got.join(QLatin1Char(' ')), c.ticks) << c.what;
    }
}

TEST(TrendChartDrawing, EachQuantityHasItsOwnTitledPanelAndScale)
{
    TrendChart chart;
    chart.resize(700, 500);
    // Two colours that the chart uses for nothing else here, so finding one in a panel shows that
    // its series was drawn there.
    const QColor moisture(0xC0, 0x10, 0x10), temperature(0x10, 0x10, 0xC0);
    // Temperature is added first and still expected in the lower panel: the order of the panels
    // goes by quantity, not by the order of the series. Series 0 is therefore in panel 1.
    chart.addSeries(QStringLiteral("T11"), temperature);
    chart.addSeries(QStringLiteral("M11"), moisture);
    const qint64 t0 = 1767225600000; // 2026-01-01 00:00 UTC
    for (int i = 0; i < 30; ++i) {
        // Times are in milliseconds. The two series are 2 s apart, so they share the time axis
        // without sharing a single time.
        chart.append(0, t0 + i * 60000 + 2000, 15 + i * 0.1);
        chart.append(1, t0 + i * 60000, 30 + (i % 2));
    }
    chart.show();
    chart.redraw();
    using pliv::ui::TrendKind;
    ASSERT_EQ(chart.panels(), (std::vector<TrendKind>{TrendKind::Moisture, TrendKind::Temperature}));
    EXPECT_EQ(chart.panelTitle(0), QStringLiteral("Moisture [V/V %]"));
    EXPECT_EQ(chart.panelTitle(1), QStringLiteral("Temperature [°C]"));
    const QRect top = chart.panelRect(0), bottom = chart.panelRect(1);
    // Equal left edge and width let one time axis serve both panels.
    EXPECT_EQ(top.left(), bottom.left());
    EXPECT_EQ(top.width(), bottom.width());
    EXPECT_LT(top.bottom() + 10, bottom.top()) << "no room for the lower panel's title";
    // Each scale fits its own data: moisture 30 … 31, temperature 15 … 17.9.
    EXPECT_GT(chart.yRange(TrendKind::Moisture).first, 29);
    EXPECT_LT(chart.yRange(TrendKind::Moisture).second, 32);
    EXPECT_LT(chart.yRange(TrendKind::Temperature).second, 19);

    // Each series is drawn in its own panel only, and each panel has its title above it.
    auto colourIn = [&](const QRect &r, QColor colour) {
        // QRect::bottom() and right() are the last row and column inside the rectangle, so the
        // loops include them.
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                if (chart.image().pixelColor(x, y) == colour)
                    return true;
        return false;
    };
    // Looks for dark pixels in 16 rows above the panel, over its first 60 columns. It stops short
    // of the row at top() - 1, where the panel's frame is drawn, since the frame could pass for a
    // title.
    auto inkAbove = [&](const QRect &r) {
        for (int y = r.top() - 18; y < r.top() - 2; ++y)
            for (int x = r.left(); x < r.left() + 60; ++x)
                if (chart.image().pixelColor(x, y).lightness() < 100)
                    return true;
        return false;
    };
    EXPECT_TRUE(colourIn(top, moisture));
    EXPECT_FALSE(colourIn(top, temperature));
    EXPECT_TRUE(colourIn(bottom, temperature));
    EXPECT_FALSE(colourIn(bottom, moisture));
    EXPECT_TRUE(inkAbove(top));
    EXPECT_TRUE(inkAbove(bottom));

    // A quantity whose series are all hidden gives up its panel.
    chart.setSeriesVisible(1, false);
    // Series 1 is M11, the only moisture series.
    EXPECT_EQ(chart.panels(), (std::vector<TrendKind>{TrendKind::Temperature}));
    EXPECT_EQ(chart.panelRect(0), chart.plotRect());
}

TEST(TrendChartDrawing, TheViewFollowsTheNewestDataOnlyWhileItIsInView)
{
    struct Case {
        const char *what;
        TrendView set;
        // The newest point is at x = 99, so a view follows when 99 lies within it, the right edge
        // included.
        bool follows;
        TrendView after; // once ten more points have come (one a second)
    };
    // A following view moves only as far as needed: after ten points the newest is at 109, which
    // pushes 49 … 99 on by 10 but still fits in 60 … 130. The height stays as it was set.
    const Case cases[] = {
        {"the last 50 s", {49, 99, 0, 100}, true, {59, 109, 0, 100}},
        {"room beyond the newest point", {60, 130, 0, 100}, true, {60, 130, 0, 100}},
        {"the first 50 s", {0, 50, 0, 100}, false, {0, 50, 0, 100}},
    };
    for (const Case &c : cases) {
        RampChart r;
        r.chart.setView(c.set);
        EXPECT_EQ(r.chart.followsNewest(), c.follows) << c.what;
        // Following the newest point and fitting the view to all data are separate states;
        // setView() ends the second in each of these cases.
        EXPECT_FALSE(r.chart.followsData()) << c.what;
        for (int i = 100; i < 110; ++i)
            r.chart.append(0, 50);
        // The view is right straight after the appends, before any redraw has run.
        expectView(r.chart.view(), c.after, 1e-9);
    }
}

TEST(TrendChartMouse, AReadOutOfTheNearestPointFollowsTheMouse)
{
    TrendChart chart;
    chart.resize(600, 400);
    // Makes the expected texts independent of the machine's zone.
    chart.setTimeZone(QTimeZone::utc());
    chart.addSeries(QStringLiteral("M11"), Qt::red);
    chart.addSeries(QStringLiteral("M12"), Qt::blue);
    const qint64 t0 = QDateTime(QDate(2026, 5, 4), QTime(8, 0), QTimeZone::utc()).toMSecsSinceEpoch();
    for (int i = 0; i < 10; ++i) {
        chart.append(0, t0 + i * 60000, 10 + i);
        chart.append(1, t0 + i * 60000 + 1000, 40);
    }
    chart.show();
    chart.redraw();
    // Point 4 of M11 is at 4 × 60 = 240 s with the value 14. The mouse is put a few pixels off it,
    // so the nearest point has to be searched for.
    const QPoint onM11 = chart.toWidget(QPointF(240, 14)).toPoint() + QPoint(2, 3);
    QTest::mouseMove(&chart, onM11);
    EXPECT_EQ(chart.readout(), QStringLiteral("2026-05-04 08:04:00  M11  14 V/V %"));
    // M12 runs one second behind, so its point 7 is at 7 × 60 + 1 = 421 s, which gives 08:07:01.
    // readoutAt() answers for a position without a mouse event.
    const QPoint nearM12 = chart.toWidget(QPointF(421, 40)).toPoint() + QPoint(-3, 0);
    EXPECT_EQ(chart.readoutAt(nearM12), QStringLiteral("2026-05-04 08:07:01  M12  40 V/V %"));
    EXPECT_EQ(chart.readoutAt(QPoint(5, 5)), QString()) << "outside the plot";
}

TEST(TrendChartDrawing, PointsArrivingInABurstAreDrawnOnceAndFollowed)
{
    RampChart r;
    const int before = r.chart.redrawCount();
    // No event loop runs during these appends, so the timer cannot fire between them. An increased
    // count right after the loop means that append() itself has drawn.
    for (int i = 100; i < 1100; ++i)
        r.chart.append(0, i);
    EXPECT_EQ(r.chart.redrawCount(), before) << "drawn on arrival instead of on the timer";
    EXPECT_TRUE(r.chart.redrawPending());
    ASSERT_TRUE(waitFor([&] { return !r.chart.redrawPending(); }, 2000));
    EXPECT_EQ(r.chart.redrawCount(), before + 1);
    // The chart still shows all its data, so the right edge is the time of the newest point, 1099
    // s.
    EXPECT_EQ(r.chart.view().xMax, 1099);
}

TEST(TrendChartDrawing, AHiddenChartDrawsOnlyWhenShown)
{
    TrendChart chart;
    chart.resize(600, 400);
    chart.addSeries(QStringLiteral("M01"), Qt::red);
    for (int i = 0; i < 1000; ++i)
        chart.append(0, i);
    // The pending redraw has to lapse by itself: the timer runs out, nothing is drawn and nothing
    // stays queued.
    ASSERT_TRUE(waitFor([&] { return !chart.redrawPending(); }, 2000));
    EXPECT_EQ(chart.redrawCount(), 0) << "a chart out of sight drew for nobody";
    // Showing the chart must bring about the drawing skipped before; the test does not call
    // redraw().
    chart.show();
    ASSERT_TRUE(waitFor([&] { return chart.redrawCount() > 0; }, 2000));
    EXPECT_EQ(chart.image().size(), QSize(600, 400));
}

namespace {

// CIE76 distance between two colours (sRGB, D65 white): about 2 is just noticeable, over 30 is
// another colour at a glance.
double cieDistance(const QColor &a, const QColor &b)
{
    // Goes from sRGB to CIELAB: undo the gamma curve, mix the linear channels into X, Y and Z
    // relative to the white point, compress each one, and take lightness and the two colour axes
    // from them. White comes out at a lightness of 116 × 1 - 16 = 100, black at 0.
    auto lab = [](const QColor &c) {
        auto linear = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        const double r = linear(c.redF()), g = linear(c.greenF()), b = linear(c.blueF());
        // The straight piece near black replaces the cube root, which is too steep there; the two
        // meet at 0.008856, where both give about 0.207.
        auto f = [](double t) { return t > 0.008856 ? std::cbrt(t) : 7.787 * t + 16.0 / 116; };
        const double x = f((0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047);
        const double y = f(0.2126 * r + 0.7152 * g + 0.0722 * b);
        const double z = f((0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883);
        return std::array<double, 3>{116 * y - 16, 500 * (x - y), 200 * (y - z)};
    };
    const auto p = lab(a), q = lab(b);
    // The straight-line distance between the two colours in that space; black and white are about
    // 100 apart.
    return std::hypot(p[0] - q[0], p[1] - q[1], p[2] - q[2]);
}

} // namespace

TEST(TrendColour, TheSeriesOfAPanelGetClearlyDifferentColoursInTurn)
{
    using pliv::ui::seriesPaletteColour;
    using pliv::ui::SeriesPaletteSize;
    // One round of the palette: every two colours far apart.
    for (int i = 0; i < SeriesPaletteSize; ++i)
        for (int j = i + 1; j < SeriesPaletteSize; ++j)
            EXPECT_GT(cieDistance(seriesPaletteColour(i), seriesPaletteColour(j)), 30) << i << " and " << j;
    // The darker second round still differs from every colour before it.
    for (int i = SeriesPaletteSize; i < 2 * SeriesPaletteSize; ++i)
        for (int j = 0; j < i; ++j)
            EXPECT_GT(cieDistance(seriesPaletteColour(i), seriesPaletteColour(j)), 15) << i << " and " << j;

    // Colours go in turn within each panel, whatever the other panels hold: the example logger's
    // M11, M12 and ME1 share the moisture panel, between them its T, P, S, A and N series.
    TrendChart chart;
    // The positions in this list are the series numbers used below. No colour is passed to
    // addSeries(), so the chart picks each one from the palette.
    const char *codes[] = {"M11", "T11", "P11", "M12", "S12", "A11", "ME1", "NE1", "TE1"};
    for (const char *code : codes)
        chart.addSeries(QString::fromLatin1(code));
    const int moisture[] = {0, 3, 6};
    // T11, A11 and TE1: the series whose code starts with A is counted in the temperature panel
    // and takes that panel's second colour.
    const int temperature[] = {1, 5, 8};
    for (int k = 0; k < 3; ++k) {
        // M12 is the fourth series added but the second of its panel, so it gets palette colour 1
        // and not 3.
        EXPECT_EQ(chart.seriesColour(moisture[k]), seriesPaletteColour(k)) << codes[moisture[k]];
        EXPECT_EQ(chart.seriesColour(temperature[k]), seriesPaletteColour(k)) << codes[temperature[k]];
    }
    // P11 is the first in a panel of its own, so it starts at colour 0 again, like M11 and T11.
    EXPECT_EQ(chart.seriesColour(2), seriesPaletteColour(0));
}

TEST(TrendChartDrawing, ADarkPaletteGivesADarkChartWithLightTexts)
{
    TrendChart chart;
    chart.resize(600, 400);
    chart.addSeries(QStringLiteral("M01"));
    for (int i = 0; i < 50; ++i)
        chart.append(0, 1767225600000 + i * 60000, 20 + i % 7);
    // Starts from the chart's own palette and changes just two roles, which are enough to turn the
    // whole chart dark.
    QPalette darkPalette = chart.palette();
    // As lightness these are 32 for the background and 224 for the texts, clear of the limits of
    // 60 and 200 checked below.
    darkPalette.setColor(QPalette::Base, QColor(0x20, 0x20, 0x20));
    darkPalette.setColor(QPalette::Text, QColor(0xE0, 0xE0, 0xE0));
    auto lightness = [](const QImage &img, QPoint at) { return img.pixelColor(at).lightness(); };
    const QPoint corner(2, 2); // outside every panel: the background
    chart.redraw();
    EXPECT_GT(lightness(chart.grab().toImage(), corner), 200) << "the default palette's chart is light";
    // No redraw() follows: the change of palette alone must make the chart draw its image anew, or
    // the grab would still show the light one.
    chart.setPalette(darkPalette);
    const QImage shown = chart.grab().toImage();
    EXPECT_LT(lightness(shown, corner), 60);
    // Inside the panel the background is as dark (but where the line crosses), its frame light.
    const QRect panel = chart.panelRect(0);
    // Each comparison adds 0 or 1, so these count columns along two rows: the panel's middle row
    // and the row just above the panel, where the frame runs.
    int dark = 0, light = 0;
    for (int x = panel.left(); x < panel.right(); ++x) {
        dark += lightness(shown, QPoint(x, panel.center().y())) < 60;
        light += lightness(shown, QPoint(x, panel.top() - 1)) > 200;
    }
    // Three quarters leaves room for the pixels of the series' line and anything else drawn across
    // that row.
    EXPECT_GT(dark, panel.width() * 3 / 4) << "the panel is not dark";
    EXPECT_GT(light, panel.width() * 3 / 4) << "the panel's frame is not light";
}

TEST(TrendListBox, ChecksShowAndHideSeriesBothWays)
{
    TrendChart chart;
    // The list is made while the chart is still empty, so each entry below has to come from the
    // chart telling it of a new series. The list keeps working with the chart it was given, which
    // is declared first and so outlives it.
    TrendListBox list(&chart);
    EXPECT_EQ(list.objectName(), QStringLiteral("trendSeriesList"));
    EXPECT_EQ(chart.objectName(), QStringLiteral("trendChart"));
    chart.addSeries(QStringLiteral("M01"), Qt::red);
    chart.addSeries(QStringLiteral("M02"), Qt::green);
    chart.addSeries(QStringLiteral("T03"), Qt::blue);
    for (int i = 0; i < 10; ++i) {
        chart.append(0, i);
        chart.append(1, 1000 + i); // far above the other moisture series
        chart.append(2, -i);
    }
    ASSERT_EQ(list.count(), 3);
    EXPECT_EQ(list.item(1)->text(), QStringLiteral("M02 [V/V %]"));
    EXPECT_EQ(list.item(2)->text(), QStringLiteral("T03 [°C]"));
    EXPECT_EQ(list.item(1)->checkState(), Qt::Checked);
    EXPECT_GT(chart.view().yMax, 1000);

    // From the list to the chart: item i stands for series i. With M02 hidden the remaining values
    // lie in -9 … 9, so the fitted view must come down below 100.
    list.item(1)->setCheckState(Qt::Unchecked);
    EXPECT_FALSE(chart.isSeriesVisible(1));
    EXPECT_TRUE(chart.isSeriesVisible(0));
    EXPECT_LT(chart.view().yMax, 100) << "the view still makes room for a hidden series";

    // From the chart to the list: a series shown by other means must get its check mark back.
    chart.setSeriesVisible(1, true);
    EXPECT_EQ(list.item(1)->checkState(), Qt::Checked);

    // Clearing removes the entries too, and the next series starts at item 0 again instead of
    // following the old ones.
    chart.clear();
    EXPECT_EQ(list.count(), 0);
    chart.addSeries(QStringLiteral("M11"), Qt::red);
    ASSERT_EQ(list.count(), 1);
    EXPECT_EQ(list.item(0)->text(), QStringLiteral("M11 [V/V %]"));
}

TEST(TrendChartMouse, ALeftDragZoomsIntoTheRectangleAndADoubleClickShowsAll)
{
    RampChart r;
    const TrendView all = r.chart.view();
    ASSERT_TRUE(r.chart.followsData());
    const QRect plot = r.chart.plotRect();
    const QPoint a = plot.topLeft() + QPoint(100, 50);
    const QPoint b = plot.topLeft() + QPoint(300, 200);
    // Read before the drag, as toData() depends on the current view and would give other values
    // after the zoom.
    const QPointF da = r.chart.toData(a);
    const QPointF db = r.chart.toData(b);

    // A drag of two pixels is a click, not a zoom.
    QTest::mousePress(&r.chart, Qt::LeftButton, {}, a);
    QTest::mouseMove(&r.chart, a + QPoint(2, 1));
    QTest::mouseRelease(&r.chart, Qt::LeftButton, {}, a + QPoint(2, 1));
    // Exact equality: the click must leave the view untouched, not merely close to what it was.
    EXPECT_EQ(r.chart.view(), all);

    QTest::mousePress(&r.chart, Qt::LeftButton, {}, a);
    QTest::mouseMove(&r.chart, (a + b) / 2);
    QTest::mouseMove(&r.chart, b);
    QTest::mouseRelease(&r.chart, Qt::LeftButton, {}, b);
    // Pixel rows grow downwards while values grow upwards, so the lower corner of the rectangle
    // gives yMin and the upper one yMax.
    expectView(r.chart.view(), {da.x(), db.x(), db.y(), da.y()}, 1e-9);
    EXPECT_FALSE(r.chart.followsData());

    // Zoomed in, new data leaves the view alone.
    r.chart.append(0, 500);
    expectView(r.chart.view(), {da.x(), db.x(), db.y(), da.y()}, 1e-9);

    // The point appended above is the 101st, at x = 100 with the value 500; showing all must now
    // take it in both ways.
    QTest::mouseDClick(&r.chart, Qt::LeftButton, {}, a);
    EXPECT_TRUE(r.chart.followsData());
    EXPECT_EQ(r.chart.view().xMax, 100);
    EXPECT_GT(r.chart.view().yMax, 500);
}

TEST(TrendChartMouse, ARightDragPansAndARightClickOpensTheMenu)
{
    RampChart r;
    const TrendView all = r.chart.view();
    const QRect plot = r.chart.plotRect();
    const QPoint a = plot.center();
    // 60 pixels to the left and 30 down. The picture goes with the mouse, so the view moves to
    // later times and to higher values.
    const QPoint b = a + QPoint(-60, 30);
    QTest::mousePress(&r.chart, Qt::RightButton, {}, a);
    QTest::mouseMove(&r.chart, b);
    QTest::mouseRelease(&r.chart, Qt::RightButton, {}, b);
    // The view's edges lie on the first and last pixel columns, and between those are width - 1
    // steps. Dividing by the width would miss the tolerance.
    const double dx = 60.0 * (all.xMax - all.xMin) / (plot.width() - 1);
    const double dy = 30.0 * (all.yMax - all.yMin) / (plot.height() - 1);
    expectView(r.chart.view(), {all.xMin + dx, all.xMax + dx, all.yMin + dy, all.yMax + dy}, 1e-9);
    // The same button pans and opens the menu, so releasing it after a drag must not count as a
    // click.
    EXPECT_FALSE(r.chart.contextMenu()->isVisible());

    // Press and release at one place. The menu must open without blocking, or this call would not
    // return while it is open.
    QTest::mouseClick(&r.chart, Qt::RightButton, {}, a);
    EXPECT_TRUE(r.chart.contextMenu()->isVisible());
    QStringList items;
    for (QAction *act : r.chart.contextMenu()->actions())
        items << act->text();
    EXPECT_EQ(items, (QStringList{QStringLiteral("Save image…"), QStringLiteral("Save data…")}));
    // An open popup holds on to the mouse input, so it is closed before the chart goes away.
    r.chart.contextMenu()->close();
}

TEST(TrendChartMouse, TheWheelZoomsByOneAndAHalfAboutTheCursorOnceTheAnimationEnds)
{
    struct Case {
        std::vector<int> turns; // wheel deltas sent one after the other, without waiting
        // Applies to both axes: one notch in takes the 99 s of the ramp to 66 s.
        double factor;          // new span = old span × factor
    };
    // Turns sent without a pause must build on the view the animation is heading for. If the
    // second started from the view shown at that moment, two notches would not reach 1 / 2.25, and
    // one in and one out would not cancel.
    const Case cases[] = {
        {{120}, 1 / 1.5},
        {{-120}, 1.5},
        {{120, 120}, 1 / 2.25},
        {{120, -120}, 1.0},
    };
    for (const Case &c : cases) {
        RampChart r;
        const TrendView before = r.chart.view();
        // Away from the plot's centre, so that zooming about the centre instead of the cursor
        // would be noticed.
        const QPoint at = r.chart.plotRect().topLeft() + QPoint(150, 100);
        const QPointF anchor = r.chart.toData(at);
        for (int delta : c.turns)
            wheel(&r.chart, at, delta);
        // wheel() has been handled by now but no time has passed for the animation, so it must
        // still be running.
        EXPECT_TRUE(r.chart.zoomAnimating());
        ASSERT_TRUE(waitFor([&] { return !r.chart.zoomAnimating(); }, 3000));
        const TrendView v = r.chart.view();
        EXPECT_NEAR(v.xMax - v.xMin, (before.xMax - before.xMin) * c.factor, 1e-9) << c.turns.size() << " turns";
        EXPECT_NEAR(v.yMax - v.yMin, (before.yMax - before.yMin) * c.factor, 1e-9) << c.turns.size() << " turns";
        // The point under the cursor stays under it.
        const QPointF still = r.chart.toData(at);
        EXPECT_NEAR(still.x(), anchor.x(), 1e-9);
        EXPECT_NEAR(still.y(), anchor.y(), 1e-9);
        EXPECT_FALSE(r.chart.followsData());
    }
}

TEST(TrendChartFiles, DataIsOneLinePerTimeWithAColumnPerSeriesBlanksWhereItHasNoPointAndCrLf)
{
    // Two series with partly shared times, one hidden, one without a unit: the exact bytes a
    // spreadsheet gets (byte-order mark, headings with units, empty cells, CR LF after every line).
    TrendChart chart;
    // The zone decides both the local times in the file and the +01:00 written after them: 09:00
    // UTC becomes 10:00.
    chart.setTimeZone(QTimeZone(3600)); // an hour east of UTC, all year
    chart.addSeries(QStringLiteral("M01"), Qt::red);
    chart.addSeries(QStringLiteral("hidden"), Qt::green);
    // The comma in the title forces quotes around its heading; without them the columns after it
    // would shift by one.
    chart.addSeries(QStringLiteral("P1,2"), Qt::blue);
    chart.addSeries(QStringLiteral("T01"), Qt::black);
    chart.addSeries(QStringLiteral("N01"), Qt::gray); // relative permittivity: no unit
    const qint64 t0 = QDateTime(QDate(2026, 3, 14), QTime(9, 0), QTimeZone::utc()).toMSecsSinceEpoch();
    // The value 7 of the series hidden below must not turn up in the file, nor a column for it.
    chart.append(1, t0, 7);
    chart.append(0, t0, 1.5);
    chart.append(0, t0 + 60000, -2.25);
    chart.append(0, t0 + 120000, 33.1);
    // Lines go by whole seconds, so this point shares the line of M01's 1.5 despite being half a
    // second later.
    chart.append(2, t0 + 500, 0.1);        // the same second as M01's first
    chart.append(2, t0 + 60000, 1e6);
    // A gap still has a time and gets its line, here with all cells empty.
    chart.append(2, t0 + 61000, std::nan("")); // a gap
    // The fraction is cut off, not rounded: 61.999 s belongs to second 61. The gap already holds
    // this series' cell for that second, hence the second line with the same time.
    chart.append(2, t0 + 61999, 4.0);     // the same second again: a line of its own
    chart.append(2, t0 + 180000, 1e-7);
    chart.append(3, t0 + 120000, 21.5);
    chart.append(4, t0 + 240000, 12);
    chart.setSeriesVisible(1, false);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("trend.csv"));
    QString error;
    ASSERT_TRUE(pliv::ui::saveTrendCsv(chart, path, &error)) << error.toStdString();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The literal for the degree sign is split before the C, because a hexadecimal escape takes in
    // all hex digits that follow and would swallow it. Short forms such as 1e+06 and 1e-07 are
    // expected, and 33.1 without stray digits from its binary form.
    EXPECT_EQ(f.readAll(), QByteArray("\xEF\xBB\xBF"
                                      "time,M01 [V/V %],\"P1,2 [mbar]\",T01 [\xC2\xB0" "C],N01\r\n"
                                      "2026-03-14T10:00:00+01:00,1.5,0.1,,\r\n"
                                      "2026-03-14T10:01:00+01:00,-2.25,1e+06,,\r\n"
                                      "2026-03-14T10:01:01+01:00,,,,\r\n"
                                      "2026-03-14T10:01:01+01:00,,4,,\r\n"
                                      "2026-03-14T10:02:00+01:00,33.1,,21.5,\r\n"
                                      "2026-03-14T10:03:00+01:00,,1e-07,,\r\n"
                                      "2026-03-14T10:04:00+01:00,,,,12\r\n"));

    // The folder does not exist, so saving must fail, and the message has to name the path.
    EXPECT_FALSE(pliv::ui::saveTrendCsv(chart, dir.filePath(QStringLiteral("no/such/folder/t.csv")), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("no/such/folder/t.csv"))) << error.toStdString();
}

TEST(TrendChartFiles, TheSvgHoldsThePanelsTitlesAndSeriesAsTheChartShowsThem)
{
    TrendChart chart;
    chart.resize(600, 400);
    chart.addSeries(QStringLiteral("M01"), Qt::red);
    chart.addSeries(QStringLiteral("T01"), Qt::blue);
    for (int i = 0; i < 50; ++i) {
        chart.append(0, 1767225600000 + i * 60000, 20 + i % 7);
        chart.append(1, 1767225600000 + i * 60000 + 3000, 12 - i % 3);
    }
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("trend.svg"));
    QString error;
    // The chart has been neither shown nor redrawn, so the file has to be built from the data and
    // not from a finished image.
    ASSERT_TRUE(pliv::ui::saveTrendSvg(chart, path, &error)) << error.toStdString();
    const QString svg = readAll(path);
    EXPECT_TRUE(svg.contains(QStringLiteral("<svg"))) << svg.left(200).toStdString();
    for (const char *text : {"Moisture [V/V %]", "Temperature [°C]", "M01", "T01"})
        EXPECT_TRUE(svg.contains(QString::fromUtf8(text))) << text;
    // Well-formed, one polyline per series, captioned with the times of the data.
    QXmlStreamReader xml(svg);
    int polylines = 0;
    QStringList texts;
    // atEnd() also becomes true at an error, so this loop ends on a malformed file as well;
    // hasError() afterwards tells the two apart.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        // Only drawn series may use polylines, as the count below would otherwise be off.
        // readElementText() moves on to the closing tag and reports an error if it meets a nested
        // element, so each text has to be plain.
        if (xml.name() == QLatin1String("polyline"))
            ++polylines;
        else if (xml.name() == QLatin1String("text"))
            texts << xml.readElementText();
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(polylines, 2);
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    // The earliest and the latest time over both series: the first point of M01, and the last of
    // T01, number 49, which comes 3 s after M01's last.
    const QString caption = QStringLiteral("Trend — %1 – %2")
                                .arg(chart.pointTime(0, 0).toString(format), chart.pointTime(1, 49).toString(format));
    EXPECT_EQ(pliv::ui::trendCaption(chart), caption);
    EXPECT_TRUE(texts.contains(caption)) << texts.join('|').toStdString();
    EXPECT_FALSE(pliv::ui::saveTrendSvg(chart, dir.filePath(QStringLiteral("no/such/t.svg")), &error));
}

TEST(TrendChartFiles, TheImageIsWrittenAsAPngOfTheChart)
{
    RampChart r;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("trend.png"));
    QString error;
    ASSERT_TRUE(pliv::ui::saveTrendImage(r.chart.image(), path, &error)) << error.toStdString();
    // Naming the format makes the load fail if the contents are not PNG, whatever the file is
    // called.
    QImage back(path, "PNG");
    EXPECT_EQ(back.size(), r.chart.image().size());
    // Images in different formats compare as unequal, and a PNG may load in another one than the
    // chart uses. PNG loses nothing, so after the conversion the pixels must match exactly.
    EXPECT_EQ(back.convertToFormat(QImage::Format_RGB32), r.chart.image());
    EXPECT_FALSE(pliv::ui::saveTrendImage(r.chart.image(), dir.filePath(QStringLiteral("no/such/t.png")), &error));
}
