// The logger configuration file (";" separated, read through libcsv): whatever the file holds,
// loading either refuses it with a message or gives a rectangular grid whose every cell
// decodes as a logger code, valid or not.
#include "fuzz_backend.h"

#include "logging/logger_code.h"
#include "logging/logger_config.h"

using namespace pliv;
using namespace pliv::logging;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = fuzz::inputFile(QStringLiteral("logger.csv"), data, size);
    const LoggerConfigLoad load = loadLoggerConfig(path);
    PLIV_FUZZ_CHECK(load.ok == load.error.isEmpty());
    if (!load.ok)
        return 0;
    const LoggerConfig &c = load.config;
    PLIV_FUZZ_CHECK(c.rowCount() > 0 && c.columnCount >= 2);
    PLIV_FUZZ_CHECK(c.cellCount() <= MaxLoggerCells);
    for (int r = 0; r < c.rowCount(); ++r) {
        PLIV_FUZZ_CHECK(c.rows[r].size() == c.columnCount);
        for (int col = 1; col < c.columnCount; ++col) {
            const LoggerCode code = LoggerCode::decode(c.cell(col, r));
            PLIV_FUZZ_CHECK(!code.valid || (code.module >= 0 && code.module <= 14 && code.channel >= 1 &&
                                            code.channel <= 8 && code.slot <= NotStored));
        }
    }
    return 0;
}
