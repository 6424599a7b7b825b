// The composition root's objects: the clock, the device backends, both links, the command
// exchange and the meter's worker thread. Built once from the command line (or by a test
// with its own clock and simulated devices) and handed to the windows.
#pragma once

#include "link/activity_tally.h"
#include "link/clock.h"
#include "link/command_exchange.h"
#include "link/event_log.h"
#include "link/meter_worker.h"
#include "link/reconnector.h"
#include "link/session.h"
#include "link/usb_link.h"
#include "irrigation/dose_shared.h"
#include "irrigation/dosing.h"
#include "irrigation/irrig_logs.h"
#include "irrigation/run_state.h"
#include "logging/logger_shared.h"
#include "shell/options.h"

#include <memory>

namespace pliv {

namespace sim {
class SimBackend;
}

class AppContext {
public:
    // meterBackend lists and opens the meter; relayBackend opens the relay controller (they
    // are the same backend on real hardware).
    AppContext(std::shared_ptr<Clock> clock, std::shared_ptr<FtBackend> meterBackend,
               std::shared_ptr<FtBackend> relayBackend);
    ~AppContext();

    // The backends the command line asks for.
    static std::unique_ptr<AppContext> fromOptions(const Options &options);
    static std::unique_ptr<AppContext> fromDevices(const Options &options, std::shared_ptr<Clock> clock);
    // Demo mode: the simulated meter on the meter link, the simulated relay controller on
    // the relay link, both on the given clock.
    static std::unique_ptr<AppContext> simulated(std::shared_ptr<Clock> clock);

    Clock &clock() { return *clock_; }
    FtBackend &meterBackend() { return *meterBackend_; }
    FtBackend &relayBackend() { return *relayBackend_; }

    LineSettings line;
    LineSettings relayLine; // the relay link's own, so its thread never writes the meter's
    UsbLink MeterLink;
    UsbLink RelayLink;
    CommandExchange exchange;
    MeterWorker worker;
    Reconnector reconnector;
    MeterSession session;
    // The program's own event log (standard error only until given a folder).
    EventLog eventLog;
    // Work starts without an operator (--logger): nothing waits for a click, and failures
    // go to the event log and raise the "TDR error" alarm.
    bool unattended = false;
    // A note on how the devices are reached that the operator must read (Windows without the
    // vendor library), told once at the start; empty: none.
    QString deviceNote;
    // --device: the serial number or port of the meter among several devices.
    QString namedDevice;
    // Shared state of the long-running subsystems.
    // What was done since the last status report (fed by the logger, dosing, alarms, events).
    ActivityTally activity;
    logging::LoggerResultTable LoggerResultTable;
    logging::TdrErrorAlarm TdrErrorAlarm;
    irrigation::HourlyDose HourlyDose;
    irrigation::StuckAlarm StuckAlarm;
    // The weighing logger's balance: a serial port named on the command line, or (demo mode)
    // the simulated balance; neither: the port the "Service" page chooses.
    QString balancePort;
    bool simulatedBalance = false;
    // A CA certificate file trusted besides the system's for the alarm mail (--smtp-ca).
    QString smtpCaFile;
    irrigation::RunState IrrigationRun;
    irrigation::DoseTable DoseTable;
    irrigation::IrrigLogs IrrigationLogs;
    // The one thread that uses RelayLink, from here to the end of the program.
    std::unique_ptr<irrigation::RelayThread> relayThread;

private:
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<FtBackend> meterBackend_;
    std::shared_ptr<FtBackend> relayBackend_;
};

} // namespace pliv
