// The logger configuration file (";" separated, read through libcsv): whatever the file holds,
// loading either refuses it with a message or gives a rectangular grid whose every cell
// decodes as a logger code, valid or not.
#include "fuzz_backend.h"

#include "logging/logger_code.h"
#include "logging/logger_config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace pliv;
using namespace pliv::logging;

namespace {

const QTemporaryDir &scratch()
{
    static const QTemporaryDir dir(QFileInfo(QStringLiteral("/dev/shm")).isWritable()
                                       ? QStringLiteral("/dev/shm/pliv-fuzz-XXXXXX")
                                       : QDir::tempPath() + QStringLiteral("/pliv-fuzz-XXXXXX"));
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    PLIV_FUZZ_CHECK(scratch().isValid());
    const QString path = scratch().filePath(QStringLiteral("logger.csv"));
    {
        QFile file(path);
        PLIV_FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        PLIV_FUZZ_CHECK(file.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size));
    }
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
