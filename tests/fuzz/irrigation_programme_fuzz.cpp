// The irrigation programme file (";" separated, read through libcsv): whatever the file holds,
// loading either refuses it, with the general message and where it failed last and a reason,
// or gives a programme
// whose every object has a valid unique address, probes of the right form and one target per
// cycle.
#include "fuzz_backend.h"

#include "irrigation/programme.h"

#include <QSet>

using namespace pliv;
using namespace pliv::irrigation;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = fuzz::inputFile(QStringLiteral("programme.csv"), data, size);
    const ProgrammeLoad load = loadProgramme(path);
    PLIV_FUZZ_CHECK(load.ok == load.reason.isEmpty());
    if (!load.ok) {
        PLIV_FUZZ_CHECK(!load.detail.isEmpty());
        PLIV_FUZZ_CHECK(!load.messages.isEmpty() && load.messages.back() == IncorrectFileMessage + QLatin1Char(' ') + load.detail);
        PLIV_FUZZ_CHECK(!load.config.loaded());
        return 0;
    }
    const IrrigationConfig &c = load.config;
    PLIV_FUZZ_CHECK(load.messages.isEmpty());
    PLIV_FUZZ_CHECK(c.ObjectCount() >= 1 && c.CycleCount() >= 1);
    QSet<QString> addresses;
    for (const IrrigationObject &o : c.objects) {
        PLIV_FUZZ_CHECK(o.address.size() == 3 && !addresses.contains(o.address));
        addresses.insert(o.address);
        PLIV_FUZZ_CHECK(o.device() >= 0 && o.device() <= 14 && o.channel() >= 1 && o.channel() <= 8);
        PLIV_FUZZ_CHECK(o.volume > 0 && !o.probes.isEmpty());
        PLIV_FUZZ_CHECK(o.target.size() == c.CycleCount());
        for (const ProbeRef &p : o.probes)
            PLIV_FUZZ_CHECK((p.kind == QLatin1Char('M') || p.kind == QLatin1Char('P')) && p.module >= 0 &&
                            p.module <= 14 && p.channel >= 1 && p.channel <= 8 && p.slot() >= 0 && p.slot() < 16);
    }
    return 0;
}
