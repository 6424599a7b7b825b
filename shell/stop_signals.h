// The system's requests that the program end (on Linux: SIGTERM from a shutdown or a service
// manager, SIGINT from Ctrl+C in a terminal, SIGHUP when the terminal or session goes away; on
// Windows: the console's Ctrl+C, Ctrl+Break, close, log-off and shutdown events, and the
// session's end, WM_ENDSESSION). They arrive on the window's thread as a Qt signal, so the
// program ends as "Quit" does: every line of its files whole, its files closed, its devices
// closed.
//
// The platform's part lives in its own file (stop_signals_posix.cpp, stop_signals_windows.cpp);
// on a platform without one nothing is watched.
#pragma once

#include <QObject>
#include <QString>
#include <memory>

namespace pliv {

class MainWindow;

class StopSignals : public QObject {
    Q_OBJECT
public:
    // Starts watching. One watcher at a time: while it lives the requests go to it; when it
    // goes, the system's earlier handling of them is put back.
    static std::unique_ptr<StopSignals> watch();
    ~StopSignals() override = default;

signals:
    // The system asked the program to end; `name` says how ("SIGTERM", "CTRL_CLOSE_EVENT").
    void stopRequested(const QString &name);

protected:
    StopSignals() = default;
};

// The window quits as its "Quit" does, without asking first, when the system asks the program
// to end; the request is noted on standard error.
std::unique_ptr<StopSignals> quitOnStopSignals(MainWindow &window);

#if defined(_WIN32)
// The console control handler (Windows calls it on a thread of its own with a CTRL_*_EVENT).
// True when the live watcher took the event: Ctrl+C and Ctrl+Break return at once, the close,
// log-off and shutdown events once the window's thread has quit (20 s at most), since Windows
// ends the process when the handler returns. False without a watcher (Windows' own handling).
bool consoleControl(unsigned long event);
#endif

} // namespace pliv
