#include "logging/logger_output.h"

#include <QDir>
#include <QFile>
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
    QFile file(path);
    auto failed = [&] { return path + QStringLiteral(": ") + file.errorString(); };
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return failed();
    // Written straight through, piece by piece, so a refused write is seen as one.
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0)
            return failed();
        done += n;
    }
    file.close();
    if (file.error() != QFileDevice::NoError)
        return failed();
    return {};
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
