/*
 * Keeps the latest result texts and their times under one mutex, so that set() and reading()
 * handle a text and its time as a pair. Indexes are checked before the lock is taken, as the check
 * touches no shared state.
 */
#include "logging/logger_shared.h"

namespace pliv::logging {

void LoggerResultTable::reset()
{
    // sweepMs_ is not reset here and keeps its last value.
    std::lock_guard hold(mutex_);
    for (auto &slot : cells_)
        slot.fill(QString::fromLatin1(Unused));
    for (auto &slot : times_)
        slot.fill(Never);
}

bool LoggerResultTable::set(int slot, int module, const QString &text, int64_t atMs)
{
    if (!inside(slot, module))
        return false;
    std::lock_guard hold(mutex_);
    cells_[slot][module] = text;
    times_[slot][module] = atMs;
    return true;
}

LoggerResultTable::Reading LoggerResultTable::reading(int slot, int module) const
{
    if (!inside(slot, module))
        return {};
    std::lock_guard hold(mutex_);
    return {cells_[slot][module], times_[slot][module]};
}

QString LoggerResultTable::get(int slot, int module) const
{
    if (!inside(slot, module))
        return {};
    std::lock_guard hold(mutex_);
    return cells_[slot][module];
}

LoggerResultTable::Cells LoggerResultTable::snapshot() const
{
    std::lock_guard hold(mutex_);
    return cells_;
}

} // namespace pliv::logging
