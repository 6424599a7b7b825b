#include "link/file_append.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/stat.h>

namespace pliv {

void keepRunningPastFileSizeLimit()
{
#if defined(SIGXFSZ)
    std::signal(SIGXFSZ, SIG_IGN);
#endif
}

namespace {

bool beginsWithLineEnd(const QByteArray &bytes)
{
    return !bytes.isEmpty() && (bytes.front() == '\r' || bytes.front() == '\n');
}

} // namespace

QString appendWhole(const QString &path, const QByteArray &bytes, const QByteArray &whenEmpty, OpenLine openLine)
{
    const auto failed = [&](const QString &reason) { return path + QStringLiteral(": ") + reason; };
    QFile file(path);
    // Read as well, for the file's last byte; a file that may only be written is appended to
    // as it ends.
    bool readable = file.open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered);
    if (!readable && !file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return failed(file.errorString());

    // The size the file goes back to when the write does not complete. Taken from the open
    // file itself; without it nothing is written, as a wrong size would cut whole lines.
#if defined(_WIN32)
    struct _stat64 st {}; // the plain stat's size is 32 bits there
    if (::_fstat64(file.handle(), &st) != 0)
#else
    struct stat st {};
    if (::fstat(file.handle(), &st) != 0)
#endif
        return failed(QString::fromLocal8Bit(std::strerror(errno)));
    const qint64 before = st.st_size;

    QByteArray all = before == 0 ? whenEmpty + bytes : bytes;
    if (before > 0 && readable && openLine == OpenLine::End && !bytes.isEmpty() && !beginsWithLineEnd(bytes)) {
        char last = 0;
        if (!file.seek(before - 1) || file.read(&last, 1) != 1 || !file.seek(before))
            return failed(file.errorString());
        if (last == '\r')
            all.prepend('\n'); // a line end cut between its two bytes
        else if (last != '\n')
            all.prepend("\r\n");
    }
    const auto undo = [&](const QString &reason) {
        // Shrinking is allowed on a full disk and above a size limit alike.
        const bool cut = file.isOpen() ? file.resize(before) : QFile::resize(path, before);
        if (!cut)
            return failed(reason + QStringLiteral("; the file may end in part of this write"));
        return failed(reason);
    };

    // Written straight through, piece by piece, so a refused or short write is seen as one.
    qint64 done = 0;
    while (done < all.size()) {
        const qint64 n = file.write(all.constData() + done, all.size() - done);
        if (n <= 0)
            return undo(file.errorString());
        done += n;
    }
    file.close();
    if (file.error() != QFileDevice::NoError)
        return undo(file.errorString());
    return {};
}

} // namespace pliv
