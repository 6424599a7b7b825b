// Time from program start to the main window shown, in demo mode. Target: at most 0.5 s.
#include "shell/app_context.h"
#include "shell/main_window.h"
#include "shell/selection_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>

int main(int argc, char **argv)
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    auto ctx = pliv::AppContext::fromOptions(pliv::parseOptions({"pliv", "--simulate"}));
    pliv::SelectionWindow selection(*ctx);
    pliv::MainWindow window(*ctx, selection);
    qint64 shownMs = -1, connectedMs = -1;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (shownMs < 0 && window.isVisible())
            shownMs = sinceStart.elapsed();
        if (connectedMs < 0 && window.panelText(1) == QLatin1String("ready"))
            connectedMs = sinceStart.elapsed();
        if (connectedMs >= 0 || sinceStart.elapsed() > 10000)
            app.quit();
    });
    poll.start(1);
    window.start();
    app.exec();
    window.close();
    // A figure that was not measured is not printed: the run says so and fails.
    if (shownMs < 0) {
        std::fprintf(stderr, "startup_bench: not measured: the main window was not shown within 10 s\n");
        return 1;
    }
    std::printf("start to main window shown: %.3f s (target <= 0.5 s)\n", shownMs / 1000.0);
    if (connectedMs < 0) {
        std::fprintf(stderr, "startup_bench: not measured: no module was selected within 10 s\n");
        return 1;
    }
    std::printf("start to module selected (includes the listing's 501 ms wait): %.3f s\n", connectedMs / 1000.0);
    return 0;
}
