// Windows' requests to end, as the watcher reports them on the window's thread: their names,
// the order of the quit and the console handler's return where the process ends with it, and
// Windows' own handling once the watcher has gone. (On Linux the signals are tested through
// the main window, in main_window_test.cpp.)
#include "gui_helpers.h"
#include "shell/stop_signals.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

using namespace pliv;
using pliv::testing::waitFor;

TEST(StopSignals, ConsoleEventsReachTheWindowThreadAndTheHandlerWaitsWhereTheProcessEnds)
{
    struct Case {
        DWORD event;
        const char *name;
        bool waits; // Windows ends the process when the handler returns
    };
    for (const Case c : {Case{CTRL_C_EVENT, "CTRL_C_EVENT", false}, Case{CTRL_BREAK_EVENT, "CTRL_BREAK_EVENT", false},
                         Case{CTRL_CLOSE_EVENT, "CTRL_CLOSE_EVENT", true},
                         Case{CTRL_LOGOFF_EVENT, "CTRL_LOGOFF_EVENT", true},
                         Case{CTRL_SHUTDOWN_EVENT, "CTRL_SHUTDOWN_EVENT", true}}) {
        SCOPED_TRACE(c.name);
        std::atomic<int> quits{0};
        {
            const std::unique_ptr<StopSignals> watcher = StopSignals::watch();
            const std::thread::id windowThread = std::this_thread::get_id();
            std::thread::id quitThread;
            QStringList names;
            QObject::connect(watcher.get(), &StopSignals::stopRequested, [&](const QString &name) {
                quitThread = std::this_thread::get_id();
                names << name;
                ++quits;
            });
            std::atomic<bool> returned{false};
            bool taken = false;
            int quitsOnReturn = -1;
            std::thread handler([&] { // as Windows runs it
                taken = consoleControl(c.event);
                quitsOnReturn = quits.load();
                returned = true;
            });
            const bool handlerReturned = waitFor([&] { return returned.load(); });
            handler.join();
            ASSERT_TRUE(handlerReturned);
            EXPECT_TRUE(taken);
            if (c.waits) {
                EXPECT_EQ(quitsOnReturn, 1) << "the handler returned before the quit was done";
            }
            ASSERT_TRUE(waitFor([&] { return quits.load() == 1; }));
            EXPECT_EQ(names, QStringList{c.name});
            EXPECT_EQ(quitThread, windowThread);
        }
        EXPECT_FALSE(consoleControl(c.event)) << "without a watcher the event is Windows' own again";
        EXPECT_EQ(quits.load(), 1);
    }
}

TEST(StopSignals, TheSessionsEndQuitsBeforeItsMessageReturns)
{
    const std::unique_ptr<StopSignals> watcher = StopSignals::watch();
    QSignalSpy requests(watcher.get(), &StopSignals::stopRequested);
    const HWND window = FindWindowW(L"pliv session end", nullptr);
    if (!window) {
        // Wine without a display makes no windows at all: then nothing can be told of the
        // session's end, and nothing is to be tested.
        const HWND probe = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                           GetModuleHandleW(nullptr), nullptr);
        if (!probe)
            GTEST_SKIP() << "this desktop makes no windows (Wine without a display)";
        DestroyWindow(probe);
    }
    ASSERT_NE(window, nullptr);
    // Asked first: the session may end, nothing is done yet.
    EXPECT_EQ(SendMessageW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
    // The end called off (another program refused): the program goes on.
    SendMessageW(window, WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
    EXPECT_EQ(requests.count(), 0);
    // The end for certain: the process may be ended as soon as the message returns.
    SendMessageW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
    ASSERT_EQ(requests.count(), 1);
    EXPECT_EQ(requests[0][0].toString(), "WM_ENDSESSION");
}
