// The logger configuration: a ";"-separated file, one grid row per non-empty line in file
// order (no title line). Column 0 of a row names its output file; columns 1 and up hold one
// logger code each. The grid is as wide as the longest line.
//
// A row's cells run from column 1 to its last cell that holds text. The empty cells after it
// only pad the row to the grid's width (a line with fewer fields, or the trailing ";" a
// spreadsheet writes for a shorter row: modules with fewer probes) and are no cells: nothing is
// measured, written, plotted or alarmed for them. An empty cell between two codes is a cell,
// an invalid code like any other text that is no code.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace pliv::logging {

// The trend chart draws one series for each of the first MaxPlottedCells cells; the cells after
// them are measured and written like the others, but not drawn.
constexpr int MaxPlottedCells = 102;
// Every code a full bus has (8 types of 8 channels on 15 modules) once: a configuration of
// more cells is refused.
constexpr int MaxLoggerCells = 8 * 8 * 15;

struct LoggerConfig {
    QList<QStringList> rows; // every row has columnCount cells
    QList<int> lines;        // the file line of each row
    int columnCount = 0;

    int rowCount() const { return int(rows.size()); }
    QString outputPath(int row) const { return rows[row][0]; }
    QString cell(int column, int row) const { return rows[row][column]; }
    // One past the column of the row's last cell (1 for a row without cells).
    int cellEnd(int row) const;
    // The cell is a measurement cell, not the output file or the padding after the row's last cell.
    bool isCell(int column, int row) const { return column >= 1 && column < cellEnd(row); }
    // Measurement cells: the cells of all rows, without the padding.
    int cellCount() const;
    // The texts of a row's measurement cells (columns 1 up to its last cell).
    QStringList codes(int row) const { return rows[row].mid(1, cellEnd(row) - 1); }
    // The codes of a row that are measured (valid codes), in column order: the labels of the
    // values a sweep writes to the row's file.
    QStringList measuredCodes(int row) const;
};

struct LoggerConfigLoad {
    bool ok = false;
    LoggerConfig config; // valid only when ok
    QString error;       // what to show when not ok
    // When ok: the cells that hold text but no valid code, by line and field, which will not
    // be measured (the run may go on), and the cells after the first MaxPlottedCells, which are
    // measured and written but not drawn. Empty when neither is so.
    QString warning;
};

// A grid from the records of a file. Refused: no rows, no measurement column, a row that
// names no output file, more than MaxLoggerCells measurement cells. Cells that are not
// valid codes are loaded (they show "CMD_ERR " when their turn comes) and named in the
// warning; an empty cell is no code written and is not named.
LoggerConfigLoad loggerConfigFromRecords(const QList<QStringList> &records, const QList<int> &lines);
LoggerConfigLoad loadLoggerConfig(const QString &path);

} // namespace pliv::logging
