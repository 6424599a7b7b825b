// Real-clock figures of a measurement against the simulated meter:
//  - the time from "Measure" to the last value shown, for a full handheld measurement,
//    divided by the sum of its protocol waits (target: at most 1.02);
//  - decoding one multiplexed reflectogram and drawing it on the chart (target: at most 5 ms).
#include "sim/sim_meter.h"
#include "sim/sim_relay.h"
#include "measurement/reflectogram.h"
#include "shell/app_context.h"
#include "shell/main_window.h"
#include "shell/selection_window.h"
#include "ui/meter_pages.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <cstdio>

using namespace pliv;

namespace {

bool runUntil(const std::function<bool()> &done, int limitMs)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// A run that could not measure prints no figure: it says why and fails.
int notMeasured(const char *why)
{
    std::fprintf(stderr, "measure_bench: not measured: %s\n", why);
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    auto clock = std::make_shared<SystemClock>();
    auto meterBackend = std::make_shared<sim::SimBackend>(*clock);
    auto meter = std::make_shared<sim::SimMeter>(*clock);
    meter->setModules({"H0000002"});
    meterBackend->addDevice(meter);
    auto relayBackend = std::make_shared<sim::SimBackend>(*clock);
    relayBackend->addDevice(std::make_shared<sim::SimRelay>(*clock));
    AppContext ctx(clock, meterBackend, relayBackend);
    SelectionWindow selection(ctx);
    MainWindow window(ctx, selection);
    window.start();
    ui::MeterPages &pages = *window.pages;
    if (!runUntil([&] { return window.panelText(1) == QLatin1String("ready") && !ctx.worker.busy(); }, 10000))
        return notMeasured("the simulated meter did not connect within 10 s");
    // The pages are released a moment after the connection job ends; a click before that does
    // nothing.
    if (!runUntil([&] { return pages.handheldMeasureButton->isEnabled(); }, 10000))
        return notMeasured("\"Measure\" was not enabled within 10 s of connecting");

    // RH 100; MM, 1200 in 121 passes; RM 200; RG 1200 in 121 passes; MS, 1300 in 131 passes;
    // RS 200; MT, 3000 in 301 passes; RT 200.
    const double waits = 100 + 1210 + 200 + 1210 + 1310 + 200 + 3010 + 200;
    bool finished = false;
    QObject::connect(&pages, &ui::MeterPages::measurementFinished, [&] { finished = true; });
    QElapsedTimer t;
    t.start();
    pages.handheldMeasureButton->click();
    if (!runUntil([&] { return finished; }, 30000))
        return notMeasured("the measurement did not end within 30 s");
    const double elapsed = t.nsecsElapsed() / 1e6;
    // Every quantity shown and the reflectogram drawn, else the time is not that of a measurement.
    for (int row = 0; row < 3; ++row)
        if (pages.handheldResultGrid->item(row, 1)->text().trimmed().isEmpty())
            return notMeasured("the measurement ended without showing every value");
    if (pages.handheldReflectogram->points(ui::ReflectChart::MeasuredLine).size() != measurement::SampleCount)
        return notMeasured("the measurement ended without drawing its reflectogram");
    std::printf("handheld measurement: %.1f ms from \"Measure\" to the last value, %.0f ms of protocol waits, ratio %.4f (target <= 1.02)\n",
                elapsed, waits, elapsed / waits);

    // Decoding and drawing one reflectogram.
    QByteArray hex;
    {
        measurement::Reflectogram r;
        QByteArray bytes(2052, 0);
        for (int i = 0; i < 1024; ++i) {
            const int raw = 32600 + (i % 97) * 3;
            bytes[2 * i] = char(raw >> 8);
            bytes[2 * i + 1] = char(raw & 0xFF);
        }
        bytes[2048] = char(4565 >> 8);
        bytes[2049] = char(4565 & 0xFF);
        bytes[2050] = char(6123 >> 8);
        bytes[2051] = char(6123 & 0xFF);
        hex = bytes.toHex().toUpper();
    }
    ui::ReflectChart *chart = pages.multiplexedReflectogram;
    chart->resize(600, 400);
    const int rounds = 50;
    QElapsedTimer d;
    d.start();
    for (int i = 0; i < rounds; ++i) {
        measurement::Reflectogram r;
        if (measurement::decodeMultiplexed(hex, r) != measurement::HexDecode::Ok)
            return notMeasured("the reflectogram reply did not decode");
        chart->clearMeasured();
        chart->showMeasured(measurement::plotReflectogram(r, QColor(Qt::red)));
        if (chart->grab().isNull()) // draw it
            return notMeasured("the chart could not be drawn");
    }
    if (chart->points(ui::ReflectChart::MeasuredLine).size() != measurement::SampleCount)
        return notMeasured("the chart did not take the reflectogram");
    std::printf("decode and draw one reflectogram: %.2f ms (target <= 5 ms)\n", d.nsecsElapsed() / 1e6 / rounds);
    window.close();
    return 0;
}
