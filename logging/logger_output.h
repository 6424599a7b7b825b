// The logger's output files: plain Latin-1 text with CR LF line ends, appended to (and
// created when missing) by one open-append-close per write, so that another program may read
// or move a file between two writes.
//
// At each start every row's file gets a date header: "YYYY-MM-DD ", then each code the row
// measures and one space (a cell that is no valid code is left out, so the n-th code names
// the n-th value of each line below it), with no line end after it; a line end goes before
// it only when the file ends in part of a line. Rows next to each other that name one file
// share one header, as their values share one line. During logging, each sweep adds one line
// per output file: a line end, the time "YYYY-MM-DD HH:NN:SS" and a space, then each result
// of the sweep that goes there followed by a space. Invalid cells write nothing.
#pragma once

#include "logging/logger_config.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>

namespace pliv::logging {

QByteArray dateHeader(const QDate &date, const QStringList &codes);

// Decides where the lines of a sweep start: before the first result of the sweep and before
// every result that goes to another file than the one before it.
class SweepLines {
public:
    void beginSweep() { lastFile_.clear(); }
    // The bytes to append to `path` for one result: the line start when due, the result as
    // received, one space.
    QByteArray resultBytes(const QString &path, const QString &timestamp, const QString &result);

    // Two names of one file count as one file ("a.txt" and "./a.txt").
    static QString fileKey(const QString &path);
    // The sweep has begun a line in `path` and the next result there continues it.
    bool continuesLine(const QString &path) const { return !lastFile_.isEmpty() && fileKey(path) == lastFile_; }

private:
    QString lastFile_; // key of the file of the sweep's last result; empty before the first
};

// Appends a sweep's bytes for one result to the file, creating it when missing: all of them or
// none, so a file on a full disk ends in whole values and the next date header or line follows
// a whole one. The bytes go where the file ends: a line start brings its own line end, and a
// result continues the line its sweep began. Returns an empty string on success, else
// "<path>: " and the operating system's error text.
QString appendToFile(const QString &path, const QByteArray &bytes);

// The start of a logging run: the date header of every row (its measured codes), row by row. Stops at the first
// file that cannot be written and returns its error (the headers before it stay written).
// A file that ends in part of a line gets CR LF before its header.
QString writeDateHeaders(const LoggerConfig &config, const QDate &date);
// The same from `row` on (the rows above it have their headers): on an error `row` is the row
// whose file could not be written, so that a later call goes on from there without writing a
// header twice; on success it is the row count.
QString writeDateHeaders(const LoggerConfig &config, const QDate &date, int &row);

} // namespace pliv::logging
