// One dosing pass against a relay controller that answers with the fuzzer's bytes: the doses
// come from the control stream, the replies (acknowledgement and final report) from the reply
// stream. Whatever comes back, every valve with water is commanded and named once in the log
// line (none once the dosing is stopped), the hour's water counts every commanded dose, only
// valves commanded are recorded as dosed, the pass ends in bounded virtual time and the link
// is closed again.
#include "fuzz_backend.h"

#include "irrigation/dosing.h"
#include "irrigation/programme.h"

#include <cmath>
#include <exception>

using namespace pliv;
using namespace pliv::irrigation;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::Rig rig(data, size);
    FuzzedDataProvider &choose = rig.input.control();
    DoseTable::Cells table{};
    const int entries = choose.ConsumeIntegralInRange(1, 4);
    int64_t water = 0;
    QStringList valves;
    for (int i = 0; i < entries; ++i) {
        const int device = choose.ConsumeIntegralInRange(0, 15);
        const int channel = choose.ConsumeIntegralInRange(1, 8);
        if (table[channel - 1][device] != 0)
            continue;
        const float ml = float(choose.ConsumeIntegralInRange(1, 100)) / 10.0f; // at most 200 s of wait
        table[channel - 1][device] = ml;
    }
    for (int d = 0; d < 16; ++d)
        for (int c = 1; c <= 8; ++c)
            if (table[c - 1][d] != 0) {
                water += int64_t(roundHalfEven(10.0 * table[c - 1][d]));
                valves << QString::number(d, 16).toUpper() + QString::number(c);
            }
    const bool stopped = choose.ConsumeBool();
    rig.backend.arm();
    RunState state;
    HourlyDose hourly;
    StuckAlarm stuck;
    DosingParts parts{rig.link, rig.line, rig.clock, state, hourly, stuck};
    std::atomic<bool> stop{stopped};
    try {
        const int64_t t0 = rig.clock.nowMs();
        const DosingPass pass = runDosingPass(parts, table, stop, nullptr);
        const QString &line = pass.line;
        PLIV_FUZZ_CHECK(line.size() >= 19);
        PLIV_FUZZ_CHECK(rig.clock.nowMs() - t0 <=
                        int64_t(valves.size()) * (200 + 100 * 1200 / 60 * 200 / 10 + 20 + 1100 + MaxSettleMs + LookEveryMs));
        for (int d = 0; d < 16; ++d)
            for (int c = 1; c <= 8; ++c)
                PLIV_FUZZ_CHECK(pass.dosed[c - 1][d] == 0 || pass.dosed[c - 1][d] == table[c - 1][d]);
        if (line.endsWith(QStringLiteral(" loss USB/485 communication"))) {
            PLIV_FUZZ_CHECK(hourly.total() == 0);
            PLIV_FUZZ_CHECK(pass.dosed == DoseTable::Cells{});
        } else if (stopped) { // stopped before the first valve: none is commanded
            PLIV_FUZZ_CHECK(hourly.total() == 0);
            PLIV_FUZZ_CHECK(line.endsWith(QStringLiteral(" stopped")));
            PLIV_FUZZ_CHECK(!rig.link.isOpen());
        } else {
            PLIV_FUZZ_CHECK(hourly.total() == water);
            for (const QString &v : valves)
                PLIV_FUZZ_CHECK(line.count(QStringLiteral(" FT") + v + QLatin1Char('-')) +
                                    line.count(QStringLiteral(" V") + v + QStringLiteral("-R_ERR")) == 1);
            PLIV_FUZZ_CHECK(!rig.link.isOpen());
        }
    } catch (const std::exception &) {
        // A device failure the link reports: the pass ends there.
    }
    return 0;
}
