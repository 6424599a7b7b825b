#include "ui/trend_files.h"

#include "ui/file_dialogs.h"
#include "ui/trend_chart.h"
#include <QDateTime>
#include <QPainter>
#include <QSaveFile>
#include <QSvgGenerator>
#include <charconv>
#include <cmath>
#include <string>

namespace pliv::ui {

namespace {

QString csvField(QString text)
{
    if (text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) || text.contains(QLatin1Char('\n')))
        text = QLatin1Char('"') + text.replace(QLatin1String("\""), QLatin1String("\"\"")) + QLatin1Char('"');
    return text;
}

} // namespace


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

bool saveSvg(const QString &path, const QSize &size, const QString &title, const std::function<void(QPainter &)> &paint,
             QString *error)
{
    // The generator reports no write error of its own: the file is checked before and after.
    QSaveFile f(path);
    bool ok = f.open(QIODevice::WriteOnly);
    if (ok) {
        QSvgGenerator svg;
        svg.setOutputDevice(&f);
        svg.setSize(size);
        svg.setViewBox(QRect(QPoint(0, 0), size));
        svg.setTitle(title);
        QPainter p;
        ok = p.begin(&svg);
        if (ok) {
            paint(p);
            ok = p.end();
        }
        ok = ok && f.error() == QFileDevice::NoError && f.commit();
    }
    if (!ok && error)
        *error = QObject::tr("Could not write %1: %2").arg(path, f.errorString());
    return ok;
}

bool saveTrendSvg(TrendChart &chart, const QString &path, QString *error)
{
    return saveSvg(path, chart.size(), QObject::tr("Trend"), [&](QPainter &p) { chart.render(p); }, error);
}

bool saveTrendCsv(const TrendChart &chart, const QString &path, QString *error)
{
    std::vector<int> shown;
    for (int i = 0; i < chart.seriesCount(); ++i)
        if (chart.isSeriesVisible(i))
            shown.push_back(i);
    QSaveFile f(path);
    bool ok = f.open(QIODevice::WriteOnly);
    std::string out = "time";
    for (int i : shown) {
        out += ',';
        out += csvField(trendTitleWithUnit(chart.seriesTitle(i), chart.seriesKind(i))).toStdString();
    }
    out += '\n';
    // One line per time at which a series has a point, merging the series by time; a series
    // with two points in one second puts the second on a line of its own.
    std::vector<qsizetype> next(shown.size(), 0);
    char buf[32];
    qint32 lastTime = 0;
    std::string stamp;
    bool hasStamp = false;
    while (ok) {
        qint64 t = std::numeric_limits<qint64>::max();
        for (size_t k = 0; k < shown.size(); ++k) {
            const TrendSeriesData &d = chart.seriesData(shown[k]);
            if (next[k] < d.size())
                t = std::min<qint64>(t, d.time(next[k]));
        }
        if (t == std::numeric_limits<qint64>::max())
            break;
        if (!hasStamp || t != lastTime) {
            const QDateTime at = QDateTime::fromMSecsSinceEpoch(chart.originMs() + t * 1000, chart.timeZone());
            stamp = at.toString(Qt::ISODate).toStdString();
            lastTime = qint32(t);
            hasStamp = true;
        }
        out += stamp;
        for (size_t k = 0; k < shown.size(); ++k) {
            out += ',';
            const TrendSeriesData &d = chart.seriesData(shown[k]);
            if (next[k] < d.size() && d.time(next[k]) == t) {
                const float y = d.at(next[k]++);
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
