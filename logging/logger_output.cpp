#include "logging/logger_output.h"
#include "link/file_append.h"

#include <QDir>
#include <QFileInfo>

namespace pliv::logging {

QByteArray dateHeader(const QDate &date, const QStringList &codes)
{
    QByteArray out = date.toString(QStringLiteral("yyyy-MM-dd")).toLatin1() + ' ';
    for (const QString &c : codes)
        out += c.toLatin1() + ' ';
    return out;
}

QString SweepLines::fileKey(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QByteArray SweepLines::resultBytes(const QString &path, const QString &timestamp, const QString &result)
{
    QByteArray out;
    const QString key = fileKey(path);
    if (lastFile_ != key) {
        out += "\r\n" + timestamp.toLatin1() + ' ';
        lastFile_ = key;
    }
    out += result.toLatin1() + ' ';
    return out;
}

QString appendToFile(const QString &path, const QByteArray &bytes)
{
    // A line start brings its own line end; a result continuing the sweep's line must not get one.
    return appendWhole(path, bytes, {}, OpenLine::Continue);
}

QString writeDateHeaders(const LoggerConfig &config, const QDate &date)
{
    int row = 0;
    return writeDateHeaders(config, date, row);
}

QString writeDateHeaders(const LoggerConfig &config, const QDate &date, int &row)
{
    QString previousFile = row > 0 ? SweepLines::fileKey(config.outputPath(row - 1)) : QString();
    for (int &r = row; r < config.rowCount(); ++r) {
        const QString path = config.outputPath(r);
        const QString file = SweepLines::fileKey(path);
        const QStringList codes = config.measuredCodes(r);
        QString err;
        if (file == previousFile) {
            // The row above writes to this file too: a sweep puts both rows' values on one
            // line, so their codes share one header.
            QByteArray more;
            for (const QString &c : codes)
                more += c.toLatin1() + ' ';
            err = appendWhole(path, more, {}, OpenLine::Continue);
        } else {
            // A file that ends in part of a line (a run ended by a power cut, or the line the
            // last run completed) gets its line end first.
            err = appendWhole(path, dateHeader(date, codes));
        }
        if (!err.isEmpty())
            return err;
        previousFile = file;
    }
    return {};
}

} // namespace pliv::logging
