#include "shell/app_context.h"

#include "link/first_listing_backend.h"
#include "link/serial_backend.h"
#include "sim/sim_meter.h"
#include "sim/sim_relay.h"
#include "link/vendor_backend.h"

namespace pliv {

AppContext::AppContext(std::shared_ptr<Clock> clock, std::shared_ptr<FtBackend> meterBackend,
                       std::shared_ptr<FtBackend> relayBackend)
    : MeterLink(*meterBackend, line), RelayLink(*relayBackend, relayLine), exchange(MeterLink, *clock),
      worker(exchange), reconnector(worker, line), eventLog(*clock), clock_(std::move(clock)), meterBackend_(std::move(meterBackend)),
      relayBackend_(std::move(relayBackend))
{
    // A device call that shows the meter is gone ends the job under way; the link thread
    // then starts looking for the meter again at once (a logger goes on meanwhile).
    MeterLink.setThrowWhenGone(true);
    // Every line of the event log counts in the daily status report.
    eventLog.setTally(&activity);
    QObject::connect(&worker, &MeterWorker::deviceLost, [this](const QString &) { reconnector.deviceLost(); });
    relayThread = std::make_unique<irrigation::RelayThread>(
        irrigation::DosingParts{RelayLink, relayLine, *clock_, IrrigationRun, HourlyDose, StuckAlarm, &activity}, DoseTable,
        IrrigationLogs);
}

AppContext::~AppContext()
{
    // Dosing ends before the links and the clock go.
    relayThread->shutdown();
    worker.stop();
}

std::unique_ptr<AppContext> AppContext::simulated(std::shared_ptr<Clock> clock)
{
    auto meter = std::make_shared<sim::SimBackend>(*clock);
    auto tdr = std::make_shared<sim::SimMeter>(*clock);
    tdr->setDrift(2.5, 20 * 60 * 1000); // the soil wets and dries over twenty minutes
    meter->addDevice(tdr);
    auto relay = std::make_shared<sim::SimBackend>(*clock);
    relay->addDevice(std::make_shared<sim::SimRelay>(*clock));
    // The logger's pressure set sits in a calibration chamber that an assistant pumps down
    // after each read-out at air and lets up after each at vacuum.
    tdr->setChamberPumping(0xF1, -500.0);
    // No one can dip the simulated probe: an assistant holds it in air, water or the reference
    // medium each calibration step asks for, so every calibration can be tried out.
    tdr->setCalibrationAssistant(true);
    auto ctx = std::make_unique<AppContext>(clock, meter, relay);
    ctx->simulatedBalance = true;
    return ctx;
}

std::unique_ptr<AppContext> AppContext::fromOptions(const Options &options)
{
    auto clock = std::make_shared<SystemClock>();
    std::unique_ptr<AppContext> ctx = fromDevices(options, clock);
    ctx->balancePort = options.balance;
    ctx->smtpCaFile = options.smtpCaFile;
    ctx->eventLog.setFolder(EventLog::defaultFolder());
    ctx->unattended = options.unattended;
    ctx->namedDevice = options.device;
    return ctx;
}

std::unique_ptr<AppContext> AppContext::fromDevices(const Options &options, std::shared_ptr<Clock> clock)
{
    if (options.simulate)
        return simulated(clock);
    std::shared_ptr<FtBackend> backend;
    QString note;
    if (!options.ports.isEmpty()) {
        backend = makeSerialBackend(options.ports);
    } else { // the vendor library when it lists a device, else the system's serial ports; chosen on the link thread
        bool vendorLoaded = false;
        backend = std::make_shared<FirstListingBackend>(makeVendorBackend(&vendorLoaded), makeSerialBackend({}));
#ifdef _WIN32
        // There the library comes with the FTDI driver: without it the COM ports may be missing too.
        if (!vendorLoaded)
            note = vendorLibraryMissingNote();
#endif
    }
    auto ctx = std::make_unique<AppContext>(clock, backend, backend);
    ctx->deviceNote = note;
    return ctx;
}

} // namespace pliv
