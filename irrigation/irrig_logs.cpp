#include "irrigation/irrig_logs.h"
#include "link/file_append.h"

#include <QDir>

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
    // The first line goes into an empty file with the row, in the same write: a file left
    // empty by a full disk gets it with its next row.
    append(DoseCsv, row.toLatin1() + "\r\n", header.toLatin1() + "\r\n");
}

void IrrigLogs::dose(const QString &line)
{
    std::lock_guard hold(mutex_);
    append(DoseLog, line.toLatin1() + "\r\n");
}

bool IrrigLogs::append(const QString &name, const QByteArray &bytes, const QByteArray &whenEmpty)
{
    const QString error = appendWhole(folder_.isEmpty() ? name : QDir(folder_).filePath(name), bytes, whenEmpty);
    if (!error.isEmpty()) {
        failed(name, error);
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
