// A file's bytes as a test compares them.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

namespace pliv::testing {

// The whole file, or "<missing>" when it cannot be read (so a comparison shows why it failed).
inline QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace pliv::testing
