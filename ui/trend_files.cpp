/*
 * Turns a trend chart into files: PNG from a finished image, SVG through a painter callback and
 * CSV by merging the visible series' points by time. withChartCaption and saveTrendSvg put the
 * same caption strip above the chart, one by copying the image below it, the other by shifting the
 * painter down. The PNG and CSV writers report success only after QSaveFile's commit, so a failure
 * before it leaves an existing file untouched.
 */
#include "ui/trend_files.h"

#include "ui/file_dialogs.h"
#include "ui/svg_writer.h"
#include "ui/trend_chart.h"
#include <QDateTime>
#include <QFontMetrics>
#include <QPainter>
#include <QSaveFile>
#include <charconv>
#include <cmath>
#include <string>

namespace pliv::ui {

namespace {

// A field is quoted only when a comma, a quote or a line break would otherwise split it, and
// quotes inside are doubled: 5" pipe becomes "5"" pipe".
QString csvField(QString text)
{
    if (text.contains(QLatin1Char(',')) || text.contains(QLatin1Char('"')) || text.contains(QLatin1Char('\n')) ||
        text.contains(QLatin1Char('\r')))
        text = QLatin1Char('"') + text.replace(QLatin1String("\""), QLatin1String("\"\"")) + QLatin1Char('"');
    return text;
}

// A column's heading in the data file: the series' title and, where its quantity has a unit, the
// unit in brackets ("M11 [V/V %]"); a dimensionless or unknown quantity gives the title alone.
QString csvHeading(const QString &title, TrendKind kind)
{
    const QString unit = trendKindUnit(kind);
    // The dash must be the same character that trendKindUnit returns for permittivity, or N11
    // would be headed "N11 [–]".
    return unit.isEmpty() || unit == QStringLiteral("–") ? title : QStringLiteral("%1 [%2]").arg(title, unit);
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

int chartCaptionHeight(const QFont &font) { return QFontMetrics(font).height() + 10; }

void paintChartCaption(QPainter &p, const QString &caption)
{
    p.save();
    // drawText takes the baseline, so the ascent is added to leave 5 pixels above the text; the 10
    // in chartCaptionHeight leaves as many below.
    p.drawText(8, 5 + QFontMetrics(p.font()).ascent(), caption);
    p.restore();
}

QImage withChartCaption(const QImage &image, const QString &caption, const QFont &font, const QPalette &palette)
{
    const TrendColours colours = TrendColours::of(palette);
    const int h = chartCaptionHeight(font);
    QImage out(image.size() + QSize(0, h), QImage::Format_RGB32);
    out.fill(colours.background);
    QPainter p(&out);
    p.setFont(font);
    p.setPen(colours.text);
    paintChartCaption(p, caption);
    p.drawImage(0, h, image);
    return out;
}

QString trendCaption(const TrendChart &chart)
{
    QDateTime first, last;
    // Times within a series never decrease (see append), so its first and last points bound it.
    // Series at 10:00–11:00 and 09:30–10:30 give 09:30–11:00; with no visible points the caption
    // stays plain "Trend".
    for (int i = 0; i < chart.seriesCount(); ++i) {
        const qsizetype n = chart.pointCount(i);
        if (!chart.isSeriesVisible(i) || n == 0)
            continue;
        const QDateTime a = chart.pointTime(i, 0);
        const QDateTime b = chart.pointTime(i, n - 1);
        if (!first.isValid() || a < first)
            first = a;
        if (!last.isValid() || b > last)
            last = b;
    }
    QString text = QObject::tr("Trend");
    if (first.isValid()) {
        const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
        text += QStringLiteral(" — ") + first.toString(format) + QStringLiteral(" – ") + last.toString(format);
    }
    return text;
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
    return writeSvgFile(path, size, title, paint, error);
}

bool saveTrendSvg(TrendChart &chart, const QString &path, QString *error)
{
    const QString caption = trendCaption(chart);
    const int h = chartCaptionHeight(chart.font());
    return saveSvg(
        path, chart.size() + QSize(0, h), caption,
        [&](QPainter &p) {
            const TrendColours colours = TrendColours::of(chart.palette());
            p.setFont(chart.font());
            p.fillRect(QRect(0, 0, chart.width(), h), colours.background);
            p.setPen(colours.text);
            paintChartCaption(p, caption);
            // The origin moves only after the caption is drawn, so the chart's top left lands just
            // below the strip.
            p.translate(0, h);
            chart.render(p);
        },
        error);
}

bool saveTrendCsv(const TrendChart &chart, const QString &path, QString *error)
{
    std::vector<int> shown;
    for (int i = 0; i < chart.seriesCount(); ++i)
        if (chart.isSeriesVisible(i))
            shown.push_back(i);
    QSaveFile f(path);
    bool ok = f.open(QIODevice::WriteOnly);
    // A byte-order mark, so spreadsheets read the file as UTF-8 ("°C"), and CR LF after every line.
    std::string out = "\xEF\xBB\xBF" "time";
    for (int i : shown) {
        out += ',';
        out += csvField(csvHeading(chart.seriesTitle(i), chart.seriesKind(i))).toUtf8().toStdString();
    }
    out += "\r\n";
    // One line per time at which a series has a point, merging the series by time; a series
    // with two points in one second puts the second on a line of its own.
    std::vector<qsizetype> next(shown.size(), 0);
    char buf[32];
    qint32 lastTime = 0;
    std::string stamp;
    bool hasStamp = false;
    // next[k] is the first unwritten point of the k-th shown series. With times 5, 5, 7 in one
    // series and 5, 6 in another, the lines are 5 (both), 5 (first only), 6 (second only) and 7
    // (first only).
    while (ok) {
        qint64 t = std::numeric_limits<qint64>::max();
        for (size_t k = 0; k < shown.size(); ++k) {
            const TrendSeriesData &d = chart.seriesData(shown[k]);
            if (next[k] < d.size())
                t = std::min<qint64>(t, d.time(next[k]));
        }
        // The sentinel lies above any 32-bit time, so it survives only when all series are used
        // up, or at once when none is visible.
        if (t == std::numeric_limits<qint64>::max())
            break;
        // Lines of the same second share one stamp. hasStamp covers the first line, whose time may
        // equal lastTime's initial 0.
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
                // The index advances for a gap too, or the same NaN point would be found again and
                // the loop would never end.
                const float y = d.at(next[k]++);
                if (!std::isnan(y))
                    out.append(buf, std::to_chars(buf, buf + sizeof buf, y).ptr);
            }
        }
        out += "\r\n";
        // Flushing at about 1 MiB bounds the memory used; a short write clears ok, which ends the
        // loop and prevents the commit.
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
