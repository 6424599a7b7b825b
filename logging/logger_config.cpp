#include "logging/logger_config.h"

#include "logging/csv_records.h"
#include "logging/logger_code.h"

#include <algorithm>

namespace pliv::logging {

namespace {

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
        for (int col = 1; col < c.columnCount; ++col) {
            const QString text = c.cell(col, r);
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

} // namespace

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
    for (const QStringList &r : records)
        c.columnCount = std::max(c.columnCount, int(r.size()));
    if (c.columnCount < 2)
        return refuse(QStringLiteral("The logger configuration names no measurement: each line is an output "
                                     "file, then logger codes separated by \";\"."));
    for (int i = 0; i < records.size(); ++i) {
        const int line = i < lines.size() ? lines[i] : i + 1;
        QStringList row = records[i];
        if (row.value(0).isEmpty())
            return refuse(QStringLiteral("Line %1 of the logger configuration names no output file in its "
                                         "first field.").arg(line));
        while (row.size() < c.columnCount)
            row << QString();
        c.rows << row;
        c.lines << line;
    }
    if (c.cellCount() > MaxLoggerCells)
        return refuse(QStringLiteral("The logger configuration has %1 measurement cells (%2 lines of %3); "
                                     "at most %4 can be logged.")
                          .arg(c.cellCount())
                          .arg(c.rowCount())
                          .arg(c.columnCount - 1)
                          .arg(MaxLoggerCells));
    LoggerConfigLoad l;
    l.ok = true;
    l.config = c;
    l.warning = notMeasured(c);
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
