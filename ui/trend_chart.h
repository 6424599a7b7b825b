// The logger's trend chart: up to some hundred series of millions of points in all, one point per
// series per sweep, each at the wall-clock time of its result.
//
// Every point stays in memory as a float value and its time in whole seconds since the chart's
// origin (the time of its first point). Times are kept as 16-bit offsets from the time of the
// first point of each block of 16, so a point costs about 6.25 bytes, while 16 points of a series
// span less than 18 hours (a series gets a point a sweep, a few minutes apart at most); a series
// with a longer gap keeps 32-bit times from then on (8 bytes a point). Each series also keeps a min/max
// pyramid: level k holds the minimum and maximum of each run of 2^k consecutive points. Levels 0
// to 3 are read from the points themselves; levels from 4 up are stored, costing one byte a
// point. A redraw reads, per series, the level that gives about one min/max pair per pixel column
// and draws it as one integer polyline into a cached image, so its cost follows the width of the
// chart, not the number of points.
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
#include <vector>

class QMenu;
class QPainter;

namespace pliv::ui {

// The colour of the logger's series i: the 24-bit value 0x8000 + 101010 × i read as 0xBBGGRR.
QColor trendColour(int i);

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
    // Min and max of all points.
    TrendMinMax whole() const { return whole_; }
    // Bytes held by the containers (their capacities, not their sizes).
    size_t bytesReserved() const;

private:
    TrendMinMax rawRun(qsizetype first, qsizetype count) const;
    TrendMinMax partialRun(int level) const;

    static constexpr int TimeBlockBits = 4;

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

// Used from the window's thread only; the logger hands its results over by queued calls.
class TrendChart : public QWidget {
    Q_OBJECT
public:
    explicit TrendChart(QWidget *parent = nullptr);
    ~TrendChart() override;

    // A series of the quantity its logger code names (its title), or of the given one.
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

    // Renders the chart into its cached image now (normally done on a timer).
    void redraw();
    const QImage &image() const { return image_; }
    // Paints what the widget shows (without the mouse's band and read-out) at the widget's size.
    void render(QPainter &p);
    int redrawCount() const { return redraws_; }
    bool redrawPending() const { return redrawTimer_.isActive(); }

    // The pyramid level that gives about one min/max pair per pixel column when `points`
    // consecutive points fill `columns` pixels: the largest k with 2^k ≤ points / columns.
    static int levelFor(double points, int columns);
    // Whether points are marked: only when there are few enough to tell apart.
    static bool marksPoints(double points, int columns) { return points * 4 < columns; }
    // Round tick values of the axis [lo, hi] with about `maxTicks` ticks: multiples of 1, 2 or
    // 5 × 10^n.
    static std::vector<double> ticks(double lo, double hi, int maxTicks);
    // Ticks of the time axis [lo, hi] (seconds since originMs) with at most `maxTicks` ticks, at
    // round local times: 1, 2, 5, 10, 15 or 30 seconds or minutes, 1, 2, 3, 6 or 12 hours, 1, 2,
    // 7 or 14 days, 1, 3 or 6 months, or years.
    static std::vector<TimeTick> timeTicks(double lo, double hi, qint64 originMs, int maxTicks,
                                           const QTimeZone &zone);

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
    };
    enum class Follow { All, Newest, Fixed };
    // The whole view: times and every quantity's y range.
    struct FullView {
        double xMin = 0;
        double xMax = 1;
        std::array<YRange, TrendKindCount> y;
    };

    FullView allView() const;
    FullView currentView() const;
    double newestTime() const;
    void applyView(const FullView &v);
    void setFollowFromView();
    void scheduleRedraw(int ms);
    void animateStep();
    void drawSeries(QPainter &p, const Series &s, const QRect &panel, const FullView &v);
    void drawTimeAxis(QPainter &p, const QRect &plot, const FullView &v);
    void drawPanel(QPainter &p, TrendKind kind, const QRect &panel, const FullView &v);
    int panelIndexOf(TrendKind kind) const;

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
    std::vector<QPoint> line_; // reused by every series' polyline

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

// Asks for a file to save into with Qt's own dialog (named `objectName`, so tests can find it);
// empty when the operator cancels. Used by the charts' "Save image…" and "Save data…".
QString chooseSaveFile(QWidget *parent, const QString &title, const QString &filter, const QString &suffix,
                       const QString &objectName = {});

// Writes an image of the chart as PNG.
bool saveTrendImage(const QImage &image, const QString &path, QString *error = nullptr);
// Writes what the chart shows as SVG (lines as vectors, at the widget's size).
bool saveTrendSvg(TrendChart &chart, const QString &path, QString *error = nullptr);
// An SVG file of `size`, drawn by `paint`, written whole or not at all.
bool saveSvg(const QString &path, const QSize &size, const QString &title, const std::function<void(QPainter &)> &paint,
             QString *error = nullptr);
// Writes the visible series as CSV: a header line "time" and the series' titles with their units,
// then one line per time at which a series has a point, the time in ISO 8601 in the chart's
// zone (with its offset from UTC), then each series' value at that time, empty where it has none
// (or a gap).
bool saveTrendCsv(const TrendChart &chart, const QString &path, QString *error = nullptr);

} // namespace pliv::ui
