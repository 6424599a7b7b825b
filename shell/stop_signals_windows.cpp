// Windows: the console's control events (Ctrl+C, Ctrl+Break, its window closed, the user
// logging off, the system shutting down) through a console control handler, and the end of the
// session through a hidden top-level window of the window's thread (a program with windows is
// not sent the console's log-off and shutdown events; Windows tells it by WM_ENDSESSION).
//
// The console's handler runs on a thread Windows starts for it: it hands the request over to
// the window's thread as a queued call and returns. For the console window closed, the log-off
// and the shutdown, Windows ends the process as soon as the handler returns, so the handler
// waits there, for a bounded time, until the window's thread has quit as "Quit" does.
#include "shell/stop_signals.h"

#include <QMetaObject>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace pliv {

namespace {

// The longest the handler waits for the quit. Windows gives a console window's close about
// five seconds before it ends the process anyway; a window thread that has not quit by then is
// not waited for longer than this.
constexpr auto QuitWait = std::chrono::seconds(20);

const wchar_t SessionWindowClass[] = L"pliv session end";

class WindowsStopSignals;

// What the handler's thread and the window's thread share. Made once and never destroyed, so a
// handler still waiting while the process ends finds it whole.
struct Requests {
    std::mutex mutex;
    std::condition_variable quitDone;
    WindowsStopSignals *live = nullptr; // the watcher requests go to; none: Windows' own handling
    quint64 asked = 0;    // requests handed to the window's thread
    quint64 answered = 0; // of those, the ones whose quit has been done
};

Requests &requests()
{
    static Requests *const shared = new Requests;
    return *shared;
}

QString eventName(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
        return QStringLiteral("CTRL_C_EVENT");
    case CTRL_BREAK_EVENT:
        return QStringLiteral("CTRL_BREAK_EVENT");
    case CTRL_CLOSE_EVENT:
        return QStringLiteral("CTRL_CLOSE_EVENT");
    case CTRL_LOGOFF_EVENT:
        return QStringLiteral("CTRL_LOGOFF_EVENT");
    case CTRL_SHUTDOWN_EVENT:
        return QStringLiteral("CTRL_SHUTDOWN_EVENT");
    default:
        return QStringLiteral("console event %1").arg(event);
    }
}

class WindowsStopSignals : public StopSignals {
public:
    WindowsStopSignals()
    {
        {
            std::lock_guard lock(requests().mutex);
            requests().live = this;
        }
        handlerSet_ = SetConsoleCtrlHandler(consoleControlHandler, TRUE) != 0;
        const HINSTANCE instance = GetModuleHandleW(nullptr);
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = sessionWindowProc;
        windowClass.hInstance = instance;
        windowClass.lpszClassName = SessionWindowClass;
        RegisterClassW(&windowClass); // fails harmlessly when a watcher before this one registered it
        // Top-level and never shown: a message-only window would not be told of the session's end.
        sessionWindow_ = CreateWindowExW(0, SessionWindowClass, L"pliv", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                         instance, nullptr);
        if (sessionWindow_)
            SetWindowLongPtrW(sessionWindow_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }

    ~WindowsStopSignals() override
    {
        if (handlerSet_)
            SetConsoleCtrlHandler(consoleControlHandler, FALSE);
        if (sessionWindow_)
            DestroyWindow(sessionWindow_);
        std::lock_guard lock(requests().mutex);
        requests().live = nullptr;
        requests().quitDone.notify_all(); // a handler still waiting returns now
    }

    // On the window's thread: the program quits (the connected slot runs now), then a handler
    // waiting for this request is let go.
    void take(const QString &name, quint64 ticket)
    {
        emit stopRequested(name);
        Requests &r = requests();
        std::lock_guard lock(r.mutex);
        r.answered = std::max(r.answered, ticket);
        r.quitDone.notify_all();
    }

private:
    static BOOL WINAPI consoleControlHandler(DWORD event) { return consoleControl(event) ? TRUE : FALSE; }

    static LRESULT CALLBACK sessionWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        switch (message) {
        case WM_QUERYENDSESSION:
            return TRUE; // the session may end; the quit comes with its end
        case WM_ENDSESSION:
            // The session ends for certain when wParam is set: the process may be ended any
            // time after this returns, so the quit is done here, on the window's thread.
            if (wParam)
                if (auto *self = reinterpret_cast<WindowsStopSignals *>(GetWindowLongPtrW(window, GWLP_USERDATA))) {
                    quint64 ticket;
                    {
                        std::lock_guard lock(requests().mutex);
                        ticket = ++requests().asked;
                    }
                    self->take(QStringLiteral("WM_ENDSESSION"), ticket);
                }
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
        }
    }

    bool handlerSet_ = false;
    HWND sessionWindow_ = nullptr;
};

} // namespace

bool consoleControl(unsigned long event)
{
    const bool processEnds = event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
    if (!processEnds && event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return false;
    Requests &r = requests();
    std::unique_lock lock(r.mutex);
    if (!r.live)
        return false; // no watcher: Windows' own handling, which ends the process
    WindowsStopSignals *watcher = r.live;
    const quint64 ticket = ++r.asked;
    const QString name = eventName(event);
    // A queued call to a watcher that goes before it runs is dropped with the watcher.
    QMetaObject::invokeMethod(
        watcher, [watcher, name, ticket] { watcher->take(name, ticket); }, Qt::QueuedConnection);
    if (processEnds)
        r.quitDone.wait_for(lock, QuitWait, [&r, ticket] { return r.answered >= ticket || !r.live; });
    return true;
}

std::unique_ptr<StopSignals> StopSignals::watch() { return std::make_unique<WindowsStopSignals>(); }

} // namespace pliv
