// The logger's trend chart: up to some hundred series of millions of points in all, one point per
// series per sweep, each at the wall-clock time of its result.
//
// The points live in TrendSeriesData (trend_store.h): a float and a compact time each, under 8
// bytes a point with the min/max pyramid. A redraw reads, per series, the pyramid level that
// gives about one min/max pair per pixel column and draws it straight into the cached image
// (trend_drawing.h), so its cost follows the width of the chart, not the number of points.
//
// A new point costs a repaint of what it changes. While the view stands still (zoomed or panned
// by the operator and not following the data), the next redraw repaints only the pixel columns
// the new points touch, and nothing at all when they fall outside the view (beyond the one point
// past its right edge that the line runs to). While the view moves with the data (all data shown,
// or following the newest point) every new point moves the time axis by a fraction of a column,
// so every column changes and the image is drawn whole (at most RedrawIntervalMs apart, a
// full redraw costs a few milliseconds). So do a changed y range (a new highest or lowest value
// under an automatic scale), a new series and a change in how a series is read (another pyramid
// level once the points in view double).
//
// The x axis is time (seconds since the origin in the view, local date and time on the ticks).
// Series are grouped by the quantity they measure; each quantity shown gets its own panel with its
// own y scale, titled with the quantity, its unit and its series, the panels stacked on one time
// axis.
//
// Mouse: a left drag zooms into the dragged rectangle, a double-click shows all data, a right drag
// pans, the wheel zooms by 1.5 about the cursor (animated); y zooms and pans act on the panel
// under the cursor. A right click opens a menu that saves the image or the visible series' data.
// Without a button held, a read-out of the nearest point (time, series, value) follows the mouse.
#pragma once

#include "ui/trend_drawing.h"
#include "ui/trend_files.h"
#include "ui/trend_store.h"

#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QListWidget>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QTimeZone>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

class QMenu;
class QPainter;

namespace pliv::ui {

// Used from the window's thread only; the logger hands its results over by queued calls.
class TrendChart : public QWidget {
    Q_OBJECT
public:
    explicit TrendChart(QWidget *parent = nullptr);
    ~TrendChart() override;

    // A series of the quantity its logger code names (its title), or of the given one, in the
    // next colour of its panel's palette (seriesPaletteColour: the n-th series of a quantity gets
    // colour n) or in the given colour.
    int addSeries(const QString &title);
    int addSeries(const QString &title, TrendKind kind);
    int addSeries(const QString &title, QColor colour);
    int addSeries(const QString &title, QColor colour, TrendKind kind);
    // Adds a point at the wall-clock time `msecsSinceEpoch`. A value that is not finite is kept as
    // a gap in the line. The first point of the chart sets its origin.
    void append(int series, qint64 msecsSinceEpoch, double y);
    // Adds a point one second after the series' last (for data without a clock).
    void append(int series, double y);
    // Removes every series and forgets the origin.
    void clear();
    void setSeriesVisible(int series, bool visible);
    bool isSeriesVisible(int series) const;
    int seriesCount() const { return int(series_.size()); }
    qsizetype pointCount(int series) const;
    QString seriesTitle(int series) const;
    QColor seriesColour(int series) const;
    TrendKind seriesKind(int series) const;
    const TrendSeriesData &seriesData(int series) const;

    // The wall-clock time of x = 0, in ms since the epoch (whole seconds); 0 until set.
    qint64 originMs() const { return originMs_; }
    // The wall-clock time of point i of a series.
    QDateTime pointTime(int series, qsizetype i) const;
    // The zone of the tick labels, the read-out and the saved data: the system's by default.
    void setTimeZone(const QTimeZone &zone);
    const QTimeZone &timeZone() const { return zone_; }

    // The quantities shown, one panel each, top to bottom: those of the visible series.
    std::vector<TrendKind> panels() const;
    // A panel's area inside the widget; panel 0 when there is none.
    QRect panelRect(int panel) const;
    // The title above a panel: its quantity and unit, "Moisture [V/V %]".
    QString panelTitle(int panel) const;

    // The part of the data plane shown, y being that of the top panel (while following data, the
    // one the next redraw shows).
    TrendView view() const;
    // The y range shown for a quantity.
    std::pair<double, double> yRange(TrendKind kind) const;
    // Shows the given times and, in the top panel, values; the view stops showing all data. While
    // the newest point is in view (at its right edge or left of it) the view moves on with new
    // data, keeping its span; otherwise it stays where it is.
    void setView(const TrendView &v);
    // Shows all points of the visible series; the view follows new data until it is zoomed or
    // panned.
    void showAll();
    // Whether the view shows all data, growing with it.
    bool followsData() const { return follow_ == Follow::All; }
    // Whether the view moves on with new data (all data shown, or the newest point in view).
    bool followsNewest() const { return follow_ != Follow::Fixed; }
    // Multiplies the view's size by 1 / factor about a point of the top panel, at once.
    void zoomAbout(double factor, double x, double y);
    bool zoomAnimating() const { return animStep_ < AnimSteps; }

    // The plot area inside the widget (all panels, their titles between them), and the mapping
    // between a panel and the data plane: the view's xMin and xMax fall on its first and last
    // pixel columns, the y range's top and bottom on its top and bottom rows. Frames and ticks
    // are drawn outside the panels. toData and toWidget without a panel use the top one.
    QRect plotRect() const;
    QPointF toData(QPoint widgetPos) const;
    QPointF toWidget(QPointF dataPos) const;
    QPointF toWidget(QPointF dataPos, int panel) const;
    // The panel under a widget position (the nearest one), -1 when there is no panel.
    int panelAt(QPoint widgetPos) const;

    // The read-out for the mouse at a widget position: the point nearest to it among the series
    // of the panel under it, as "time  series  value unit"; empty when there is none.
    QString readoutAt(QPoint widgetPos) const;
    QString readout() const { return readout_; }

    // Brings the cached image up to date now (normally done on a timer): all of it, or only the
    // columns new points changed (see above).
    void redraw();
    const QImage &image() const { return image_; }
    // Marks the whole image out of date: the next redraw draws all of it.
    void invalidate() { scheduleRedraw(0); }
    // The part of the image the last redraw painted: all of it, a strip of columns inside the
    // panels, or nothing.
    QRect lastRepaint() const { return lastRepaint_; }
    // Paints what the widget shows (without the mouse's band and read-out) at the widget's size,
    // the series as vector lines (for the SVG file).
    void render(QPainter &p);
    int redrawCount() const { return redraws_; }
    bool redrawPending() const { return redrawTimer_.isActive(); }

    // The pyramid level that gives about one min/max pair per pixel column when `points`
    // consecutive points fill `columns` pixels: the largest k with 2^k ≤ points / columns.
    static int levelFor(double points, int columns) { return trendLevelFor(points, columns); }
    // Whether points are marked: only when there are few enough to tell apart.
    static bool marksPoints(double points, int columns) { return trendMarksPoints(points, columns); }
    // Round tick values of the axis [lo, hi] with about `maxTicks` ticks: multiples of 1, 2 or
    // 5 × 10^n.
    static std::vector<double> ticks(double lo, double hi, int maxTicks) { return roundTicks(lo, hi, maxTicks); }
    // Ticks of the time axis [lo, hi] (seconds since originMs) with at most `maxTicks` ticks, at
    // round local times: 1, 2, 5, 10, 15 or 30 seconds or minutes, 1, 2, 3, 6 or 12 hours, 1, 2,
    // 7 or 14 days, 1, 3 or 6 months, or years.
    static std::vector<TimeTick> timeTicks(double lo, double hi, qint64 originMs, int maxTicks,
                                           const QTimeZone &zone)
    {
        return roundTimeTicks(lo, hi, originMs, maxTicks, zone);
    }

    // Bytes held by all series' containers, for the memory figure of the benchmark.
    size_t bytesReserved() const;

    QMenu *contextMenu() const { return menu_; }
    void saveImageDialog();
    void saveDataDialog();

    static constexpr int RedrawIntervalMs = 40;
    static constexpr double WheelFactor = 1.5;
    static constexpr int AnimSteps = 10;
    static constexpr int AnimStepMs = 10;

signals:
    void seriesAdded(int series);
    void seriesVisibilityChanged(int series, bool visible);
    void cleared();
    void viewChanged();

protected:
    void paintEvent(QPaintEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    // A new palette (a dark one) redraws the chart in its colours.
    void changeEvent(QEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;
    void leaveEvent(QEvent *e) override;
    void contextMenuEvent(QContextMenuEvent *e) override;

private:
    struct Series {
        QString title;
        QColor colour;
        TrendKind kind = TrendKind::Other;
        bool visible = true;
        TrendSeriesData data;
    };
    struct YRange {
        double lo = 0;
        double hi = 1;
        bool automatic = true;
        bool operator==(const YRange &) const = default;
    };
    enum class Follow { All, Newest, Fixed };
    // The whole view: times and every quantity's y range.
    struct FullView {
        double xMin = 0;
        double xMax = 1;
        std::array<YRange, TrendKindCount> y;
        bool operator==(const FullView &) const = default;
    };

    FullView allView() const;
    FullView currentView() const;
    double newestTime() const;
    void applyView(const FullView &v);
    void setFollowFromView();
    // Marks the image out of date; `whole` when more than new points changed.
    void scheduleRedraw(int ms, bool whole = true);
    void animateStep();
    TrendScene scene(const FullView &v) const;
    // The pixel columns new points changed since the last redraw, (1, 0) when none, or
    // nullopt when the image must be drawn whole.
    std::optional<std::pair<int, int>> changedColumns(const TrendScene &scene) const;

    std::vector<Series> series_;
    qint64 originMs_ = 0;
    bool hasOrigin_ = false;
    QTimeZone zone_;
    FullView view_;
    Follow follow_ = Follow::All;
    QImage image_;
    QTimer redrawTimer_;
    int redraws_ = 0;
    bool dirty_ = true;
    bool wholeDirty_ = true;
    // What the image shows: the view it was drawn for and each series' point count then.
    FullView drawnView_;
    std::vector<qsizetype> drawnCounts_;
    QRect lastRepaint_;

    enum class Drag { None, Zoom, Pan };
    Drag drag_ = Drag::None;
    QPoint dragStart_;
    QPoint dragNow_;
    int dragPanel_ = 0;
    FullView dragView_;

    QTimer animTimer_;
    FullView animFrom_;
    FullView animTo_;
    int animStep_ = AnimSteps;

    QString readout_;
    QPoint readoutAt_;

    QMenu *menu_;
};

// The list beside the chart: one entry per series with a check box that shows or hides it.
class TrendListBox : public QListWidget {
    Q_OBJECT
public:
    explicit TrendListBox(TrendChart *chart, QWidget *parent = nullptr);

private:
    void rebuild();
    TrendChart *chart_;
    bool updating_ = false;
};

} // namespace pliv::ui
