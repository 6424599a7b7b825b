// A reflectogram chart, painted by the widget itself: the live trace (the last measurement or
// calibration step) with its two markers, and any number of waveforms loaded from files for
// comparison, each in its own colour with its markers, on axes titled with their units (x the
// sample position, y the raw counts of the meter).
//
// The view starts at samples 0 … 1000 and counts 32000 … 33000. Mouse, as on the trend chart: a
// left drag zooms into the dragged rectangle, a double-click goes back to the starting view, and
// without a button held a read-out of the nearest point (trace, sample, value) follows the mouse.
// A right click opens a menu that saves the image (PNG or SVG, with a caption naming the
// measurement) or the data (CSV), adds another waveform or clears the loaded ones.
//
// A marker is drawn on the trace at its nearest sample and labelled with its position in
// samples, to a tenth ("457.6"): the meter gives markers in tenths of a sample step. Labels that
// would overlap are moved apart, away from their markers.
//
// The probe's length and propagation speed are not known to the program (the meter does that
// arithmetic), so x is in samples only.
#pragma once

#include "measurement/reflectogram.h"

#include <QColor>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <vector>

class QPainter;

namespace pliv::ui {

// The part of the data plane shown: samples xMin … xMax, counts yMin … yMax.
struct ReflectView {
    double xMin = 0;
    double xMax = 1000;
    double yMin = 32000;
    double yMax = 33000;
    bool operator==(const ReflectView &) const = default;
};

class ReflectChart : public QWidget {
    Q_OBJECT
public:
    // The parts of a trace. Loaded… mean the waveform loaded last.
    enum Series { MeasuredLine = 0, MeasuredMarker1, MeasuredMarker2, LoadedLine, LoadedMarker1, LoadedMarker2 };
    enum class LabelSide { Above, Below };

    // mark1Side: where marker 1's label goes (marker 2's goes to the other side);
    // maxTickSpacingPx: the most pixels between two x tick labels, 0 for round ticks at the
    // chart's own spacing.
    ReflectChart(const QString &name, LabelSide mark1Side, int maxTickSpacingPx, QWidget *parent = nullptr);

    void showMeasured(const measurement::ReflectPlot &p);
    void clearMeasured();
    // Shows a loaded waveform in place of any loaded before. name: what it is called in the
    // legend and the saved data (its file's name); "loaded" when empty.
    void showLoaded(const measurement::ReflectPlot &p, const QString &name = {});
    // Adds a loaded waveform beside those already shown, in the next colour.
    void addLoaded(const measurement::ReflectPlot &p, const QString &name = {});
    void clearLoaded();
    int loadedCount() const { return int(loaded_.size()); }

    // What the caption of a saved image says of the live trace; cleared with it. An empty
    // module, a channel below 1 or a time of "NaN" is left out.
    void setMeasurement(const QString &module, int channel);
    void setMeasurementTime(const QString &time);
    // "Reflectogram", then what is known of the live trace, and the loaded files' names.
    QString caption() const;

    // The points of a part of the live trace or of the waveform loaded last, as the pages gave
    // them (a loaded waveform's points in the colour it is drawn in).
    const QList<measurement::ChartPoint> &points(Series s) const;
    // The points of a part of loaded waveform i (0 the first loaded).
    const QList<measurement::ChartPoint> &loadedPoints(int i, Series part) const;
    QColor loadedColour(int i) const;
    QString loadedName(int i) const;
    // A series' name for the user: "live", "live marker 1", the loaded waveform's name, …
    QString columnName(Series s) const;

    // The axis titles with their units.
    QString xAxisTitle() const;
    QString yAxisTitle() const;
    // The legend's entries in order: "live" while the live trace is shown, then each loaded
    // waveform's name.
    QStringList legendEntries() const;
    // The label text of a marker ("457.6"), empty when it has none.
    QString markerLabel(Series s) const;
    // The texts of every marker label drawn, and their places in the widget.
    struct PlacedLabel {
        QString text;
        QRect rect;
        QColor colour;
    };
    std::vector<PlacedLabel> markerLabels() const;

    // The colour the next loaded waveform gets, by its place among the loaded ones.
    static QColor loadedPaletteColour(int i);

    // The view, the plot area and the mapping between them: xMin and xMax fall on the plot's
    // first and last pixel columns, yMax and yMin on its top and bottom rows.
    ReflectView view() const { return view_; }
    void setView(const ReflectView &v);
    void resetView();
    QRect plotRect() const;
    QPointF toData(QPoint widgetPos) const;
    QPointF toWidget(QPointF dataPos) const;
    // The x ticks shown (sample numbers).
    std::vector<double> xTicks() const;

    // The read-out for the mouse at a widget position: the nearest point of the traces shown,
    // "live  sample 457  value 32330"; empty away from the plot.
    QString readoutAt(QPoint widgetPos) const;
    QString readout() const { return readout_; }

    // Paints the chart at `size` (the widget's or a file's), with the caption above it when
    // one is given; without the mouse's band and read-out.
    void paint(QPainter &p, const QSize &size, const QString &caption = {}) const;
    // The chart as an image with the caption above it (the PNG file).
    QImage captionedImage() const;

signals:
    // The menu's "Add waveform…" and "Clear loaded waveforms": the page loads or clears.
    void addWaveformRequested();
    void clearLoadedRequested();

protected:
    void paintEvent(QPaintEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void mouseDoubleClickEvent(QMouseEvent *e) override;
    void leaveEvent(QEvent *e) override;
    // "Save image…", "Save data…", "Add waveform…", "Clear loaded waveforms".
    void contextMenuEvent(QContextMenuEvent *e) override;

private:
    struct Trace {
        QString name;
        QColor colour;
        QList<measurement::ChartPoint> line, marker1, marker2;
        bool empty() const { return line.isEmpty() && marker1.isEmpty() && marker2.isEmpty(); }
        const QList<measurement::ChartPoint> &part(Series s) const;
    };
    // Live first, then the loaded ones, those with points only.
    std::vector<const Trace *> shownTraces() const;
    QString traceName(const Trace &t) const;
    // Layout at a size: the plot area and the legend rows above it.
    struct Layout {
        QRect plot;
        int legendTop = 0;
    };
    Layout layoutFor(const QSize &size) const;
    std::vector<PlacedLabel> placeLabels(const QRect &plot, const QSize &size) const;
    std::vector<double> xTicksFor(const QRect &plot) const;

    Trace live_;
    std::vector<Trace> loaded_;
    QString module_;
    int channel_ = 0;
    QString time_;
    LabelSide mark1Side_;
    int maxTickSpacing_;
    ReflectView view_;

    bool dragging_ = false;
    QPoint dragStart_;
    QPoint dragNow_;
    QString readout_;
    QPoint readoutAt_;
};

// Writes the chart's traces as CSV: a header "sample" and the column names of the parts that
// hold points, then one line per sample with each line's value there; a marker's column holds
// the marker's position in samples (its heading says so) on the line of its nearest sample.
bool saveReflectCsv(const ReflectChart &chart, const QString &path, QString *error = nullptr);
// Writes what the chart shows as SVG, with the caption above it.
bool saveReflectSvg(const ReflectChart &chart, const QString &path, QString *error = nullptr);
// Writes the chart with its caption as PNG.
bool saveReflectImage(const ReflectChart &chart, const QString &path, QString *error = nullptr);

} // namespace pliv::ui
