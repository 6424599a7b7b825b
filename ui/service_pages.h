// The "Service" page's tabs: "Pressure CAL" (1-Wire pressure-sensor calibration),
// "Conductivity" (calibration readings of channel 1) and "TDR calibration" (the weighing
// logger with the laboratory balance). Meter work runs as jobs on the link thread; the
// results come back queued, then the job's end (a job that was not done empties the cells it
// was to fill and is told by jobNotDone).
#pragma once

#include "link/meter_worker.h"
#include "link/session.h"
#include "service/balance.h"
#include "service/pressure_cal.h"
#include "service/weighing.h"
#include "ui/module_page.h"

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QMessageBox;
class QLabel;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class QWidget;

namespace pliv::ui {

class ServicePages : public QObject {
    Q_OBJECT
public:
    ServicePages(MeterWorker &worker, MeterSession &session, QWidget *pressurePage, QWidget *conductivityPage,
                 QWidget *weighingPage, QWidget *dialogParent);

    // Hooks the window sets: where "input queue bytes:" is shown; how a file to save is
    // chosen (by default Qt's own dialog titled `title`, starting at `proposed`).
    std::function<void(uint32_t)> showQueueBytes;
    std::function<QString(const QString &title, const QString &proposed)> chooseSaveFile;

    // The balance: a fixed one (a port named on the command line, or the simulated one)
    // instead of the port balancePortNumber chooses.
    void setFixedBalance(std::shared_ptr<service::Balance> balance);
    service::WeighingLogger &weighing() { return *logger_; }

    // Controls that start meter work; the window disables them while a job runs.
    QList<QWidget *> busyGuarded() const;

    // "Pressure CAL".
    void readLoggerSerials();
    void readPressureSet(int tag);
    void calculateCoefficients();
    void writeToSensors();
    // Asks first (pressureOverwriteQuestion) while the "Air" column holds readings of "Air
    // pressure measure" that no calculation has used yet; measures at once otherwise.
    void measureAllPressureSensors();
    service::PressureGrid pressureGrid() const;

    // "Conductivity": the laboratory probe's readings (button columns 0 and 2, their readings
    // in columns 1 and 3) and the field probe's (buttons in column 0, readings in column 1).
    enum class ProbeGrid { Laboratory, Field };
    // A button press: measures once and puts the reply in the reading to the right of
    // (row, column).
    void measureConductivityCell(ProbeGrid grid, int column, int row);
    // The button at (row, column) of a grid, the reading field at (row, column); none elsewhere.
    QPushButton *probeButton(ProbeGrid grid, int row, int column) const;
    QLineEdit *probeReading(ProbeGrid grid, int row, int column) const;
    void saveConductivityResults();

    // "TDR calibration".
    void startOrStopPcLogger();
    void weighNow();

    void showMessage(const QString &text);
    // The message for a service reply that did not come whole: which module, what, how much came.
    QString noReplyMessage(const QString &what, uint32_t received, int expected) const;

    QPushButton *readSerialsButton, *airPressureButton, *vacuumPressureButton, *calculateButton, *writeSensorsButton, *measureAllPressureButton;
    QLabel *referencePressureCaption, *referencePressureLabel, *referencePressureUnit;
    QTableWidget *pressureSensorGrid;
    QLabel *conductivityChannelNote;
    QGroupBox *labProbeGroup, *fieldProbeGroup; // "Laboratory probe calibration", "Field probe calibration"
    QPushButton *saveConductivityButton;
    QPushButton *pcLoggerButton, *weighNowButton;
    QLabel *intervalCaption, *channelCaption, *channelLabel, *weighingLineLabel, *balancePortLabel;
    QSpinBox *weighingIntervalField, *balancePortNumber;
    QCheckBox *weighWithBalanceCheck;

signals:
    // A job of these pages has ended, its results delivered (tests wait for it).
    void jobFinished();
    // A job of these pages did not run to its end: what was not done, and why, in one line.
    void jobNotDone(const QString &text);
    // A job of these pages did what it was for: what it did, to which module, and what the
    // meter answered, in one line.
    void jobDone(const QString &text);
    // What the weighing logger tells for the event log: the balance's port cannot be opened
    // (once for a port), or can be opened again.
    void weighingNotice(const QString &text);

private:
    template <class F> void post(F &&f) { QMetaObject::invokeMethod(this, std::forward<F>(f), Qt::QueuedConnection); }
    // Queues a meter job whose end (any end) gives jobFinished. An end before the job was done
    // runs clearUnread (emptying the cells the job was to fill) and gives notDone's note.
    void submitJob(const QString &name, const QString &notDone, std::function<void()> job,
                   std::function<void()> clearUnread = {});
    void buildPressure(QWidget *page);
    void buildConductivity(QWidget *page);
    void buildWeighing(QWidget *page);
    void measureAllPressureSensorsNow();
    // Marks each gain and offset of rows 2-8 that cannot be written to a sensor (shaded, the
    // reason in its tool tip); `why` gives a reason of its own for a cell (the calculation's).
    void markCoefficients(const std::function<QString(int row, int column)> &why = {});
    void queueBytes(uint32_t n);
    void setCell(QTableWidget *g, int row, int col, const QString &text);
    QString cell(QTableWidget *g, int row, int col) const;
    QGroupBox *probeGroup(ProbeGrid g) const;
    // "labProbeButton_4_2", "fieldProbeReading_7_1": the object name of a probe's control.
    static QString probeControlName(ProbeGrid g, const char *kind, int row, int column);
    void setReading(ProbeGrid g, int row, int column, const QString &text);
    QString reading(ProbeGrid g, int row, int column) const;
    QString chooseSaveFileDefault(const QString &title, const QString &proposed);
    bool writeFile(const QString &path, const QByteArray &bytes);
    void applyBalance();

    MeterWorker &worker_;
    CommandExchange &ex_;
    MeterSession &session_;
    QWidget *dialogParent_;
    std::shared_ptr<service::Balance> fixedBalance_;
    service::WeighingLogger *logger_;
    // The message shown last: the same text again (a timer's cycles failing alike) while it
    // is still open opens no second box.
    QPointer<QMessageBox> lastBox_;
    QList<QWidget *> probeButtons_;
    // The "Air" column holds the readings of "Air pressure measure", not yet used by a
    // calculation.
    bool airReadingsUnused_ = false;
    bool markingCoefficients_ = false;
};

// The "Service" page: its "Module:" row, the tabs of the tools above and the "input queue
// bytes:" count of the last reply.
class ServicePage : public ModulePage {
public:
    ServicePage(MeterWorker &worker, MeterSession &session, QWidget *dialogParent);

    QTabWidget *serviceTabs;
    QWidget *pressureCalTab;
    QLabel *queueBytesLabel;
    ServicePages *tools;
};

} // namespace pliv::ui
