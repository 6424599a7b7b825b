// The service pages' readers of outside input: the logger's configuration reply ("DR"), the
// pressure set's readings ("1D"), the balance's reply, and the calibration grid's cells (the
// operator's typing or the readings), through the whole calculation. The input is split at
// its first two zero bytes: a reply, a balance reply, then grid cells separated by ';'.
#include "fuzz_backend.h"

#include "service/pressure_cal.h"
#include "service/weighing.h"

#include <QList>

using namespace pliv::service;

namespace {

bool isHexText(const QString &t)
{
    for (QChar c : t)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray all(reinterpret_cast<const char *>(data), int(size));
    const QList<QByteArray> parts = all.split('\0');
    const QByteArray reply = parts.value(0), balance = parts.value(1), cells = parts.value(2);

    const ConfigSerials c = parseConfigReply(reply);
    PLIV_FUZZ_CHECK(c.lengthOk == (reply.size() == ConfigReplyBytes));
    for (int k = 0; k < PressureSensors; ++k) {
        const QString &id = c.romIds[k];
        PLIV_FUZZ_CHECK(id.isEmpty() || (c.error.isEmpty() && id.size() == 16 && isHexText(id) && id.startsWith("55") &&
                                         id.mid(2, 6) == QString::fromLatin1(reply.mid(100 + 6 * k, 6)).toUpper()));
    }

    const SetReadings r = parseReadingsReply(reply);
    PLIV_FUZZ_CHECK(r.lengthOk == (reply.size() == ReadingsReplyBytes));
    PLIV_FUZZ_CHECK(r.decimal.size() <= PressureSensors);
    PLIV_FUZZ_CHECK(r.decimal.size() == PressureSensors || !r.lengthOk || !r.error.isEmpty());
    for (const QString &v : r.decimal) {
        bool ok = false;
        PLIV_FUZZ_CHECK(v.toUInt(&ok) <= 0xFFFFFF && ok);
    }

    const QString w = weightText(balance);
    PLIV_FUZZ_CHECK(balance.isEmpty() ? w == " R_ERR" : w.size() <= 10);
    PLIV_FUZZ_CHECK(!w.contains('\r') && !w.contains('\n'));

    // Grid cells: row by row, five columns each.
    const QList<QByteArray> texts = cells.split(';');
    PressureGrid g;
    for (int i = 0; i < PressureSensors * 5 && i < texts.size(); ++i)
        g[i / 5][i % 5] = QString::fromLatin1(texts[i]);
    Calculation calc = referenceFromGrid(g);
    PLIV_FUZZ_CHECK(calc.pressure || !calc.pressureError.isEmpty());
    computeRows(g, calc);
    for (const auto &row : calc.rows) {
        PLIV_FUZZ_CHECK(row.row >= 2 && row.row <= PressureSensors);
        for (const QString &t : {row.gain, row.offset})
            PLIV_FUZZ_CHECK(t.size() >= 6 && t.size() <= 7 && isHexText(t));
    }
    if (calc.pressure)
        PLIV_FUZZ_CHECK(reportBytes("2026-01-01 12:00:00", *calc.pressure, calc.rows).count("\r\n") >= 3);
    const SensorWrites sw = sensorWrites(g);
    PLIV_FUZZ_CHECK(sw.commands.size() == 14 || (sw.commands.isEmpty() && !sw.error.isEmpty()));
    return 0;
}
