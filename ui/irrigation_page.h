// The "Irrigation control" tab of the "Logger" page (the programme file, START / PAUSE /
// RESUME / STOP, "Modify", the cycle and object grids, manual irrigation) and the "Spy logger"
// tab (the logger's latest results, the dose table, "force dose"). The programme's clock runs
// in IrrigationThread and the valves in RelayThread; this page only binds controls to them and
// shows what they hand back.
#pragma once

#include "irrigation/controller.h"
#include "irrigation/dosing.h"
#include "irrigation/irrig_logs.h"
#include "irrigation/programme.h"
#include "irrigation/run_state.h"
#include "link/clock.h"
#include "link/window_handoff.h"
#include "logging/logger_shared.h"
#include "ui/number_fields.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QTableWidget;
class QWidget;

namespace pliv::ui {

struct IrrigationParts {
    Clock &clock;
    irrigation::RunState &state;
    irrigation::DoseTable &doses;
    irrigation::IrrigLogs &logs;
    irrigation::RelayThread &relay;
    const logging::LoggerResultTable &results;
    // Whether the logger is measuring (the objects' readings come from it); unset: not asked.
    std::function<bool()> loggerRunning = {};
};

class IrrigationPage : public QObject {
    Q_OBJECT
public:
    IrrigationPage(IrrigationParts parts, QWidget *irrigationTab, QWidget *spyTab, QWidget *dialogParent);
    ~IrrigationPage() override;

    // How the programme file is chosen; tests may replace it. Empty: cancelled.
    std::function<QString()> chooseConfigFile;

    void onLoadConfigClicked();
    void chooseProgramme();
    // The unattended start's load and START: no message box is shown; the text says why the
    // programme cannot be loaded or started (empty: loaded, or running).
    QString loadProgrammeFile(const QString &path);
    QString startLoadedProgramme();
    void clearProgramme();
    void startOrResumeProgramme();
    void pauseProgramme();
    void stopProgramme();
    void modifyDosageInterval();
    void irrigateManually();
    void forceDose();
    void showLoggerResults();
    void showDoseTable();

    // Ends the programme's clock (the program is closing); the dosing thread is the
    // composition root's to end.
    void shutdown();

    const irrigation::IrrigationConfig &config() const { return config_; }
    bool paused() const { return parts_.state.paused.load(); }
    // From START to STOP (paused or not, and after its last cycle until STOP).
    bool programmeRunning() const { return parts_.state.ProgramRunning.load(); }

    QPushButton *loadConfigButton, *modifyIntervalButton, *startButton, *pauseButton, *stopButton, *manualIrrigationButton;
    QLabel *programmeFileCaption, *programmeFileLabel, *dosageIntervalCaption, *objectCountCaption, *objectCountLabel, *cycleCountCaption, *cycleCountLabel;
    WholeField *dosageIntervalField, *relayDeviceField, *relayChannelField;
    DecimalField *manualDoseField, *manualFlowField;
    QTableWidget *cycleGrid, *objectGrid, *spyGrid;
    QPushButton *forceDoseButton, *spyRefreshButton, *spyDoseButton;
    QLabel *manualOutcomeLabel; // what the last manual command sent, and whether it was acknowledged

signals:
    // Every message shown to the operator (tests follow them).
    void messageShown(const QString &text);
    // A manual command went to the relay controller (or failed with the message).
    void manualDone(const QString &error);
    // START started the programme; STOP stopped it.
    void programmeStarted();
    void programmeStopped();

private:
    void message(const QString &text);
    // Loads the programme file into the page; the messages of a failed load (empty: loaded).
    QStringList loadProgrammePath(const QString &path);
    // The controls of a running programme, as START and RESUME leave them.
    void showRunning();
    void show(const irrigation::IrrigController::Display &d);
    void setCycleRow(const QStringList &cells);
    void log(const QString &event);

    IrrigationParts parts_;
    QWidget *dialogParent_;
    irrigation::IrrigationConfig config_;
    std::unique_ptr<irrigation::IrrigationThread> thread_;
    // What the controller, the dosing thread and the logs hand to the window.
    WindowHandoff toWindow_;
};

} // namespace pliv::ui
