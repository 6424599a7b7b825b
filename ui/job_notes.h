// What a page tells the operator when one of its meter jobs did not run to its end: what was
// not done, and why, in one short line (the window shows it in its status bar).
#pragma once

#include "link/meter_worker.h"

#include <QString>

namespace pliv::ui {

// "<notDone>: <why>", e.g. "Measurement not finished: meter link lost (FT_IO_ERROR in FT_Read)";
// empty for a job that was done.
inline QString jobNotDoneText(const QString &notDone, const JobEnd &end)
{
    switch (end.how) {
    case JobEnd::How::Done:
        return {};
    case JobEnd::How::LinkLost:
        return QStringLiteral("%1: meter link lost (%2)").arg(notDone, end.reason);
    case JobEnd::How::Failed:
        return QStringLiteral("%1: %2").arg(notDone, end.reason);
    case JobEnd::How::Cancelled:
        break;
    }
    return QStringLiteral("%1: cancelled").arg(notDone);
}

} // namespace pliv::ui
