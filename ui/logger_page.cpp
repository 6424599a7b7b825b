/*
 * Builds the whole logger page in its constructor and keeps the pieces reachable through public
 * pointers. The logger run is made first because the page objects work with it; these then fill
 * the empty tab widgets handed to them. The order the operator sees comes from the addTab calls,
 * not from the order of construction.
 */
#include "ui/logger_page.h"

#include "ui/named.h"

#include <QTabWidget>
#include <QVBoxLayout>

namespace pliv::ui {

LoggerPage::LoggerPage(const LoggerPageParts &parts, QWidget *dialogParent)
{
    setObjectName(QStringLiteral("loggerPage"));
    auto *lay = new QVBoxLayout(this);
    loggerTabs = named(new QTabWidget(this), QStringLiteral("loggerTabs"));
    loggerTabs->setAccessibleName(QStringLiteral("Logger pages"));
    // The tabs start without a parent; addTab later hands each one to loggerTabs, which then owns
    // it.
    const auto tab = [](const QString &name) { return named(new QWidget, name); };
    QWidget *control = tab(QStringLiteral("loggerControlTab"));
    QWidget *trend = tab(QStringLiteral("trendAnalysisTab"));
    run = new logging::LoggerRun(parts.worker, parts.results, parts.tdrError, parts.activity, dialogParent);
    logger = new LoggerPages(*run, control, trend, dialogParent);
    QWidget *irrigationTab = tab(QStringLiteral("irrigationTab"));
    QWidget *spyTab = tab(QStringLiteral("spyLoggerTab"));
    // The function copies the run pointer, so the irrigation page learns the running state of the
    // moment it asks.
    irrigation = new IrrigationPage({parts.clock, parts.irrigationRun, parts.doses, parts.irrigationLogs, parts.relay,
                                     parts.results, [run = run] { return run->running(); }},
                                    irrigationTab, spyTab, dialogParent);
    loggerTabs->addTab(control, QStringLiteral("Logger control"));
    loggerTabs->addTab(irrigationTab, QStringLiteral("Irrigation control"));
    // The "Spy logger" tab is shown: nothing else reaches its buttons.
    loggerTabs->addTab(spyTab, QStringLiteral("Spy logger"));
    loggerTabs->addTab(trend, QStringLiteral("Trend analysis"));
    QWidget *emergencyTab = tab(QStringLiteral("emergencyTab"));
    emergency = new EmergencyPage(parts.clock, parts.hourlyDose, parts.stuckAlarm, parts.tdrError, parts.mail, emergencyTab);
    emergency->mailer().setExtraCaFile(parts.extraCaFile);
    loggerTabs->addTab(emergencyTab, QStringLiteral("Emergency"));
    // Nothing here enables the tabs again.
    loggerTabs->setEnabled(false);
    lay->addWidget(loggerTabs);
}

} // namespace pliv::ui
