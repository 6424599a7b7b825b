/*
 * Joins each stop request to the window's quit; the connection ends with the window or with the
 * returned watcher, which the caller must keep.
 */
#include "shell/stop_signals.h"

#include "shell/main_window.h"

namespace pliv {

std::unique_ptr<StopSignals> quitOnStopSignals(MainWindow &window)
{
    std::unique_ptr<StopSignals> watcher = StopSignals::watch();
    QObject::connect(watcher.get(), &StopSignals::stopRequested, &window, [&window](const QString &name) {
        window.quitWithoutAsking(QStringLiteral("%1 received: quitting.").arg(name));
    });
    return watcher;
}

} // namespace pliv
