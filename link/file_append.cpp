#include "link/file_append.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace pliv {

QString appendWhole(const QString &path, const QByteArray &bytes, const QByteArray &whenEmpty)
{
    const auto failed = [&](const QString &reason) { return path + QStringLiteral(": ") + reason; };
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return failed(file.errorString());

    // The size the file goes back to when the write does not complete. Taken from the open
    // file itself; without it nothing is written, as a wrong size would cut whole lines.
    struct stat st {};
    if (::fstat(file.handle(), &st) != 0)
        return failed(QString::fromLocal8Bit(std::strerror(errno)));
    const qint64 before = st.st_size;

    const QByteArray all = before == 0 ? whenEmpty + bytes : bytes;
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
