// The waveform file (".grf"), read from a file as the "Load waveform" button does. A file
// that loads is written back as the store lines and must load again to the same reflectogram.
#include "fuzz_backend.h"

#include "measurement/waveform_file.h"

#include <QDir>
#include <QFileInfo>

using namespace pliv;
using namespace pliv::measurement;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = fuzz::inputFile(QStringLiteral("input.grf"), data, size);

    const WaveformLoad load = readWaveformFile(path);
    PLIV_FUZZ_CHECK((load.status == WaveformLoad::Ok) == load.message.isEmpty());
    if (load.status != WaveformLoad::Ok)
        return 0;
    PLIV_FUZZ_CHECK(load.lines.size() == StoreLineCount);

    const QString again = QFileInfo(path).dir().filePath(QStringLiteral("again.grf"));
    PLIV_FUZZ_CHECK(writeLinesCrLf(again, storeLines(load.reflectogram), false).isEmpty());
    const WaveformLoad reread = readWaveformFile(again);
    PLIV_FUZZ_CHECK(reread.status == WaveformLoad::Ok);
    PLIV_FUZZ_CHECK(reread.reflectogram.v == load.reflectogram.v && reread.reflectogram.m1 == load.reflectogram.m1 &&
                    reread.reflectogram.m2 == load.reflectogram.m2);
    return 0;
}
