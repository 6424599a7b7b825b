#include "ui/trend_drawing.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFontMetrics>
#include <QHash>
#include <QPaintDevice>
#include <QPainter>
#include <QStaticText>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <condition_variable>
#include <mutex>

namespace pliv::ui {

namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
// Pixel coordinates stay well inside the painter's fixed-point range (and the integer loops').
constexpr double PixelLimit = 1e5;

// Rounds half up; cheaper than std::lround, which a full redraw calls some 300,000 times.
inline int toPixel(double v)
{
    // Written so that it compiles to min, max and a compare without branches: where a value
    // falls is as good as random, and a redraw would pay a mispredicted branch for many of them.
    const double r = std::min(std::max(v, -PixelLimit), PixelLimit) + 0.5;
    const int i = int(r);
    return i - int(double(i) > r);
}

// The mapping between the data plane and one panel: the view's xMin and xMax fall on its first
// and last pixel columns, the y range's top and bottom on its top and bottom rows.
struct PanelMap {
    QRect panel;
    double xMin;
    double sx;
    double yHi;
    double sy;

    PanelMap(const TrendScene &scene, const QRect &r, TrendKind kind)
        : panel(r)
        , xMin(scene.xMin)
        , sx(std::max(1, r.width() - 1) / (scene.xMax - scene.xMin))
        , yHi(scene.y[size_t(kind)].second)
        , sy(std::max(1, r.height() - 1) / (scene.y[size_t(kind)].second - scene.y[size_t(kind)].first))
    {
    }
    // The column of time t counted from the panel's first.
    int column(double t) const { return toPixel((t - xMin) * sx); }
    int x(double t) const { return toPixel(panel.left() + (t - xMin) * sx); }
    int y(float v) const { return toPixel(panel.top() + (yHi - double(v)) * sy); }
    double timeAtColumn(double c) const { return xMin + c / sx; }
};

// Integer division rounding down, for either sign.
inline qint64 floorDiv(qint64 a, qint64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Pixels of one colour written straight into a 32-bit image, inside a clip rectangle.
// The pixels of a 32-bit image, taken once: QImage::bits() may detach and counts detaches, so
// threads drawing into their own columns of one image share this instead of the image.
struct ImagePixels {
    explicit ImagePixels(QImage &image)
        : bits(reinterpret_cast<quint32 *>(image.bits())), stride(size_t(image.bytesPerLine()) / 4), rect(image.rect())
    {
    }
    quint32 *bits;
    size_t stride;
    QRect rect;
};

class Raster {
public:
    Raster(const ImagePixels &image, const QRect &clip)
        : bits_(image.bits)
        , stride_(image.stride)
        , clip_(clip & image.rect)
        , left_(clip_.left())
        , right_(clip_.right())
        , top_(clip_.top())
        , bottom_(clip_.bottom())
    {
    }
    bool empty() const { return clip_.isEmpty(); }
    void setColour(const QColor &c) { colour_ = 0xFF000000u | (c.rgb() & 0xFFFFFFu); }

    void point(int x, int y)
    {
        if (x >= left_ && x <= right_ && y >= top_ && y <= bottom_)
            bits_[size_t(y) * stride_ + size_t(x)] = colour_;
    }
    // Rows top … bottom of column x.
    void span(int x, int top, int bottom)
    {
        if (x < left_ || x > right_)
            return;
        top = std::max(top, top_);
        bottom = std::min(bottom, bottom_);
        quint32 *p = bits_ + size_t(std::max(top, 0)) * stride_ + size_t(x);
        for (int y = top; y <= bottom; ++y, p += stride_)
            *p = colour_;
    }
    void square(int x, int y, int side)
    {
        for (int dx = 0; dx < side; ++dx)
            span(x + dx, y, y + side - 1);
    }
    // The line from (x0, y0) to (x1, y1), both ends included. Pixel i of the n + 1 along the
    // longer axis lies at the ends' mix i / n, rounded half up: each pixel is computed on its own,
    // so clipping the line changes none of the pixels drawn.
    void line(int x0, int y0, int x1, int y1)
    {
        const qint64 dx = qint64(x1) - x0;
        const qint64 dy = qint64(y1) - y0;
        const qint64 n = std::max(std::abs(dx), std::abs(dy));
        if (n == 0) {
            point(x0, y0);
            return;
        }
        const bool alongX = std::abs(dx) >= std::abs(dy);
        const int start = alongX ? x0 : y0;
        const qint64 step = alongX ? (dx > 0 ? 1 : -1) : (dy > 0 ? 1 : -1);
        const int lo = alongX ? clip_.left() : clip_.top();
        const int hi = alongX ? clip_.right() : clip_.bottom();
        qint64 from = step > 0 ? qint64(lo) - start : qint64(start) - hi;
        qint64 to = step > 0 ? qint64(hi) - start : qint64(start) - lo;
        from = std::max<qint64>(from, 0);
        to = std::min(to, n);
        const qint64 minor = alongX ? dy : dx;
        const int minorStart = alongX ? y0 : x0;
        for (qint64 i = from; i <= to; ++i) {
            const int major = int(start + step * i);
            const int m = int(minorStart + floorDiv(2 * minor * i + n, 2 * n));
            if (alongX)
                point(major, m);
            else
                point(m, major);
        }
    }

private:
    quint32 *bits_;
    size_t stride_;
    QRect clip_;
    int left_, right_, top_, bottom_;
    quint32 colour_ = 0xFF000000u;
};

// The runs of a level a drawing of columns [c0, c1] reads: every run that starts in a column
// whose pixels reach into them, that is every run of those columns, of the last column with data
// before them and of the first after them (the lines to their neighbours), within the runs of
// the layout.
std::pair<qsizetype, qsizetype> runsForColumns(const TrendSeriesData &d, const TrendSeriesLayout &l, const PanelMap &m,
                                               int c0, int c1)
{
    const qsizetype firstRun = l.first >> l.level;
    const qsizetype lastRun = l.last >> l.level;
    auto columnOfRun = [&](qsizetype j) { return m.column(double(d.time(j << l.level))); };
    // The point before the first that may map to column c0 - 1 maps to a column before it.
    const qsizetype before = d.firstAtOrAfter(m.timeAtColumn(c0 - 2)) - 1;
    qsizetype j0 = std::clamp(before >> l.level, firstRun, lastRun);
    if (before < 0)
        j0 = firstRun;
    while (j0 > firstRun && columnOfRun(j0 - 1) == columnOfRun(j0))
        --j0;
    const qsizetype after = d.firstAtOrAfter(m.timeAtColumn(c1 + 2));
    qsizetype j1 = std::clamp(after >> l.level, j0, lastRun);
    while (j1 < lastRun && columnOfRun(j1) <= c1)
        ++j1;
    while (j1 < lastRun && columnOfRun(j1 + 1) == columnOfRun(j1))
        ++j1;
    return {j0, j1};
}

// Runs j0 … j1 of a pyramid level grouped by the pixel column they start in: column(x, lo, hi)
// once for each column with the lowest and highest value of its runs, gap() where a run has no
// value. Inlined into its callers, so that a full redraw's state stays in registers.
template <class Column, class Gap>
__attribute__((always_inline)) inline void forEachColumn(const TrendSeriesData &d, const PanelMap &m, int level,
                                                          qsizetype j0, qsizetype j1, Column &&column, Gap &&gap)
{
    int current = std::numeric_limits<int>::min();
    float lo = NaN;
    float hi = NaN;
    auto finish = [&]() __attribute__((always_inline)) {
        if (!std::isnan(lo))
            column(m.panel.left() + current, lo, hi);
    };
    // Complete runs of a stored level are read in place; the others (and the last, partial run)
    // through run().
    const TrendMinMax *stored = d.storedRuns(level);
    const qsizetype storedCount = stored ? d.storedRunCount(level) : 0;
    // Runs of a stored level start blocks of compact times, whose first time is kept whole.
    static_assert(TrendSeriesData::FirstStoredLevel >= TrendSeriesData::TimeBlockBits);
    const qint32 *blockTimes = stored ? d.blockTimes() : nullptr;
    const int blockShift = level - TrendSeriesData::TimeBlockBits;
    for (qsizetype j = j0; j <= j1; ++j) {
        const TrendMinMax run = j < storedCount ? stored[j] : d.run(level, j);
        if (std::isnan(run.min)) {
            finish();
            gap();
            current = std::numeric_limits<int>::min();
            lo = hi = NaN;
            continue;
        }
        const qint32 t = blockTimes ? blockTimes[j << blockShift] : d.time(j << level);
        const int c = m.column(double(t));
        if (c != current) {
            finish();
            current = c;
            lo = run.min;
            hi = run.max;
        } else {
            // Neither side is NaN here: a run with a value has both.
            lo = std::min(lo, run.min);
            hi = std::max(hi, run.max);
        }
    }
    finish();
}

// A series read from its pyramid: per column a span from the lowest to the highest value of the
// runs that start in it, joined to the previous column's span by a line between their nearest
// ends. A run with no value breaks the line.
//
// The line between neighbouring columns is drawn as Raster::line would draw it (its first half
// of rows in the left column, the rest in the right), but added to the two columns' spans, so
// each column is written as one span: a full redraw writes some hundred thousand columns, and
// each loop over a span costs a mispredicted branch or two.
void rasterRuns(Raster &r, const TrendSeriesData &d, const PanelMap &m, int level, qsizetype j0, qsizetype j1)
{
    struct Column {
        int x;
        int top;    // its own span: the lowest and highest values' rows
        int bottom;
        int from;   // the rows written: the span and its share of the lines to its neighbours
        int to;
    };
    bool pending = false;
    Column prev{};
    auto flush = [&]() __attribute__((always_inline)) {
        if (pending)
            r.span(prev.x, prev.from, prev.to);
        pending = false;
    };
    auto column = [&](int x, float lo, float hi) __attribute__((always_inline)) {
        Column c{x, m.y(hi), m.y(lo), 0, 0};
        c.from = c.top;
        c.to = c.bottom;
        if (pending) {
            const int from = std::clamp((c.top + c.bottom) / 2, prev.top, prev.bottom);
            const int to = std::clamp(from, c.top, c.bottom);
            if (c.x == prev.x + 1) {
                // Selects rather than branches: which way the line goes is as good as random.
                const int n = std::abs(to - from);
                const int half = (n + 1) / 2;
                const bool down = n > 1 && to > from;
                const bool up = n > 1 && to < from;
                prev.to = down ? std::max(prev.to, from + half - 1) : prev.to;
                c.from = down ? std::min(c.from, from + half) : c.from;
                prev.from = up ? std::min(prev.from, from - half + 1) : prev.from;
                c.to = up ? std::max(c.to, from - half) : c.to;
            } else {
                r.line(prev.x, from, c.x, to);
            }
        }
        flush();
        prev = c;
        pending = true;
    };
    forEachColumn(d, m, level, j0, j1, column, flush);
    flush();
}

// A series point by point: lines between neighbours, a missing value breaking the line, and
// each point marked with a 3-pixel square when asked.
void rasterPoints(Raster &r, const TrendSeriesData &d, const PanelMap &m, qsizetype i0, qsizetype i1, bool marks)
{
    bool joined = false;
    int px = 0, py = 0;
    for (qsizetype i = i0; i <= i1; ++i) {
        const float v = d.at(i);
        if (std::isnan(v)) {
            joined = false;
            continue;
        }
        const int x = m.x(double(d.time(i)));
        const int y = m.y(v);
        if (joined)
            r.line(px, py, x, y);
        else
            r.point(x, y);
        if (marks)
            r.square(x - 1, y - 1, 3);
        joined = true;
        px = x;
        py = y;
    }
}

// Draws a series into the image, only the pixels of columns [c0, c1] of its panel.
void rasterSeries(const ImagePixels &image, const TrendScene &scene, const TrendScene::Series &s, const QRect &panel, int c0,
                  int c1)
{
    const TrendSeriesData &d = *s.data;
    const TrendSeriesLayout l = trendSeriesLayout(d, d.size(), scene.xMin, scene.xMax, panel.width());
    if (l.last < l.first)
        return;
    Raster r(image, QRect(panel.left() + c0, panel.top(), c1 - c0 + 1, panel.height()) & panel);
    if (r.empty())
        return;
    r.setColour(s.colour);
    const PanelMap m(scene, panel, s.kind);
    if (l.level >= 0) {
        const auto [j0, j1] = runsForColumns(d, l, m, c0, c1);
        rasterRuns(r, d, m, l.level, j0, j1);
    } else {
        const qsizetype i0 = std::max(l.first, d.firstAtOrAfter(m.timeAtColumn(c0 - 3)) - 1);
        const qsizetype i1 = std::min(l.last, d.firstAtOrAfter(m.timeAtColumn(c1 + 3)));
        rasterPoints(r, d, m, i0, i1, l.marks);
    }
}

// The same series through a painter, as integer polylines.
void paintSeries(QPainter &p, const TrendScene &scene, const TrendScene::Series &s, const QRect &panel,
                 std::vector<QPoint> &line)
{
    const TrendSeriesData &d = *s.data;
    const TrendSeriesLayout l = trendSeriesLayout(d, d.size(), scene.xMin, scene.xMax, panel.width());
    if (l.last < l.first)
        return;
    const PanelMap m(scene, panel, s.kind);
    p.setPen(QPen(s.colour, 1));
    p.setBrush(Qt::NoBrush);
    line.clear();
    auto flush = [&] {
        if (line.size() > 1)
            p.drawPolyline(line.data(), int(line.size()));
        else if (line.size() == 1)
            p.drawPoint(line.front());
        line.clear();
    };
    if (l.level < 0) {
        for (qsizetype i = l.first; i <= l.last; ++i) {
            const float y = d.at(i);
            if (std::isnan(y)) {
                flush();
                continue;
            }
            line.emplace_back(m.x(double(d.time(i))), m.y(y));
            if (l.marks)
                p.fillRect(line.back().x() - 1, line.back().y() - 1, 3, 3, s.colour);
        }
        flush();
        return;
    }
    // Per column a stroke from the minimum to the maximum, taken in the order that joins the
    // previous column's end with the nearer of its ends.
    auto column = [&](int x, float lo, float hi) {
        const int top = m.y(hi);
        const int bottom = m.y(lo);
        const int lastY = line.empty() ? 0 : line.back().y();
        if (top == bottom) {
            line.emplace_back(x, top);
        } else if (line.empty() || std::abs(lastY - top) <= std::abs(lastY - bottom)) {
            line.emplace_back(x, top);
            line.emplace_back(x, bottom);
        } else {
            line.emplace_back(x, bottom);
            line.emplace_back(x, top);
        }
    };
    forEachColumn(d, m, l.level, l.first >> l.level, l.last >> l.level, column, flush);
    flush();
}

// Labels drawn into an image keep their layout and width for the next redraw: a redraw draws
// some forty labels and measures a title for every series, mostly the same texts again, and
// laying out text is most of the cost of everything but the series. Drawn on any other device
// (the SVG file) a label is plain text. Used on the window's thread only.
struct CachedLabel {
    QStaticText text;
    int width = 0;
};

const CachedLabel &cachedLabel(const QFont &font, const QString &text)
{
    static QHash<QString, CachedLabel> cache;
    const QString key = font.key() + QLatin1Char('\n') + text;
    auto it = cache.find(key);
    if (it == cache.end()) {
        if (cache.size() > 1000)
            cache.clear();
        CachedLabel label{QStaticText(text), QFontMetrics(font).horizontalAdvance(text)};
        label.text.setTextFormat(Qt::PlainText);
        label.text.setPerformanceHint(QStaticText::AggressiveCaching);
        label.text.prepare(QTransform(), font);
        it = cache.insert(key, label);
    }
    return *it;
}

bool drawsIntoImage(const QPainter &p) { return p.device() != nullptr && p.device()->devType() == QInternal::Image; }

// The width of a label in the painter's font.
int labelWidth(const QPainter &p, const QString &text)
{
    return drawsIntoImage(p) ? cachedLabel(p.font(), text).width : QFontMetrics(p.font()).horizontalAdvance(text);
}

// Draws a one-line label with its baseline at y.
void drawLabel(QPainter &p, int x, int y, const QString &text)
{
    if (!drawsIntoImage(p)) {
        p.drawText(x, y, text);
        return;
    }
    p.drawStaticText(QPointF(x, y - QFontMetrics(p.font()).ascent()), cachedLabel(p.font(), text).text);
}

QString moreLabel(int hidden)
{
    return QCoreApplication::translate("pliv::ui::TrendChart", "+%1 more").arg(hidden);
}

// The panel's grid: the time ticks' and its own y ticks'.
// The time ticks of a panel or the time axis as wide as the plot (every panel is).
std::vector<TimeTick> timeTicksFor(const TrendScene &scene, int width)
{
    return roundTimeTicks(scene.xMin, scene.xMax, scene.originMs, std::max(2, width / 90), scene.zone);
}

void paintGrid(QPainter &p, const TrendScene &scene, TrendKind kind, const QRect &panel,
               const std::vector<TimeTick> &timeTicks)
{
    const QColor &grid = scene.colours.grid;
    const auto [lo, hi] = scene.y[size_t(kind)];
    const double sx = std::max(1, panel.width() - 1) / (scene.xMax - scene.xMin);
    const double sy = std::max(1, panel.height() - 1) / (hi - lo);
    p.setPen(grid);
    for (const TimeTick &t : timeTicks) {
        const int px = toPixel(panel.left() + (t.x - scene.xMin) * sx);
        p.drawLine(px, panel.top(), px, panel.bottom());
    }
    for (double t : roundTicks(lo, hi, std::max(4, panel.height() / 40))) {
        const int py = toPixel(panel.top() + (hi - t) * sy);
        p.drawLine(panel.left(), py, panel.right(), py);
    }
}

// The panel's y ticks with their labels left of it, and its title with the unit above it, then
// its series in their colours as far as they fit.
void paintPanelLabels(QPainter &p, const TrendScene &scene, TrendKind kind, const QRect &panel)
{
    const QFontMetrics fm = p.fontMetrics();
    const auto [lo, hi] = scene.y[size_t(kind)];
    const double sy = std::max(1, panel.height() - 1) / (hi - lo);
    const std::vector<double> yt = roundTicks(lo, hi, std::max(4, panel.height() / 40));
    const double yStep = yt.size() > 1 ? yt[1] - yt[0] : 1;
    p.setPen(scene.colours.text);
    for (double t : yt) {
        const int py = toPixel(panel.top() + (hi - t) * sy);
        p.drawLine(panel.left() - 5, py, panel.left() - 1, py);
        const QString label = roundTickLabel(t, yStep);
        const int w = labelWidth(p, label);
        drawLabel(p, panel.left() - 7 - w, py + fm.ascent() / 2 - 1, label);
    }

    const int base = panel.top() - 6 - fm.descent();
    const QString title = trendTitleWithUnit(trendKindTitle(kind), kind);
    QFont bold = p.font();
    bold.setBold(true);
    p.save();
    p.setFont(bold);
    p.setPen(scene.colours.text);
    int x = panel.left() - 1;
    drawLabel(p, x, base, title);
    x += labelWidth(p, title) + 12;
    p.restore();
    const int right = panel.right() - labelWidth(p, QStringLiteral("+999 more"));
    int hidden = 0;
    for (const TrendScene::Series &s : scene.series) {
        if (s.kind != kind)
            continue;
        if (hidden > 0) {
            ++hidden;
            continue;
        }
        const int w = 12 + labelWidth(p, s.title) + 10;
        if (x + w > right) {
            ++hidden;
            continue;
        }
        p.fillRect(x, base - fm.ascent() / 2 - 4, 9, 9, s.colour);
        p.setPen(scene.colours.text);
        drawLabel(p, x + 12, base, s.title);
        x += w;
    }
    if (hidden > 0)
        drawLabel(p, x, base, moreLabel(hidden));
}

// The time ticks and their labels (and dates where they change) below the bottom panel.
void paintTimeAxis(QPainter &p, const TrendScene &scene, const std::vector<TimeTick> &timeTicks)
{
    const QFontMetrics fm = p.fontMetrics();
    const QRect &plot = scene.plot;
    const QRect bottom = scene.panels.back();
    const double sx = std::max(1, plot.width() - 1) / (scene.xMax - scene.xMin);
    p.setPen(scene.colours.text);
    for (const TimeTick &t : timeTicks) {
        const int px = toPixel(plot.left() + (t.x - scene.xMin) * sx);
        p.drawLine(px, bottom.bottom() + 1, px, bottom.bottom() + 5);
        const int w = labelWidth(p, t.label);
        drawLabel(p, px - w / 2, bottom.bottom() + 7 + fm.ascent(), t.label);
        if (!t.date.isEmpty()) {
            const int dw = labelWidth(p, t.date);
            drawLabel(p, std::max(0, px - dw / 2), bottom.bottom() + 7 + fm.height() + fm.ascent(), t.date);
        }
    }
}

// Everything but the series: the background, each panel's grid, labels and frame (one pixel
// outside the panel, so its first and last columns and rows show data), and the time axis.
void paintFrame(QPainter &p, const TrendScene &scene, const std::function<void(size_t)> &afterGrid)
{
    p.fillRect(QRect(QPoint(0, 0), scene.size), scene.colours.background);
    p.setRenderHint(QPainter::Antialiasing, false);
    const std::vector<TimeTick> timeTicks = timeTicksFor(scene, scene.plot.width());
    for (size_t i = 0; i < scene.panels.size(); ++i) {
        const QRect &r = scene.panels[i];
        if (i < scene.kinds.size()) {
            paintGrid(p, scene, scene.kinds[i], r, timeTicks);
            paintPanelLabels(p, scene, scene.kinds[i], r);
            if (afterGrid)
                afterGrid(i);
        }
        p.setPen(QPen(scene.colours.text, 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(r.adjusted(-1, -1, 0, 0));
    }
    paintTimeAxis(p, scene, timeTicks);
}

} // namespace

TrendColours TrendColours::of(const QPalette &palette)
{
    TrendColours c;
    c.background = palette.color(QPalette::Base);
    c.text = palette.color(QPalette::Text);
    // About as far from the background as the light grey of a white chart is from white.
    constexpr double faint = 0.11;
    auto mix = [&](double a, double b) { return int(std::lround(a + (b - a) * faint)); };
    c.grid = QColor(mix(c.background.red(), c.text.red()), mix(c.background.green(), c.text.green()),
                    mix(c.background.blue(), c.text.blue()));
    return c;
}

QColor zoomBandFill(const QPalette &palette)
{
    QColor c = palette.color(QPalette::Highlight);
    c.setAlpha(40);
    return c;
}

QString roundTickLabel(double v, double step)
{
    if (std::fabs(v) >= 1e9 || step < 1e-9)
        return QString::number(v, 'g', 6);
    const int decimals = std::max(0, -int(std::floor(std::log10(step) + 1e-9)));
    return QString::number(v, 'f', decimals);
}

qsizetype TrendSeriesLayout::lastRead(qsizetype count) const
{
    if (last < first)
        return -1;
    return level < 0 ? last : std::min(count, ((last >> level) + 1) << level) - 1;
}

TrendSeriesLayout trendSeriesLayout(const TrendSeriesData &d, qsizetype count, double xMin, double xMax, int columns)
{
    TrendSeriesLayout l;
    if (count <= 0)
        return l;
    l.first = std::max<qsizetype>(0, std::min(d.firstAtOrAfter(xMin), count) - 1);
    l.last = std::min(count - 1, d.firstAtOrAfter(xMax));
    if (l.last < l.first)
        return l;
    const qsizetype inView = l.last - l.first + 1;
    if (inView < columns)
        l.marks = trendMarksPoints(double(inView), columns);
    else
        l.level = trendLevelFor(double(inView), columns);
    return l;
}

int trendColumnOf(const TrendScene &scene, double t)
{
    return PanelMap(scene, scene.panels.front(), TrendKind::Other).column(t);
}

std::pair<int, int> trendChangedColumns(const TrendScene &scene, const TrendScene::Series &s,
                                        const TrendSeriesLayout &l, qsizetype from)
{
    const TrendSeriesData &d = *s.data;
    const PanelMap m(scene, scene.panels.front(), s.kind);
    auto column = [&](qsizetype i) { return m.column(double(d.time(i))); };
    from = std::clamp(from, l.first, l.last);
    int c0;
    if (l.level < 0) {
        c0 = column(std::max(l.first, from - 1));
    } else {
        // The column before that of the changed run: the line into it starts there.
        qsizetype j = from >> l.level;
        const int own = column(j << l.level);
        while (j > (l.first >> l.level) && column(j << l.level) == own)
            --j;
        c0 = column(j << l.level);
    }
    return {c0 - 1, column(l.lastRead(d.size())) + 1};
}

void paintTrendScene(QPainter &p, const TrendScene &scene)
{
    std::vector<QPoint> line;
    paintFrame(p, scene, [&](size_t i) {
        const QRect &r = scene.panels[i];
        p.save();
        p.setClipRect(r);
        for (const TrendScene::Series &s : scene.series)
            if (s.kind == scene.kinds[i])
                paintSeries(p, scene, s, r, line);
        p.restore();
    });
}

// The series of columns [c0, c1] of every panel.
void rasterAllSeries(const ImagePixels &image, const TrendScene &scene, int c0, int c1)
{
    for (size_t i = 0; i < scene.kinds.size(); ++i) {
        const int last = std::min(c1, scene.panels[i].width() - 1);
        if (last < c0)
            continue;
        for (const TrendScene::Series &s : scene.series)
            if (s.kind == scene.kinds[i])
                rasterSeries(image, scene, s, scene.panels[i], c0, last);
    }
}

void drawTrendImage(QImage &image, const TrendScene &scene)
{
    {
        QPainter p(&image);
        paintFrame(p, scene, {});
    }
    const ImagePixels pixels(image);
    int width = 0;
    for (const QRect &panel : scene.panels)
        width = std::max(width, panel.width());
    // With a second core, a thread of the drawing's own draws the right half of the columns
    // while this thread draws the left: every pixel depends only on the data and its own column
    // (a column drawn alone comes out as in a whole drawing), so the halves never touch and the
    // image is the same as drawn by one thread. The helper only ever draws, and is taken only
    // when idle (tryStart), so the window never waits behind other work. Without it, or for a
    // narrow chart, this thread draws all.
    static QThreadPool *const helper = [] {
        auto *pool = new QThreadPool; // lives as long as the program
        pool->setMaxThreadCount(1);
        return pool;
    }();
    const int half = width / 2;
    // A mutex and a condition rather than std::latch, whose wait can miss its wake-up in the
    // standard library of the Windows build.
    std::mutex m;
    std::condition_variable doneChanged;
    bool rightDone = false;
    if (half < 64 || QThread::idealThreadCount() < 2 || !helper->tryStart([&] {
            rasterAllSeries(pixels, scene, half, width - 1);
            std::lock_guard lk(m);
            rightDone = true;
            doneChanged.notify_one();
        })) {
        rasterAllSeries(pixels, scene, 0, width - 1);
        return;
    }
    rasterAllSeries(pixels, scene, 0, half - 1);
    std::unique_lock lk(m);
    doneChanged.wait(lk, [&] { return rightDone; });
}

void redrawTrendColumns(QImage &image, const TrendScene &scene, int fromColumn, int toColumn)
{
    for (size_t i = 0; i < scene.kinds.size(); ++i) {
        const QRect &panel = scene.panels[i];
        const int c0 = std::max(0, fromColumn);
        const int c1 = std::min(panel.width() - 1, toColumn);
        if (c1 < c0)
            continue;
        {
            QPainter p(&image);
            p.setClipRect(QRect(panel.left() + c0, panel.top(), c1 - c0 + 1, panel.height()));
            p.fillRect(panel, scene.colours.background);
            paintGrid(p, scene, scene.kinds[i], panel, timeTicksFor(scene, panel.width()));
        }
        const ImagePixels pixels(image);
        for (const TrendScene::Series &s : scene.series)
            if (s.kind == scene.kinds[i])
                rasterSeries(pixels, scene, s, panel, c0, c1);
    }
}

int trendLevelFor(double points, int columns)
{
    if (columns < 1 || !(points >= 2.0 * columns))
        return 0;
    int k = int(std::floor(std::log2(points / columns)));
    // log2 of an exact power of two may land a hair below it.
    while ((std::ldexp(1.0, k + 1)) * columns <= points)
        ++k;
    while (k > 0 && std::ldexp(1.0, k) * columns > points)
        --k;
    return std::min(k, 62);
}

} // namespace pliv::ui
