// One logger cell against a meter that answers with the fuzzer's bytes: the code comes from
// the control stream, the reply from the reply stream. The result is the reply as received
// (up to a zero byte) or the logger's own "R_ERR ", and what it does to the table, the alarm
// and the trend stays within bounds.
#include "fuzz_backend.h"

#include "logging/logger_cell.h"

#include <cmath>
#include <exception>

using namespace pliv;
using namespace pliv::logging;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Rig rig(data, size);
    const std::string text = rig.input.control().ConsumeBytesAsString(3);
    const LoggerCode code = LoggerCode::decode(QString::fromLatin1(text.data(), int(text.size())));
    rig.openLink();
    LoggerResultTable table;
    TdrErrorAlarm alarm;
    try {
        const CellResult r = runCell(rig.exchange, code);
        PLIV_FUZZ_CHECK(!r.text.isEmpty());
        PLIV_FUZZ_CHECK(r.sent == code.valid);
        const double plotted = recordResult(code, r.text, 0, table, alarm);
        PLIV_FUZZ_CHECK(std::isfinite(plotted));
        if (r.error)
            PLIV_FUZZ_CHECK(plotted == 0 && alarm.take());
        for (int slot = 0; slot < ResultSlots; ++slot)
            for (int m = 0; m < ResultModules; ++m) {
                const QString cell = table.get(slot, m);
                PLIV_FUZZ_CHECK(cell == "NU" || (code.stored() && slot == code.slot && m == code.module));
            }
    } catch (const std::exception &) {
        // A device failure ends the cell; the logger records it as no reply.
    }
    return 0;
}
