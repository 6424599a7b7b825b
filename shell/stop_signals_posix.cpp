// SIGTERM, SIGINT and SIGHUP through a self-pipe: the handler only writes the signal's number
// to a pipe (write() may be called from a signal handler), and a socket notifier on the
// window's thread reads it there.
#include "shell/stop_signals.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace pliv {

namespace {

constexpr std::array<int, 3> WatchedSignals = {SIGTERM, SIGINT, SIGHUP};

// The write end of the live watcher's pipe, for the handler; -1 while none lives.
volatile sig_atomic_t pipeWriteEnd = -1;

extern "C" void onStopSignal(int signalNumber)
{
    const int savedErrno = errno;
    const int fd = pipeWriteEnd;
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signalNumber);
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1); // a full pipe already holds a request
    }
    errno = savedErrno;
}

QString signalName(int signalNumber)
{
    switch (signalNumber) {
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QStringLiteral("signal %1").arg(signalNumber);
    }
}

bool setUp(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0 && ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

class PosixStopSignals : public StopSignals {
public:
    PosixStopSignals()
    {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        readEnd_ = fds[0];
        writeEnd_ = fds[1];
        if (!setUp(readEnd_) || !setUp(writeEnd_))
            return;
        notifier_ = std::make_unique<QSocketNotifier>(readEnd_, QSocketNotifier::Read);
        connect(notifier_.get(), &QSocketNotifier::activated, this, &PosixStopSignals::takeRequests);
        pipeWriteEnd = writeEnd_;
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (size_t i = 0; i < WatchedSignals.size(); ++i)
            installed_[i] = ::sigaction(WatchedSignals[i], &action, &previous_[i]) == 0;
    }

    ~PosixStopSignals() override
    {
        for (size_t i = 0; i < WatchedSignals.size(); ++i)
            if (installed_[i])
                ::sigaction(WatchedSignals[i], &previous_[i], nullptr);
        pipeWriteEnd = -1;
        notifier_.reset();
        for (int fd : {readEnd_, writeEnd_})
            if (fd >= 0)
                ::close(fd);
    }

private:
    void takeRequests()
    {
        unsigned char bytes[16];
        ssize_t n;
        while ((n = ::read(readEnd_, bytes, sizeof bytes)) > 0)
            for (ssize_t i = 0; i < n; ++i)
                emit stopRequested(signalName(bytes[i]));
    }

    int readEnd_ = -1, writeEnd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::array<struct sigaction, WatchedSignals.size()> previous_{};
    std::array<bool, WatchedSignals.size()> installed_{};
};

} // namespace

std::unique_ptr<StopSignals> StopSignals::watch() { return std::make_unique<PosixStopSignals>(); }

} // namespace pliv
