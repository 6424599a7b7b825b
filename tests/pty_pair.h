// A real pseudo-terminal pair made by socat, with a small fake balance on one end: the
// program under test opens the other end as its serial port. The balance answers each
// "SUI" CR LF with the reply it is given (none: it stays silent).
#pragma once

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace pliv::testing {

class PtyPair {
public:
    PtyPair()
    {
        programEnd_ = dir_.filePath(QStringLiteral("balance-port"));
        balanceEnd_ = dir_.filePath(QStringLiteral("balance-device"));
        socat_.start(QStringLiteral("socat"), {QStringLiteral("pty,raw,echo=0,link=") + programEnd_,
                                                QStringLiteral("pty,raw,echo=0,link=") + balanceEnd_});
        for (int i = 0; i < 200 && !(QFileInfo::exists(programEnd_) && QFileInfo::exists(balanceEnd_)); ++i)
            QThread::msleep(10);
        // socat ends when the last holder of either end closes it; the program opens and
        // closes its end for every request, so both ends stay held here (never read).
        holdProgram_ = ::open(programEnd_.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        holdBalance_ = ::open(balanceEnd_.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    }
    ~PtyPair()
    {
        stopBalance();
        for (int fd : {holdProgram_, holdBalance_})
            if (fd >= 0)
                ::close(fd);
        socat_.terminate();
        socat_.waitForFinished(2000);
    }
    bool ok() const { return holdProgram_ >= 0 && holdBalance_ >= 0; }
    // The end the program opens.
    QString port() const { return programEnd_; }

    // Starts the fake balance afresh (nothing received yet); reply empty: it reads requests
    // but never answers.
    void startBalance(const QByteArray &reply)
    {
        stopBalance();
        {
            std::lock_guard lk(m_);
            reply_ = reply;
            received_.clear();
        }
        fd_ = ::open(balanceEnd_.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd_ < 0)
            return;
        termios t{};
        if (tcgetattr(fd_, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(fd_, TCSANOW, &t);
        }
        stop_ = false;
        thread_ = std::thread([this] { serve(); });
    }
    void setReply(const QByteArray &reply)
    {
        std::lock_guard lk(m_);
        reply_ = reply;
    }
    void stopBalance()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    // Everything the balance has received.
    QByteArray received() const
    {
        std::lock_guard lk(m_);
        return received_;
    }
    int requests() const
    {
        std::lock_guard lk(m_);
        return int(received_.count("SUI\r\n"));
    }

private:
    void serve()
    {
        QByteArray pending;
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0)
                continue;
            char buf[256];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0)
                continue;
            QByteArray reply;
            {
                std::lock_guard lk(m_);
                received_.append(buf, int(n));
                reply = reply_;
            }
            pending.append(buf, int(n));
            while (pending.contains("SUI\r\n")) {
                pending.remove(0, pending.indexOf("SUI\r\n") + 5);
                if (!reply.isEmpty())
                    (void)!::write(fd_, reply.constData(), reply.size());
            }
        }
    }

    QTemporaryDir dir_;
    QString programEnd_, balanceEnd_;
    QProcess socat_;
    int fd_ = -1;
    int holdProgram_ = -1, holdBalance_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_{true};
    mutable std::mutex m_;
    QByteArray reply_, received_;
};

} // namespace pliv::testing
