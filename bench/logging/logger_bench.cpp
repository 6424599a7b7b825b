// Real-clock figure of a logger sweep against the simulated meter: the time one sweep takes
// divided by the sum of its protocol waits (target: at most 1.02). A sweep that did not end,
// or a cell that got no reading, is not measured: the benchmark says so and exits 1.
#include "link/device_discovery.h"
#include "sim/sim_meter.h"
#include "logging/logger_run.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>

using namespace pliv;
using namespace pliv::logging;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    SystemClock clock;
    sim::SimBackend backend(clock);
    backend.addDevice(std::make_shared<sim::SimMeter>(clock));
    LineSettings line;
    UsbLink link(backend, line);
    CommandExchange exchange(link, clock);
    MeterWorker worker(exchange);
    LoggerResultTable table;
    TdrErrorAlarm alarm;
    LoggerRun run(worker, table, alarm);
    QTemporaryDir dir;
    if (!dir.isValid() || link.Open_USB_Device_By_Device_Description(sim::SimMeter::defaultDescription()) != ft::Ok) {
        std::fprintf(stderr, "not measured: the simulated meter could not be opened\n");
        return 1;
    }
    configureLine(link, line);

    // Moisture, salinity, temperature and pressure cells of the multiplexed module.
    LoggerConfig config;
    config.rows << QStringList{dir.filePath("bench.txt"), "M11", "S12", "T13", "P11"};
    config.columnCount = 5;
    const int64_t waits = (1000 + 100) + (1500 + 100) + (3000 + 100) + (1000 + 100);

    int cells = 0;
    bool noReply = false;
    int64_t firstCellAt = -1, finishedAt = -1;
    QElapsedTimer t;
    QObject::connect(&run, &LoggerRun::cellSelected, &run, [&](int, int) {
        if (firstCellAt < 0)
            firstCellAt = t.elapsed();
    });
    QObject::connect(&run, &LoggerRun::cellDone, &run, [&](int, int, const QString &result, double, int, qint64) {
        ++cells;
        noReply = noReply || result.startsWith(QLatin1Char('R')) || result.startsWith(QLatin1Char('C'));
    });
    QObject::connect(&run, &LoggerRun::finished, &run, [&](const QString &) { finishedAt = t.elapsed(); });
    worker.start();
    t.start();
    if (!run.start(config).isEmpty()) {
        std::fprintf(stderr, "not measured: the output file could not be written\n");
        return 1;
    }
    run.requestStop(); // one sweep
    while (finishedAt < 0 && t.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
    QCoreApplication::processEvents();
    worker.stop();
    if (finishedAt < 0 || cells != 4 || noReply) {
        std::fprintf(stderr, "not measured: the sweep %s\n",
                     finishedAt < 0 ? "did not end within 30 s" : "did not read every cell");
        return 1;
    }
    std::printf("logger sweep: %lld ms for 4 cells, %lld ms of protocol waits, ratio %.4f (target <= 1.02)\n",
                static_cast<long long>(finishedAt), static_cast<long long>(waits), double(finishedAt) / double(waits));
    return 0;
}
