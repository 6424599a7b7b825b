// A disk that fills up, without root: while a FileSizeLimit lives, no file of this process may
// grow past the given size. A write across the limit is cut short there and the next one fails
// with "File too large" (EFBIG), the signal that would otherwise end the process being ignored.
// Both are put back as they were when the guard goes, also when a test fails on the way.
#pragma once

#include <QFileInfo>
#include <QString>

#if defined(_WIN32)
// Windows has no limit of its own on the size of a process's files, and a full disk cannot be
// made there without an administrator: the tests of a full disk are skipped.
#define PLIV_SKIP_WITHOUT_FILE_SIZE_LIMIT()                                                         \
    GTEST_SKIP() << "Windows has no per-process file size limit to stand in for a full disk"

using rlim_t = unsigned long long; // as <sys/resource.h> names it

namespace pliv::testing {

class FileSizeLimit {
public:
    FileSizeLimit(const QString &, rlim_t) {}
    bool set() const { return false; }
};

} // namespace pliv::testing
#else
#define PLIV_SKIP_WITHOUT_FILE_SIZE_LIMIT() static_cast<void>(0)

#include <csignal>
#include <sys/resource.h>

namespace pliv::testing {

class FileSizeLimit {
public:
    // Room for `room` more bytes in the file at `path` (missing: empty).
    FileSizeLimit(const QString &path, rlim_t room)
    {
        const QFileInfo info(path);
        sigaction(SIGXFSZ, nullptr, &oldAction_);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGXFSZ, &ignore, nullptr);
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit lower = old_;
        lower.rlim_cur = rlim_t(info.exists() ? info.size() : 0) + room;
        if (old_.rlim_max != RLIM_INFINITY && lower.rlim_cur > old_.rlim_max)
            lower.rlim_cur = old_.rlim_max;
        set_ = setrlimit(RLIMIT_FSIZE, &lower) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &old_);
        sigaction(SIGXFSZ, &oldAction_, nullptr);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    bool set() const { return set_; }

private:
    rlimit old_{};
    struct sigaction oldAction_ {};
    bool set_ = false;
};

} // namespace pliv::testing
#endif
