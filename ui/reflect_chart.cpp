#include "ui/reflect_chart.h"

#include "ui/file_dialogs.h"

#include "ui/trend_chart.h"

#include <QContextMenuEvent>
#include <QFile>
#include <QGraphicsSimpleTextItem>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QTextStream>

#include <map>
#include <QLineSeries>
#include <QScatterSeries>
#include <QValueAxis>

namespace pliv::ui {

using measurement::ChartPoint;

namespace {
const QColor kMeasured(Qt::red);
const QColor kLoaded(Qt::blue);

bool isLine(ReflectChart::Series s) { return s == ReflectChart::MeasuredLine || s == ReflectChart::LoadedLine; }
int markIndex(ReflectChart::Series s)
{
    return s == ReflectChart::MeasuredMarker1   ? 0
           : s == ReflectChart::MeasuredMarker2 ? 1
           : s == ReflectChart::LoadedMarker1   ? 2
                                                : 3;
}
} // namespace

ReflectChart::ReflectChart(const QString &name, const std::array<QString, 6> &names, LabelSide mark1Side,
                           int maxTickSpacingPx, QWidget *parent)
    // The view is built around its own chart: QChartView's default chart would be left behind,
    // never freed, by a later setChart.
    : QChartView(new QChart, parent), names_(names), mark1Side_(mark1Side), maxTickSpacing_(maxTickSpacingPx)
{
    setObjectName(name);
    setRenderHint(QPainter::Antialiasing);
    setMinimumSize(320, 220);
    QChart *c = chart();
    c->legend()->hide();
    c->setMargins(QMargins(4, 4, 4, 4));
    axisX_ = new QValueAxis(c);
    axisX_->setRange(0, 1000);
    axisX_->setLabelFormat(QStringLiteral("%d"));
    axisX_->setTickType(QValueAxis::TicksDynamic);
    axisX_->setTickAnchor(0);
    axisX_->setTickInterval(250);
    axisY_ = new QValueAxis(c);
    axisY_->setRange(32000, 33000);
    axisY_->setLabelFormat(QStringLiteral("%d"));
    c->addAxis(axisX_, Qt::AlignBottom);
    c->addAxis(axisY_, Qt::AlignLeft);

    for (int i = 0; i < 2; ++i) {
        lines_[i] = new QLineSeries(c);
        lines_[i]->setName(names_[i == 0 ? MeasuredLine : LoadedLine]);
        lines_[i]->setPen(QPen(i == 0 ? kMeasured : kLoaded, 1.2));
        lines_[i]->setPointsVisible(false);
    }
    for (int i = 0; i < 4; ++i) {
        marks_[i] = new QScatterSeries(c);
        const Series s = i == 0 ? MeasuredMarker1 : i == 1 ? MeasuredMarker2 : i == 2 ? LoadedMarker1 : LoadedMarker2;
        marks_[i]->setName(names_[s]);
        marks_[i]->setMarkerShape(QScatterSeries::MarkerShapeCircle);
        marks_[i]->setMarkerSize(10);
        marks_[i]->setBrush(Qt::NoBrush);
        marks_[i]->setPen(QPen(i < 2 ? kMeasured : kLoaded, 1.5));
    }
    // Drawing order: measured line, its markers, loaded line, its markers.
    for (QXYSeries *s :
         std::initializer_list<QXYSeries *>{lines_[0], marks_[0], marks_[1], lines_[1], marks_[2], marks_[3]}) {
        c->addSeries(s);
        s->attachAxis(axisX_);
        s->attachAxis(axisY_);
    }
    for (int i = 0; i < 4; ++i) {
        labels_[i] = new QGraphicsSimpleTextItem(c);
        labels_[i]->setBrush(i < 2 ? kMeasured : kLoaded);
        labels_[i]->setZValue(10);
        labels_[i]->hide();
    }
    connect(c, &QChart::plotAreaChanged, this, [this] { placeLabels(); });
}

void ReflectChart::setPoints(Series s, const QList<ChartPoint> &pts)
{
    points_[s] = pts;
    QList<QPointF> xy;
    xy.reserve(pts.size());
    for (const ChartPoint &p : pts)
        xy.push_back(QPointF(p.x, p.y));
    if (isLine(s)) {
        lines_[s == MeasuredLine ? 0 : 1]->replace(xy);
    } else {
        const int i = markIndex(s);
        marks_[i]->replace(xy);
        labels_[i]->setText(pts.isEmpty() ? QString() : pts.front().label);
        labels_[i]->setVisible(!pts.isEmpty());
    }
    placeLabels();
}

void ReflectChart::clearSeries(Series s) { setPoints(s, {}); }

void ReflectChart::showMeasured(const measurement::ReflectPlot &p)
{
    setPoints(MeasuredLine, p.line);
    setPoints(MeasuredMarker1, p.marker1);
    setPoints(MeasuredMarker2, p.marker2);
}

void ReflectChart::showLoaded(const measurement::ReflectPlot &p, const QString &name)
{
    loadedName_ = name;
    setPoints(LoadedLine, p.line);
    setPoints(LoadedMarker1, p.marker1);
    setPoints(LoadedMarker2, p.marker2);
}

void ReflectChart::clearMeasured()
{
    for (Series s : {MeasuredLine, MeasuredMarker1, MeasuredMarker2})
        clearSeries(s);
}

void ReflectChart::clearLoaded()
{
    for (Series s : {LoadedLine, LoadedMarker1, LoadedMarker2})
        clearSeries(s);
}

QString ReflectChart::columnName(Series s) const
{
    const QString loaded = loadedName_.isEmpty() ? tr("loaded") : loadedName_;
    switch (s) {
    case MeasuredLine: return tr("live");
    case MeasuredMarker1: return tr("live marker 1");
    case MeasuredMarker2: return tr("live marker 2");
    case LoadedLine: return loaded;
    case LoadedMarker1: return tr("%1 marker 1").arg(loaded);
    case LoadedMarker2: return tr("%1 marker 2").arg(loaded);
    }
    return {};
}

void ReflectChart::contextMenuEvent(QContextMenuEvent *e)
{
    QMenu menu(this);
    QAction *image = menu.addAction(tr("Save image…"));
    image->setObjectName(QStringLiteral("SaveImage"));
    QAction *data = menu.addAction(tr("Save data…"));
    data->setObjectName(QStringLiteral("SaveData"));
    QAction *chosen = menu.exec(e->globalPos());
    QString error;
    bool ok = true;
    if (chosen == image) {
        const QString path = chooseSaveFile(this, tr("Save image"), tr("PNG image (*.png);;SVG drawing (*.svg)"),
                                            QStringLiteral("png"), QStringLiteral("ReflectSaveImage"));
        if (!path.isEmpty()) {
            ok = path.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive)
                     ? saveReflectSvg(*this, path, &error)
                     : saveTrendImage(grab().toImage(), path, &error);
            if (ok)
                noteFileWritten(tr("Reflectogram image"), path);
        }
    } else if (chosen == data) {
        const QString path = chooseSaveFile(this, tr("Save data"), tr("CSV file (*.csv);;All files (*)"),
                                            QStringLiteral("csv"), QStringLiteral("ReflectSaveData"));
        if (!path.isEmpty() && (ok = saveReflectCsv(*this, path, &error)))
            noteFileWritten(tr("Reflectogram data"), path);
    }
    if (!ok)
        QMessageBox::warning(this, chosen->text(), error);
}

bool saveReflectSvg(ReflectChart &chart, const QString &path, QString *error)
{
    return saveSvg(
        path, chart.size(), QObject::tr("Reflectogram"),
        [&](QPainter &p) { chart.render(&p, QRectF(), QRect(), Qt::IgnoreAspectRatio); }, error);
}

bool saveReflectCsv(const ReflectChart &chart, const QString &path, QString *error)
{
    std::vector<ReflectChart::Series> used;
    for (int s = ReflectChart::MeasuredLine; s <= ReflectChart::LoadedMarker2; ++s)
        if (!chart.points(ReflectChart::Series(s)).isEmpty())
            used.push_back(ReflectChart::Series(s));
    std::map<double, std::vector<QString>> rows; // x -> one cell per used series
    for (size_t k = 0; k < used.size(); ++k)
        for (const measurement::ChartPoint &p : chart.points(used[k])) {
            auto &row = rows[p.x];
            row.resize(used.size());
            row[k] = QString::number(p.y, 'g', 15);
        }
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        if (error)
            *error = f.errorString();
        return false;
    }
    QTextStream out(&f);
    out << "sample";
    for (ReflectChart::Series s : used) {
        QString name = chart.columnName(s);
        if (name.contains(QLatin1Char(',')) || name.contains(QLatin1Char('"')))
            name = QLatin1Char('"') + name.replace(QLatin1String("\""), QLatin1String("\"\"")) + QLatin1Char('"');
        out << ',' << name;
    }
    out << "\r\n";
    for (auto &[x, cells] : rows) {
        out << QString::number(x, 'g', 15);
        cells.resize(used.size());
        for (const QString &c : cells)
            out << ',' << c;
        out << "\r\n";
    }
    out.flush();
    if (f.error() != QFileDevice::NoError) {
        if (error)
            *error = f.errorString();
        return false;
    }
    return true;
}

void ReflectChart::resizeEvent(QResizeEvent *e)
{
    QChartView::resizeEvent(e);
    if (maxTickSpacing_ > 0) {
        // Tick labels at most maxTickSpacing_ pixels apart, on round sample numbers.
        const double pxPerSample = chart()->plotArea().width() / 1000.0;
        double interval = 25;
        for (double nice : {500.0, 250.0, 200.0, 125.0, 100.0, 50.0, 25.0})
            if (nice * pxPerSample <= maxTickSpacing_) {
                interval = nice;
                break;
            }
        axisX_->setTickInterval(interval);
    }
    placeLabels();
}

void ReflectChart::placeLabels()
{
    for (int i = 0; i < 4; ++i) {
        if (marks_[i]->count() == 0)
            continue;
        const QPointF pos = chart()->mapToPosition(marks_[i]->at(0), marks_[i]);
        const bool mark1 = i % 2 == 0;
        const bool above = (mark1Side_ == LabelSide::Above) == mark1;
        const QRectF r = labels_[i]->boundingRect();
        labels_[i]->setPos(pos.x() - r.width() / 2, above ? pos.y() - r.height() - 7 : pos.y() + 7);
    }
}

} // namespace pliv::ui
