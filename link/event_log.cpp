/*
 * Turns each event into one stamped line, prints it on standard error, counts it in the tally and
 * appends it to the log file. One mutex covers all these steps, so threads sharing the object
 * cannot rotate the file during each other's append. The helpers ending in Locked expect the
 * caller to hold it.
 */
#include "link/event_log.h"

#include "link/file_append.h"
#include "link/user_folders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>

namespace pliv {

EventLog::EventLog(Clock &clock, QString folder, qint64 maxBytes)
    : clock_(clock), maxBytes_(maxBytes), folder_(std::move(folder))
{
}

QString EventLog::defaultFolder() { return userStateFolder(); }

void EventLog::setFolder(const QString &folder)
{
    std::lock_guard lk(mutex_);
    folder_ = folder;
    lastWriteError_.clear();
}

void EventLog::setTally(ActivityTally *tally)
{
    std::lock_guard lk(mutex_);
    tally_ = tally;
}

QString EventLog::filePath() const
{
    std::lock_guard lk(mutex_);
    return pathLocked();
}

QString EventLog::pathLocked() const
{
    return folder_.isEmpty() ? QString() : QDir(folder_).filePath(QLatin1String(FileName));
}

void EventLog::rotateLocked(const QString &path)
{
    const auto old = [&path](int n) { return path + QLatin1Char('.') + QString::number(n); };
    // With KeptOldFiles at 2, ".2" is deleted, ".1" becomes ".2", then the live file becomes ".1".
    // The oldest goes first because QFile::rename does not overwrite.
    QFile::remove(old(KeptOldFiles));
    for (int n = KeptOldFiles - 1; n >= 1; --n)
        QFile::rename(old(n), old(n + 1));
    QFile::rename(path, old(1));
}

void EventLog::record(const QString &text)
{
    QString flat = text;
    flat.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QString line = clock_.timestamp() + QLatin1Char(' ') + flat.trimmed();
    std::lock_guard lk(mutex_);
    std::fprintf(stderr, "pliv: %s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
    if (tally_)
        tally_->eventLogged();
    const QString path = pathLocked();
    if (path.isEmpty())
        return;
    const QByteArray bytes = line.toUtf8() + "\r\n";
    QString error;
    if (!QDir().mkpath(folder_)) {
        error = folder_ + QStringLiteral(": the folder cannot be made");
    } else {
        const QFileInfo file(path);
        // An empty file is not rotated, so an overlong line is still written. With a limit of 100,
        // 60 bytes plus 40 fit, plus 41 rotate.
        if (file.exists() && file.size() > 0 && file.size() + bytes.size() > maxBytes_)
            rotateLocked(path);
        error = appendWhole(path, bytes);
    }
    if (!error.isEmpty() && error != lastWriteError_)
        std::fprintf(stderr, "pliv: the event log cannot be written: %s\n", error.toLocal8Bit().constData());
    // Success stores an empty text, so the same failure is reported again after a good write.
    lastWriteError_ = error;
}

} // namespace pliv
