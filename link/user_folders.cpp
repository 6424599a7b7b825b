#include "link/user_folders.h"

#include <QDir>

namespace pliv {

QString userFolder(const char *variable, const QString &belowHome)
{
    const QString named = qEnvironmentVariable(variable);
    const QString base = QDir::isAbsolutePath(named) ? named : QDir::home().filePath(belowHome);
    return QDir::cleanPath(QDir(base).filePath(QStringLiteral("pliv")));
}

} // namespace pliv
