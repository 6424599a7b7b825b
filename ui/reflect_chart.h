// A reflectogram chart: the measured waveform in red with its two markers, and a loaded
// waveform in blue with its markers, on fixed axes. Keeps the points of every series so the
// pages (and tests) can read back what is drawn.
#pragma once

#include "measurement/reflectogram.h"

#include <QChartView>
#include <array>

class QGraphicsSimpleTextItem;
class QLineSeries;
class QScatterSeries;
class QValueAxis;

namespace pliv::ui {

class ReflectChart : public QChartView {
    Q_OBJECT
public:
    enum Series { MeasuredLine = 0, MeasuredMarker1, MeasuredMarker2, LoadedLine, LoadedMarker1, LoadedMarker2 };
    enum class LabelSide { Above, Below };

    // names: the six series' names in drawing order; mark1Side: where marker 1's label goes
    // (marker 2's goes to the other side).
    ReflectChart(const QString &name, const std::array<QString, 6> &names, LabelSide mark1Side,
                 int maxTickSpacingPx, QWidget *parent = nullptr);

    void setPoints(Series s, const QList<measurement::ChartPoint> &points);
    void clearSeries(Series s);
    void showMeasured(const measurement::ReflectPlot &p);
    // name: what the loaded waveform is called in saved data (its file's name); "loaded" when
    // empty.
    void showLoaded(const measurement::ReflectPlot &p, const QString &name = {});
    void clearMeasured();
    void clearLoaded();

    const QList<measurement::ChartPoint> &points(Series s) const { return points_[s]; }
    QString seriesName(Series s) const { return names_[s]; }
    // A series' name for the user: "live", "live marker 1", the loaded waveform's name, …
    QString columnName(Series s) const;
    QValueAxis *axisX() const { return axisX_; }
    QValueAxis *axisY() const { return axisY_; }

protected:
    void resizeEvent(QResizeEvent *e) override;
    // "Save image…" and "Save data…", to put a reflectogram in a report.
    void contextMenuEvent(QContextMenuEvent *e) override;

private:
    void placeLabels();

    std::array<QString, 6> names_;
    QString loadedName_;
    std::array<QList<measurement::ChartPoint>, 6> points_;
    QLineSeries *lines_[2];
    QScatterSeries *marks_[4];
    QGraphicsSimpleTextItem *labels_[4];
    LabelSide mark1Side_;
    int maxTickSpacing_;
    QValueAxis *axisX_;
    QValueAxis *axisY_;
};

// Writes the chart's series as CSV: a header "sample" and the column names of the series that
// hold points, then one line per sample with each series' value there, empty where it has none.
bool saveReflectCsv(const ReflectChart &chart, const QString &path, QString *error = nullptr);
// Writes what the chart shows as SVG.
bool saveReflectSvg(ReflectChart &chart, const QString &path, QString *error = nullptr);

} // namespace pliv::ui
