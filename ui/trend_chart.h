// The logger's trend chart: up to some hundred series of millions of points in all, one point per
// series per sweep, x being the point's index within its series.
//
// Every point stays in memory as a float. Each series also keeps a min/max pyramid: level k holds
// the minimum and maximum of each run of 2^k consecutive points. Levels 0 to 2 are read from the
// points themselves; levels from 3 up are stored, so the pyramid costs a quarter of the points.
// A redraw reads, per series, the level that gives about one min/max pair per pixel column and
// draws it as one integer polyline into a cached image, so its cost follows the width of the
// chart, not the number of points.
//
// Mouse: a left drag zooms into the dragged rectangle, a double-click shows all data, a right drag
// pans, the wheel zooms by 1.5 about the cursor (animated), a right click opens a menu that saves
// the image or the visible series' data.
#pragma once

#include <QColor>
#include <QImage>
#include <QListWidget>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <limits>
#include <vector>

class QMenu;

namespace pliv::ui {

// The colour of the logger's series i: the 24-bit value 0x8000 + 101010 × i read as 0xBBGGRR.
QColor trendColour(int i);

// Minimum and maximum of a run of points; both NaN when the run holds no finite value.
struct TrendMinMax {
    float min;
    float max;
};

// One series: its points and their min/max pyramid. Appending is amortised O(1).
class TrendSeriesData {
public:
    static constexpr int FirstStoredLevel = 3;

    void append(float y);
    void clear();
    qsizetype size() const { return qsizetype(y_.size()); }
    float at(qsizetype i) const { return y_[size_t(i)]; }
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

    std::vector<float> y_;
    // levels_[i] is level FirstStoredLevel + i, complete runs only.
    std::vector<std::vector<TrendMinMax>> levels_;
    TrendMinMax whole_{std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN()};
};

// The visible part of the data plane.
struct TrendView {
    double xMin = 0;
    double xMax = 1;
    double yMin = 0;
    double yMax = 1;
    bool operator==(const TrendView &) const = default;
};

// Used from the window's thread only; the logger hands its results over by queued calls.
class TrendChart : public QWidget {
    Q_OBJECT
public:
    explicit TrendChart(QWidget *parent = nullptr);
    ~TrendChart() override;

    int addSeries(const QString &title, QColor colour);
    // Adds point number pointCount(series) to the series. A value that is not finite is kept as
    // a gap in the line.
    void append(int series, double y);
    // Removes every series.
    void clear();
    void setSeriesVisible(int series, bool visible);
    bool isSeriesVisible(int series) const;
    int seriesCount() const { return int(series_.size()); }
    qsizetype pointCount(int series) const;
    QString seriesTitle(int series) const;
    QColor seriesColour(int series) const;
    const TrendSeriesData &seriesData(int series) const;

    // The part of the data plane shown (while following data, the one the next redraw shows).
    TrendView view() const;
    // Shows the given part of the data plane; the view stops following new data.
    void setView(const TrendView &v);
    // Shows all points of the visible series; the view follows new data until it is zoomed or
    // panned.
    void showAll();
    bool followsData() const { return follow_; }
    // Multiplies the view's size by 1 / factor about a point of the data plane, at once.
    void zoomAbout(double factor, double x, double y);
    bool zoomAnimating() const { return animStep_ < AnimSteps; }

    // The plot area inside the widget, and the mapping between it and the data plane: the view's
    // xMin and xMax fall on its first and last pixel columns, yMax and yMin on its top and bottom
    // rows. Its frame and ticks are drawn outside it.
    QRect plotRect() const;
    QPointF toData(QPoint widgetPos) const;
    QPointF toWidget(QPointF dataPos) const;

    // Renders the chart into its cached image now (normally done on a timer).
    void redraw();
    const QImage &image() const { return image_; }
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
    void contextMenuEvent(QContextMenuEvent *e) override;

private:
    struct Series {
        QString title;
        QColor colour;
        bool visible = true;
        TrendSeriesData data;
    };

    TrendView allView() const;
    void applyView(const TrendView &v);
    void scheduleRedraw(int ms);
    void animateStep();
    void drawSeries(class QPainter &p, const Series &s, const QRect &plot);
    void drawAxes(QPainter &p, const QRect &plot);

    std::vector<Series> series_;
    TrendView view_;
    bool follow_ = true;
    QImage image_;
    QTimer redrawTimer_;
    int redraws_ = 0;
    bool dirty_ = true;
    std::vector<QPoint> line_; // reused by every series' polyline

    enum class Drag { None, Zoom, Pan };
    Drag drag_ = Drag::None;
    QPoint dragStart_;
    QPoint dragNow_;
    TrendView dragView_;

    QTimer animTimer_;
    TrendView animFrom_;
    TrendView animTo_;
    int animStep_ = AnimSteps;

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
// Writes the visible series as CSV: a header line "x" and the titles, then one line per x with
// the series' values, empty where a series has no point (or a gap).
bool saveTrendCsv(const TrendChart &chart, const QString &path, QString *error = nullptr);

} // namespace pliv::ui
