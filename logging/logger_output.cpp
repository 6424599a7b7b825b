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
    return appendWhole(path, bytes);
}

QString writeDateHeaders(const LoggerConfig &config, const QDate &date)
{
    for (int r = 0; r < config.rowCount(); ++r) {
        const QString err = appendToFile(config.outputPath(r), dateHeader(date, config.codes(r)));
        if (!err.isEmpty())
            return err;
    }
    return {};
}

} // namespace pliv::logging
