// The "Irrigation control" tab of the "Logger" page (the programme file, START / PAUSE /
// RESUME / STOP, "Modify", the cycle and object grids, manual irrigation) and the "Spy logger"
// tab (the logger's latest results, the dose table, "force dose"). The programme's clock runs
// in TIrrigThread and the valves in RelayThread; this page only binds controls to them and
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

    void FButton1Click();
    void Fload_config();
    void Freset_config_params();
    void FSTARTClick();
    void FPAUSEClick();
    void FSTOPClick();
    void FButton2Click();
    void Manual_IrrClick();
    void Button7Click();
    void Spy_refreshClick();
    void spy_wdoseClick();

    // Ends the programme's clock (the program is closing); the dosing thread is the
    // composition root's to end.
    void shutdown();

    const irrigation::IrrigationConfig &config() const { return config_; }
    bool paused() const { return parts_.state.paused.load(); }

    QPushButton *FButton1, *FButton2, *FSTART, *FPAUSE, *FSTOP, *Manual_Irr;
    QLabel *FLabel1, *FLabel2, *FLabel3, *FLabel4, *FLabel5, *FLabel6, *FLabel7;
    WholeField *FSpinEdit1, *SpinEdit_device, *SpinEdit_canal;
    DecimalField *FloatSpinEdit_dosage, *FloatSpinEdit_flow;
    QTableWidget *CycleGrid, *ResGrid, *LoggerSpyGrid;
    QPushButton *Button7, *Spy_refresh, *spy_wdose;
    QLabel *manualOutcomeLabel; // what the last manual command sent, and whether it was acknowledged

signals:
    // Every message shown to the operator (tests follow them).
    void messageShown(const QString &text);
    // A manual command went to the relay controller (or failed with the message).
    void manualDone(const QString &error);

private:
    void message(const QString &text);
    // The controls of a running programme, as START and RESUME leave them.
    void showRunning();
    void show(const irrigation::IrrigController::Display &d);
    void setCycleRow(const QStringList &cells);
    void log(const QString &event);

    IrrigationParts parts_;
    QWidget *dialogParent_;
    irrigation::IrrigationConfig config_;
    std::unique_ptr<irrigation::TIrrigThread> thread_;
    // What the controller, the dosing thread and the logs hand to the window.
    WindowHandoff toWindow_;
};

} // namespace pliv::ui
