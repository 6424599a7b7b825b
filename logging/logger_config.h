// The logger configuration: a ";"-separated file, one grid row per non-empty line in file
// order (no title line). Column 0 of a row names its output file; columns 1 and up hold one
// logger code each. The grid is as wide as the longest line; shorter rows end in empty cells,
// which are invalid codes.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace pliv::logging {

// The trend chart draws one series per measurement cell; no configuration may hold more.
constexpr int MaxLoggerCells = 102;

struct LoggerConfig {
    QList<QStringList> rows; // every row has columnCount cells
    QList<int> lines;        // the file line of each row
    int columnCount = 0;

    int rowCount() const { return int(rows.size()); }
    QString outputPath(int row) const { return rows[row][0]; }
    QString cell(int column, int row) const { return rows[row][column]; }
    // Measurement cells: every cell of columns 1 and up, empty ones included.
    int cellCount() const { return rowCount() * (columnCount > 0 ? columnCount - 1 : 0); }
    // The texts of a row's measurement cells (columns 1 and up).
    QStringList codes(int row) const { return rows[row].mid(1); }
    // The codes of a row that are measured (valid codes), in column order: the labels of the
    // values a sweep writes to the row's file.
    QStringList measuredCodes(int row) const;
};

struct LoggerConfigLoad {
    bool ok = false;
    LoggerConfig config; // valid only when ok
    QString error;       // what to show when not ok
    // When ok: the cells that hold text but no valid code, by line and field; they will not
    // be measured (the run may go on). Empty when every written code is valid.
    QString warning;
};

// A grid from the records of a file. Refused: no rows, no measurement column, a row that
// names no output file, more than MaxLoggerCells measurement cells. Cells that are not
// valid codes are loaded (they show "CMD_ERR " when their turn comes) and named in the
// warning; an empty cell is no code written and is not named.
LoggerConfigLoad loggerConfigFromRecords(const QList<QStringList> &records, const QList<int> &lines);
LoggerConfigLoad loadLoggerConfig(const QString &path);

} // namespace pliv::logging
