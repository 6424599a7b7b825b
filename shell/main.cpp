#include "shell/app_context.h"
#include "shell/main_window.h"
#include "shell/selection_window.h"
#include "link/file_append.h"
#include "shell/stop_signals.h"
#include "shell/wake_lock.h"

#include "shell/build_info.h"

#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <optional>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

namespace {

// The command line as the user typed it. On Windows argv is in the ANSI code page, which
// cannot hold every letter of a path; the wide command line can.
QStringList commandLineArguments(int argc, char **argv)
{
    QStringList arguments;
#ifdef _WIN32
    (void)argc;
    (void)argv;
    int count = 0;
    if (LPWSTR *wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 0; i < count; ++i)
            arguments << QString::fromWCharArray(wide[i]);
        LocalFree(wide);
    }
#else
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
#endif
    return arguments;
}

// A Windows window program has no console: when started from one ("pliv --version" in a
// command prompt), what it prints goes to that console. Output already redirected (to a file
// or a pipe) stays where it goes.
void printToStartingConsole()
{
#ifdef _WIN32
    const auto unset = [](DWORD which) {
        const HANDLE h = GetStdHandle(which);
        return h == nullptr || h == INVALID_HANDLE_VALUE;
    };
    if ((unset(STD_OUTPUT_HANDLE) || unset(STD_ERROR_HANDLE)) && AttachConsole(ATTACH_PARENT_PROCESS)) {
        if (unset(STD_OUTPUT_HANDLE))
            (void)std::freopen("CONOUT$", "w", stdout);
        if (unset(STD_ERROR_HANDLE))
            (void)std::freopen("CONOUT$", "w", stderr);
    }
#endif
}

// What the command line asks before any work: the version, the usage text, or an error.
// Returns the exit status when the program ends here.
std::optional<int> answerCommandLine(const pliv::Options &options)
{
    if (options.version) {
        std::printf("pliv %s\n", PLIV_VERSION);
        return 0;
    }
    if (options.help || !options.error.isEmpty()) {
        if (!options.error.isEmpty())
            std::fprintf(stderr, "%s\n\n", qPrintable(options.error));
        std::fputs(qPrintable(pliv::usageText()), options.help ? stdout : stderr);
        return options.help ? 0 : 2;
    }
    return std::nullopt;
}

} // namespace

int main(int argc, char **argv)
{
    // The command line is read before the window system is reached, so "--help", "--version"
    // and errors in the program's own options answer without a display. An option it does not
    // know may be Qt's own (-style, -platform, -reverse ...): QApplication takes those first,
    // and what it leaves is read again.
    printToStartingConsole();
    pliv::keepRunningPastFileSizeLimit(); // a size limit fails a write, as a full disk does
    pliv::Options options = pliv::parseOptions(commandLineArguments(argc, argv));
    if (!options.unknownOption)
        if (const std::optional<int> status = answerCommandLine(options))
            return *status;

    QApplication app(argc, argv);
    if (options.unknownOption) {
        options = pliv::parseOptions(QCoreApplication::arguments());
        if (const std::optional<int> status = answerCommandLine(options))
            return *status;
    }
    QApplication::setApplicationName(QStringLiteral("pliv"));
    QApplication::setApplicationVersion(QStringLiteral(PLIV_VERSION));
    QIcon icon;
    icon.addFile(QStringLiteral(":/pliv-32.png"));
    icon.addFile(QStringLiteral(":/pliv-256.png"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("pliv"), icon));
    QGuiApplication::setDesktopFileName(QStringLiteral("pliv"));
    // Neither window shows itself: the device decision shows one.
    QApplication::setQuitOnLastWindowClosed(false);

    std::unique_ptr<pliv::AppContext> ctx = pliv::AppContext::fromOptions(options);
    pliv::SelectionWindow selection(*ctx);
    pliv::MainWindow window(*ctx, selection);
    QObject::connect(&window, &pliv::MainWindow::programEnd, &app, &QApplication::quit, Qt::QueuedConnection);
    const auto stopSignals = pliv::quitOnStopSignals(window); // the system's requests to end end as "Quit" does
    // The PC stays awake while the logger, a programme or the weighing logger runs.
    const auto stayAwake = pliv::stayAwakeWhileWorkRuns(window, ctx->eventLog, pliv::WakeLock::forThisSystem());
    if (!options.loggerConfig.isEmpty())
        window.startLoggerWhenConnected(options.loggerConfig);
    if (!options.programmeFile.isEmpty())
        window.startProgrammeWhenLoggerRuns(options.programmeFile);
    window.start();
    const int status = app.exec();
    return status != 0 ? status : window.exitStatus();
}
