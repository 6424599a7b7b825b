/*
 * Runs the handheld and multiplexed meter pages. A handler reads the controls and the session on
 * the window's thread, then submits a job to the worker; the job talks to the meter and posts what
 * it got back to the pages, and a last function deals with the end of the job. DeviceKind 1
 * selects the handheld widgets and 2 the multiplexed ones, and a job keeps the kind it began with.
 * The waveform store is shared by both kinds: a measured reflectogram fills it, clearing empties
 * it and saveWaveform writes it.
 */
#include "ui/meter_pages.h"

#include "ui/file_dialogs.h"
#include "ui/job_notes.h"
#include "ui/named.h"
#include "ui/number_fields.h"
#include "channels/channel_config.h"
#include "measurement/results_file.h"
#include "measurement/waveform_file.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>

#include <utility>

namespace pliv::ui {

using namespace pliv::measurement;

namespace {


// Red for the measured curve and blue for a loaded one, on both charts, so that the two can be
// told apart when drawn together.
const QColor kMeasured(Qt::red);
const QColor kLoaded(Qt::blue);

// The window's side of a measurement: every result is handed to the pages on their thread.
class PostingSink final : public MeasurementSink {
public:
    // The sink lives on the job's stack and may be gone when a posted function runs, so the
    // lambdas below copy the pages pointer and the values and do not capture `this`. Kind and
    // channel are fixed here: a reading belongs to the measurement that asked for it, even if the
    // controls change later.
    PostingSink(MeterPages *pages, int kind, int channel, std::function<void(std::function<void()>)> post)
        : pages_(pages), kind_(kind), channel_(channel), post_(std::move(post))
    {
    }
    void channelConfigReply(int kind, const QByteArray &reply) override
    {
        post_([p = pages_, kind, reply] { p->applyChannelConfig(kind, reply); });
    }
    // Whether a receiver is set is tested in the posted function, on the pages' thread, at the
    // moment it is called.
    void queueBytes(uint32_t n) override
    {
        post_([p = pages_, n] {
            if (p->showQueueBytes)
                p->showQueueBytes(n);
        });
    }
    // The row's enum value is used directly as the grid's row, so the two orders must agree. The
    // time is kept for the chart and for saveResults; the channel is kept for the multiplexed
    // kind, whose saved block names it.
    void reading(Row row, const QString &text, const QString &time) override
    {
        post_([p = pages_, k = kind_, ch = channel_, row, text, time] {
            QTableWidget *g = k == 1 ? p->handheldResultGrid : p->multiplexedResultGrid;
            p->setCell(g, row, 1, text);
            // Painted at once, without waiting for the event loop, so that each value appears as
            // it arrives.
            g->viewport()->repaint();
            if (k == 1) {
                p->HandheldMeasTime = time;
            } else {
                p->MultiplexerMeasTime = time;
                p->MultiplexerMeasChannel = QString::number(ch);
            }
        });
    }
    // Filling the store with these lines is what lets saveWaveform accept it. The chart shows the
    // time left by the readings posted earlier; if there was none, it is still the "NaN" that
    // measure() set.
    void reflectogram(const Reflectogram &r) override
    {
        post_([p = pages_, k = kind_, r] {
            p->setWaveformStore(storeLines(r));
            ReflectChart *chart = k == 1 ? p->handheldReflectogram : p->multiplexedReflectogram;
            chart->showMeasured(plotReflectogram(r, kMeasured));
            chart->setMeasurementTime(k == 1 ? p->HandheldMeasTime : p->MultiplexerMeasTime);
        });
    }
    void graphError() override
    {
        post_([p = pages_] { p->showMessage(QStringLiteral("Error while retrieving graph.")); });
    }
    // Wire sensors are shown on the multiplexed page alone, so the kind is not looked at. The time
    // replaces that of an earlier reading of the same measurement.
    void wireReading(WireRow row, const QString &text, const QString &time) override
    {
        post_([p = pages_, row, text, time] {
            p->setCell(p->sensorResultGrid, row, 1, text);
            p->MultiplexerMeasTime = time;
        });
    }

private:
    MeterPages *pages_;
    int kind_;
    int channel_;
    std::function<void(std::function<void()>)> post_;
};

} // namespace

MeterPages::MeterPages(MeterWorker &worker, MeterSession &session, QWidget *noraBody, QWidget *handheldBody,
                       QWidget *dialogParent)
    : QObject(dialogParent), worker_(worker), ex_(worker.exchange()), session_(session), dialogParent_(dialogParent)
{
    setObjectName(QStringLiteral("MeterPages"));
    chooseFile = [this](const FileChoice &c) { return chooseFileDefault(c); };
    // Both builders come before the table of names, which copies the widget pointers they set, and
    // before setWaveformStore, which writes into one of those widgets.
    buildHandheld(handheldBody);
    buildMultiplexed(noraBody);
    // Names for screen readers of the controls that no label of their own names.
    const std::pair<QWidget *, const char *> names[] = {
        {handheldWaterSensorList, "Handheld water temperature sensor"},
        {multiplexedWaterSensorList, "Water temperature sensor"},
        {memoryBankSpin, "Memory bank"},
        {waveformStoreLines, "Waveform store"},
        {loadedWaveformLines, "Loaded waveform"},
        {sensorTemperatureRadio, "Water temperature from the sensor"},
        {typedTemperatureRadio, "Water temperature as typed"},
        {temperatureSensorIds, "Temperature sensor IDs"},
        {pressureSensorIds, "Pressure sensor IDs"},
        {multiplexedReflectogram, "Reflectogram"},
    };
    for (const auto &[widget, name] : names)
        widget->setAccessibleName(QString::fromLatin1(name));
    setWaveformStore(placeholderLines());
}

QList<QWidget *> MeterPages::busyGuarded() const
{
    // While the meter is busy, no control on these pages can start a second operation; each
    // control keeps its own state and gets it back when the job ends.
    return {handheldBasicPage,    handheldAdvancedPage,    handheldCalibrationPage,
            multiplexedBasicPage, multiplexedAdvancedPage, multiplexedCalibrationPage};
}


// ---------------------------------------------------------------- helpers

void MeterPages::showMessage(const QString &text) { showBox(QMessageBox::Information, text); }

void MeterPages::showWarning(const QString &text) { showBox(QMessageBox::Warning, text); }

// A job that ran to its end is passed over in silence, so the callers can hand in each end without
// testing it first.
void MeterPages::noteNotDone(const QString &notDone, const JobEnd &end)
{
    if (!end.done())
        emit jobNotDone(jobNotDoneText(notDone, end));
}

// The box is freed when it is closed. show() does not wait for an answer, so the caller goes on at
// once and several boxes can be open together.
void MeterPages::showBox(QMessageBox::Icon icon, const QString &text)
{
    auto *box = new QMessageBox(icon, QStringLiteral("PLIV system control"), text,
                                QMessageBox::Ok, dialogParent_);
    box->setObjectName(QStringLiteral("MessageBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Not modal: a message never keeps the main window from closing.
    box->setWindowModality(Qt::NonModal);
    box->show();
}

QString MeterPages::chooseFileDefault(const FileChoice &c)
{
    FileRequest request;
    request.save = c.save;
    request.title = c.title;
    request.filter = c.filter;
    request.defaultSuffix = c.defaultSuffix;
    // It asks nothing about an existing file: "Save results" adds to it and "Save waveform"
    // replaces it, both by design.
    request.askBeforeReplace = false;
    return askForFile(dialogParent_, request);
}

// Keeps the list and its view in step. saveWaveform judges and writes the list, not the text
// shown, so a change of the store has to go through here.
void MeterPages::setWaveformStore(const QStringList &lines)
{
    store_ = lines;
    waveformStoreLines->setPlainText(lines.join(QLatin1Char('\n')));
}

// With no entry chosen the result is empty, whatever text the box may show.
QString MeterPages::selectedText(QComboBox *c) const { return c->currentIndex() < 0 ? QString() : c->currentText(); }

// The sensor IDs are taken back from the text view that applySearch filled. An empty view has to
// give an empty list: split() on an empty string would return one empty line, which would pass for
// an ID.
std::optional<QString> MeterPages::selectedSensor(QComboBox *list, QPlainTextEdit *lines) const
{
    QStringList entries;
    for (int i = 0; i < list->count(); ++i)
        entries << list->itemText(i);
    const QString text = lines->toPlainText();
    return channels::selectedSensor(entries, list->currentIndex(),
                                    text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n')));
}

// ---------------------------------------------------------------- measurement

void MeterPages::freezeForMeasurement(bool on)
{
    // Null entries are skipped, so a list may name a control that has not been built.
    auto enable = [](const QList<QWidget *> &widgets, bool e) {
        for (QWidget *w : widgets)
            if (w)
                w->setEnabled(e);
    };
    if (on) {
        // Both pages are frozen whichever kind measures, and both measure buttons show the
        // progress text.
        enable({handheldSaveResultsButton, handheldChannelSpin, handheldMeasureButton}, false);
        if (freezeHook)
            freezeHook(true); // the handheld calibration's channel, length button and check box
        handheldMeasureButton->setText(QStringLiteral("Measurement in progress..."));
        enable({handheldSaveWaveformButton, handheldPermittivityCheck, handheldClearAllButton,
                handheldLoadWaveformButton, multiplexedSaveResultsButton, multiplexedMeasureButton,
                multiplexedChannelSpin},
               false);
        multiplexedMeasureButton->setText(QStringLiteral("Measurement in progress..."));
        enable({multiplexedSaveWaveformButton, multiplexedPermittivityCheck, multiplexedClearAllButton,
                multiplexedLoadWaveformButton},
               false);
    } else {
        // Controls are enabled outright, not put back to an earlier state: a save button that
        // clearAll disabled is usable again after the next measurement. A caller that wants one
        // disabled has to do it after this call.
        handheldMeasureButton->setText(QStringLiteral("Measure"));
        enable({handheldChannelSpin}, true);
        if (freezeHook)
            freezeHook(false);
        enable({handheldMeasureButton, handheldPermittivityCheck}, true);
        handheldPermittivityCheck->setVisible(true);
        enable(
            {handheldSaveResultsButton, handheldClearAllButton, handheldSaveWaveformButton, handheldLoadWaveformButton},
            true);
        multiplexedMeasureButton->setText(QStringLiteral("Measure"));
        enable({multiplexedMeasureButton, multiplexedChannelSpin, multiplexedPermittivityCheck}, true);
        multiplexedPermittivityCheck->setVisible(true);
        enable({multiplexedSaveResultsButton, multiplexedClearAllButton, multiplexedSaveWaveformButton,
                multiplexedLoadWaveformButton},
               true);
    }
}

// Everything the job needs is copied from the controls into the request here, because the job runs
// on another thread and must not read widgets. The old values, time and curve are removed before
// it starts, so what appears afterwards comes from this measurement.
void MeterPages::measure()
{
    const int kind = session_.DeviceKind;
    MeasurementRequest req;
    req.kind = kind;
    if (kind == 1) {
        // The button is disabled while a measurement runs, so a second call in that time is
        // dropped. Both tests come before the grid is blanked: a refused start leaves the last
        // results in place.
        if (!handheldMeasureButton->isEnabled() || !acceptTyped({handheldChannelSpin}))
            return;
        for (int r = 0; r < 3; ++r)
            setCell(handheldResultGrid, r, 1, QStringLiteral("   "));
        // Stays as the time if no reading arrives, and goes into the chart and the saved block as
        // this text.
        HandheldMeasTime = QStringLiteral("NaN");
        req.channel = handheldChannelSpin->value();
        req.moisture = handheldMoistureCheck->isChecked();
        req.salinity = handheldSalinityCheck->isChecked();
        req.temperature = handheldTemperatureCheck->isChecked();
        req.permittivity = handheldPermittivityCheck->isChecked();
        freezeForMeasurement(true);
        handheldReflectogram->clearMeasured();
        handheldReflectogram->setMeasurement(session_.ModuleId, req.channel);
        handheldSaveResultsButton->setEnabled(false);
    } else if (kind == 2) {
        if (!multiplexedMeasureButton->isEnabled() || !acceptTyped({multiplexedChannelSpin}))
            return;
        for (int r = 0; r < 3; ++r)
            setCell(multiplexedResultGrid, r, 1, QStringLiteral("   "));
        // Row 0 holds the temperature sensor's value and row 1 the pressure sensor's.
        setCell(sensorResultGrid, 0, 1, QStringLiteral("   "));
        setCell(sensorResultGrid, 1, 1, QStringLiteral("   "));
        MultiplexerMeasTime = QStringLiteral("NaN");
        req.channel = multiplexedChannelSpin->value();
        req.moisture = multiplexedMoistureCheck->isChecked();
        req.salinity = multiplexedSalinityCheck->isChecked();
        req.temperature = multiplexedTemperatureCheck->isChecked();
        req.permittivity = multiplexedPermittivityCheck->isChecked();
        // The sensors are looked up now, so choosing another one during the measurement does not
        // affect it. The handheld branch leaves both fields at their defaults.
        req.temperatureSensor = selectedSensor(temperatureSensorList, temperatureSensorIds);
        req.pressureSensor = selectedSensor(pressureSensorList, pressureSensorIds);
        freezeForMeasurement(true);
        multiplexedReflectogram->clearMeasured();
        multiplexedReflectogram->setMeasurement(session_.ModuleId, req.channel);
        multiplexedSaveResultsButton->setEnabled(false);
    } else {
        // No meter module chosen: nothing is sent.
        freezeForMeasurement(false);
        // Sent although no job was started, so that whoever waits for the end of a measurement is
        // not left waiting.
        emit measurementFinished();
        return;
    }
    CommandExchange *ex = &ex_;
    worker_.submit(
        QStringLiteral("measure"),
        [this, ex, req] {
            // Built inside the job, so it lasts until runMeasurement returns; the function passed
            // in carries each result to the pages' thread.
            PostingSink sink(this, req.kind, req.channel, [this](std::function<void()> f) { post(std::move(f)); });
            runMeasurement(*ex, req, sink);
        },
        this,
        [this](const JobEnd &end) {
            // However it ended: the grid holds only what the meter answered, the controls are back.
            freezeForMeasurement(false);
            noteNotDone(QStringLiteral("Measurement not finished"), end);
            emit measurementFinished();
        });
}

// The old value is blanked because it belongs to the other quantity. The name in column 0 matters
// beyond the display: saveResults writes it next to the value. A sender other than the multiplexed
// check box counts as the handheld one.
void MeterPages::onPermittivityClicked(QObject *sender)
{
    // Each page's grid names what its first row holds.
    if (sender == multiplexedPermittivityCheck) {
        setCell(multiplexedResultGrid, 0, 0,
                multiplexedPermittivityCheck->isChecked() ? QStringLiteral("Permittivity")
                                                          : QStringLiteral("Moisture  [V/V %]"));
        setCell(multiplexedResultGrid, 0, 1, QStringLiteral("  "));
        return;
    }
    setCell(handheldResultGrid, 0, 0,
            handheldPermittivityCheck->isChecked() ? QStringLiteral("Permittivity")
                                                   : QStringLiteral("Moisture  [V/V %]"));
    setCell(handheldResultGrid, 0, 1, QStringLiteral("  "));
}

// The calibration's channel follows the measurement's, if that control is there; this handler does
// not pass a change the other way.
void MeterPages::onHandheldChannelChanged()
{
    if (handheldCalibrationChannel)
        handheldCalibrationChannel->setValue(handheldChannelSpin->value());
}

// The value shown was read from the sensor chosen before, so it is blanked.
void MeterPages::onPressureSensorChanged() { setCell(sensorResultGrid, 1, 1, QStringLiteral("  ")); }

// If a handler is set it takes over entirely; otherwise the old reading is replaced by dots, as it
// belongs to another sensor.
void MeterPages::onTemperatureSensorChanged()
{
    if (waterSensorChanged)
        waterSensorChanged();
    else
        waterSensorReading->setText(QStringLiteral("..."));
}

void MeterPages::clearConsole() { consoleLog->clear(); }

void MeterPages::readMemory()
{
    // The two characters backslash and "r" end the bank command, as the meter expects them.
    if (!acceptTyped({memoryBankSpin}))
        return;
    // For bank 3 this gives the six characters H, R, B, 3, backslash and r. It is put together
    // before the job starts, so the job does not read the spin box.
    const QByteArray bank = "HRB" + QByteArray::number(memoryBankSpin->value()) + "\\r";
    worker_.submit(
        QStringLiteral("read memory"),
        [this, bank] {
            // Called from the job, which may not touch the console itself; the text is copied into
            // the posted function.
            auto show = [this](const QByteArray &text) {
                post([this, text] { consoleLog->appendPlainText(QString::fromLatin1(text)); });
            };
            // The reply to the first command is read out before the bank command goes out, so the
            // console lists the two replies apart and in order.
            ex_.SendCommand(false, "HRS", {}, {}, 100);
            show(ex_.readWaitingText());
            ex_.pause(100);
            ex_.SendCommand(false, bank, {}, {}, 5000);
            show(ex_.readWaitingText());
        },
        this, [this](const JobEnd &end) { noteNotDone(QStringLiteral("Memory not read"), end); });
}

// Clears the measurement and then the loaded waveform too, for the kind now in use.
void MeterPages::clearAll()
{
    clearMeasurement();
    if (session_.DeviceKind == 1) {
        handheldReflectogram->clearLoaded();
        // The text is also the state that onLoadWaveformClicked goes by: left at "Clear waveform",
        // the next press would clear an empty chart and not ask for a file.
        handheldLoadWaveformButton->setText(QStringLiteral("Load waveform"));
    } else if (session_.DeviceKind == 2) {
        multiplexedReflectogram->clearLoaded();
        multiplexedLoadWaveformButton->setText(QStringLiteral("Load waveform"));
        // The store is empty now: nothing to save until the next measurement.
        multiplexedSaveWaveformButton->setEnabled(false);
    }
}

// The store is emptied whatever the kind, since both pages share it; grid, time and chart are
// cleared for the current kind alone. Loaded waveforms stay, which is the difference from
// clearAll.
void MeterPages::clearMeasurement()
{
    setWaveformStore({});
    if (session_.DeviceKind == 1) {
        handheldSaveResultsButton->setEnabled(false);
        handheldSaveWaveformButton->setEnabled(false);
        setCell(handheldResultGrid, 0, 1, QStringLiteral("  "));
        setCell(handheldResultGrid, 1, 1, QStringLiteral("  "));
        setCell(handheldResultGrid, 2, 1, QStringLiteral(" "));
        HandheldMeasTime = QStringLiteral("NaN");
        handheldReflectogram->clearMeasured();
    } else if (session_.DeviceKind == 2) {
        setCell(multiplexedResultGrid, 0, 1, QStringLiteral("  "));
        setCell(multiplexedResultGrid, 1, 1, QStringLiteral("  "));
        setCell(multiplexedResultGrid, 2, 1, QStringLiteral(" "));
        MultiplexerMeasTime = QStringLiteral("NaN");
        multiplexedReflectogram->clearMeasured();
    }
}

void MeterPages::saveResults()
{
    const QString path =
        chooseFile({true, QStringLiteral("Save file as"), QStringLiteral("Text files (*.txt *.dat);;All files (*.*)"),
                    QStringLiteral("txt")});
    if (path.isEmpty())
        return;
    QStringList lines;
    if (session_.DeviceKind == 1) {
        // The name of row 0 is passed along with its value because it changes between moisture and
        // permittivity with the check box.
        lines = handheldBlock({HandheldMeasTime, session_.ModuleId, cell(handheldResultGrid, 0, 0),
                               cell(handheldResultGrid, 0, 1), cell(handheldResultGrid, 1, 0),
                               cell(handheldResultGrid, 1, 1), cell(handheldResultGrid, 2, 1)});
    } else if (session_.DeviceKind == 2) {
        lines = multiplexedBlock(
            {MultiplexerMeasTime, session_.ModuleId, MultiplexerMeasChannel, cell(multiplexedResultGrid, 0, 0),
             cell(multiplexedResultGrid, 0, 1), cell(multiplexedResultGrid, 1, 0), cell(multiplexedResultGrid, 1, 1),
             cell(multiplexedResultGrid, 2, 1), selectedText(temperatureSensorList), cell(sensorResultGrid, 0, 1),
             selectedText(pressureSensorList), cell(sensorResultGrid, 1, 1)});
    }
    // With no meter kind the file is only created (or left as it is).
    const QString error = writeLinesCrLf(path, lines, true);
    // An empty string means that the file was written; otherwise it is the text for the operator.
    if (!error.isEmpty())
        showMessage(error);
    else
        noteFileWritten(QStringLiteral("Results"), path);
}

void MeterPages::saveWaveform()
{
    // Only a reflectogram is saved, as one that loads again: before the first one the store
    // holds its placeholder, after "Clear all" (or a calibration step that brought none)
    // nothing.
    if (store_.size() != StoreLineCount) {
        // qobject_cast gives null for a null pointer as well as for a window of another type, so
        // both cases end in the message box. The note in the status bar goes away after 10000 ms,
        // that is 10 seconds.
        const QString note = QStringLiteral("No waveform to save.");
        // A passing note in the window's status bar (a message where the pages stand alone).
        if (auto *window = qobject_cast<QMainWindow *>(dialogParent_ ? dialogParent_->window() : nullptr))
            window->statusBar()->showMessage(note, 10000);
        else
            showMessage(note);
        return;
    }
    const QString path = chooseFile({true, QStringLiteral("Save waveform as"), QStringLiteral("Waveform data (*.grf)"),
                                     QStringLiteral("grf")});
    if (path.isEmpty())
        return;
    // The last argument decides about an existing file: false replaces it, while saveResults
    // passes true to add to it.
    const QString error = writeLinesCrLf(path, store_, false);
    if (!error.isEmpty())
        showMessage(error);
    else
        noteFileWritten(QStringLiteral("Waveform"), path);
}

// One button does both: with the text "Load waveform" it asks for a file, with the other text it
// removes what was loaded.
void MeterPages::onLoadWaveformClicked()
{
    const int kind = session_.DeviceKind;
    if (kind != 1 && kind != 2)
        return;
    QPushButton *btn = kind == 1 ? handheldLoadWaveformButton : multiplexedLoadWaveformButton;
    if (btn->text() != QLatin1String("Load waveform")) {
        clearLoadedWaveforms();
        return;
    }
    loadWaveform(false);
}

// Curve and button text go together, so that the button offers loading again as soon as the loaded
// curve is gone.
void MeterPages::clearLoadedWaveforms()
{
    const int kind = session_.DeviceKind;
    if (kind != 1 && kind != 2)
        return;
    (kind == 1 ? handheldReflectogram : multiplexedReflectogram)->clearLoaded();
    (kind == 1 ? handheldLoadWaveformButton : multiplexedLoadWaveformButton)->setText(QStringLiteral("Load waveform"));
}

// With `beside` the curve is added to those already loaded; without it, it takes their place.
void MeterPages::loadWaveform(bool beside)
{
    const int kind = session_.DeviceKind;
    if (kind != 1 && kind != 2)
        return;
    // Button and chart are picked before the file dialog opens, so the waveform goes to the page
    // that asked for it.
    QPushButton *btn = kind == 1 ? handheldLoadWaveformButton : multiplexedLoadWaveformButton;
    ReflectChart *chart = kind == 1 ? handheldReflectogram : multiplexedReflectogram;
    const QString path = chooseFile({false, QStringLiteral("Open waveform"), QStringLiteral("Waveform data (*.grf)"),
                                     QStringLiteral("grf")});
    if (path.isEmpty())
        return;
    const WaveformLoad load = readWaveformFile(path);
    // There are three outcomes: a file that could not be read leaves the text view as it was; one
    // that was read but holds no usable waveform shows its lines, with a message and no curve; a
    // good one shows both. The chart and the button change in the last case alone.
    if (load.status != WaveformLoad::FileError)
        loadedWaveformLines->setPlainText(load.lines.join(QLatin1Char('\n')));
    if (load.status != WaveformLoad::Ok) {
        showMessage(load.message);
        return;
    }
    if (beside)
        chart->addLoaded(plotReflectogram(load.reflectogram, kLoaded), QFileInfo(path).fileName());
    else
        chart->showLoaded(plotReflectogram(load.reflectogram, kLoaded), QFileInfo(path).fileName());
    btn->setText(QStringLiteral("Clear waveform"));
}

// ---------------------------------------------------------------- channels

void MeterPages::applyChannelConfig(int kind, const QByteArray &reply)
{
    // A reply is stored and shown only for a known kind and when it parses. Otherwise the last
    // good configuration and the radio buttons stay, which channelConfigEnded relies on when it
    // puts the page back.
    if (kind != 1 && kind != 2) {
        showMessage(QStringLiteral("Device error."));
        return;
    }
    const std::optional<QString> config = channels::parseChannelConfigReply(reply);
    if (!config) {
        // At most 16 bytes of the reply are quoted, so a long stray answer does not fill the box.
        showMessage(QStringLiteral("The channel configuration could not be read: the meter answered \"%1\", "
                                   "which is not a two-digit hexadecimal number.")
                        .arg(QString::fromLatin1(reply.left(16))));
        return;
    }
    (kind == 1 ? HandheldChannelConfig : MultiplexerChannelConfig) = *config;
    showChannelConfig(kind, *config);
}

void MeterPages::showChannelConfig(int kind, const QString &config)
{
    // Channels count from 1 and the radio arrays from 0: channel 3 is index 2. One radio of each
    // pair is switched on here and saveChannelConfig reads the type A ones alone, so the two of a
    // pair have to exclude each other.
    for (int n = 1; n <= 8; ++n) {
        const bool typeB = channels::channelIsTypeB(config, n);
        QRadioButton *b = kind == 1 ? (typeB ? handheldTypeBRadios : handheldTypeARadios)[n - 1]
                                    : (typeB ? multiplexedTypeBRadios : multiplexedTypeARadios)[n - 1];
        b->setChecked(true);
    }
}

void MeterPages::channelConfigEnded(int kind, const QString &notDone, const JobEnd &end)
{
    if (end.done())
        return;
    // The probe types shown go back to the last ones the meter answered with: a choice that
    // was not saved, or not confirmed, does not stay on the page as if it were the meter's.
    if (kind == 1 || kind == 2)
        showChannelConfig(kind, kind == 1 ? HandheldChannelConfig : MultiplexerChannelConfig);
    noteNotDone(notDone, end);
}

// Meant for use inside a job: it talks to the meter directly and posts what concerns the pages.
// Both the plain reading and the reading back after a save go through it.
bool MeterPages::readChannelConfigOnLink(int kind)
{
    ex_.SendCommand(true, "RH", {}, {}, 100);
    // Taken before the reply is read out, so it counts the bytes still waiting.
    const uint32_t n = ex_.link().RxQueueCount;
    const QByteArray reply = ex_.readWaitingText();
    post([this, kind, n, reply] {
        if (showQueueBytes)
            showQueueBytes(n);
        applyChannelConfig(kind, reply);
    });
    // The reply is parsed here as well because applyChannelConfig runs later on the pages' thread
    // and cannot give the job a result. True needs a known kind and a reply that parses.
    return (kind == 1 || kind == 2) && channels::parseChannelConfigReply(reply).has_value();
}

void MeterPages::readChannelConfig()
{
    // Captured for the job and its end, so the answer goes to the page of the meter that was
    // asked.
    const int kind = session_.DeviceKind;
    worker_.submit(
        QStringLiteral("read channel configuration"), [this, kind] { readChannelConfigOnLink(kind); }, this,
        [this, kind](const JobEnd &end) {
            channelConfigEnded(kind, QStringLiteral("Channel configuration not read"), end);
        });
}

void MeterPages::saveChannelConfig()
{
    const int kind = session_.DeviceKind;
    if (kind != 1 && kind != 2) {
        showMessage(QStringLiteral("Device error."));
        return;
    }
    // Index n stands for channel n + 1, and true means type A. Taken from the radio buttons now,
    // as the job may not read them.
    std::array<bool, 8> rowA{};
    for (int n = 0; n < 8; ++n)
        rowA[n] = (kind == 1 ? handheldTypeARadios : multiplexedTypeARadios)[n]->isChecked();
    const QByteArray command = channels::channelConfigCommand(channels::channelConfigFromRowA(rowA));
    // Written by the job and read once it has ended, both after this function has returned, so a
    // local variable would be gone by then; the shared pointer keeps the flag alive for both.
    auto confirmed = std::make_shared<bool>(false);
    // Copied so that the message names the module chosen when the command was submitted, even if
    // another is chosen meanwhile.
    const QString module = session_.ModuleId;
    worker_.submit(
        QStringLiteral("save channel configuration"),
        [this, kind, command, confirmed] {
            ex_.SendCommand(true, command, {}, {}, 20);
            // The console lists what went to the meter.
            post([this, command] { consoleLog->appendPlainText(QString::fromLatin1(command)); });
            *confirmed = readChannelConfigOnLink(kind);
        },
        this,
        [this, kind, command, confirmed, module](const JobEnd &end) {
            channelConfigEnded(kind, QStringLiteral("Channel configuration not confirmed by the meter"), end);
            // channelConfigEnded has already reported this and put the radio buttons back.
            if (!end.done())
                return;
            const QString sent = QString::fromLatin1(command).trimmed();
            // arg() with two texts fills both places in one pass, so a percent sign in the command
            // cannot be taken for a place marker.
            emit jobDone(*confirmed
                             ? QStringLiteral("Channel configuration \"%1\" saved to module %2; the meter read it back.")
                                   .arg(sent, module)
                             : QStringLiteral("Channel configuration \"%1\" sent to module %2, but the meter did not "
                                              "read it back; the page shows what it last answered.")
                                   .arg(sent, module));
        });
}

void MeterPages::searchOnLink()
{
    // The search runs while the capture is being made, that is inside the job; only the finished
    // lists travel to the pages' thread.
    post([this, lists = channels::searchOneWireBus(ex_)] { applySearch(lists); });
}

void MeterPages::searchOneWire()
{
    worker_.submit(QStringLiteral("1-Wire search"), [this] { searchOnLink(); }, this,
                   [this](const JobEnd &end) { noteNotDone(QStringLiteral("1-Wire search not finished"), end); });
}

// Replaces the sensor lists, the ID texts and the search log from one result. They have to change
// together, because selectedSensor uses a list with its IDs.
void MeterPages::applySearch(const channels::SensorLists &lists)
{
    for (QComboBox *c : {temperatureSensorList, handheldWaterSensorList, multiplexedWaterSensorList}) {
        const QSignalBlocker block(c);
        c->clear();
        c->addItems(lists.temperatureSensorList);
        // The drop-down shows all sensors without scrolling: 12 sensors give 12 rows. With none
        // found the count is held at 1, not 0.
        c->setMaxVisibleItems(std::max(1, int(lists.temperatureSensorList.size())));
    }
    {
        const QSignalBlocker block(pressureSensorList);
        pressureSensorList->clear();
        pressureSensorList->addItems(lists.pressureSensorList);
        pressureSensorList->setMaxVisibleItems(std::max(1, int(lists.pressureSensorList.size())));
    }
    // Filling the lists is not a choice of the operator: no change handler runs.
    for (QComboBox *c :
         {temperatureSensorList, pressureSensorList, handheldWaterSensorList, multiplexedWaterSensorList}) {
        const QSignalBlocker block(c);
        // The two measurement lists start with their first sensor chosen and the water sensor
        // lists with none. In an empty list index 0 leaves nothing chosen either.
        c->setCurrentIndex(c == temperatureSensorList || c == pressureSensorList ? 0 : -1);
    }
    temperatureSensorIds->setPlainText(lists.temperatureSensorIds.join(QLatin1Char('\n')));
    pressureSensorIds->setPlainText(lists.pressureSensorIds.join(QLatin1Char('\n')));
    oneWireSearchLog->setPlainText(lists.searchLog.join(QLatin1Char('\n')));
    // The water temperature of a calibration is typed in again.
    if (waterSourceReset) {
        waterSourceReset();
    } else {
        // Without a handler the typed temperature becomes the source and the sensor cannot be
        // picked, as no water sensor is chosen after a search.
        typedTemperatureRadio->setChecked(true);
        sensorTemperatureRadio->setEnabled(false);
    }
}

} // namespace pliv::ui
