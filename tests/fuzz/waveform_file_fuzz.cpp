// The waveform file (".grf"), read from a file as the "Load waveform" button does. A file
// that loads is written back as the store lines and must load again to the same reflectogram.
#include "fuzz_backend.h"

#include "measurement/waveform_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace pliv;
using namespace pliv::measurement;

namespace {

// Saving a file syncs it to disk; in memory (where there is a memory file system) that costs
// nothing, so the fuzzer runs many more inputs.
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
    const QString path = scratch().filePath(QStringLiteral("input.grf"));
    {
        QFile file(path);
        PLIV_FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        PLIV_FUZZ_CHECK(file.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size));
    }

    const WaveformLoad load = readWaveformFile(path);
    PLIV_FUZZ_CHECK((load.status == WaveformLoad::Ok) == load.message.isEmpty());
    if (load.status != WaveformLoad::Ok)
        return 0;
    PLIV_FUZZ_CHECK(load.lines.size() == StoreLineCount);

    const QString again = scratch().filePath(QStringLiteral("again.grf"));
    PLIV_FUZZ_CHECK(writeLinesCrLf(again, storeLines(load.reflectogram), false).isEmpty());
    const WaveformLoad reread = readWaveformFile(again);
    PLIV_FUZZ_CHECK(reread.status == WaveformLoad::Ok);
    PLIV_FUZZ_CHECK(reread.reflectogram.v == load.reflectogram.v && reread.reflectogram.m1 == load.reflectogram.m1 &&
                    reread.reflectogram.m2 == load.reflectogram.m2);
    return 0;
}
