// The trend chart's files: its image as PNG or SVG and the visible series' data as CSV, each
// written whole or not at all, and the dialog that asks where.
#pragma once

#include <QFont>
#include <QImage>
#include <QSize>
#include <QString>
#include <functional>

class QPainter;
class QPalette;
class QWidget;

namespace pliv::ui {

class TrendChart;

// Asks for a file to save into with Qt's own dialog (named `objectName`, so tests can find it);
// empty when the operator cancels. Used by the charts' "Save image…" and "Save data…".
QString chooseSaveFile(QWidget *parent, const QString &title, const QString &filter, const QString &suffix,
                       const QString &objectName = {});

// The caption above a saved chart image: one line naming what the chart shows, in the painter's
// font and pen, on a strip chartCaptionHeight() high.
int chartCaptionHeight(const QFont &font);
void paintChartCaption(QPainter &p, const QString &caption);
// The image with the caption above it, in the colours of the chart's palette (its background
// and text, as the chart is drawn).
QImage withChartCaption(const QImage &image, const QString &caption, const QFont &font, const QPalette &palette);
// The trend's caption: "Trend" and the times of the first and last points shown.
QString trendCaption(const TrendChart &chart);

// Writes an image of the chart as PNG.
bool saveTrendImage(const QImage &image, const QString &path, QString *error = nullptr);
// Writes what the chart shows as SVG (lines as vectors, at the widget's size), with its caption
// above it.
bool saveTrendSvg(TrendChart &chart, const QString &path, QString *error = nullptr);
// An SVG file of `size`, drawn by `paint`, written whole or not at all.
bool saveSvg(const QString &path, const QSize &size, const QString &title, const std::function<void(QPainter &)> &paint,
             QString *error = nullptr);
// Writes the visible series as CSV in wide form, for spreadsheets: a heading line "time" and one
// column per series, headed with its title and, where its quantity has a unit, the unit in
// brackets ("M11 [V/V %]", "N11"); then one line per time at which a series has a point (the
// union of the series' times, in order), the time in ISO 8601 in the chart's zone (with its
// offset from UTC), then each series' value at that time, empty where it has none (or a gap); a
// series with two points in one second puts the second on a line of its own. Fields are
// separated by ",", every line ends with CR LF and the file starts with a UTF-8 byte-order mark.
bool saveTrendCsv(const TrendChart &chart, const QString &path, QString *error = nullptr);

} // namespace pliv::ui
