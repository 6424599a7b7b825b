// The pages of the two meter kinds: "Basic" (measurement), "Advanced" (channel
// configuration, 1-Wire search), "Calibration", and each page's reflectogram chart.
// Each handler serves the twin controls of both pages and picks its controls by DeviceKind.
// Meter work runs as jobs on the link thread; the results come back queued, and each job's
// end, done or not, releases what the job froze (a job that was not done is told by jobNotDone).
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

    // A result grid's cell as the results file writes it. A blank one ("   ", "  ") shows
    // nothing and reads as empty to a screen reader; its blank is kept beside it for the file.
    void setCell(QTableWidget *g, int row, int col, const QString &text);
    QString cell(QTableWidget *g, int row, int col) const;

    // Measurement ("Basic").
    void measure();
    void freezeForMeasurement(bool on);
    void onPermittivityClicked(QObject *sender);
    void onHandheldChannelChanged();
    void onPressureSensorChanged();
    void onTemperatureSensorChanged();
    void clearConsole();
    // "Read memory" (hidden as laid out): the memory status, then the bank chosen in memoryBankSpin.
    void readMemory();
    void clearAll();
    // "Clear all" but for a loaded waveform: the results, the measured reflectogram and the
    // waveform store; a waveform loaded for comparison stays on the chart.
    void clearMeasurement();
    void saveResults();
    void saveWaveform();
    void onLoadWaveformClicked();
    // Loads a waveform file onto the chart of the meter kind in use: in place of those loaded
    // before, or beside them (the chart's "Add waveform…").
    void loadWaveform(bool beside);
    // What "Clear waveform" does: the loaded waveforms go, the button reads "Load waveform".
    void clearLoadedWaveforms();

    // Channels ("Advanced").
    void readChannelConfig();
    void saveChannelConfig();
    void searchOneWire();
    // The same work from inside a job already on the link thread (module selection).
    // Returns whether the reply was a readable configuration.
    bool readChannelConfigOnLink(int kind);
    void searchOnLink();
    void applyChannelConfig(int kind, const QByteArray &reply);
    // The probe-type buttons of one meter kind set to `config` (8 characters, channel 1 last).
    void showChannelConfig(int kind, const QString &config);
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

    // Handheld meter page. Twin controls of the two pages carry the meter kind in front of the
    // same name ("handheld…", "multiplexed…").
    QTabWidget *handheldTabs;
    QWidget *handheldBasicPage, *handheldAdvancedPage, *handheldCalibrationPage;
    QPushButton *handheldMeasureButton, *handheldSaveResultsButton, *handheldSaveWaveformButton,
        *handheldLoadWaveformButton, *handheldClearAllButton;
    QSpinBox *handheldChannelSpin;
    QCheckBox *handheldMoistureCheck, *handheldSalinityCheck, *handheldTemperatureCheck, *handheldPermittivityCheck;
    QTableWidget *handheldResultGrid;
    // Hidden: the waveform store and the lines of the last loaded waveform file.
    QPlainTextEdit *waveformStoreLines, *loadedWaveformLines;
    // Hidden as laid out: the console, the memory read and its bank number.
    QPlainTextEdit *consoleLog;
    QPushButton *readMemoryButton, *clearConsoleButton;
    QSpinBox *memoryBankSpin;
    QPushButton *handheldReadConfigButton, *handheldSaveConfigButton;
    // The probe type of each channel: one box per channel holding its type a and type b buttons.
    std::array<QGroupBox *, 8> handheldProbeGroups;
    std::array<QRadioButton *, 8> handheldTypeARadios, handheldTypeBRadios;
    QComboBox *handheldWaterSensorList; // hidden; the handheld meter has no 1-Wire bus
    ReflectChart *handheldReflectogram;
    // The handheld calibration page's channel, which follows handheldChannelSpin.
    QSpinBox *handheldCalibrationChannel = nullptr;
    // Hooks of the calibration pages: a measurement starts or ends; the water-temperature
    // sensor choice changed; a 1-Wire search reset the water-temperature source.
    std::function<void(bool)> freezeHook;
    std::function<void()> waterSensorChanged;
    std::function<void()> waterSourceReset;

    // Multiplexed meter page.
    QTabWidget *multiplexedTabs;
    QWidget *multiplexedBasicPage, *multiplexedAdvancedPage, *multiplexedCalibrationPage;
    QPushButton *multiplexedMeasureButton, *multiplexedSaveResultsButton, *multiplexedSaveWaveformButton,
        *multiplexedLoadWaveformButton, *multiplexedClearAllButton;
    QSpinBox *multiplexedChannelSpin;
    QCheckBox *multiplexedMoistureCheck, *multiplexedSalinityCheck, *multiplexedTemperatureCheck,
        *multiplexedPermittivityCheck;
    QTableWidget *multiplexedResultGrid;
    QTableWidget *sensorResultGrid; // the readings of the chosen 1-Wire sensors
    // The 1-Wire sensors to read with a measurement, and the one in the water for a calibration.
    QComboBox *temperatureSensorList, *pressureSensorList, *multiplexedWaterSensorList;
    QPushButton *multiplexedReadConfigButton, *multiplexedSaveConfigButton, *searchOneWireButton;
    std::array<QGroupBox *, 8> multiplexedProbeGroups;
    std::array<QRadioButton *, 8> multiplexedTypeARadios, multiplexedTypeBRadios;
    QPlainTextEdit *oneWireSearchLog;
    // Hidden: the ROM ids of the sensors found, one a line, in the order of the lists' entries.
    QPlainTextEdit *temperatureSensorIds, *pressureSensorIds;
    // Where a calibration's water temperature comes from: a 1-Wire sensor or the typed value.
    QRadioButton *sensorTemperatureRadio, *typedTemperatureRadio;
    QLabel *waterSensorReading;
    ReflectChart *multiplexedReflectogram;

signals:
    // A measurement has ended and the controls are released (tests wait for it).
    void measurementFinished();
    // A job of these pages did not run to its end: what was not done, and why, in one line.
    void jobNotDone(const QString &text);
    // A job of these pages did what it was for: what it did, to which module, and what the
    // meter answered, in one line.
    void jobDone(const QString &text);

private:
    void showBox(QMessageBox::Icon icon, const QString &text);
    // On a job's end: tells what was not done, unless it was done.
    void noteNotDone(const QString &notDone, const JobEnd &end);
    // The end of reading or saving the channel configuration.
    void channelConfigEnded(int kind, const QString &notDone, const JobEnd &end);
    template <class F> void post(F &&f) { QMetaObject::invokeMethod(this, std::forward<F>(f), Qt::QueuedConnection); }
    void buildHandheld(QWidget *body);
    void buildMultiplexed(QWidget *body);
    QWidget *buildBasic(bool handheld);
    QWidget *buildAdvanced(bool handheld);
    QTableWidget *resultGrid(const QString &name, const QStringList &captions);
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
