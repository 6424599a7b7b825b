#include "shell/app_context.h"
#include "shell/main_window.h"
#include "shell/selection_window.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("pliv"));
    // Neither window shows itself: the device decision shows one.
    QApplication::setQuitOnLastWindowClosed(false);

    const pliv::Options options = pliv::parseOptions(QApplication::arguments());
    if (options.help || !options.error.isEmpty()) {
        if (!options.error.isEmpty())
            std::fprintf(stderr, "%s\n\n", qPrintable(options.error));
        std::fputs(qPrintable(pliv::usageText()), options.help ? stdout : stderr);
        return options.help ? 0 : 2;
    }

    std::unique_ptr<pliv::AppContext> ctx = pliv::AppContext::fromOptions(options);
    pliv::TForm1 selection(*ctx);
    pliv::TForm2 window(*ctx, selection);
    QObject::connect(&window, &pliv::TForm2::programEnd, &app, &QApplication::quit, Qt::QueuedConnection);
    if (!options.loggerConfig.isEmpty())
        window.startLoggerWhenConnected(options.loggerConfig);
    window.start();
    return app.exec();
}
