/*
 * Builds the measurement grid from a semicolon-separated file. loadLoggerConfig reads the records
 * and hands them to loggerConfigFromRecords, which pads every row to one width, applies the limits
 * and only then gathers the warnings. The LoggerConfig methods work on that padded grid: cellEnd
 * separates a row's cells from its padding, and the cell counts, code lists and warnings rest on
 * it. A refusal carries only an error, while a loaded grid may carry a warning and still be used.
 */
#include "logging/logger_config.h"

#include "logging/csv_records.h"
#include "logging/logger_code.h"

#include <algorithm>

namespace pliv::logging {

namespace {

// ok keeps its default false and config stays empty, so a half-built grid never leaves with an
// error.
LoggerConfigLoad refuse(const QString &why)
{
    LoggerConfigLoad l;
    l.error = why;
    return l;
}

// The cells that hold text but no valid code, named by line and field.
QString notMeasured(const LoggerConfig &c)
{
    QStringList cells;
    for (int r = 0; r < c.rowCount(); ++r)
        for (int col = 1; col < c.cellEnd(r); ++col) {
            const QString text = c.cell(col, r);
            // Empty text does not decode either, so it is tested first to keep gaps between codes
            // out of the warning. Fields count from 1: column 1 is reported as field 2.
            if (!text.isEmpty() && !LoggerCode::decode(text).valid)
                cells << QStringLiteral("line %1, field %2 \"%3\"").arg(c.lines[r]).arg(col + 1).arg(text);
        }
    if (cells.isEmpty())
        return {};
    return QStringLiteral("Not a logger code, so not measured: %1. A code is a type letter (upper case), a module "
                          "and a channel, as \"M11\". The output files' date headers name only the codes measured, "
                          "so every value stands under its own code.")
        .arg(cells.join(QStringLiteral("; ")));
}

// The cells the trend chart has no series for, from the first of them on.
QString notPlotted(const LoggerConfig &c)
{
    if (c.cellCount() <= MaxPlottedCells)
        return {};
    // Counts cells in row order, as cellCount does. With 104 cells, seen reaches 103 at the first
    // one not drawn, and beyond is 2.
    int seen = 0;
    for (int r = 0; r < c.rowCount(); ++r)
        for (int col = 1; col < c.cellEnd(r); ++col)
            if (++seen == MaxPlottedCells + 1) {
                const int beyond = c.cellCount() - MaxPlottedCells;
                const QString first = QStringLiteral("line %1, field %2 \"%3\"")
                                          .arg(c.lines.value(r, r + 1))
                                          .arg(col + 1)
                                          .arg(c.cell(col, r));
                return QStringLiteral("The configuration has %1 measurement cells; the trend chart draws the first %2. %3")
                    .arg(c.cellCount())
                    .arg(MaxPlottedCells)
                    .arg(beyond == 1 ? QStringLiteral("The last cell, %1, is measured and written to its file, but not "
                                                      "drawn.").arg(first)
                                     : QStringLiteral("The %1 cells from %2 on are measured and written to their "
                                                      "files, but not drawn.").arg(beyond).arg(first));
            }
    return {};
}

} // namespace

int LoggerConfig::cellEnd(int row) const
{
    const QStringList &r = rows[row];
    int end = int(r.size());
    // The output file, "M11", "", "M12", "", "" goes from 6 to 4: the gap in column 2 stays a
    // cell. Stopping at 1 keeps column 0 out of the test.
    while (end > 1 && r[end - 1].isEmpty())
        --end;
    return std::max(end, 1);
}

int LoggerConfig::cellCount() const
{
    int n = 0;
    // The 1 taken off is the output file's column.
    for (int r = 0; r < rowCount(); ++r)
        n += cellEnd(r) - 1;
    return n;
}

QStringList LoggerConfig::measuredCodes(int row) const
{
    QStringList measured;
    for (const QString &code : codes(row))
        if (LoggerCode::decode(code).valid)
            measured << code;
    return measured;
}

LoggerConfigLoad loggerConfigFromRecords(const QList<QStringList> &records, const QList<int> &lines)
{
    if (records.isEmpty())
        return refuse(QStringLiteral("The logger configuration holds no lines."));
    LoggerConfig c;
    // The full width must be known before the first row is padded.
    for (const QStringList &r : records)
        c.columnCount = std::max(c.columnCount, int(r.size()));
    if (c.columnCount < 2)
        return refuse(QStringLiteral("The logger configuration names no measurement: each line is an output "
                                     "file, then logger codes separated by \";\"."));
    for (int i = 0; i < records.size(); ++i) {
        // A record without an entry in lines falls back to its position, counted from 1.
        const int line = i < lines.size() ? lines[i] : i + 1;
        QStringList row = records[i];
        if (row.value(0).isEmpty())
            return refuse(QStringLiteral("Line %1 of the logger configuration names no output file in its "
                                         "first field.").arg(line));
        // cell() indexes without a bounds check, so each row needs all columnCount entries.
        while (row.size() < c.columnCount)
            row << QString();
        c.rows << row;
        c.lines << line;
    }
    // The width test above lets through rows such as "a.txt;;", three columns wide but without a
    // cell.
    if (c.cellCount() == 0)
        return refuse(QStringLiteral("The logger configuration names no measurement: each line is an output "
                                     "file, then logger codes separated by \";\"."));
    // 960 cells pass and 961 are refused; gaps, invalid codes and repeated codes count too.
    if (c.cellCount() > MaxLoggerCells)
        return refuse(QStringLiteral("The logger configuration has %1 measurement cells in %2 lines; at most %3 "
                                     "can be logged (every type of every channel of 15 modules once).")
                          .arg(c.cellCount())
                          .arg(c.rowCount())
                          .arg(MaxLoggerCells));
    LoggerConfigLoad l;
    l.ok = true;
    l.config = c;
    QStringList warnings;
    for (const QString &w : {notMeasured(c), notPlotted(c)})
        if (!w.isEmpty())
            warnings << w;
    l.warning = warnings.join(QLatin1Char('\n'));
    return l;
}

LoggerConfigLoad loadLoggerConfig(const QString &path)
{
    const CsvRecords r = readSemicolonFile(path);
    if (!r.ok)
        return refuse(r.errorLine > 0 ? QStringLiteral("Logger configuration \"%1\": %2").arg(path, r.error)
                                      : QStringLiteral("The logger configuration cannot be read: %1").arg(r.error));
    return loggerConfigFromRecords(r.records, r.lines);
}

} // namespace pliv::logging
