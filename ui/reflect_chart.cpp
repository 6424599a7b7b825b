/*
 * Draws a live reflectogram and the loaded ones over common axes, and saves the picture or the
 * numbers behind it. The traces and the view are the shared state: whatever changes them asks for
 * a repaint, and the layout is worked out afresh from the size, the font and the legend each time
 * it is needed. Painting, label placement and the mouse handlers use the same layout and scale, so
 * a pixel under the pointer maps back to the point drawn there. The paint routine takes its size
 * as an argument, which lets the screen, the image and the SVG drawing share it. The CSV export
 * reads the traces directly and ignores the view.
 */
#include "ui/reflect_chart.h"

#include "ui/file_dialogs.h"
#include "ui/svg_writer.h"
#include "ui/trend_drawing.h"
#include "ui/trend_files.h"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QSaveFile>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>

namespace pliv::ui {

using measurement::ChartPoint;

namespace {

// Room for the y tick labels on the left, a little on the right; the legend rows above the plot,
// the x tick labels and the x title below it.
constexpr int MarginLeft = 64;
constexpr int MarginRight = 14;
constexpr int LabelGap = 7; // between a marker and its label
constexpr int MarkerRadius = 5;
// The furthest pixel coordinate handed to the painter in either direction. Under a strong zoom,
// points far outside the view would otherwise get enormous coordinates.
constexpr double PixelLimit = 1e5;

// The accessors return references, so they need a list that outlives the call when there is no
// trace to refer to.
const QList<ChartPoint> &noPoints()
{
    static const QList<ChartPoint> none;
    return none;
}

// A marker's position in samples: its label holds the meter's raw value, in tenths of a sample.
double markerPosition(const ChartPoint &p)
{
    // A label "1234" means sample 123.4. A label that is not a whole number falls back to the
    // point's own x.
    bool ok = false;
    const int raw = p.label.trimmed().toInt(&ok);
    return ok ? raw / 10.0 : p.x;
}

QString positionText(double samples) { return QString::number(samples, 'f', 1); }

int rowHeight(const QFontMetrics &fm) { return fm.height() + 2; }

// Quotes a heading that would otherwise break the row, doubling the quotes inside it: a "b", c
// becomes "a ""b"", c". Other texts pass unchanged.
QString csvField(QString text)
{
    if (text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) || text.contains(QLatin1Char('\n')))
        text = QLatin1Char('"') + text.replace(QLatin1String("\""), QLatin1String("\"\"")) + QLatin1Char('"');
    return text;
}

// Ticks at most `maxSpacing` pixels apart on round sample numbers (1, 2, 2.5 or 5 × 10^n).
std::vector<double> spacedTicks(double lo, double hi, double pixelsPerUnit, int maxSpacing)
{
    // An empty or reversed range, or a scale that is not positive, gives no ticks. The comparisons
    // are written negated so that NaN ends here too.
    std::vector<double> out;
    if (!(hi > lo) || !(pixelsPerUnit > 0))
        return out;
    // The widest step allowed, in samples. With 100 pixels at 0.25 pixels per sample it is 400;
    // the power of ten below is 100, 5 × 100 is too wide, and 2.5 × 100 fits, so the step is 250.
    // The small tolerance lets a step that fits exactly survive rounding.
    const double most = maxSpacing / pixelsPerUnit;
    double step = std::pow(10.0, std::floor(std::log10(most)));
    for (double m : {5.0, 2.5, 2.0, 1.0})
        if (m * std::pow(10.0, std::floor(std::log10(most))) <= most * (1 + 1e-9)) {
            step = m * std::pow(10.0, std::floor(std::log10(most)));
            break;
        }
    // Multiplying a counter by the step avoids the error that repeated adding would build up. The
    // tolerances keep ticks that fall on the ends of the range, a value that is zero but for
    // rounding becomes a plain 0, and the size check bounds the loop at 1000 ticks.
    for (double i = std::ceil(lo / step - 1e-9); i * step <= hi + step * 1e-9 && out.size() < 1000; ++i)
        out.push_back(std::fabs(i * step) < step * 1e-9 ? 0.0 : i * step);
    return out;
}

double clampPixel(double v) { return std::clamp(v, -PixelLimit, PixelLimit); }

} // namespace

// The measured and the loaded names of a part lead to the same member, so either kind may be asked
// of any trace.
const QList<ChartPoint> &ReflectChart::Trace::part(Series s) const
{
    switch (s) {
    case MeasuredLine:
    case LoadedLine: return line;
    case MeasuredMarker1:
    case LoadedMarker1: return marker1;
    case MeasuredMarker2:
    case LoadedMarker2: return marker2;
    }
    return line;
}

ReflectChart::ReflectChart(const QString &name, LabelSide mark1Side, int maxTickSpacingPx, QWidget *parent)
    : QWidget(parent)
    , mark1Side_(mark1Side)
    , maxTickSpacing_(maxTickSpacingPx)
{
    setObjectName(name);
    setMinimumSize(320, 220);
    // Qt does not clear the background for such a widget, so paint() must cover the whole area
    // itself; it does so with its first fill.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Without tracking, move events arrive only while a button is held, and the readout would not
    // follow a hovering pointer.
    setMouseTracking(true);
    live_.colour = Qt::red;
}

// ---------------------------------------------------------------- traces

void ReflectChart::showMeasured(const measurement::ReflectPlot &p)
{
    live_.line = p.line;
    live_.marker1 = p.marker1;
    live_.marker2 = p.marker2;
    // The live colour comes from the first point found, looking in the line, then marker 1, then
    // marker 2. An empty plot leaves the colour as it was.
    const QList<ChartPoint> &any = !p.line.isEmpty() ? p.line : !p.marker1.isEmpty() ? p.marker1 : p.marker2;
    if (!any.isEmpty())
        live_.colour = any.front().colour;
    update();
}

void ReflectChart::clearMeasured()
{
    live_.line.clear();
    live_.marker1.clear();
    live_.marker2.clear();
    // The caption details and the readout describe the trace just removed, so they go with it.
    module_.clear();
    channel_ = 0;
    time_.clear();
    readout_.clear();
    update();
}

void ReflectChart::showLoaded(const measurement::ReflectPlot &p, const QString &name)
{
    // Emptying the list first also restarts the palette, so the new trace gets the first loaded
    // colour.
    loaded_.clear();
    addLoaded(p, name);
}

void ReflectChart::addLoaded(const measurement::ReflectPlot &p, const QString &name)
{
    Trace t;
    t.name = name;
    // Taken before the trace is appended, so the count is the new trace's own index: the first
    // gets colour 0.
    t.colour = loadedPaletteColour(int(loaded_.size()));
    t.line = p.line;
    t.marker1 = p.marker1;
    t.marker2 = p.marker2;
    // The points arrive with colours of their own; they are overwritten so that points and trace
    // agree.
    for (QList<ChartPoint> *part : {&t.line, &t.marker1, &t.marker2})
        for (ChartPoint &pt : *part)
            pt.colour = t.colour;
    loaded_.push_back(std::move(t));
    update();
}

void ReflectChart::clearLoaded()
{
    loaded_.clear();
    readout_.clear();
    update();
}

QColor ReflectChart::loadedPaletteColour(int i)
{
    // The trend's series palette, blue first, without its red: the live trace is red.
    constexpr int red = 1;
    // Negative indexes count as 0. One palette entry is skipped, so a round has one colour fewer
    // than the palette: index 0 gives entry 0 and index 1 gives entry 2. Each completed round adds
    // a full palette size, so the number passed on keeps growing and still steps over red.
    i = std::max(0, i);
    const int perRound = SeriesPaletteSize - 1;
    int k = i % perRound;
    k += k >= red ? 1 : 0;
    return seriesPaletteColour(i / perRound * SeriesPaletteSize + k);
}

void ReflectChart::setMeasurement(const QString &module, int channel)
{
    // Kept for the caption alone, so no repaint is asked for.
    module_ = module;
    channel_ = channel;
}

void ReflectChart::setMeasurementTime(const QString &time)
{
    // The text "NaN" stands for no time and is stored as empty, which keeps it out of the caption.
    time_ = time == QLatin1String("NaN") ? QString() : time;
}

QString ReflectChart::caption() const
{
    QStringList known;
    // Module, channel and time belong to the live trace and are left out while it is empty; a
    // channel of 0 or less is left out too. A full caption reads "Reflectogram — module 12,
    // channel 3; loaded: name".
    if (!live_.empty()) {
        if (!module_.isEmpty())
            known << tr("module %1").arg(module_);
        if (channel_ > 0)
            known << tr("channel %1").arg(channel_);
        if (!time_.isEmpty())
            known << time_;
    }
    QString text = tr("Reflectogram");
    if (!known.isEmpty())
        text += QStringLiteral(" — ") + known.join(QStringLiteral(", "));
    QStringList files;
    for (const Trace &t : loaded_)
        if (!t.empty())
            files << traceName(t);
    if (!files.isEmpty())
        text += QStringLiteral("; ") + tr("loaded: %1").arg(files.join(QStringLiteral(", ")));
    return text;
}

const QList<ChartPoint> &ReflectChart::points(Series s) const
{
    // Relies on the measured series coming before the loaded ones in the enumeration. A loaded
    // series means the trace added last; loadedPoints reaches the earlier ones. The reference
    // leads into the chart's own data, so do not keep it across a change of the traces.
    if (s <= MeasuredMarker2)
        return live_.part(s);
    return loaded_.empty() ? noPoints() : loaded_.back().part(s);
}

const QList<ChartPoint> &ReflectChart::loadedPoints(int i, Series part) const
{
    return i >= 0 && i < loadedCount() ? loaded_[size_t(i)].part(part) : noPoints();
}

QColor ReflectChart::loadedColour(int i) const { return i >= 0 && i < loadedCount() ? loaded_[size_t(i)].colour : QColor(); }

QString ReflectChart::loadedName(int i) const { return i >= 0 && i < loadedCount() ? traceName(loaded_[size_t(i)]) : QString(); }

QString ReflectChart::traceName(const Trace &t) const
{
    // The live trace is known by its address, not by its name, so the argument must be the chart's
    // own trace and not a copy.
    if (&t == &live_)
        return tr("live");
    return t.name.isEmpty() ? tr("loaded") : t.name;
}

QString ReflectChart::columnName(Series s) const
{
    // Follows the same rule as points(): a loaded series takes the name of the trace added last,
    // or the plain word "loaded" when there is none.
    const QString name = s <= MeasuredMarker2 ? tr("live") : loaded_.empty() ? tr("loaded") : traceName(loaded_.back());
    switch (s) {
    case MeasuredLine:
    case LoadedLine: return name;
    case MeasuredMarker1:
    case LoadedMarker1: return tr("%1 marker 1").arg(name);
    case MeasuredMarker2:
    case LoadedMarker2: return tr("%1 marker 2").arg(name);
    }
    return {};
}

std::vector<const ReflectChart::Trace *> ReflectChart::shownTraces() const
{
    // The live trace comes first, then the loaded ones in the order they were added. Legend,
    // drawing and label placement all follow this order, so later traces are painted over earlier
    // ones. The pointers lead into the chart and hold only until the traces change.
    std::vector<const Trace *> out;
    if (!live_.empty())
        out.push_back(&live_);
    for (const Trace &t : loaded_)
        if (!t.empty())
            out.push_back(&t);
    return out;
}

QString ReflectChart::xAxisTitle() const { return tr("Position [samples]"); }

QString ReflectChart::yAxisTitle() const { return tr("Signal [raw counts]"); }

QStringList ReflectChart::legendEntries() const
{
    QStringList out;
    for (const Trace *t : shownTraces())
        out << traceName(*t);
    return out;
}

QString ReflectChart::markerLabel(Series s) const
{
    const QList<ChartPoint> &pts = points(s);
    // A marker is taken to be the first point of its list; lines and empty markers have no label.
    if (s == MeasuredLine || s == LoadedLine || pts.isEmpty())
        return {};
    return positionText(markerPosition(pts.front()));
}

// ---------------------------------------------------------------- view and layout

void ReflectChart::setView(const ReflectView &v)
{
    // Limits may come in either order. The ranges must end up positive because the conversions
    // between data and pixels divide by them.
    ReflectView w = v;
    if (w.xMin > w.xMax)
        std::swap(w.xMin, w.xMax);
    if (w.yMin > w.yMax)
        std::swap(w.yMin, w.yMax);
    // A tenth of a sample and of a count is as close as there is anything to see.
    if (w.xMax - w.xMin < 0.1) {
        // Widens about the centre: 5.00 to 5.02 becomes 4.96 to 5.06.
        const double c = (w.xMin + w.xMax) / 2;
        w.xMin = c - 0.05;
        w.xMax = c + 0.05;
    }
    if (w.yMax - w.yMin < 0.1) {
        const double c = (w.yMin + w.yMax) / 2;
        w.yMin = c - 0.05;
        w.yMax = c + 0.05;
    }
    view_ = w;
    update();
}

void ReflectChart::resetView() { setView(ReflectView()); }

ReflectChart::Layout ReflectChart::layoutFor(const QSize &size) const
{
    const QFontMetrics fm(font());
    QFont bold = font();
    bold.setBold(true);
    // The y title and the legend entries flow in rows above the plot.
    int rows = 1;
    // This walk must match the legend loop in paint() number for number. If they differed, the
    // legend could wrap into more rows than the space reserved here and run into the plot.
    int x = MarginLeft - 1 + QFontMetrics(bold).horizontalAdvance(yAxisTitle()) + 16;
    const int right = size.width() - MarginRight;
    for (const QString &entry : legendEntries()) {
        const int w = 12 + fm.horizontalAdvance(entry) + 12;
        // The second condition stops an entry wider than the whole row from wrapping again when it
        // already stands at the row's start.
        if (x + w > right && x > MarginLeft) {
            ++rows;
            x = MarginLeft - 1;
        }
        x += w;
    }
    Layout l;
    l.legendTop = 4;
    const int top = l.legendTop + rows * rowHeight(fm) + 6;
    // 7 pixels down to the tick labels, a row for them, a row for the x title and 4 pixels to
    // spare.
    const int bottom = 7 + 2 * fm.height() + 4;
    // At least one pixel each way, so a very small widget still gives a usable scale.
    l.plot = QRect(MarginLeft, top, std::max(1, size.width() - MarginLeft - MarginRight),
                   std::max(1, size.height() - top - bottom));
    return l;
}

QRect ReflectChart::plotRect() const { return layoutFor(size()).plot; }

QPointF ReflectChart::toData(QPoint pos) const
{
    const QRect r = plotRect();
    // Pixels per sample. The first and last pixel columns stand for the two limits, hence width
    // minus 1: a plot at 64, 501 wide, showing 0 to 250 has 2 pixels per sample, so pixel 264 is
    // sample 100. The y axis is turned over because pixels count downwards.
    const double sx = std::max(1, r.width() - 1) / (view_.xMax - view_.xMin);
    const double sy = std::max(1, r.height() - 1) / (view_.yMax - view_.yMin);
    return {view_.xMin + (pos.x() - r.left()) / sx, view_.yMax - (pos.y() - r.top()) / sy};
}

QPointF ReflectChart::toWidget(QPointF d) const
{
    // The inverse of toData. The result is neither rounded nor limited to the plot, so a point
    // outside the view lands outside the rectangle.
    const QRect r = plotRect();
    const double sx = std::max(1, r.width() - 1) / (view_.xMax - view_.xMin);
    const double sy = std::max(1, r.height() - 1) / (view_.yMax - view_.yMin);
    return {r.left() + (d.x() - view_.xMin) * sx, r.top() + (view_.yMax - d.y()) * sy};
}

std::vector<double> ReflectChart::xTicksFor(const QRect &plot) const
{
    // With a spacing limit set, the ticks obey it; otherwise their number follows the width, one
    // per 90 pixels and at least 2, so a plot 720 wide asks for 8.
    if (maxTickSpacing_ > 0)
        return spacedTicks(view_.xMin, view_.xMax, std::max(1, plot.width() - 1) / (view_.xMax - view_.xMin),
                           maxTickSpacing_);
    return roundTicks(view_.xMin, view_.xMax, std::max(2, plot.width() / 90));
}

std::vector<double> ReflectChart::xTicks() const { return xTicksFor(plotRect()); }

std::vector<ReflectChart::PlacedLabel> ReflectChart::placeLabels(const QRect &plot, const QSize &size) const
{
    const QFontMetrics fm(font());
    const double sx = std::max(1, plot.width() - 1) / (view_.xMax - view_.xMin);
    const double sy = std::max(1, plot.height() - 1) / (view_.yMax - view_.yMin);
    std::vector<PlacedLabel> placed;
    for (const Trace *t : shownTraces()) {
        for (int m = 0; m < 2; ++m) {
            const QList<ChartPoint> &pts = m == 0 ? t->marker1 : t->marker2;
            if (pts.isEmpty())
                continue;
            const ChartPoint &pt = pts.front();
            // A marker outside the view is not drawn, so it gets no label and takes no room from
            // the others.
            if (pt.x < view_.xMin || pt.x > view_.xMax || pt.y < view_.yMin || pt.y > view_.yMax)
                continue;
            const QString text = positionText(markerPosition(pt));
            const int px = int(std::lround(plot.left() + (pt.x - view_.xMin) * sx));
            const int py = int(std::lround(plot.top() + (view_.yMax - pt.y) * sy));
            // Marker 1 takes the configured side and marker 2 the opposite one, whichever side
            // that is.
            const bool up = (mark1Side_ == LabelSide::Above) == (m == 0);
            QRect r(0, 0, fm.horizontalAdvance(text) + 2, fm.height());
            // Centred on the marker but pushed back inside the widget at its edges. The inner max
            // keeps the upper bound from falling below 0 when the text is wider than the widget,
            // which std::clamp does not allow.
            r.moveLeft(std::clamp(px - r.width() / 2, 0, std::max(0, size.width() - r.width())));
            if (up)
                r.moveBottom(py - LabelGap);
            else
                r.moveTop(py + LabelGap);
            // Away from the marker until it overlaps no label placed before it.
            for (int guard = 0; guard < 64; ++guard) {
                // The search restarts over all placed labels after each move, since stepping clear
                // of one may land on another. A label moves in one direction only, so it does not
                // swing back, and the loop gives up after 64 moves.
                auto hit = std::find_if(placed.begin(), placed.end(),
                                        [&](const PlacedLabel &o) { return o.rect.intersects(r); });
                if (hit == placed.end())
                    break;
                if (up)
                    r.moveBottom(hit->rect.top() - 1);
                else
                    r.moveTop(hit->rect.bottom() + 1);
            }
            placed.push_back({text, r, t->colour});
        }
    }
    return placed;
}

std::vector<ReflectChart::PlacedLabel> ReflectChart::markerLabels() const
{
    return placeLabels(plotRect(), size());
}

// ---------------------------------------------------------------- painting

void ReflectChart::paint(QPainter &p, const QSize &fullSize, const QString &caption) const
{
    p.save();
    p.setFont(font());
    const QFontMetrics fm(font());
    QSize size = fullSize;
    const TrendColours colours = TrendColours::of(palette());
    p.fillRect(QRect(QPoint(0, 0), fullSize), colours.background);
    p.setPen(colours.text);
    if (!caption.isEmpty()) {
        // The caption takes a strip at the top. Shifting the origin and shortening the height lets
        // the rest draw as if the chart stood alone at 0, 0.
        const int h = chartCaptionHeight(font());
        paintChartCaption(p, caption);
        p.translate(0, h);
        size.setHeight(std::max(1, size.height() - h));
    }
    p.setRenderHint(QPainter::Antialiasing, false);
    const Layout l = layoutFor(size);
    const QRect &plot = l.plot;
    const double sx = std::max(1, plot.width() - 1) / (view_.xMax - view_.xMin);
    const double sy = std::max(1, plot.height() - 1) / (view_.yMax - view_.yMin);
    // These add the pixel limit to the mapping of toWidget, and use the plot of the size being
    // painted, which need not be the widget's.
    auto px = [&](double x) { return clampPixel(plot.left() + (x - view_.xMin) * sx); };
    auto py = [&](double y) { return clampPixel(plot.top() + (view_.yMax - y) * sy); };

    // Grid, ticks and their labels.
    const std::vector<double> xt = xTicksFor(plot);
    const std::vector<double> yt = roundTicks(view_.yMin, view_.yMax, std::max(4, plot.height() / 40));
    // The label format needs the distance between ticks; with fewer than two ticks, 1 stands in
    // for it.
    const double xStep = xt.size() > 1 ? xt[1] - xt[0] : 1;
    const double yStep = yt.size() > 1 ? yt[1] - yt[0] : 1;
    p.setPen(colours.grid);
    for (double t : xt)
        p.drawLine(QPointF(std::round(px(t)), plot.top()), QPointF(std::round(px(t)), plot.bottom()));
    for (double t : yt)
        p.drawLine(QPointF(plot.left(), std::round(py(t))), QPointF(plot.right(), std::round(py(t))));
    p.setPen(colours.text);
    for (double t : xt) {
        const int x = int(std::round(px(t)));
        p.drawLine(x, plot.bottom() + 1, x, plot.bottom() + 5);
        const QString label = roundTickLabel(t, xStep);
        p.drawText(x - fm.horizontalAdvance(label) / 2, plot.bottom() + 7 + fm.ascent(), label);
    }
    for (double t : yt) {
        const int y = int(std::round(py(t)));
        p.drawLine(plot.left() - 5, y, plot.left() - 1, y);
        const QString label = roundTickLabel(t, yStep);
        p.drawText(plot.left() - 7 - fm.horizontalAdvance(label), y + fm.ascent() / 2 - 1, label);
    }
    const QString xTitle = xAxisTitle();
    p.drawText(plot.left() + (plot.width() - fm.horizontalAdvance(xTitle)) / 2,
               plot.bottom() + 7 + fm.height() + 2 + fm.ascent(), xTitle);

    // The y title, then the legend: a swatch and the name of each trace shown.
    QFont bold = font();
    bold.setBold(true);
    p.setFont(bold);
    int x = plot.left() - 1;
    // The text baseline of the current legend row; it moves down a row at each wrap.
    int base = l.legendTop + fm.ascent();
    p.drawText(x, base, yAxisTitle());
    x += QFontMetrics(bold).horizontalAdvance(yAxisTitle()) + 16;
    p.setFont(font());
    const int right = size.width() - MarginRight;
    for (const Trace *t : shownTraces()) {
        const QString name = traceName(*t);
        const int w = 12 + fm.horizontalAdvance(name) + 12;
        // The same wrapping test as in layoutFor, which reserved the rows; change both together.
        if (x + w > right && x > plot.left()) {
            x = plot.left() - 1;
            base += rowHeight(fm);
        }
        p.fillRect(x, base - fm.ascent() / 2 - 4, 9, 9, t->colour);
        p.setPen(colours.text);
        p.drawText(x + 12, base, name);
        x += w;
    }

    // The traces inside the plot, the live one first; each line is one polyline, drawn as the
    // trend chart draws its lines (one pixel, no antialiasing), the markers antialiased.
    p.save();
    // Lines and circles may reach beyond the view. The clip lies inside its own save and restore
    // so that the frame and the marker labels, drawn afterwards, are not cut.
    p.setClipRect(plot);
    QPolygonF line;
    for (const Trace *t : shownTraces()) {
        line.clear();
        line.reserve(t->line.size());
        for (const ChartPoint &pt : t->line)
            line << QPointF(px(pt.x), py(pt.y));
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(QPen(t->colour, 1));
        p.setBrush(Qt::NoBrush);
        // A single point makes no line and is left undrawn.
        if (line.size() > 1)
            p.drawPolyline(line);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(t->colour, 1.5));
        for (const QList<ChartPoint> *m : {&t->marker1, &t->marker2})
            if (!m->isEmpty())
                p.drawEllipse(QPointF(px(m->front().x), py(m->front().y)), MarkerRadius, MarkerRadius);
    }
    p.restore();
    p.setPen(QPen(colours.text, 1));
    p.setBrush(Qt::NoBrush);
    // One pixel larger than the plot, so the frame surrounds the data and does not cover its
    // outermost pixels.
    p.drawRect(plot.adjusted(-1, -1, 0, 0));

    // The marker labels, moved apart where they would overlap.
    for (const PlacedLabel &label : placeLabels(plot, size)) {
        // Drawn after the traces and the frame so that the text stays on top. The rectangle is 2
        // pixels wider than the text, hence the 1 pixel inset.
        p.setPen(label.colour);
        p.drawText(label.rect.left() + 1, label.rect.top() + fm.ascent(), label.text);
    }
    p.restore();
}

QImage ReflectChart::captionedImage() const
{
    // The caption's height is added to the widget's, so the chart keeps the proportions it has on
    // screen. The minimum of 1 × 1 avoids an image with no pixels.
    const QSize s = size().expandedTo(QSize(1, 1)) + QSize(0, chartCaptionHeight(font()));
    QImage image(s, QImage::Format_RGB32);
    image.fill(palette().color(QPalette::Base));
    QPainter p(&image);
    paint(p, s, caption());
    return image;
}

void ReflectChart::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    paint(p, size());
    // The zoom band and the readout exclude each other, and both are drawn here and not in
    // paint(), so saved pictures do not contain them.
    if (dragging_) {
        p.setPen(QPen(palette().color(QPalette::Text), 1, Qt::DashLine));
        p.setBrush(zoomBandFill(palette()));
        p.drawRect(QRect(dragStart_, dragNow_).normalized());
    } else if (!readout_.isEmpty()) {
        const QFontMetrics fm = p.fontMetrics();
        QRect box(0, 0, fm.horizontalAdvance(readout_) + 10, fm.height() + 6);
        box.moveTopLeft(readoutAt_ + QPoint(14, 14));
        // The box normally sits below and to the right of the pointer; near the right or bottom
        // edge it moves over to the other side.
        if (box.right() > width() - 2)
            box.moveRight(readoutAt_.x() - 8);
        if (box.bottom() > height() - 2)
            box.moveBottom(readoutAt_.y() - 8);
        p.setPen(palette().color(QPalette::Mid));
        p.setBrush(palette().color(QPalette::ToolTipBase));
        p.drawRect(box);
        p.setPen(palette().color(QPalette::ToolTipText));
        p.drawText(box.adjusted(5, 3, -5, -3), Qt::AlignLeft | Qt::AlignVCenter, readout_);
    }
}

// ---------------------------------------------------------------- mouse

QString ReflectChart::readoutAt(QPoint pos) const
{
    if (!plotRect().adjusted(-2, -2, 2, 2).contains(pos))
        return {};
    const double x = toData(pos).x();
    const Trace *best = nullptr;
    const ChartPoint *bestPoint = nullptr;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (const Trace *t : shownTraces()) {
        const QList<ChartPoint> &pts = t->line;
        // The binary search needs the line sorted by rising x. Only the neighbours on either side
        // of the pointer are compared: with points at 10, 11 and 12 and the pointer at 11.3, those
        // are 11 and 12. Before the first point or after the last, just one neighbour exists.
        auto it = std::lower_bound(pts.begin(), pts.end(), x, [](const ChartPoint &p, double v) { return p.x < v; });
        const qsizetype after = it - pts.begin();
        for (qsizetype i : {after - 1, after}) {
            if (i < 0 || i >= pts.size())
                continue;
            const QPointF at = toWidget(QPointF(pts[i].x, pts[i].y));
            // Measured in pixels because samples and counts have no common scale. On a tie the
            // earlier trace wins.
            const double d = std::hypot(at.x() - pos.x(), at.y() - pos.y());
            if (d < bestDistance) {
                bestDistance = d;
                best = t;
                bestPoint = &pts[i];
            }
        }
    }
    if (!best)
        return {};
    return tr("%1  sample %2  value %3")
        .arg(traceName(*best), QString::number(bestPoint->x, 'g', 15), QString::number(bestPoint->y, 'g', 15));
}

void ReflectChart::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return;
    dragging_ = true;
    // Both corners start at the press, so no band is left over from an earlier drag.
    dragStart_ = dragNow_ = e->position().toPoint();
    update();
}

void ReflectChart::mouseMoveEvent(QMouseEvent *e)
{
    if (dragging_) {
        dragNow_ = e->position().toPoint();
        update();
        return;
    }
    readoutAt_ = e->position().toPoint();
    const QString text = readoutAt(readoutAt_);
    // The box follows the pointer, so it is redrawn even when its text is unchanged; nothing is
    // redrawn while there is no text before or after the move.
    if (text != readout_ || !text.isEmpty()) {
        readout_ = text;
        update();
    }
}

void ReflectChart::mouseReleaseEvent(QMouseEvent *e)
{
    if (!dragging_ || e->button() != Qt::LeftButton)
        return;
    dragging_ = false;
    dragNow_ = e->position().toPoint();
    // A drag may end outside the plot, so the band is cut to it first. Less than 4 pixels either
    // way counts as a click and leaves the view alone.
    const QRect band = QRect(dragStart_, dragNow_).normalized() & plotRect();
    if (band.width() >= 4 && band.height() >= 4) {
        // The top left corner gives the smallest x and the largest y, the bottom right corner the
        // opposite pair.
        const QPointF a = toData(band.topLeft());
        const QPointF b = toData(band.bottomRight());
        setView({a.x(), b.x(), b.y(), a.y()});
    }
    update();
}

void ReflectChart::mouseDoubleClickEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton) {
        // The button release that follows a double click finds no drag in progress and so leaves
        // the reset view as it is.
        dragging_ = false;
        resetView();
    }
}

void ReflectChart::leaveEvent(QEvent *)
{
    if (!readout_.isEmpty()) {
        readout_.clear();
        update();
    }
}

void ReflectChart::contextMenuEvent(QContextMenuEvent *e)
{
    QMenu menu(this);
    QAction *image = menu.addAction(tr("Save image…"));
    image->setObjectName(QStringLiteral("SaveImage"));
    QAction *data = menu.addAction(tr("Save data…"));
    data->setObjectName(QStringLiteral("SaveData"));
    menu.addSeparator();
    QAction *add = menu.addAction(tr("Add waveform…"));
    add->setObjectName(QStringLiteral("AddWaveform"));
    QAction *clear = menu.addAction(tr("Clear loaded waveforms"));
    clear->setObjectName(QStringLiteral("ClearLoadedWaveforms"));
    clear->setEnabled(!loaded_.empty());
    // Waits until the menu closes. Dismissing it yields null, which matches no branch below; ok
    // then stays true, so the warning does not touch the null action.
    QAction *chosen = menu.exec(e->globalPos());
    e->accept();
    QString error;
    bool ok = true;
    if (chosen == image) {
        const QString path = chooseSaveFile(this, tr("Save image"), tr("PNG image (*.png);;SVG drawing (*.svg)"),
                                            QStringLiteral("png"), QStringLiteral("ReflectSaveImage"));
        // The ending of the chosen path decides the format, not the filter picked in the dialog:
        // anything but .svg goes to the image writer. An empty path means nothing is saved and no
        // error is shown.
        if (!path.isEmpty()) {
            ok = path.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive) ? saveReflectSvg(*this, path, &error)
                                                                             : saveReflectImage(*this, path, &error);
            if (ok)
                noteFileWritten(tr("Reflectogram image"), path);
        }
    } else if (chosen == data) {
        const QString path = chooseSaveFile(this, tr("Save data"), tr("CSV file (*.csv);;All files (*)"),
                                            QStringLiteral("csv"), QStringLiteral("ReflectSaveData"));
        if (!path.isEmpty() && (ok = saveReflectCsv(*this, path, &error)))
            noteFileWritten(tr("Reflectogram data"), path);
    } else if (chosen == add) {
        // The chart neither opens files nor drops the traces itself here; it asks through signals,
        // and the receiver calls back with addLoaded or clearLoaded.
        emit addWaveformRequested();
    } else if (chosen == clear) {
        emit clearLoadedRequested();
    }
    if (!ok)
        QMessageBox::warning(this, chosen->text(), error);
}

// ---------------------------------------------------------------- files

bool saveReflectImage(const ReflectChart &chart, const QString &path, QString *error)
{
    return saveTrendImage(chart.captionedImage(), path, error);
}

bool saveReflectSvg(const ReflectChart &chart, const QString &path, QString *error)
{
    // The same size as captionedImage, so both kinds of picture have one layout.
    const QSize size = chart.size().expandedTo(QSize(1, 1)) + QSize(0, chartCaptionHeight(chart.font()));
    return writeSvgFile(
        path, size, chart.caption(), [&](QPainter &p) { chart.paint(p, size, chart.caption()); }, error);
}

bool saveReflectCsv(const ReflectChart &chart, const QString &path, QString *error)
{
    using Series = ReflectChart::Series;
    struct Column {
        QString heading;
        // Points into the chart's own lists without owning them, so the chart must not change
        // while the table is being built.
        const QList<ChartPoint> *points;
        bool marker;
    };
    std::vector<Column> used;
    // A series without points gets no column.
    auto addTrace = [&](const QString &name, const QList<ChartPoint> &line, const QList<ChartPoint> &m1,
                        const QList<ChartPoint> &m2) {
        if (!line.isEmpty())
            used.push_back({name, &line, false});
        if (!m1.isEmpty())
            used.push_back({QObject::tr("%1 marker 1 [samples]").arg(name), &m1, true});
        if (!m2.isEmpty())
            used.push_back({QObject::tr("%1 marker 2 [samples]").arg(name), &m2, true});
    };
    addTrace(chart.columnName(Series::MeasuredLine), chart.points(Series::MeasuredLine),
             chart.points(Series::MeasuredMarker1), chart.points(Series::MeasuredMarker2));
    for (int i = 0; i < chart.loadedCount(); ++i)
        addTrace(chart.loadedName(i), chart.loadedPoints(i, Series::LoadedLine),
                 chart.loadedPoints(i, Series::LoadedMarker1), chart.loadedPoints(i, Series::LoadedMarker2));

    // The map sorts the rows and joins traces at equal samples, compared exactly. A live line at 1
    // and 2 and a loaded one at 2 and 3 give three rows, with an empty cell where a trace has no
    // point.
    std::map<double, std::vector<QString>> rows; // sample -> one cell per column
    for (size_t k = 0; k < used.size(); ++k)
        for (const ChartPoint &p : *used[k].points) {
            auto &row = rows[p.x];
            row.resize(used.size());
            // A marker's cell holds its position, not its signal value. If a series repeats a
            // sample, the later point wins.
            row[k] = used[k].marker ? positionText(markerPosition(p)) : QString::number(p.y, 'g', 15);
        }
    QString out = QStringLiteral("sample");
    for (const Column &c : used)
        out += QLatin1Char(',') + csvField(c.heading);
    out += QLatin1String("\r\n");
    for (auto &[x, cells] : rows) {
        out += QString::number(x, 'g', 15);
        cells.resize(used.size());
        for (const QString &c : cells)
            out += QLatin1Char(',') + c;
        out += QLatin1String("\r\n");
    }
    // QSaveFile puts the new file in place only at commit, so a failed open or write leaves an
    // existing file as it was. The steps are chained so that a short write is never committed.
    QSaveFile f(path);
    const QByteArray bytes = out.toUtf8();
    const bool ok = f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size() && f.commit();
    if (!ok && error)
        *error = QObject::tr("Could not write %1: %2").arg(path, f.errorString());
    return ok;
}

} // namespace pliv::ui
