#include "shell/stop_signals.h"

#include "shell/main_window.h"

#include <cstdio>

namespace pliv {

std::unique_ptr<StopSignals> quitOnStopSignals(MainWindow &window)
{
    std::unique_ptr<StopSignals> watcher = StopSignals::watch();
    QObject::connect(watcher.get(), &StopSignals::stopRequested, &window, [&window](const QString &name) {
        std::fprintf(stderr, "pliv: %s received: quitting\n", qPrintable(name));
        window.quitWithoutAsking();
    });
    return watcher;
}

} // namespace pliv
