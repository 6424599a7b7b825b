/*
 * Two builds of the same two functions: Qt's classes do the work on Windows, POSIX calls
 * elsewhere, where the access mode is given as the folder or file is created. An empty string
 * means success, anything else is a sentence to show. Nothing is kept between calls, and
 * replaceFileWhole does not make the folder it writes into.
 */
#include "alarms/settings_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#if defined(_WIN32)
#include <QSaveFile>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace pliv::alarms {

#if defined(_WIN32)

QString makeSettingsFolder(const QString &folder)
{
    QFileInfo info(folder);
    if (info.isDir())
        return {};
    if (!QDir().mkpath(folder)) {
        const QFileInfo parent(info.absolutePath());
        if (parent.exists() && !parent.isDir())
            return QStringLiteral("The folder %1 cannot be made: %2 is a file, not a folder.").arg(folder, parent.filePath());
        return QStringLiteral("The folder %1 cannot be made.").arg(folder);
    }
    return {};
}

QString replaceFileWhole(const QString &path, const QByteArray &data)
{
    // A failed open or a short write never reaches commit(), so the file already at path stays as
    // it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit())
        return QStringLiteral("%1 cannot be written: %2.").arg(path, file.errorString());
    return {};
}

#else

namespace {

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// write() may take only part: if 4 of 10 bytes go, the loop continues at data + 4 with 6 left. On
// false, errno still holds the cause.
bool writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

} // namespace

QString makeSettingsFolder(const QString &folder)
{
    QFileInfo info(folder);
    if (info.isDir())
        return {};
    // Makes the parents only; the folder itself is left to mkdir below, which gives it mode 0700
    // at once.
    if (!QDir().mkpath(info.absolutePath())) {
        const QFileInfo parent(info.absolutePath());
        if (parent.exists() && !parent.isDir())
            return QStringLiteral("The folder %1 cannot be made: %2 is a file, not a folder.").arg(folder, parent.filePath());
        return QStringLiteral("The folder %1 cannot be made.").arg(folder);
    }
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST)
        return QStringLiteral("The folder %1 cannot be made: %2.").arg(folder, systemError(errno));
    return {};
}

QString replaceFileWhole(const QString &path, const QByteArray &data)
{
    // Beside path, so the rename stays within one file system. mkostemp fills in the X's in place,
    // so temp then holds the real name.
    QByteArray temp = QFile::encodeName(path) + ".new-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC); // mode 0600 from the start
    if (fd < 0)
        return QStringLiteral("%1 cannot be written: %2.").arg(path, systemError(errno));
    // Keeps the first failure: close() and unlink() can change errno before the message is built.
    int error = 0;
    if (!writeAll(fd, data.constData(), size_t(data.size())))
        error = errno;
    // Must come before the rename, or a power cut could leave the new name on a file whose data
    // never reached the disk.
    if (!error && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && !error)
        error = errno;
    if (!error && ::rename(temp.constData(), QFile::encodeName(path).constData()) != 0)
        error = errno;
    if (error) {
        ::unlink(temp.constData());
        return QStringLiteral("%1 cannot be written: %2.").arg(path, systemError(error));
    }
    // The rename itself reaches the disk with the folder.
    const int dir = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

#endif

} // namespace pliv::alarms
