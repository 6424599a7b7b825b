// The pages of the two meter kinds: "Basic" (measurement), "Advanced" (channel
// configuration, 1-Wire search), "Calibration", and each page's reflectogram chart.
// Each handler serves the twin controls of both pages and picks its controls by DeviceKind.
// Meter work runs as jobs on the link thread; the results come back queued.
#pragma once

#include "channels/one_wire.h"
#include "link/meter_worker.h"
#include "link/session.h"
#include "measurement/measurement_sequence.h"
#include "ui/reflect_chart.h"

#include <QMessageBox>
#include <QObject>
#include <QStringList>
#include <array>
#include <functional>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;
class QTableWidget;
class QWidget;

namespace pliv::ui {

struct FileChoice {
    bool save = true;
    QString title;
    QString filter;        // e.g. "Waveform data (*.grf)"
    QString defaultSuffix; // without the dot
};

class MeterPages : public QObject {
    Q_OBJECT
public:
    MeterPages(MeterWorker &worker, MeterSession &session, QWidget *noraBody, QWidget *handheldBody,
               QWidget *dialogParent);

    // Hooks the window sets: where "input queue bytes:" is shown, how a file is chosen (by
    // default in Qt's own file dialog, which never asks about replacing an existing file).
    std::function<void(uint32_t)> showQueueBytes;
    std::function<QString(const FileChoice &)> chooseFile;

    // The pages whose controls start meter work; the window disables them while a job runs.
    QList<QWidget *> busyGuarded() const;

    // Measurement ("Basic").
    void Button9Click();
    void freeze_during_meas(bool on);
    void PermitClick(QObject *sender);
    void FChanBChange();
    void ptChange();
    void wt2Change();
    void ConsoleClearClick();
    // "Read memory" (hidden as laid out): the memory status, then the bank chosen in MB.
    void OrvRMemClick();
    void OrvClearClick();
    // "Clear all" but for a loaded waveform: the results, the measured reflectogram and the
    // waveform store; a waveform loaded for comparison stays on the chart.
    void clearMeasurement();
    void OrvExClick();
    void OrvExGClick();
    void OrvGLoadClick();

    // Channels ("Advanced").
    void ReadChanCfgClick();
    void SaveChanCfgClick();
    void Search1WireClick();
    // The same work from inside a job already on the link thread (module selection).
    // Returns whether the reply was a readable configuration.
    bool readChanCfgOnLink(int kind);
    void searchOnLink();
    void applyChannelConfig(int kind, const QByteArray &reply);
    void applySearch(const channels::SensorLists &lists);

    // Messages to the operator (non-blocking).
    void showMessage(const QString &text);
    void showWarning(const QString &text);

    // Shared state of the pages.
    QStringList waveformStore() const { return store_; }
    void setWaveformStore(const QStringList &lines);
    QString HandheldChannelConfig = QStringLiteral("00000000");
    QString MultiplexerChannelConfig = QStringLiteral("00000000");
    QString HandheldMeasTime = QStringLiteral("NaN");
    QString MultiplexerMeasTime = QStringLiteral("NaN");
    QString MultiplexerMeasChannel = QStringLiteral("NaN");

    // Handheld meter page.
    QTabWidget *PageControl4;
    QWidget *TabSheet15, *TabSheet16, *TabSheet17;
    QPushButton *Button9, *OrvEx, *OrvExG, *OrvGLoad, *OrvClear;
    QSpinBox *FChanB;
    QCheckBox *CheckM, *CheckS, *CheckT, *Permit;
    QTableWidget *MeasRes;
    QPlainTextEdit *Memo1, *Memo2, *Memo3;
    QPushButton *ReadChanCfg, *SaveChanCfg, *OrvRMem, *ConsoleClear;
    QSpinBox *MB;
    std::array<QGroupBox *, 8> R;
    std::array<QRadioButton *, 8> Ra, Rb;
    QComboBox *wt1;
    ReflectChart *Reflect;
    // The handheld calibration page's channel, which follows FChanB.
    QSpinBox *FChan = nullptr;
    // Hooks of the calibration pages: a measurement starts or ends; the water-temperature
    // sensor choice changed; a 1-Wire search reset the water-temperature source.
    std::function<void(bool)> freezeHook;
    std::function<void()> waterSensorChanged;
    std::function<void()> waterSourceReset;

    // Multiplexed meter page.
    QTabWidget *PageControl5;
    QWidget *TabSheet18, *TabSheet19, *TabSheet20;
    QPushButton *Button10, *OrvEx1, *OrvExG1, *OrvGLoad1, *OrvClear1;
    QSpinBox *FChanB1;
    QCheckBox *CheckM1, *CheckS1, *CheckT1, *Permit1;
    QTableWidget *MeasResM, *MeasResW;
    QComboBox *wt, *pt, *wt2;
    QPushButton *ReadChanCfgM, *SaveChanCfg1, *Search1Wire;
    std::array<QGroupBox *, 8> MR;
    std::array<QRadioButton *, 8> MRa, MRb;
    QPlainTextEdit *Memo6, *mt, *mp;
    QRadioButton *rwt1, *rwt2;
    QLabel *Labelwt2;
    ReflectChart *Reflect1;

signals:
    // A measurement has ended and the controls are released (tests wait for it).
    void measurementFinished();

private:
    void showBox(QMessageBox::Icon icon, const QString &text);
    template <class F> void post(F &&f) { QMetaObject::invokeMethod(this, std::forward<F>(f), Qt::QueuedConnection); }
    void buildHandheld(QWidget *body);
    void buildMultiplexed(QWidget *body);
    QWidget *buildBasic(bool handheld);
    QWidget *buildAdvanced(bool handheld);
    QTableWidget *resultGrid(const QString &name, const QStringList &captions);
    void setCell(QTableWidget *g, int row, int col, const QString &text);
    QString cell(QTableWidget *g, int row, int col) const;
    QString selectedText(QComboBox *c) const;
    std::optional<QString> selectedSensor(QComboBox *list, QPlainTextEdit *memo) const;
    QString chooseFileDefault(const FileChoice &c);

    MeterWorker &worker_;
    CommandExchange &ex_;
    MeterSession &session_;
    QWidget *dialogParent_;
    QStringList store_;
};

} // namespace pliv::ui
