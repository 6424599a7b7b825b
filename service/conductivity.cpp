#include "service/conductivity.h"

namespace pliv::service {

const QStringList &labNamesLeft()
{
    static const QStringList n{"C0", "C1", "C2", "C3", "C4", "C5", "C6"};
    return n;
}

const QStringList &labNamesRight()
{
    static const QStringList n{"C7", "C8", "C9", "CA", "OPEN", "SHORT", "SMA NC"};
    return n;
}

const QStringList &fieldNames()
{
    static const QStringList n{"SHORT", "C0", "C1", "C2", "C3", "C4", "C5", "OPEN"};
    return n;
}

int readingColumn(int pressedColumn)
{
    return pressedColumn == 0 || pressedColumn == 2 ? pressedColumn + 1 : -1;
}

QByteArray conductivityFileBytes(const QString &timestamp, const ConductivityReadings &r)
{
    // A reading is written as received; a line end inside one would split its line and shift
    // every later reading, so line-end characters are left out of it.
    auto line = [](const QString &t) {
        QByteArray b = t.toLatin1();
        b.replace('\r', QByteArray()).replace('\n', QByteArray());
        return b + "\r\n";
    };
    QByteArray out = "Calibration time: " + timestamp.toLatin1() + " \r\n";
    out += "LAB calibration\r\n";
    for (const QString &v : r.labLeft)
        out += line(v);
    for (const QString &v : r.labRight)
        out += line(v);
    out += "\r\n";
    out += "FIELD calibration\r\n";
    for (const QString &v : r.field)
        out += line(v);
    return out;
}

QString conductivityFileName(const QString &moduleId) { return QStringLiteral("conductivity_") + moduleId + QStringLiteral(".txt"); }

} // namespace pliv::service
