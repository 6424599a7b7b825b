#include "logging/logger_config.h"

#include "logging/csv_records.h"

#include <algorithm>

namespace pliv::logging {

namespace {

LoggerConfigLoad refuse(const QString &why)
{
    LoggerConfigLoad l;
    l.error = why;
    return l;
}

} // namespace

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
