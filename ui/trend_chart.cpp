// The trend chart widget: its series, the cached image and what a redraw repaints of it, the
// mouse, the menu, and the list box beside it. The view and the layout are in trend_view.cpp.
#include "ui/trend_chart.h"

#include "ui/file_dialogs.h"
#include <QContextMenuEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace pliv::ui {

// ---------------------------------------------------------------- chart

TrendChart::TrendChart(QWidget *parent)
    : QWidget(parent)
    , zone_(QTimeZone::systemTimeZone())
{
    setObjectName(QStringLiteral("trendChart"));
    setMinimumSize(200, 120);
    // paintEvent() covers the whole widget with image_, so Qt need not erase the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Needed for the readout: without it, moves with no button held would not arrive.
    setMouseTracking(true);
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

// The four overloads end in the one that takes both colour and kind; the others only work out what
// the caller left open.
int TrendChart::addSeries(const QString &title) { return addSeries(title, trendKindOfCode(title)); }

int TrendChart::addSeries(const QString &title, TrendKind kind)
{
    // The palette starts afresh in each panel: the third series of a kind gets index 2, however
    // many other kinds the chart holds. Hidden series count too.
    const auto inPanel = std::count_if(series_.begin(), series_.end(), [&](const Series &s) { return s.kind == kind; });
    return addSeries(title, seriesPaletteColour(int(inPanel)), kind);
}

int TrendChart::addSeries(const QString &title, QColor colour)
{
    return addSeries(title, colour, trendKindOfCode(title));
}

int TrendChart::addSeries(const QString &title, QColor colour, TrendKind kind)
{
    Series s;
    s.title = title;
    s.colour = colour;
    s.kind = kind;
    // The series has to be stored before seriesAdded goes out, because TrendListBox reads its
    // title, colour and kind in reply. The index stays valid until clear(), as series are not
    // removed singly.
    series_.push_back(std::move(s));
    const int index = int(series_.size()) - 1;
    emit seriesAdded(index);
    scheduleRedraw(RedrawIntervalMs);
    return index;
}

void TrendChart::append(int series, qint64 msecsSinceEpoch, double y)
{
    if (series < 0 || series >= seriesCount())
        return;
    if (!hasOrigin_) {
        // The first timed point sets the origin, rounded down to a whole second: 12345 gives
        // 12000. The second % makes this hold before 1970 as well: -300 leaves 700 and gives
        // -1000.
        originMs_ = msecsSinceEpoch - ((msecsSinceEpoch % 1000) + 1000) % 1000;
        hasOrigin_ = true;
    }
    // Times are kept as whole seconds from the origin: with origin 12000, a point at 14900 is
    // stored as 2.
    const qint64 seconds = (msecsSinceEpoch - originMs_) / 1000;
    Series &s = series_[size_t(series)];
    // Clamped before narrowing, so a time far off sticks at the end of the 32-bit range and does
    // not wrap round.
    s.data.append(qint32(std::clamp<qint64>(seconds, std::numeric_limits<qint32>::min(),
                                            std::numeric_limits<qint32>::max())),
                  float(y));
    // Points of a hidden series are stored without a redraw; setSeriesVisible() asks for one when
    // the series is shown.
    if (s.visible)
        scheduleRedraw(RedrawIntervalMs, false);
}

void TrendChart::append(int series, double y)
{
    if (series < 0 || series >= seriesCount())
        return;
    // Marks the origin as settled without choosing one. After clear() it is 0 and stays 0, even if
    // timed points follow.
    hasOrigin_ = true;
    Series &s = series_[size_t(series)];
    s.data.append(float(y));
    if (s.visible)
        scheduleRedraw(RedrawIntervalMs, false);
}

void TrendChart::clear()
{
    series_.clear();
    hasOrigin_ = false;
    originMs_ = 0;
    follow_ = Follow::All;
    view_ = FullView();
    // A zoom still running would otherwise go on to apply its target view to the emptied chart.
    // animStep_ gets the value a finished animation leaves.
    animTimer_.stop();
    animStep_ = AnimSteps;
    readout_.clear();
    // Sent when series_ is already empty, so that the list box finds no series and drops its rows.
    emit cleared();
    scheduleRedraw(0);
}

void TrendChart::setSeriesVisible(int series, bool visible)
{
    // The return on an unchanged state also stops the echo between chart and list box, since each
    // reports its changes to the other.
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

// Like the other lookups here, takes any index and answers an invalid one with a neutral value: 0,
// an empty title, an invalid colour or TrendKind::Other.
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

TrendKind TrendChart::seriesKind(int series) const
{
    return series >= 0 && series < seriesCount() ? series_[size_t(series)].kind : TrendKind::Other;
}

// Unlike its neighbours this one does not forgive a bad index: at() throws std::out_of_range.
const TrendSeriesData &TrendChart::seriesData(int series) const { return series_.at(size_t(series)).data; }

QDateTime TrendChart::pointTime(int series, qsizetype i) const
{
    // Widened to 64 bits before the multiplication, as seconds times 1000 soon passes the 32-bit
    // range. The result is on a whole second, whatever milliseconds the point came with.
    return QDateTime::fromMSecsSinceEpoch(originMs_ + qint64(seriesData(series).time(i)) * 1000, zone_);
}

void TrendChart::setTimeZone(const QTimeZone &zone)
{
    // Points are stored relative to originMs_, so a new zone changes no data and needs only a
    // redraw.
    zone_ = zone;
    scheduleRedraw(0);
}

// Counts capacity and not size, so room set aside but unused is included. The cached image is not.
size_t TrendChart::bytesReserved() const
{
    size_t bytes = series_.capacity() * sizeof(Series);
    for (const Series &s : series_)
        bytes += s.data.bytesReserved() + size_t(s.title.capacity()) * sizeof(QChar);
    return bytes;
}

// A pending redraw is only ever brought forward: with 30 ms left, a call with 0 restarts the timer
// and a call with 40 leaves it.
void TrendChart::scheduleRedraw(int ms, bool whole)
{
    dirty_ = true;
    // Once asked for, a whole redraw stays due until redraw() has run; a later call for new data
    // alone cannot take it back.
    wholeDirty_ = wholeDirty_ || whole;
    // Data restarts nothing: the first point after a redraw starts the timer and the ones that
    // follow within the interval ride on it, so a steady stream still redraws 25 times a second.
    if (!redrawTimer_.isActive() || redrawTimer_.remainingTime() > ms)
        redrawTimer_.start(ms);
}

// Gathers all that drawing needs for one view. The scene points into series_ and does not copy the
// data, so it must be used up before a series is added or the chart cleared.
TrendScene TrendChart::scene(const FullView &v) const
{
    TrendScene s;
    s.size = size().expandedTo(QSize(1, 1));
    s.plot = plotRect();
    s.kinds = panels();
    // One panel even when there are no series, which lets callers use panels.front() and back()
    // unchecked.
    const int n = std::max(1, int(s.kinds.size()));
    for (int i = 0; i < n; ++i)
        s.panels.push_back(panelRect(i));
    s.xMin = v.xMin;
    s.xMax = v.xMax;
    for (size_t k = 0; k < v.y.size(); ++k)
        s.y[k] = {v.y[k].lo, v.y[k].hi};
    s.originMs = originMs_;
    s.zone = zone_;
    s.colours = TrendColours::of(palette());
    for (const Series &se : series_)
        if (se.visible)
            s.series.push_back({se.title, se.colour, se.kind, &se.data});
    return s;
}

// Finds which columns new points have touched since the last redraw, counted from the panel's left
// edge with both ends included. No value means the whole image must be drawn; the pair 1, 0 means
// nothing visible has changed. Only right while the view and size are those of the last redraw,
// which redraw() checks first.
std::optional<std::pair<int, int>> TrendChart::changedColumns(const TrendScene &sc) const
{
    // Starts inverted, so from > to still holds at the end if no series adds a span.
    int from = std::numeric_limits<int>::max();
    int to = std::numeric_limits<int>::min();
    const int columns = sc.panels.front().width();
    for (size_t i = 0; i < series_.size(); ++i) {
        const Series &se = series_[i];
        // A series added since the last redraw has no entry yet and counts as drawn with no
        // points.
        const qsizetype was = i < drawnCounts_.size() ? drawnCounts_[i] : 0;
        const qsizetype now = se.data.size();
        if (!se.visible || now == was)
            continue;
        // Fewer points than were drawn means the old line has to go, and a strip would leave parts
        // of it standing.
        if (now < was)
            return std::nullopt;
        // The same data laid out twice, with the number of points drawn last time and with the
        // number now. Comparing the two shows what the new points alter.
        const TrendSeriesLayout before = trendSeriesLayout(se.data, was, sc.xMin, sc.xMax, columns);
        const TrendSeriesLayout after = trendSeriesLayout(se.data, now, sc.xMin, sc.xMax, columns);
        if (!before.sameManner(after))
            return std::nullopt;
        // Unchanged when the new points all lie beyond the last one read (past the view's right
        // edge, after the point the line runs to).
        if (before == after && was > after.lastRead(now))
            continue;
        // Drawing has to resume at the first point not covered before: with 100 points drawn and a
        // last one of 79, that is 80. If the layout now begins at another point, the earlier of
        // the two counts.
        qsizetype first = std::min(was, before.last + 1);
        if (before.first != after.first)
            first = std::min(first, after.first);
        const TrendScene::Series drawn{se.title, se.colour, se.kind, &se.data};
        const auto [c0, c1] = trendChangedColumns(sc, drawn, after, first);
        from = std::min(from, std::max(c0, 0));
        to = std::max(to, std::min(c1, columns - 1));
    }
    if (from > to)
        return std::pair(1, 0);
    // Past half the width a strip costs as much as the whole.
    if ((to - from + 1) * 2 > columns)
        return std::nullopt;
    // With 600 columns a span of 300 still gets here; 301 gives 602 > 600 and the whole image is
    // drawn.
    return std::pair(from, to);
}

// Brings image_ up to date, by a strip if it can and whole otherwise, and notes what it drew for
// the next comparison. paintEvent() and saveImageDialog() call it directly, so a pending timeout
// is cancelled first.
void TrendChart::redraw()
{
    redrawTimer_.stop();
    if (follow_ != Follow::Fixed)
        view_ = currentView();
    const FullView v = currentView();
    const TrendScene sc = scene(v);
    const QSize want = sc.size;
    std::optional<std::pair<int, int>> strip;
    // A strip is right only if the rest of the old image still holds: same size, same view, and no
    // request for a whole redraw.
    if (image_.size() == want && !wholeDirty_ && v == drawnView_)
        strip = changedColumns(sc);
    if (strip) {
        const auto [c0, c1] = *strip;
        if (c0 <= c1) {
            redrawTrendColumns(image_, sc, c0, c1);
            const QRect &top = sc.panels.front();
            // Columns are turned into widget pixels and run through all panels: with the panel's
            // left edge at 50, columns 10 to 20 become x 60 to 70.
            lastRepaint_ = QRect(QPoint(top.left() + c0, top.top()), QPoint(top.left() + c1, sc.panels.back().bottom()));
        } else {
            lastRepaint_ = QRect();
        }
    } else {
        if (image_.size() != want)
            image_ = QImage(want, QImage::Format_RGB32);
        drawTrendImage(image_, sc);
        lastRepaint_ = image_.rect();
    }
    // View and counts are the basis of the next changedColumns(). Hidden series are recorded too,
    // to keep the indices in step with series_.
    drawnView_ = v;
    drawnCounts_.resize(series_.size());
    for (size_t i = 0; i < series_.size(); ++i)
        drawnCounts_[i] = series_[i].data.size();
    dirty_ = false;
    wholeDirty_ = false;
    ++redraws_;
    // When paintEvent() made the call, the paint asked for here finds dirty_ cleared and only
    // copies the image, so the two do not chase each other.
    if (!lastRepaint_.isEmpty())
        update(lastRepaint_);
}

// Bypasses image_ and the dirty flags, so the result has the latest points even while a redraw is
// pending.
void TrendChart::render(QPainter &p)
{
    paintTrendScene(p, scene(currentView()));
}

// ---------------------------------------------------------------- events

void TrendChart::paintEvent(QPaintEvent *)
{
    // The zoom band and the readout are drawn over the image and not into it, so mouse moves cost
    // no redraw of the series.
    if (dirty_ || image_.size() != size())
        redraw();
    QPainter p(this);
    p.drawImage(0, 0, image_);
    if (drag_ == Drag::Zoom) {
        const QRect band = QRect(dragStart_, dragNow_).normalized();
        p.setPen(QPen(palette().color(QPalette::Text), 1, Qt::DashLine));
        p.setBrush(zoomBandFill(palette()));
        p.drawRect(band);
    }
    if (drag_ == Drag::None && !readout_.isEmpty()) {
        const QFontMetrics fm = p.fontMetrics();
        QRect box(0, 0, fm.horizontalAdvance(readout_) + 10, fm.height() + 6);
        // The box sits below and to the right of the pointer and flips at the edges. In a widget
        // 400 wide, a box 120 wide with the pointer at 300 would end at 433, past 398, so its
        // right edge moves to 292.
        box.moveTopLeft(readoutAt_ + QPoint(14, 14));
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

void TrendChart::resizeEvent(QResizeEvent *)
{
    // Sets only the flags, as Qt sends a paint event after a resize and paintEvent() does the
    // redraw.
    dirty_ = true;
    wholeDirty_ = true;
}

void TrendChart::changeEvent(QEvent *e)
{
    // The palette's colours are baked into image_, so it has to be drawn anew.
    if (e->type() == QEvent::PaletteChange)
        scheduleRedraw(0);
    QWidget::changeEvent(e);
}

void TrendChart::mousePressEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton) {
        drag_ = Drag::Zoom;
    } else if (e->button() == Qt::RightButton) {
        drag_ = Drag::Pan;
        // The view at the press is kept, and each move shifts that one by the full distance, so
        // rounding does not add up over a long drag.
        dragView_ = currentView();
    } else {
        return;
    }
    dragStart_ = dragNow_ = e->position().toPoint();
    // panelAt() can be negative outside the panels; such a drag counts for the first one.
    dragPanel_ = std::max(0, panelAt(dragStart_));
    update();
}

void TrendChart::mouseMoveEvent(QMouseEvent *e)
{
    if (drag_ == Drag::None) {
        readoutAt_ = e->position().toPoint();
        const QString text = readoutAt(readoutAt_);
        // The same text still needs a repaint, since the box follows the pointer. Only a move from
        // empty to empty is skipped.
        if (text != readout_ || !text.isEmpty()) {
            readout_ = text;
            update();
        }
        return;
    }
    dragNow_ = e->position().toPoint();
    if (drag_ == Drag::Zoom) {
        update();
        return;
    }
    const QRect r = panelRect(dragPanel_);
    const std::vector<TrendKind> kinds = panels();
    const size_t kind = size_t(kinds.empty() ? TrendKind::Other : kinds[size_t(dragPanel_)]);
    const FullView &v = dragView_;
    // Pixels become data units, with width - 1 steps across the range: on a panel 601 wide showing
    // 1200 seconds, 30 pixels are 60 seconds. Dragging right moves both edges back in time;
    // dragging down raises both y limits, because screen y grows downwards.
    const double dx = (dragNow_.x() - dragStart_.x()) * (v.xMax - v.xMin) / std::max(1, r.width() - 1);
    const double dy = (dragNow_.y() - dragStart_.y()) * (v.y[kind].hi - v.y[kind].lo) / std::max(1, r.height() - 1);
    // A right press without movement must not pin a chart that follows its data; it may be just a
    // click for the menu.
    if (dx == 0 && dy == 0 && follow_ == Follow::All)
        return;
    FullView w = v;
    w.xMin -= dx;
    w.xMax -= dx;
    w.y[kind] = {v.y[kind].lo + dy, v.y[kind].hi + dy, false};
    follow_ = Follow::Fixed;
    applyView(w);
    setFollowFromView();
}

void TrendChart::mouseReleaseEvent(QMouseEvent *e)
{
    const Drag drag = drag_;
    // Only the button that began a drag can end it. A release with no drag under way falls through
    // without effect.
    if ((drag == Drag::Zoom && e->button() != Qt::LeftButton) || (drag == Drag::Pan && e->button() != Qt::RightButton))
        return;
    drag_ = Drag::None;
    dragNow_ = e->position().toPoint();
    // A right click may wobble by up to 2 pixels, both directions added, and still open the menu.
    const bool moved = (dragNow_ - dragStart_).manhattanLength() >= 3;
    if (drag == Drag::Zoom) {
        // Cut to the panel the drag began in. A band under 4 pixels either way is taken for a
        // click and changes nothing.
        const QRect band = QRect(dragStart_, dragNow_).normalized() & panelRect(dragPanel_);
        if (band.width() >= 4 && band.height() >= 4) {
            const QPointF a = toData(band.topLeft());
            const QPointF b = toData(band.bottomRight());
            FullView w = currentView();
            const std::vector<TrendKind> kinds = panels();
            w.xMin = a.x();
            w.xMax = b.x();
            // The band's top is the larger value, so the bottom corner gives the low limit and the
            // top corner the high one. Other panels keep their y range.
            w.y[size_t(kinds.empty() ? TrendKind::Other : kinds[size_t(dragPanel_)])] = {b.y(), a.y(), false};
            follow_ = Follow::Fixed;
            applyView(w);
            setFollowFromView();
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
    // Only the sign of the turn matters: each event zooms by one factor, however large its angle.
    const double factor = steps > 0 ? WheelFactor : 1 / WheelFactor;
    const QPoint pos = e->position().toPoint();
    const QPointF at = toData(pos);
    const std::vector<TrendKind> kinds = panels();
    const size_t kind = size_t(kinds.empty() ? TrendKind::Other : kinds[size_t(std::max(0, panelAt(pos)))]);
    // A turn during an animation zooms further from where that one was going.
    const FullView base = zoomAnimating() ? animTo_ : currentView();
    animFrom_ = currentView();
    animTo_ = base;
    // Distances from the pointer are divided by the factor, so the value under it stays put: for a
    // factor of 2 and the pointer at 30 in 0 to 100, the new range is 15 to 65.
    animTo_.xMin = at.x() - (at.x() - base.xMin) / factor;
    animTo_.xMax = at.x() + (base.xMax - at.x()) / factor;
    animTo_.y[kind] = {at.y() - (at.y() - base.y[kind].lo) / factor, at.y() + (base.y[kind].hi - at.y()) / factor, false};
    follow_ = Follow::Fixed;
    // The chart starts from what it shows now; animateStep() does the moving.
    view_ = animFrom_;
    animStep_ = 0;
    animTimer_.start();
}

void TrendChart::animateStep()
{
    ++animStep_;
    if (animStep_ >= AnimSteps) {
        // The last step applies the target itself and not a mix, so the view ends exactly on it.
        animTimer_.stop();
        animStep_ = AnimSteps;
        applyView(animTo_);
        setFollowFromView();
        return;
    }
    const double t = double(animStep_) / AnimSteps;
    auto mix = [t](double a, double b) { return a + (b - a) * t; };
    FullView w = animTo_;
    w.xMin = mix(animFrom_.xMin, animTo_.xMin);
    w.xMax = mix(animFrom_.xMax, animTo_.xMax);
    // Panels whose range is automatic are left out of the mix and keep what animTo_ holds, flag
    // included.
    for (size_t k = 0; k < w.y.size(); ++k)
        if (!animTo_.y[k].automatic)
            w.y[k] = {mix(animFrom_.y[k].lo, animTo_.y[k].lo), mix(animFrom_.y[k].hi, animTo_.y[k].hi), false};
    applyView(w);
}

void TrendChart::leaveEvent(QEvent *)
{
    if (!readout_.isEmpty()) {
        // No more moves arrive once the pointer has left, so the readout would stay behind.
        readout_.clear();
        update();
    }
}

void TrendChart::contextMenuEvent(QContextMenuEvent *e)
{
    // A mouse's right click is told from a pan on release; the menu key opens it here.
    if (e->reason() != QContextMenuEvent::Mouse)
        menu_->popup(e->globalPos());
    // An event left unaccepted would go on to the parent widget, which could open a menu of its
    // own.
    e->accept();
}

void TrendChart::saveImageDialog()
{
    const QString path = chooseSaveFile(this, tr("Save image"), tr("PNG image (*.png);;SVG drawing (*.svg)"),
                                        QStringLiteral("png"), QStringLiteral("TrendSaveImage"));
    if (path.isEmpty())
        return;
    QString error;
    bool ok;
    // The ending of the path picks the format; any other than .svg is saved from the cached image.
    if (path.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive)) {
        ok = saveTrendSvg(*this, path, &error);
    } else {
        // The image may lag behind the data while the timer runs or the chart is hidden, so the
        // test of paintEvent() is repeated here.
        if (dirty_ || image_.size() != size())
            redraw();
        ok = saveTrendImage(withChartCaption(image_, trendCaption(*this), font(), palette()), path, &error);
    }
    if (!ok)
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
    setObjectName(QStringLiteral("trendSeriesList"));
    connect(chart, &TrendChart::seriesAdded, this, [this](int) { rebuild(); });
    // Without this, rows of the old series would stand for new ones, as row numbers and series
    // indices are the same.
    connect(chart, &TrendChart::cleared, this, [this] { rebuild(); });
    connect(chart, &TrendChart::seriesVisibilityChanged, this, [this](int series, bool visible) {
        if (QListWidgetItem *it = item(series)) {
            // setCheckState() emits itemChanged; the flag keeps that from being taken for a click
            // by the user.
            updating_ = true;
            it->setCheckState(visible ? Qt::Checked : Qt::Unchecked);
            updating_ = false;
        }
    });
    connect(this, &QListWidget::itemChanged, this, [this](QListWidgetItem *it) {
        if (!updating_)
            chart_->setSeriesVisible(row(it), it->checkState() == Qt::Checked);
    });
    // The chart may have had series before the list box was made.
    rebuild();
}

void TrendListBox::rebuild()
{
    updating_ = true;
    // Series are only ever added at the end or all removed.
    if (count() > chart_->seriesCount())
        QListWidget::clear();
    // Starts at the first missing row, so existing rows keep their selection: with 3 rows and 4
    // series only row 3 is added.
    for (int i = count(); i < chart_->seriesCount(); ++i) {
        QPixmap swatch(12, 12);
        swatch.fill(chart_->seriesColour(i));
        // Passing the list as parent appends the item and makes the list its owner.
        auto *it = new QListWidgetItem(QIcon(swatch), trendTitleWithUnit(chart_->seriesTitle(i), chart_->seriesKind(i)), this);
        it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
        it->setCheckState(chart_->isSeriesVisible(i) ? Qt::Checked : Qt::Unchecked);
    }
    updating_ = false;
}


} // namespace pliv::ui
