// Drawing the trend chart: its panels (grid, y ticks, title and legend), the time axis below them
// and the series, either as vectors through a QPainter (the SVG file) or straight into the scan
// lines of the cached image (the screen and the PNG file).
//
// A series with more points in view than the panel has pixel columns is drawn from its min/max
// pyramid, at the level that gives about one min/max pair per column (one run or a few per
// column): each column gets a vertical span from the lowest to the highest value of the runs
// that start in it, so no spike is lost at any zoom, and each span is joined to the previous
// column's by a line between their nearest ends, so the line stays connected. A series with fewer
// points than columns is drawn point to point, its points marked while few enough to tell apart.
//
// The image path draws the spans and lines with its own integer loops (every pixel a closed
// form of its line's ends, so a strip of columns redrawn alone comes out exactly as in a full
// redraw), which lets a new point repaint only the columns it touches; the painter draws only the
// few grid lines, frames and texts.
#pragma once

#include "ui/trend_store.h"

#include <QColor>
#include <QImage>
#include <QPalette>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTimeZone>
#include <array>
#include <utility>
#include <vector>

class QPainter;

namespace pliv::ui {

// The visible part of the data plane: x in seconds since the chart's origin, y in the unit of
// one panel's quantity.
struct TrendView {
    double xMin = 0;
    double xMax = 1;
    double yMin = 0;
    double yMax = 1;
    bool operator==(const TrendView &) const = default;
};

// A tick of the time axis: its place (seconds since the origin), its label and, where the date
// changes (and on the first tick), the date below it.
struct TimeTick {
    double x;
    QString label;
    QString date;
    bool operator==(const TimeTick &) const = default;
};

// The pyramid level that gives about one min/max pair per pixel column when `points`
// consecutive points fill `columns` pixels: the largest k with 2^k ≤ points / columns.
int trendLevelFor(double points, int columns);
// Whether points are marked: only when there are few enough to tell apart.
inline bool trendMarksPoints(double points, int columns) { return points * 4 < columns; }
// Round tick values of the axis [lo, hi] with about `maxTicks` ticks: multiples of 1, 2 or
// 5 × 10^n.
std::vector<double> roundTicks(double lo, double hi, int maxTicks);
// A tick's label: as many decimals as the step between ticks needs.
QString roundTickLabel(double v, double step);
// Ticks of the time axis [lo, hi] (seconds since originMs) with at most `maxTicks` ticks, at
// round local times (see TrendChart::timeTicks).
std::vector<TimeTick> roundTimeTicks(double lo, double hi, qint64 originMs, int maxTicks, const QTimeZone &zone);

// The colours a chart draws in besides its series', from the widget's palette: the background
// (Base), the texts, ticks and frames (Text) and the grid, a faint mix of the two; so a dark
// palette gives a dark chart with light texts.
struct TrendColours {
    QColor background = Qt::white;
    QColor text = Qt::black;
    QColor grid{0xE4, 0xE4, 0xE4};
    static TrendColours of(const QPalette &palette);
};
// The fill of the band a zoom drag spans: the palette's highlight, mostly transparent.
QColor zoomBandFill(const QPalette &palette);

// Everything a drawing of the chart shows.
struct TrendScene {
    struct Series {
        QString title;
        QColor colour;
        TrendKind kind;
        const TrendSeriesData *data;
    };
    QSize size;
    QRect plot;                     // all panels with the gaps between them
    std::vector<TrendKind> kinds;   // one panel per quantity, top to bottom; empty: none shown
    std::vector<QRect> panels;      // the panels' areas, at least one (an empty frame)
    double xMin = 0;
    double xMax = 1;
    std::array<std::pair<double, double>, TrendKindCount> y{}; // each quantity's lo and hi
    qint64 originMs = 0;
    QTimeZone zone;
    TrendColours colours;
    std::vector<Series> series;     // the visible ones, in the chart's order
};

// Which points of a series a drawing of the view [xMin, xMax] reads, and how: the points in view
// and one on either side (so the line reaches the edges), from the pyramid's `level` or, when
// `level` is -1, point by point.
struct TrendSeriesLayout {
    qsizetype first = 0;
    qsizetype last = -1; // less than first: nothing to draw
    int level = -1;
    bool marks = false;
    bool operator==(const TrendSeriesLayout &) const = default;
    bool sameManner(const TrendSeriesLayout &o) const { return level == o.level && marks == o.marks; }
    // The last point whose value the drawing reads (the end of the last run read).
    qsizetype lastRead(qsizetype count) const;
};
// The layout for the series' first `count` points in `columns` pixel columns.
TrendSeriesLayout trendSeriesLayout(const TrendSeriesData &d, qsizetype count, double xMin, double xMax, int columns);

// The pixel column, counted from a panel's first, of time t.
int trendColumnOf(const TrendScene &scene, double t);
// The columns (counted from a panel's first, unclamped) whose pixels change when the points of
// series `s` from index `from` on change: from the column before that of the first changed run
// or point (the line into it changes) to the column of the last point read, one more each side
// for the point marks.
std::pair<int, int> trendChangedColumns(const TrendScene &scene, const TrendScene::Series &s,
                                        const TrendSeriesLayout &layout, qsizetype from);

// Paints the scene through a painter, the series as vector lines.
void paintTrendScene(QPainter &p, const TrendScene &scene);
// Draws the scene into an image of its size (RGB32 or ARGB32_Premultiplied).
void drawTrendImage(QImage &image, const TrendScene &scene);
// Draws again only the pixel columns [fromColumn, toColumn] (counted from the panels' first) of
// every panel of an image drawn by drawTrendImage with the same scene but for the series' newer
// points. Pixels outside the panels stay as they are.
void redrawTrendColumns(QImage &image, const TrendScene &scene, int fromColumn, int toColumn);

} // namespace pliv::ui
