#include "logging/logger_shared.h"

namespace pliv::logging {

void LoggerResultTable::reset()
{
    std::lock_guard hold(mutex_);
    for (auto &slot : cells_)
        slot.fill(QString::fromLatin1(Unused));
}

bool LoggerResultTable::set(int slot, int module, const QString &text)
{
    if (!inside(slot, module))
        return false;
    std::lock_guard hold(mutex_);
    cells_[slot][module] = text;
    return true;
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
