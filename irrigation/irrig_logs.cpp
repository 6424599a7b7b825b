/*
 * Appends lines to the irrigation log files and keeps those that cannot be written in memory, up
 * to a fixed number, so that a full disk delays them. append() puts a new line at the end of its
 * file's queue, and flush() writes that queue from the front until it is empty or a write fails.
 * One mutex guards the queues, the counts and the folder; append(), flush() and tell() expect the
 * caller to hold it.
 */
#include "irrigation/irrig_logs.h"
#include "link/file_append.h"

#include <QDir>

#include <utility>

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

// The reporter is called while mutex_ is held, so it must not call back into this object: the same
// thread cannot lock a std::mutex twice.
void IrrigLogs::setReporter(Reporter r)
{
    std::lock_guard hold(mutex_);
    reporter_ = std::move(r);
}

void IrrigLogs::control(const QString &line)
{
    std::lock_guard hold(mutex_);
    append(ControlLog, line.toUtf8() + "\r\n");
}

void IrrigLogs::doseRow(const QString &header, const QString &row)
{
    std::lock_guard hold(mutex_);
    // The first line goes into an empty file with the row, in the same write: a file left
    // empty by a full disk gets it with its next row.
    append(DoseCsv, row.toUtf8() + "\r\n", header.toUtf8() + "\r\n");
}

void IrrigLogs::dose(const QString &line)
{
    std::lock_guard hold(mutex_);
    append(DoseLog, line.toUtf8() + "\r\n");
}

void IrrigLogs::setHeldLimit(int lines)
{
    std::lock_guard hold(mutex_);
    heldLimit_ = lines;
}

int IrrigLogs::heldLimit() const
{
    std::lock_guard hold(mutex_);
    return heldLimit_;
}

bool IrrigLogs::recording() const
{
    std::lock_guard hold(mutex_);
    return heldCount_ < heldLimit_;
}

int IrrigLogs::held() const
{
    std::lock_guard hold(mutex_);
    return heldCount_;
}

bool IrrigLogs::writeHeld()
{
    std::lock_guard hold(mutex_);
    for (auto &[name, lines] : held_)
        if (!lines.empty())
            flush(name, false);
    return heldCount_ < heldLimit_;
}

void IrrigLogs::append(const QString &name, const QByteArray &bytes, const QByteArray &whenEmpty)
{
    std::deque<Line> &lines = held_[name];
    // With the default limits, a line that comes while 600 (500 + 100) wait is counted in dropped_
    // and no write is tried here; writeHeld() then has to make room.
    if (heldCount_ >= heldLimit_ + KeptBeyondLimit) {
        ++dropped_;
        return;
    }
    lines.push_back({bytes, whenEmpty});
    ++heldCount_;
    flush(name, true);
}

bool IrrigLogs::flush(const QString &name, bool newLine)
{
    std::deque<Line> &lines = held_[name];
    const bool wasHeld = failing_.count(name) > 0;
    // The lines that waited, without the one just come.
    const int waited = int(lines.size()) - (newLine ? 1 : 0);
    const QString path = folder_.isEmpty() ? name : QDir(folder_).filePath(name);
    while (!lines.empty()) {
        const QString error = appendWhole(path, lines.front().bytes, lines.front().whenEmpty);
        if (!error.isEmpty()) {
            if (!failing_.count(name)) {
                failing_[name] = error;
                tell(error + QStringLiteral(". Its lines are held back and written when it can be written again; "
                                            "no water is dosed once %1 lines wait.").arg(heldLimit_));
            }
            if (heldCount_ >= heldLimit_ && !dosingStopped_) {
                dosingStopped_ = true;
                tell(QStringLiteral("Dosing stopped: %1 lines of the irrigation logs wait to be written (%2).")
                         .arg(heldCount_)
                         .arg(error));
            }
            return false;
        }
        // A line leaves the queue after its write has succeeded, so a failed one stays in front
        // and the order holds.
        lines.pop_front();
        --heldCount_;
    }
    if (wasHeld) {
        failing_.erase(name);
        QString text = QStringLiteral("%1 can be written again: %2 lines held back were written.").arg(path).arg(waited);
        // dropped_ is one count for the files together: the first file to recover reports it and
        // sets it back to 0.
        if (dropped_ > 0)
            text += QStringLiteral(" %1 lines could not be kept.").arg(std::exchange(dropped_, 0));
        tell(text);
    }
    // heldCount_ also spans the files, so one file's recovery can end the stop while another still
    // fails.
    if (dosingStopped_ && heldCount_ < heldLimit_) {
        dosingStopped_ = false;
        tell(QStringLiteral("Dosing goes on: the irrigation logs are written again."));
    }
    return true;
}

void IrrigLogs::tell(const QString &text) const
{
    if (reporter_)
        reporter_(text);
}

} // namespace pliv::irrigation
