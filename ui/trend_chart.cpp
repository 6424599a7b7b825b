#include "ui/trend_chart.h"

#include "ui/file_dialogs.h"
#include <QContextMenuEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QSaveFile>
#include <QWheelEvent>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

namespace pliv::ui {

namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr TrendMinMax Empty{NaN, NaN};

// std::fmin and std::fmax return the other operand when one is NaN, so gaps drop out.
inline TrendMinMax combine(TrendMinMax a, TrendMinMax b)
{
    return {std::fmin(a.min, b.min), std::fmax(a.max, b.max)};
}

// Grows a vector by an eighth instead of doubling it, so that at most about 12 % of the memory
// of the points is reserve. Still amortised O(1) per element.
template<class T>
inline void pushCompact(std::vector<T> &v, const T &x)
{
    if (v.size() == v.capacity())
        v.reserve(v.capacity() + v.capacity() / 8 + 16);
    v.push_back(x);
}

// Plot margins: room for the y labels on the left and the x labels below.
constexpr int MarginLeft = 64;
constexpr int MarginRight = 14;
constexpr int MarginTop = 8;
constexpr int MarginBottom = 26;
// Pixel coordinates handed to the painter stay well inside its fixed-point range.
constexpr double PixelLimit = 1e5;

int toPixel(double v) { return int(std::lround(std::clamp(v, -PixelLimit, PixelLimit))); }

QString tickLabel(double v, double step)
{
    if (std::fabs(v) >= 1e9 || step < 1e-9)
        return QString::number(v, 'g', 6);
    const int decimals = std::max(0, -int(std::floor(std::log10(step) + 1e-9)));
    return QString::number(v, 'f', decimals);
}

} // namespace

QColor trendColour(int i)
{
    const quint32 v = 0x8000u + 101010u * quint32(i);
    return QColor(int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF));
}

// ---------------------------------------------------------------- series data

void TrendSeriesData::append(float y)
{
    if (!std::isfinite(y))
        y = NaN;
    pushCompact(y_, y);
    whole_ = combine(whole_, {y, y});
    const size_t n = y_.size();
    constexpr size_t firstRun = size_t(1) << FirstStoredLevel;
    if (n % firstRun != 0)
        return;
    // A run of the first stored level is complete; each level whose run count becomes even
    // completes a run of the level above.
    TrendMinMax r = rawRun(qsizetype(n - firstRun), qsizetype(firstRun));
    for (size_t i = 0;; ++i) {
        if (levels_.size() == i)
            levels_.emplace_back();
        pushCompact(levels_[i], r);
        const size_t count = levels_[i].size();
        if (count % 2 != 0)
            break;
        r = combine(levels_[i][count - 2], levels_[i][count - 1]);
    }
}

void TrendSeriesData::clear()
{
    y_ = {};
    levels_ = {};
    whole_ = Empty;
}

qsizetype TrendSeriesData::runCount(int level) const
{
    const qsizetype n = size();
    return (n + (qsizetype(1) << level) - 1) >> level;
}

TrendMinMax TrendSeriesData::rawRun(qsizetype first, qsizetype count) const
{
    TrendMinMax r = Empty;
    const float *p = y_.data() + first;
    for (qsizetype i = 0; i < count; ++i)
        r = combine(r, {p[i], p[i]});
    return r;
}

TrendMinMax TrendSeriesData::run(int level, qsizetype j) const
{
    const qsizetype n = size();
    const qsizetype first = j << level;
    if (level < FirstStoredLevel)
        return rawRun(first, std::min(qsizetype(1) << level, n - first));
    const size_t stored = size_t(level - FirstStoredLevel);
    if (stored < levels_.size() && size_t(j) < levels_[stored].size())
        return levels_[stored][size_t(j)];
    return partialRun(level);
}

// The last, incomplete run of a level: the complete run of the level below that it holds, if
// any, and that level's own incomplete run. O(level).
TrendMinMax TrendSeriesData::partialRun(int level) const
{
    const qsizetype n = size();
    const qsizetype first = (n >> level) << level;
    if (level <= FirstStoredLevel)
        return rawRun(first, n - first);
    TrendMinMax r = Empty;
    const int below = level - 1;
    const qsizetype j = first >> below;
    const qsizetype complete = n >> below;
    if (j < complete)
        r = combine(r, run(below, j));
    if ((complete << below) < n)
        r = combine(r, partialRun(below));
    return r;
}

size_t TrendSeriesData::bytesReserved() const
{
    size_t bytes = y_.capacity() * sizeof(float) + levels_.capacity() * sizeof(levels_[0]);
    for (const auto &l : levels_)
        bytes += l.capacity() * sizeof(TrendMinMax);
    return bytes;
}

// ---------------------------------------------------------------- chart

TrendChart::TrendChart(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("Chart_trend"));
    setMinimumSize(200, 120);
    setAttribute(Qt::WA_OpaquePaintEvent);
    redrawTimer_.setSingleShot(true);
    // A chart out of sight (another tab) only notes that it is out of date and draws when it
    // is next painted.
    connect(&redrawTimer_, &QTimer::timeout, this, [this] {
        if (isVisible())
            redraw();
    });
    animTimer_.setInterval(AnimStepMs);
    connect(&animTimer_, &QTimer::timeout, this, &TrendChart::animateStep);

    menu_ = new QMenu(this);
    menu_->setObjectName(QStringLiteral("TrendMenu"));
    menu_->addAction(tr("Save image…"), this, &TrendChart::saveImageDialog)->setObjectName(QStringLiteral("SaveImage"));
    menu_->addAction(tr("Save data…"), this, &TrendChart::saveDataDialog)->setObjectName(QStringLiteral("SaveData"));
}

TrendChart::~TrendChart() = default;

int TrendChart::addSeries(const QString &title, QColor colour)
{
    Series s;
    s.title = title;
    s.colour = colour;
    series_.push_back(std::move(s));
    const int index = int(series_.size()) - 1;
    emit seriesAdded(index);
    scheduleRedraw(RedrawIntervalMs);
    return index;
}

void TrendChart::append(int series, double y)
{
    if (series < 0 || series >= seriesCount())
        return;
    Series &s = series_[size_t(series)];
    s.data.append(float(y));
    if (s.visible)
        scheduleRedraw(RedrawIntervalMs);
}

void TrendChart::clear()
{
    series_.clear();
    follow_ = true;
    animTimer_.stop();
    animStep_ = AnimSteps;
    emit cleared();
    scheduleRedraw(0);
}

void TrendChart::setSeriesVisible(int series, bool visible)
{
    if (series < 0 || series >= seriesCount() || series_[size_t(series)].visible == visible)
        return;
    series_[size_t(series)].visible = visible;
    emit seriesVisibilityChanged(series, visible);
    scheduleRedraw(0);
}

bool TrendChart::isSeriesVisible(int series) const
{
    return series >= 0 && series < seriesCount() && series_[size_t(series)].visible;
}

qsizetype TrendChart::pointCount(int series) const
{
    return series >= 0 && series < seriesCount() ? series_[size_t(series)].data.size() : 0;
}

QString TrendChart::seriesTitle(int series) const
{
    return series >= 0 && series < seriesCount() ? series_[size_t(series)].title : QString();
}

QColor TrendChart::seriesColour(int series) const
{
    return series >= 0 && series < seriesCount() ? series_[size_t(series)].colour : QColor();
}

const TrendSeriesData &TrendChart::seriesData(int series) const { return series_.at(size_t(series)).data; }

size_t TrendChart::bytesReserved() const
{
    size_t bytes = series_.capacity() * sizeof(Series);
    for (const Series &s : series_)
        bytes += s.data.bytesReserved() + size_t(s.title.capacity()) * sizeof(QChar);
    return bytes;
}

TrendView TrendChart::view() const { return follow_ ? allView() : view_; }

TrendView TrendChart::allView() const
{
    qsizetype points = 0;
    TrendMinMax y = Empty;
    for (const Series &s : series_) {
        if (!s.visible)
            continue;
        points = std::max(points, s.data.size());
        y = combine(y, s.data.whole());
    }
    TrendView v;
    v.xMin = 0;
    v.xMax = std::max<double>(double(points - 1), 1.0);
    if (std::isnan(y.min)) {
        v.yMin = 0;
        v.yMax = 1;
    } else if (y.min == y.max) {
        v.yMin = double(y.min) - 0.5;
        v.yMax = double(y.max) + 0.5;
    } else {
        // A little room above and below, so the extremes do not sit on the frame.
        const double pad = (double(y.max) - double(y.min)) * 0.03;
        v.yMin = double(y.min) - pad;
        v.yMax = double(y.max) + pad;
    }
    return v;
}

void TrendChart::setView(const TrendView &v)
{
    follow_ = false;
    applyView(v);
}

void TrendChart::showAll()
{
    animTimer_.stop();
    animStep_ = AnimSteps;
    follow_ = true;
    applyView(allView());
}

void TrendChart::applyView(const TrendView &v)
{
    TrendView w = v;
    if (w.xMin > w.xMax)
        std::swap(w.xMin, w.xMax);
    if (w.yMin > w.yMax)
        std::swap(w.yMin, w.yMax);
    // Points are a unit apart in x and floats in y: no use zooming in without end.
    const double minX = 1e-3;
    if (w.xMax - w.xMin < minX) {
        const double c = (w.xMin + w.xMax) / 2;
        w.xMin = c - minX / 2;
        w.xMax = c + minX / 2;
    }
    const double minY = std::max(1e-30, 1e-6 * std::max(std::fabs(w.yMin), std::fabs(w.yMax)));
    if (w.yMax - w.yMin < minY) {
        const double c = (w.yMin + w.yMax) / 2;
        w.yMin = c - minY / 2;
        w.yMax = c + minY / 2;
    }
    view_ = w;
    emit viewChanged();
    scheduleRedraw(0);
}

void TrendChart::zoomAbout(double factor, double x, double y)
{
    follow_ = false;
    const TrendView v = view();
    applyView({x - (x - v.xMin) / factor, x + (v.xMax - x) / factor, y - (y - v.yMin) / factor,
               y + (v.yMax - y) / factor});
}

QRect TrendChart::plotRect() const
{
    return QRect(MarginLeft, MarginTop, std::max(1, width() - MarginLeft - MarginRight),
                 std::max(1, height() - MarginTop - MarginBottom));
}

QPointF TrendChart::toData(QPoint pos) const
{
    const QRect plot = plotRect();
    const TrendView v = view();
    const double sx = std::max(1, plot.width() - 1) / (v.xMax - v.xMin);
    const double sy = std::max(1, plot.height() - 1) / (v.yMax - v.yMin);
    return {v.xMin + (pos.x() - plot.left()) / sx, v.yMax - (pos.y() - plot.top()) / sy};
}

QPointF TrendChart::toWidget(QPointF d) const
{
    const QRect plot = plotRect();
    const TrendView v = view();
    const double sx = std::max(1, plot.width() - 1) / (v.xMax - v.xMin);
    const double sy = std::max(1, plot.height() - 1) / (v.yMax - v.yMin);
    return {plot.left() + (d.x() - v.xMin) * sx, plot.top() + (v.yMax - d.y()) * sy};
}

int TrendChart::levelFor(double points, int columns)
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

std::vector<double> TrendChart::ticks(double lo, double hi, int maxTicks)
{
    std::vector<double> out;
    if (!(hi > lo) || !std::isfinite(lo) || !std::isfinite(hi))
        return out;
    maxTicks = std::max(maxTicks, 1);
    const double raw = (hi - lo) / maxTicks;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    double step = 10 * mag;
    for (double m : {1.0, 2.0, 5.0}) {
        if (m * mag >= raw * (1 - 1e-9)) {
            step = m * mag;
            break;
        }
    }
    const double first = std::ceil(lo / step - 1e-9);
    const double last = std::floor(hi / step + 1e-9);
    for (double i = first; i <= last; ++i) {
        const double v = i * step;
        out.push_back(std::fabs(v) < step * 1e-9 ? 0.0 : v);
    }
    return out;
}

void TrendChart::scheduleRedraw(int ms)
{
    dirty_ = true;
    // Data restarts nothing: the first point after a redraw starts the timer and the ones that
    // follow within the interval ride on it, so a steady stream still redraws 25 times a second.
    if (!redrawTimer_.isActive() || redrawTimer_.remainingTime() > ms)
        redrawTimer_.start(ms);
}

void TrendChart::redraw()
{
    redrawTimer_.stop();
    if (follow_)
        view_ = allView();
    const QSize want = size().expandedTo(QSize(1, 1));
    if (image_.size() != want)
        image_ = QImage(want, QImage::Format_RGB32);
    image_.fill(Qt::white);
    QPainter p(&image_);
    p.setRenderHint(QPainter::Antialiasing, false);
    const QRect plot = plotRect();
    drawAxes(p, plot);
    p.setClipRect(plot);
    for (const Series &s : series_)
        if (s.visible && s.data.size() > 0)
            drawSeries(p, s, plot);
    p.setClipping(false);
    // The frame runs one pixel outside the plot area, so the first and last columns (and the
    // top and bottom rows) show data, not the frame.
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(plot.adjusted(-1, -1, 0, 0));
    p.end();
    dirty_ = false;
    ++redraws_;
    update();
}

void TrendChart::drawAxes(QPainter &p, const QRect &plot)
{
    const QColor grid(0xE4, 0xE4, 0xE4);
    const QFontMetrics fm = p.fontMetrics();
    const TrendView &v = view_;
    const double sx = std::max(1, plot.width() - 1) / (v.xMax - v.xMin);
    const double sy = std::max(1, plot.height() - 1) / (v.yMax - v.yMin);

    const std::vector<double> xt = ticks(v.xMin, v.xMax, std::max(2, plot.width() / 90));
    const double xStep = xt.size() > 1 ? xt[1] - xt[0] : 1;
    for (double x : xt) {
        const int px = toPixel(plot.left() + (x - v.xMin) * sx);
        p.setPen(grid);
        p.drawLine(px, plot.top(), px, plot.bottom());
        p.setPen(Qt::black);
        p.drawLine(px, plot.bottom() + 1, px, plot.bottom() + 5);
        const QString label = tickLabel(x, xStep);
        const int w = fm.horizontalAdvance(label);
        p.drawText(px - w / 2, plot.bottom() + 7 + fm.ascent(), label);
    }
    const std::vector<double> yt = ticks(v.yMin, v.yMax, std::max(2, plot.height() / 40));
    const double yStep = yt.size() > 1 ? yt[1] - yt[0] : 1;
    for (double y : yt) {
        const int py = toPixel(plot.top() + (v.yMax - y) * sy);
        p.setPen(grid);
        p.drawLine(plot.left(), py, plot.right(), py);
        p.setPen(Qt::black);
        p.drawLine(plot.left() - 5, py, plot.left() - 1, py);
        const QString label = tickLabel(y, yStep);
        const int w = fm.horizontalAdvance(label);
        p.drawText(plot.left() - 7 - w, py + fm.ascent() / 2 - 1, label);
    }
}

void TrendChart::drawSeries(QPainter &p, const Series &s, const QRect &plot)
{
    const TrendSeriesData &d = s.data;
    const qsizetype n = d.size();
    const TrendView &v = view_;
    const int columns = plot.width();
    const double xSpan = v.xMax - v.xMin;
    const double sx = std::max(1, columns - 1) / xSpan;
    const double sy = std::max(1, plot.height() - 1) / (v.yMax - v.yMin);
    auto py = [&](float y) { return toPixel(plot.top() + (v.yMax - double(y)) * sy); };

    p.setPen(QPen(s.colour, 1));
    p.setBrush(Qt::NoBrush);
    line_.clear();
    auto flush = [&] {
        if (line_.size() > 1)
            p.drawPolyline(line_.data(), int(line_.size()));
        else if (line_.size() == 1)
            p.drawPoint(line_.front());
        line_.clear();
    };

    // The points just outside the view on either side are drawn too, so lines reach the edges.
    if (xSpan < columns) {
        // Fewer points than columns: one vertex per point.
        const qsizetype first = std::max<qsizetype>(0, qsizetype(std::floor(v.xMin)) - 1);
        const qsizetype last = std::min<qsizetype>(n - 1, qsizetype(std::ceil(v.xMax)) + 1);
        for (qsizetype i = first; i <= last; ++i) {
            const float y = d.at(i);
            if (std::isnan(y)) {
                flush();
                continue;
            }
            line_.emplace_back(toPixel(plot.left() + (double(i) - v.xMin) * sx), py(y));
        }
        flush();
        if (marksPoints(xSpan + 1, columns)) {
            for (qsizetype i = first; i <= last; ++i) {
                const float y = d.at(i);
                if (!std::isnan(y))
                    p.fillRect(toPixel(plot.left() + (double(i) - v.xMin) * sx) - 1, py(y) - 1, 3, 3, s.colour);
            }
        }
        return;
    }

    // More points than columns: runs of the chosen level, gathered per pixel column, each column
    // a vertical stroke from its minimum to its maximum, joined to the next.
    const int level = levelFor(xSpan, columns);
    const double runLength = std::ldexp(1.0, level);
    const qsizetype runs = d.runCount(level);
    const qsizetype firstRun = std::max<qsizetype>(0, qsizetype(std::floor(std::max(0.0, v.xMin) / runLength)) - 1);
    const qsizetype lastRun = std::min<qsizetype>(runs - 1, qsizetype(std::floor(std::max(0.0, v.xMax) / runLength)) + 1);
    int column = std::numeric_limits<int>::min();
    float lo = NaN;
    float hi = NaN;
    int lastY = 0;
    auto emitColumn = [&] {
        if (std::isnan(lo))
            return;
        const int top = py(hi);
        const int bottom = py(lo);
        const int x = plot.left() + column;
        if (top == bottom) {
            line_.emplace_back(x, top);
        } else if (line_.empty() || std::abs(lastY - top) <= std::abs(lastY - bottom)) {
            line_.emplace_back(x, top);
            line_.emplace_back(x, bottom);
        } else {
            line_.emplace_back(x, bottom);
            line_.emplace_back(x, top);
        }
        lastY = line_.back().y();
    };
    for (qsizetype j = firstRun; j <= lastRun; ++j) {
        const TrendMinMax r = d.run(level, j);
        if (std::isnan(r.min)) {
            emitColumn();
            flush();
            lo = hi = NaN;
            continue;
        }
        const int c = toPixel((double(j) * runLength - v.xMin) * sx);
        if (c != column) {
            emitColumn();
            column = c;
            lo = r.min;
            hi = r.max;
        } else {
            lo = std::fmin(lo, r.min);
            hi = std::fmax(hi, r.max);
        }
    }
    emitColumn();
    flush();
}

// ---------------------------------------------------------------- events

void TrendChart::paintEvent(QPaintEvent *)
{
    if (dirty_ || image_.size() != size())
        redraw();
    QPainter p(this);
    p.drawImage(0, 0, image_);
    if (drag_ == Drag::Zoom) {
        const QRect band = QRect(dragStart_, dragNow_).normalized();
        p.setPen(QPen(Qt::black, 1, Qt::DashLine));
        p.setBrush(QColor(0, 0, 255, 30));
        p.drawRect(band);
    }
}

void TrendChart::resizeEvent(QResizeEvent *)
{
    dirty_ = true;
}

void TrendChart::mousePressEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton) {
        drag_ = Drag::Zoom;
    } else if (e->button() == Qt::RightButton) {
        drag_ = Drag::Pan;
        dragView_ = view();
    } else {
        return;
    }
    dragStart_ = dragNow_ = e->position().toPoint();
}

void TrendChart::mouseMoveEvent(QMouseEvent *e)
{
    if (drag_ == Drag::None)
        return;
    dragNow_ = e->position().toPoint();
    if (drag_ == Drag::Zoom) {
        update();
        return;
    }
    const QRect plot = plotRect();
    const TrendView &v = dragView_;
    const double dx = (dragNow_.x() - dragStart_.x()) * (v.xMax - v.xMin) / std::max(1, plot.width() - 1);
    const double dy = (dragNow_.y() - dragStart_.y()) * (v.yMax - v.yMin) / std::max(1, plot.height() - 1);
    if (dx == 0 && dy == 0 && follow_)
        return;
    follow_ = false;
    applyView({v.xMin - dx, v.xMax - dx, v.yMin + dy, v.yMax + dy});
}

void TrendChart::mouseReleaseEvent(QMouseEvent *e)
{
    const Drag drag = drag_;
    if ((drag == Drag::Zoom && e->button() != Qt::LeftButton) || (drag == Drag::Pan && e->button() != Qt::RightButton))
        return;
    drag_ = Drag::None;
    dragNow_ = e->position().toPoint();
    const bool moved = (dragNow_ - dragStart_).manhattanLength() >= 3;
    if (drag == Drag::Zoom) {
        const QRect band = QRect(dragStart_, dragNow_).normalized() & plotRect();
        if (band.width() >= 4 && band.height() >= 4) {
            const QPointF a = toData(band.topLeft());
            const QPointF b = toData(band.bottomRight());
            setView({a.x(), b.x(), b.y(), a.y()});
        }
        update();
    } else if (drag == Drag::Pan && !moved) {
        // A right click that did not drag opens the menu.
        menu_->popup(mapToGlobal(dragNow_));
    }
}

void TrendChart::mouseDoubleClickEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton) {
        drag_ = Drag::None;
        showAll();
    }
}

void TrendChart::wheelEvent(QWheelEvent *e)
{
    const int steps = e->angleDelta().y();
    if (steps == 0)
        return;
    e->accept();
    const double factor = steps > 0 ? WheelFactor : 1 / WheelFactor;
    const QPointF at = toData(e->position().toPoint());
    // A turn during an animation zooms further from where that one was going.
    const TrendView base = zoomAnimating() ? animTo_ : view();
    animFrom_ = view();
    animTo_ = {at.x() - (at.x() - base.xMin) / factor, at.x() + (base.xMax - at.x()) / factor,
               at.y() - (at.y() - base.yMin) / factor, at.y() + (base.yMax - at.y()) / factor};
    follow_ = false;
    view_ = animFrom_;
    animStep_ = 0;
    animTimer_.start();
}

void TrendChart::animateStep()
{
    ++animStep_;
    if (animStep_ >= AnimSteps) {
        animTimer_.stop();
        animStep_ = AnimSteps;
        applyView(animTo_);
        return;
    }
    const double t = double(animStep_) / AnimSteps;
    auto mix = [t](double a, double b) { return a + (b - a) * t; };
    applyView({mix(animFrom_.xMin, animTo_.xMin), mix(animFrom_.xMax, animTo_.xMax), mix(animFrom_.yMin, animTo_.yMin),
               mix(animFrom_.yMax, animTo_.yMax)});
}

void TrendChart::contextMenuEvent(QContextMenuEvent *e)
{
    // A mouse's right click is told from a pan on release; the menu key opens it here.
    if (e->reason() != QContextMenuEvent::Mouse)
        menu_->popup(e->globalPos());
    e->accept();
}

void TrendChart::saveImageDialog()
{
    const QString path = chooseSaveFile(this, tr("Save image"), tr("PNG image (*.png)"), QStringLiteral("png"),
                                        QStringLiteral("TrendSaveImage"));
    if (path.isEmpty())
        return;
    if (dirty_ || image_.size() != size())
        redraw();
    QString error;
    if (!saveTrendImage(image_, path, &error))
        QMessageBox::warning(this, tr("Save image"), error);
    else
        noteFileWritten(tr("Trend image"), path);
}

void TrendChart::saveDataDialog()
{
    const QString path = chooseSaveFile(this, tr("Save data"), tr("CSV file (*.csv);;All files (*)"),
                                        QStringLiteral("csv"), QStringLiteral("TrendSaveData"));
    if (path.isEmpty())
        return;
    QString error;
    if (!saveTrendCsv(*this, path, &error))
        QMessageBox::warning(this, tr("Save data"), error);
    else
        noteFileWritten(tr("Trend data"), path);
}

// ---------------------------------------------------------------- list box

TrendListBox::TrendListBox(TrendChart *chart, QWidget *parent)
    : QListWidget(parent)
    , chart_(chart)
{
    setObjectName(QStringLiteral("ChartListbox1"));
    connect(chart, &TrendChart::seriesAdded, this, [this](int) { rebuild(); });
    connect(chart, &TrendChart::cleared, this, [this] { rebuild(); });
    connect(chart, &TrendChart::seriesVisibilityChanged, this, [this](int series, bool visible) {
        if (QListWidgetItem *it = item(series)) {
            updating_ = true;
            it->setCheckState(visible ? Qt::Checked : Qt::Unchecked);
            updating_ = false;
        }
    });
    connect(this, &QListWidget::itemChanged, this, [this](QListWidgetItem *it) {
        if (!updating_)
            chart_->setSeriesVisible(row(it), it->checkState() == Qt::Checked);
    });
    rebuild();
}

void TrendListBox::rebuild()
{
    updating_ = true;
    // Series are only ever added at the end or all removed.
    if (count() > chart_->seriesCount())
        QListWidget::clear();
    for (int i = count(); i < chart_->seriesCount(); ++i) {
        QPixmap swatch(12, 12);
        swatch.fill(chart_->seriesColour(i));
        auto *it = new QListWidgetItem(QIcon(swatch), chart_->seriesTitle(i), this);
        it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        it->setCheckState(chart_->isSeriesVisible(i) ? Qt::Checked : Qt::Unchecked);
    }
    updating_ = false;
}

// ---------------------------------------------------------------- files

QString chooseSaveFile(QWidget *parent, const QString &title, const QString &filter, const QString &suffix,
                       const QString &objectName)
{
    FileRequest request;
    request.title = title;
    request.filter = filter;
    request.defaultSuffix = suffix;
    request.objectName = objectName;
    return askForFile(parent, request);
}

bool saveTrendImage(const QImage &image, const QString &path, QString *error)
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || !image.save(&f, "PNG") || !f.commit()) {
        if (error)
            *error = QObject::tr("Could not write %1: %2").arg(path, f.errorString());
        return false;
    }
    return true;
}

bool saveTrendCsv(const TrendChart &chart, const QString &path, QString *error)
{
    std::vector<int> shown;
    qsizetype rows = 0;
    for (int i = 0; i < chart.seriesCount(); ++i) {
        if (chart.isSeriesVisible(i)) {
            shown.push_back(i);
            rows = std::max(rows, chart.pointCount(i));
        }
    }
    QSaveFile f(path);
    bool ok = f.open(QIODevice::WriteOnly);
    std::string out = "x";
    for (int i : shown) {
        QString title = chart.seriesTitle(i);
        if (title.contains(QLatin1Char(',')) || title.contains(QLatin1Char('"')) || title.contains(QLatin1Char('\n')))
            title = QLatin1Char('"') + title.replace(QLatin1String("\""), QLatin1String("\"\"")) + QLatin1Char('"');
        out += ',';
        out += title.toStdString();
    }
    out += '\n';
    char buf[32];
    for (qsizetype x = 0; ok && x < rows; ++x) {
        out += std::to_string(x);
        for (int i : shown) {
            out += ',';
            if (x < chart.pointCount(i)) {
                const float y = chart.seriesData(i).at(x);
                if (!std::isnan(y))
                    out.append(buf, std::to_chars(buf, buf + sizeof buf, y).ptr);
            }
        }
        out += '\n';
        if (out.size() > (1 << 20)) {
            ok = f.write(out.data(), qint64(out.size())) == qint64(out.size());
            out.clear();
        }
    }
    ok = ok && f.write(out.data(), qint64(out.size())) == qint64(out.size()) && f.commit();
    if (!ok && error)
        *error = QObject::tr("Could not write %1: %2").arg(path, f.errorString());
    return ok;
}

} // namespace pliv::ui
