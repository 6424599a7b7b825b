// The "Logger" page: its tabs "Logger control" and "Trend analysis" (LoggerPages),
// "Irrigation control" and "Spy logger" (IrrigationPage) and "Emergency" (EmergencyPage), and
// the logger run they share. The page is built whole here; the window only shows it.
#pragma once

#include "ui/emergency_page.h"
#include "ui/irrigation_page.h"
#include "ui/logger_pages.h"

#include <QWidget>

class QTabWidget;

namespace pliv::ui {

// What the page's tabs work with; all of it outlives the page.
struct LoggerPageParts {
    MeterWorker &worker;
    Clock &clock;
    logging::LoggerResultTable &results;
    logging::TdrErrorAlarm &tdrError;
    irrigation::RunState &irrigationRun;
    irrigation::DoseTable &doses;
    irrigation::IrrigLogs &irrigationLogs;
    irrigation::RelayThread &relay;
    irrigation::HourlyDose &hourlyDose;
    irrigation::StuckAlarm &stuckAlarm;
    EmergencyPage::Defaults mail;
    QString extraCaFile; // a CA trusted besides the system's for the alarm mail; empty: none
    // Told of the logger's sweeps and latest readings for the status report; may be null.
    ActivityTally *activity = nullptr;
};

class LoggerPage : public QWidget {
public:
    // dialogParent: the window the tabs' messages and file dialogs belong to.
    LoggerPage(const LoggerPageParts &parts, QWidget *dialogParent);

    QTabWidget *loggerTabs;
    logging::LoggerRun *run;
    LoggerPages *logger;
    IrrigationPage *irrigation;
    EmergencyPage *emergency;
};

} // namespace pliv::ui
