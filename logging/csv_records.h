// Records of a ";"-separated text file, as the program's configuration files are written
// (the logger configuration, the irrigation programme). Fields are kept exactly as written:
// spaces around them stay, a field in double quotes may hold ";", line breaks and doubled
// quotes; a double quote inside a field that does not begin with one is an ordinary
// character. Empty lines are skipped; a line of separators alone is a record of empty fields.
// A text that is valid UTF-8 is read as UTF-8 (a leading byte-order mark dropped); any other
// is read as Latin-1, so every byte of it maps to one character.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace pliv::logging {

struct CsvRecords {
    bool ok = true;
    QList<QStringList> records;
    QList<int> lines;  // the file line (from 1) on which each record starts
    // When !ok: what is wrong, ready to show, with its line; records read before it are kept.
    QString error;
    int errorLine = 0; // 0 when the fault has no line (the file could not be read)
};

// Files larger than this are not configuration files and are refused unread.
constexpr qint64 MaxRecordFileBytes = 4 * 1024 * 1024;

CsvRecords parseSemicolonRecords(const QByteArray &bytes);
// The file's records; a file that cannot be read gives the operating system's error text.
CsvRecords readSemicolonFile(const QString &path);

} // namespace pliv::logging
