#include "irrigation/irrig_logs.h"

#include <QDir>
#include <QFile>

namespace pliv::irrigation {

IrrigLogs::IrrigLogs(QString folder) : folder_(std::move(folder)) {}

void IrrigLogs::setFolder(const QString &folder)
{
    std::lock_guard hold(mutex_);
    folder_ = folder;
}

QString IrrigLogs::path(const QString &name) const
{
    std::lock_guard hold(mutex_);
    return folder_.isEmpty() ? name : QDir(folder_).filePath(name);
}

void IrrigLogs::setReporter(Reporter r)
{
    std::lock_guard hold(mutex_);
    reporter_ = std::move(r);
}

void IrrigLogs::control(const QString &line)
{
    std::lock_guard hold(mutex_);
    append(ControlLog, line.toLatin1() + "\r\n");
}

void IrrigLogs::doseRow(const QString &header, const QString &row)
{
    std::lock_guard hold(mutex_);
    const QString file = folder_.isEmpty() ? DoseCsv : QDir(folder_).filePath(DoseCsv);
    if (!QFile::exists(file) && !append(DoseCsv, header.toLatin1() + "\r\n", true))
        return;
    append(DoseCsv, row.toLatin1() + "\r\n");
}

void IrrigLogs::dose(const QString &line)
{
    std::lock_guard hold(mutex_);
    append(DoseLog, line.toLatin1() + "\r\n");
}

bool IrrigLogs::append(const QString &name, const QByteArray &bytes, bool createOnly)
{
    const QString path = folder_.isEmpty() ? name : QDir(folder_).filePath(name);
    QFile file(path);
    QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered;
    if (createOnly)
        mode |= QIODevice::NewOnly; // a file made meanwhile by someone else keeps its first line
    if (!file.open(mode)) {
        if (createOnly && file.error() == QFileDevice::OpenError && QFile::exists(path))
            return true;
        failed(name, path + QStringLiteral(": ") + file.errorString());
        return false;
    }
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        if (n <= 0) {
            failed(name, path + QStringLiteral(": ") + file.errorString());
            return false;
        }
        done += n;
    }
    file.close();
    if (file.error() != QFileDevice::NoError) {
        failed(name, path + QStringLiteral(": ") + file.errorString());
        return false;
    }
    failing_.erase(name);
    return true;
}

void IrrigLogs::failed(const QString &name, const QString &text)
{
    if (!failing_.insert(name).second)
        return; // already told
    if (reporter_)
        reporter_(text);
}

} // namespace pliv::irrigation
