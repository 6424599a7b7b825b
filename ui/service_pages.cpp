/*
 * Drives the meter service tools: pressure sensor calibration, conductivity probe readings and the
 * weighing logger. A button's slot takes what it needs from the widgets and hands submitJob a
 * function that sends commands, waits and collects the reply; that function gives the result to
 * post, and the posted function parses it and changes the widgets. When a job ends early, an
 * optional second function clears what was not read, so that no old value passes for a new one.
 * The pressure grid and the probe fields are themselves the store that the calculation and the
 * saved file read from. ServicePage builds the tabs first, then the ServicePages object that fills
 * them.
 */
#include "ui/service_pages.h"

#include "ui/file_dialogs.h"
#include "ui/job_notes.h"
#include "ui/named.h"
#include "ui/number_fields.h"
#include "service/conductivity.h"

#include <QBrush>
#include <QCheckBox>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace pliv::ui {

using namespace pliv::service;

namespace {

// Every cell gets an item at once, so the headings can be set through item() without a null test
// and each cell can later carry a background and a tool tip.
QTableWidget *grid(const QString &name, int rows, int cols, QWidget *parent)
{
    auto *g = named(new QTableWidget(rows, cols, parent), name);
    g->horizontalHeader()->setVisible(false);
    g->verticalHeader()->setVisible(false);
    g->setTabKeyNavigation(false); // arrows move between cells, Tab on to the next control
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            g->setItem(r, c, new QTableWidgetItem);
    return g;
}

} // namespace

// The order matters: buildWeighing connects to logger_, so the logger is made first, and
// applyBalance needs both the logger and the port controls, so it comes last. The object's parent
// is dialogParent, not one of the three pages it fills.
ServicePages::ServicePages(MeterWorker &worker, MeterSession &session, QWidget *pressurePage,
                           QWidget *conductivityPage, QWidget *weighingPage, QWidget *dialogParent)
    : QObject(dialogParent), worker_(worker), ex_(worker.exchange()), session_(session), dialogParent_(dialogParent)
{
    setObjectName(QStringLiteral("ServicePages"));
    // A replaceable function, so a caller can answer the file question without a dialog;
    // chooseSaveFileDefault is what it does until replaced.
    chooseSaveFile = [this](const QString &t, const QString &p) { return chooseSaveFileDefault(t, p); };
    logger_ = new WeighingLogger(worker, this);
    buildPressure(pressurePage);
    buildConductivity(conductivityPage);
    buildWeighing(weighingPage);
    applyBalance();
}

// The buttons that start a meter job. "Calculate coefficiens" and "Save results" work on values
// already shown and are left out, as is the PC logger button, which must stay usable to stop a
// running logger. The list is complete only after the constructor, when probeButtons_ has been
// filled.
QList<QWidget *> ServicePages::busyGuarded() const
{
    QList<QWidget *> w{readSerialsButton, airPressureButton, vacuumPressureButton, writeSensorsButton, measureAllPressureButton, weighNowButton};
    w += probeButtons_; // the readings stay readable
    return w;
}

// A text that differs from the one shown makes the grid emit itemChanged, so setting a gain or
// offset in row 2 or below also runs markCoefficients.
void ServicePages::setCell(QTableWidget *g, int row, int col, const QString &text)
{
    if (QTableWidgetItem *it = g->item(row, col))
        it->setText(text);
    else
        g->setItem(row, col, new QTableWidgetItem(text));
}

// A cell without an item reads as an empty string, the same as a cell that was cleared.
QString ServicePages::cell(QTableWidget *g, int row, int col) const
{
    const QTableWidgetItem *it = g->item(row, col);
    return it ? it->text() : QString();
}

// The receiver is set from outside after construction; until then the counts are dropped.
void ServicePages::queueBytes(uint32_t n)
{
    if (showQueueBytes)
        showQueueBytes(n);
}

// The same text is not stacked while its box is still open, so a fault that repeats, as in a
// running logger, leaves one box. A different text opens a box of its own beside the first, and
// only the latest is compared.
void ServicePages::showMessage(const QString &text)
{
    if (lastBox_ && lastBox_->isVisible() && lastBox_->text() == text)
        return;
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("PLIV system control"), text, QMessageBox::Ok,
                                dialogParent_);
    box->setObjectName(QStringLiteral("MessageBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Not modal: a message never keeps the main window from closing.
    box->setWindowModality(Qt::NonModal);
    box->show();
    lastBox_ = box;
}

QString ServicePages::chooseSaveFileDefault(const QString &title, const QString &proposed)
{
    FileRequest request;
    request.title = title;
    request.directory = proposed;
    request.proposed = proposed;
    request.askBeforeReplace = false; // a calibration file replaces the one chosen, by design
    return askForFile(dialogParent_, request);
}

// Tells the operator about a failure itself, so callers need only stop on false.
bool ServicePages::writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        showMessage(QStringLiteral("\"%1\" cannot be written: %2").arg(path, f.errorString()));
        return false;
    }
    // write() may only fill QFile's buffer; the flush brings out an error such as a full disk
    // while it can still be reported, before success is returned.
    if (f.write(bytes) != bytes.size() || !f.flush()) {
        showMessage(QStringLiteral("\"%1\" cannot be written: %2").arg(path, f.errorString()));
        return false;
    }
    f.close();
    return true;
}

// Every meter job of these pages goes through here. The end callback first clears unread cells if
// the job was not done, then emits jobNotDone with the text built from notDone, and in either case
// emits jobFinished last, so a listener to jobFinished finds the widgets already settled.
void ServicePages::submitJob(const QString &name, const QString &notDone, std::function<void()> job,
                             std::function<void()> clearUnread)
{
    worker_.submit(name, std::move(job), this, [this, notDone, clearUnread](const JobEnd &end) {
        if (!end.done()) {
            if (clearUnread)
                clearUnread();
            emit jobNotDone(jobNotDoneText(notDone, end));
        }
        emit jobFinished();
    });
}

QString ServicePages::noReplyMessage(const QString &what, uint32_t received, int expected) const
{
    // The id and the description go in with one two-argument call, so a percent sign in either is
    // not taken for a place marker by that replacement; the two byte counts follow as %3 and %4.
    return QStringLiteral("Module %1 did not send %2: it answered %3 bytes where %4 were expected. Check that the "
                          "logger module is chosen in the Service page's module row.")
        .arg(session_.ModuleId, what)
        .arg(received)
        .arg(expected);
}

// ---------------------------------------------------------------------------------------
// "Pressure CAL"

void ServicePages::buildPressure(QWidget *page)
{
    // The page is a column of buttons beside a grid whose row 0 holds the headings and whose row k
    // holds sensor k, row 1 being the reference sensor. Code that fills or reads the grid counts
    // on this layout.
    auto *lay = new QGridLayout(page);
    auto button = [page](const QString &name, const QString &caption) { return named(new QPushButton(caption, page), name); };
    readSerialsButton = button(QStringLiteral("readSerialsButton"), QStringLiteral("Read cfg logger seriall"));
    airPressureButton = button(QStringLiteral("airPressureButton"), QStringLiteral("Air pressure measure"));
    // The tag is the grid column the readings are to go into. readPressureSet compares it with
    // ColAir and ColVacuum and ignores a click with any other value, so these numbers must stay in
    // step with the column constants.
    airPressureButton->setProperty("tag", 1);
    vacuumPressureButton = button(QStringLiteral("vacuumPressureButton"), QStringLiteral("Vaccum pressure measure"));
    vacuumPressureButton->setProperty("tag", 2);
    calculateButton = button(QStringLiteral("calculateButton"), QStringLiteral("Calculate coefficiens"));
    writeSensorsButton = button(QStringLiteral("writeSensorsButton"), QStringLiteral("Write to sensors"));
    measureAllPressureButton = button(QStringLiteral("measureAllPressureButton"), QStringLiteral("Measure all pressure sensor"));
    referencePressureCaption = named(new QLabel(QStringLiteral("Reference pressure:"), page), QStringLiteral("referencePressureCaption"));
    // The same decimal mark as the calculated pressure and the readings beside it.
    referencePressureLabel = named(new QLabel(QStringLiteral("0.0"), page), QStringLiteral("referencePressureLabel"));
    referencePressureUnit = named(new QLabel(QStringLiteral("mBar"), page), QStringLiteral("referencePressureUnit"));

    // Nine rows: the heading and eight sensors. The native headers are hidden by grid(), which is
    // why the titles take up row 0.
    pressureSensorGrid = grid(QStringLiteral("pressureSensorGrid"), 9, 5, page);
    pressureSensorGrid->setAccessibleName(QStringLiteral("Pressure sensors"));
    // The readings are decimal numbers, the serials hexadecimal digits; the coefficients are
    // hexadecimal but for the reference sensor's in row 1, which are decimal.
    for (int c = 0; c < 5; ++c) {
        const QString mark = c == ColAir || c == ColVacuum ? QStringLiteral(" (decimal)")
                             : c == ColSerial              ? QStringLiteral(" (hex)")
                                                           : QStringLiteral(" (hex; row 1 decimal)");
        pressureSensorGrid->item(0, c)->setText(columnTitle(c) + mark);
        QFont f = pressureSensorGrid->font();
        f.setBold(true);
        pressureSensorGrid->item(0, c)->setFont(f);
    }
    // Each heading on one line; the serials need more than their heading.
    pressureSensorGrid->resizeColumnsToContents();
    // 150 pixels is a lower limit: a heading that needs 120 still gets 150, and one that needs 180
    // keeps its 180.
    pressureSensorGrid->setColumnWidth(0, std::max(150, pressureSensorGrid->columnWidth(0)));

    auto *buttons = new QVBoxLayout;
    for (QPushButton *b : {readSerialsButton, airPressureButton, vacuumPressureButton, calculateButton, writeSensorsButton, measureAllPressureButton})
        buttons->addWidget(b);
    auto *ref = new QHBoxLayout;
    ref->addWidget(referencePressureCaption);
    ref->addWidget(referencePressureLabel);
    ref->addWidget(referencePressureUnit);
    ref->addStretch();
    buttons->addLayout(ref);
    buttons->addStretch();
    lay->addLayout(buttons, 0, 0);
    lay->addWidget(pressureSensorGrid, 0, 1);
    lay->setColumnStretch(1, 1);

    connect(readSerialsButton, &QPushButton::clicked, this, &ServicePages::readLoggerSerials);
    for (QPushButton *b : {airPressureButton, vacuumPressureButton})
        connect(b, &QPushButton::clicked, this, [this, b] { readPressureSet(b->property("tag").toInt()); });
    connect(calculateButton, &QPushButton::clicked, this, &ServicePages::calculateCoefficients);
    connect(writeSensorsButton, &QPushButton::clicked, this, &ServicePages::writeToSensors);
    connect(measureAllPressureButton, &QPushButton::clicked, this, &ServicePages::measureAllPressureSensors);
    // A coefficient the operator types is checked as a calculated one is.
    connect(pressureSensorGrid, &QTableWidget::itemChanged, this, [this](QTableWidgetItem *item) {
        // Background and tool tip changes emit itemChanged as well, so without the flag
        // markCoefficients would call itself through this slot again and again. Rows 0 and 1 are
        // left out because the heading and the reference sensor's decimal coefficients are not
        // subject to the check.
        if (!markingCoefficients_ && item->row() >= 2 && (item->column() == ColGain || item->column() == ColOffset))
            markCoefficients();
    });
}

// Marks each gain and offset from row 2 down, or takes an old mark away. A reason given by why
// comes first; where there is none, the cell's own text is tested with coefficientCellRefusal. An
// empty cell stays unmarked unless why gives it a reason. Called without why, as after an edit, it
// judges all cells by their text alone.
void ServicePages::markCoefficients(const std::function<QString(int row, int column)> &why)
{
    markingCoefficients_ = true;
    for (int r = 2; r <= PressureSensors; ++r)
        for (int c : {int(ColGain), int(ColOffset)}) {
            QTableWidgetItem *item = pressureSensorGrid->item(r, c);
            if (!item)
                continue;
            QString reason = why ? why(r, c) : QString();
            if (reason.isEmpty() && !item->text().isEmpty())
                if (const QString refused = coefficientCellRefusal(c, item->text()); !refused.isEmpty())
                    reason = QStringLiteral("\"%1\" %2.").arg(item->text(), refused);
            // A default brush gives the cell back its normal background, so a corrected value
            // loses its colour and its tool tip in the same pass.
            item->setBackground(reason.isEmpty() ? QBrush() : QBrush(QColor(0xff, 0xcc, 0xcc)));
            item->setToolTip(reason.isEmpty() ? QString()
                                              : QStringLiteral("Not written to the sensor: %1").arg(reason));
        }
    markingCoefficients_ = false;
}

// Copies the sensor rows as text and leaves the heading out, so indices shift by one: grid row 1,
// the reference sensor, becomes g[0], and row 8 becomes g[7].
PressureGrid ServicePages::pressureGrid() const
{
    PressureGrid g;
    for (int r = 1; r <= PressureSensors; ++r)
        for (int c = 0; c < 5; ++c)
            g[r - 1][c] = cell(pressureSensorGrid, r, c);
    return g;
}

// Fills the serial column from the logger's reply to "DR" and puts the reference sensor's fixed
// coefficients into row 1.
void ServicePages::readLoggerSerials()
{
    submitJob(QStringLiteral("read logger serials"), QStringLiteral("Sensor serials not read"), [this] {
        ex_.SendCommand(true, "DR", {}, {}, 50);
        const uint32_t waiting = ex_.link().RxQueueCount;
        // The reply is fetched only when exactly the expected number of bytes is waiting. Any
        // other count passes an empty array to the parser, and the message then names the count
        // that was there.
        const QByteArray reply = waiting == uint32_t(ConfigReplyBytes) ? ex_.readReplyOfLength(ConfigReplyBytes) : QByteArray();
        post([this, waiting, reply] {
            queueBytes(waiting);
            const ConfigSerials s = parseConfigReply(reply);
            if (!s.lengthOk)
                showMessage(noReplyMessage(QStringLiteral("the logger's sensor serials"), waiting, ConfigReplyBytes));
            // A reply of the right length that the parser finds faulty leaves the serials in the
            // grid as they were; its error is shown at the end.
            if (s.lengthOk && s.error.isEmpty())
                for (int k = 1; k <= PressureSensors; ++k)
                    setCell(pressureSensorGrid, k, ColSerial, s.romIds[k - 1]);
            // The reference sensor's coefficients, whatever the reply was.
            setCell(pressureSensorGrid, 1, ColGain, ReferenceGain);
            setCell(pressureSensorGrid, 1, ColOffset, ReferenceOffset);
            if (!s.error.isEmpty())
                showMessage(s.error);
        });
    });
}

// Takes one set of readings into the column named by tag. The set is started with "1A", and only
// after the wait does "1D" ask for the values, so the two commands cannot be swapped or sent
// together.
void ServicePages::readPressureSet(int tag)
{
    if (tag != ColAir && tag != ColVacuum)
        return;
    submitJob(QStringLiteral("read pressure set"), QStringLiteral("Pressure readings not read"), [this, tag] {
        ex_.SendCommand(true, "1A", {}, {}, 0);
        ex_.WaitWithProgress(6000);
        ex_.SendCommand(true, "1D", {}, {}, 100);
        const uint32_t waiting = ex_.link().RxQueueCount;
        // As with the serials, a reply of another length is not read as readings; the parser gets
        // an empty array instead.
        const QByteArray reply = waiting == uint32_t(ReadingsReplyBytes) ? ex_.readReplyOfLength(ReadingsReplyBytes) : QByteArray();
        post([this, tag, waiting, reply] {
            queueBytes(waiting);
            const SetReadings r = parseReadingsReply(reply);
            if (!r.lengthOk)
                showMessage(noReplyMessage(QStringLiteral("the pressure readings"), waiting, ReadingsReplyBytes));
            // Reading i belongs to grid row i + 1: decimal[0] goes to row 1, the reference sensor,
            // and decimal[7] to row 8. If the parser returned fewer values, the rows beyond them
            // are not touched.
            for (int i = 0; i < r.decimal.size(); ++i)
                setCell(pressureSensorGrid, i + 1, tag, r.decimal[i]);
            // From here until a calculation has used them, measureAllPressureSensors asks before
            // it overwrites this column. Vacuum readings need no such flag, since that job writes
            // to ColAir alone.
            if (tag == ColAir && !r.decimal.isEmpty())
                airReadingsUnused_ = true;
            if (!r.error.isEmpty())
                showMessage(r.error);
        });
    }, [this, tag] {
        // No reading came: the column shows none rather than an older set's, which a
        // calculation would take for this one.
        for (int k = 1; k <= PressureSensors; ++k)
            setCell(pressureSensorGrid, k, tag, QString());
    });
}

// Works from a copy of the grid and sends nothing to the meter. A missing reference pressure, a
// cancelled dialog or a failed write ends it with the coefficients in the grid unchanged; the
// reference pressure label may already show the new value by then.
void ServicePages::calculateCoefficients()
{
    const PressureGrid g = pressureGrid();
    Calculation calc = referenceFromGrid(g);
    if (calc.pressure)
        referencePressureLabel->setText(formatPressure(*calc.pressure));
    // Past this test the pressure is dereferenced without another look, so referenceFromGrid must
    // supply one whenever it reports no error.
    if (!calc.pressureError.isEmpty()) {
        showMessage(calc.pressureError);
        return;
    }
    const QString path = chooseSaveFile(QStringLiteral("Save as"), QString());
    if (path.isEmpty())
        return;
    // Adds to calc the rows with their gain and offset texts, the refusals and any row error; all
    // three are used below.
    computeRows(g, calc);
    // The file first: coefficients go into the grid only once their report lines are written.
    if (!writeFile(path, reportBytes(ex_.clock().timestamp(), *calc.pressure, calc.rows)))
        return;
    noteFileWritten(QStringLiteral("Pressure calibration report"), path);
    // Each text changed here triggers the marking by text alone through itemChanged. The marking
    // with the calculation's own reasons must therefore follow the loop, or it would be wiped out
    // by the next cell.
    for (const auto &r : calc.rows) {
        setCell(pressureSensorGrid, r.row, ColGain, r.gain);
        setCell(pressureSensorGrid, r.row, ColOffset, r.offset);
    }
    // The coefficients no sensor can hold stay in the grid as the report has them, marked, and
    // are not written.
    markCoefficients([&calc](int row, int column) {
        for (const auto &r : calc.rows)
            if (r.row == row) {
                // An empty reason is passed on as an empty string, and markCoefficients then still
                // tests the text in the cell. A refused gain gets a tool tip of the form "Not
                // written to the sensor: the gain computed, (value), (reason)."
                const QString &why = column == ColGain ? r.gainRefused : r.offsetRefused;
                return why.isEmpty() ? QString()
                                     : QStringLiteral("the %1 computed, %2, %3.")
                                           .arg(column == ColGain ? QStringLiteral("gain") : QStringLiteral("offset"),
                                                column == ColGain ? r.gain : r.offset, why);
            }
        return QString();
    });
    // With a row error the flag stays as it was, so air readings that were not fully used are
    // still protected by the question.
    if (calc.rowError.isEmpty())
        airReadingsUnused_ = false; // every row used them
    // Refusals and the row error are gathered into one text, a line each, so that the operator
    // gets a single box.
    QStringList told = calc.refusals;
    if (!told.isEmpty())
        told << QStringLiteral("These are marked in the grid and not written to the sensors.");
    if (!calc.rowError.isEmpty())
        told << calc.rowError;
    if (!told.isEmpty())
        showMessage(told.join(QLatin1Char('\n')));
}

// Sends the coefficients as the grid shows them now, including any typed by hand. An error from
// sensorWrites stops it before a single command goes out.
void ServicePages::writeToSensors()
{
    const SensorWrites w = sensorWrites(pressureGrid());
    if (!w.error.isEmpty()) {
        showMessage(w.error);
        return;
    }
    // Commands and module id are copied before the job starts, so a later edit of the grid or
    // another choice of module changes neither what is sent nor what the final text says.
    const QList<QByteArray> commands = w.commands;
    const QString module = session_.ModuleId;
    submitJob(QStringLiteral("write sensor coefficients"), QStringLiteral("Sensor coefficients not all written"),
              [this, commands, module] {
                  // The commands go out one at a time, each followed by a pause; the input is read
                  // once, after the last of them, so the answer told is whatever gathered over the
                  // whole run.
                  for (const QByteArray &c : commands) {
                      ex_.SendCommand(true, c, {}, {}, 0);
                      ex_.pause(150);
                  }
                  // The meter sends no reply of its own to these; whatever it did send is told.
                  const QString answer = QString::fromLatin1(ex_.readWaitingText()).simplified();
                  const QString told =
                      QStringLiteral("Gain and offset of sensors 2 to %1 written to module %2 (%3 commands); %4")
                          .arg(PressureSensors)
                          .arg(module)
                          .arg(commands.size())
                          .arg(answer.isEmpty() ? QStringLiteral("the meter sent no answer.")
                                                : QStringLiteral("the meter answered \"%1\".").arg(answer));
                  // Posted as the job's last step: a run cut short never reaches it and is
                  // reported through jobNotDone instead.
                  post([this, told] { emit jobDone(told); });
              });
}

// Starts at once when no unused air readings are at stake; otherwise the Measure button of the
// question starts it.
void ServicePages::measureAllPressureSensors()
{
    if (!airReadingsUnused_) {
        measureAllPressureSensorsNow();
        return;
    }
    // The readings a calibration still needs are not overwritten unasked.
    auto *box = new QMessageBox(QMessageBox::Question, QStringLiteral("PLIV system control"),
                                QStringLiteral("Overwrite the Air readings?"), QMessageBox::NoButton, dialogParent_);
    box->setObjectName(QStringLiteral("PressureOverwriteQuestion"));
    box->setInformativeText(QStringLiteral("The \"Air\" column holds the readings of \"Air pressure measure\", which "
                                           "no calculation has used yet. \"Measure all pressure sensor\" puts each "
                                           "sensor's pressure in their place, and \"Calculate coefficiens\" cannot "
                                           "use them then."));
    QPushButton *measure = box->addButton(QStringLiteral("Measure"), QMessageBox::DestructiveRole);
    measure->setObjectName(QStringLiteral("MeasureButton"));
    box->addButton(QMessageBox::Cancel);
    // Cancel is the default, so pressing Enter without reading keeps the readings.
    box->setDefaultButton(QMessageBox::Cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(measure, &QPushButton::clicked, this, [this] {
        if (measureAllPressureButton->isEnabled()) // not while another meter job runs
            measureAllPressureSensorsNow();
    });
    // open() returns at once, so nothing after it may count on an answer; the choice arrives
    // through the connection above.
    box->open();
}

// Measures the sensors one after another and shows each reading as soon as it is in. The flag is
// dropped first because the Air column will no longer hold a calibration set.
void ServicePages::measureAllPressureSensorsNow()
{
    airReadingsUnused_ = false;
    // The last sensor whose reading is shown, for an end before the eighth.
    auto shown = std::make_shared<int>(0);
    submitJob(QStringLiteral("measure pressure sensors"), QStringLiteral("Pressure sensors not all measured"), [this, shown] {
        QStringList silent;
        for (int ch = 1; ch <= 8; ++ch) {
            // The sensor number is part of the command: sensor 3 is selected with "MP3". After the
            // wait, the same "1P" fetches the reading for each of them.
            ex_.SendCommand(true, "MP" + QByteArray::number(ch), {}, {}, 0);
            ex_.WaitWithProgress(2000);
            ex_.SendCommand(true, "1P", {}, {}, 100);
            const uint32_t waiting = ex_.link().RxQueueCount;
            const QString text = QString::fromLatin1(ex_.readWaitingText());
            // A reply of blanks alone counts as silence. The channels are collected, so silence
            // from 2 and 5 gives one message naming "2, 5" after the loop rather than a box per
            // sensor.
            if (text.trimmed().isEmpty())
                silent << QString::number(ch);
            // The values are captured by copy because the loop goes on to the next sensor; shown
            // is a shared pointer because this function and the clearing one below both need it
            // after measureAllPressureSensorsNow has returned.
            post([this, ch, waiting, text, shown] {
                queueBytes(waiting);
                setCell(pressureSensorGrid, ch, ColAir, text);
                *shown = ch;
            });
        }
        if (!silent.isEmpty())
            post([this, silent] {
                showMessage(QStringLiteral("Module %1 gave no pressure reading for sensor %2. Check that the logger "
                                           "module is chosen in the Service page's module row.")
                                .arg(session_.ModuleId, silent.join(QStringLiteral(", "))));
            });
    }, [this, shown] {
        // If sensors 1 to 3 were shown, *shown is 3 and rows 4 onward are emptied; if none was, it
        // is 0 and the whole column is. New readings stay, and old ones cannot be mistaken for
        // them.
        for (int ch = *shown + 1; ch <= PressureSensors; ++ch)
            setCell(pressureSensorGrid, ch, ColAir, QString());
    });
}

// ---------------------------------------------------------------------------------------
// "Conductivity"

void ServicePages::buildConductivity(QWidget *page)
{
    // Both group boxes must exist before addProbe is first called, since it finds its parent
    // through probeGroup.
    auto *lay = new QGridLayout(page);
    conductivityChannelNote = named(new QLabel(QStringLiteral("Calibration on channel 1"), page), QStringLiteral("conductivityChannelNote"));
    saveConductivityButton = named(new QPushButton(QStringLiteral("Save results"), page), QStringLiteral("saveConductivityButton"));
    labProbeGroup = named(new QGroupBox(QStringLiteral("Laboratory probe calibration"), page), QStringLiteral("labProbeGroup"));
    fieldProbeGroup = named(new QGroupBox(QStringLiteral("Field probe calibration"), page), QStringLiteral("fieldProbeGroup"));

    // Per reference state a button that measures it once and, to its right, the reading it
    // gave: a read-only field, so that Tab and a screen reader reach it. The names repeat
    // between the probes, so each control's accessible name says whose it is.
    auto addProbe = [this](ProbeGrid g, QGridLayout *grid, int row, int col, const QString &name) {
        QGroupBox *group = probeGroup(g);
        const QString probe = g == ProbeGrid::Laboratory ? QStringLiteral("Laboratory probe") : QStringLiteral("Field probe");
        // A button in column 0 has its reading in column 1, one in column 2 has it in column 3.
        // saveConductivityResults reads by these same column numbers.
        const int target = readingColumn(col);
        auto *b = named(new QPushButton(name, group), probeControlName(g, "Button", row, col));
        b->setAccessibleName(QStringLiteral("%1 %2").arg(probe, name));
        auto *field = named(new QLineEdit(group), probeControlName(g, "Reading", row, target));
        field->setReadOnly(true);
        field->setAccessibleName(QStringLiteral("%1 %2 reading").arg(probe, name));
        grid->addWidget(b, row, col);
        grid->addWidget(field, row, target);
        // Collected for busyGuarded, which has the probe buttons disabled with the others while a
        // job runs.
        probeButtons_.append(b);
        connect(b, &QPushButton::clicked, this, [this, g, row, col] { measureConductivityCell(g, col, row); });
    };
    auto *labGrid = new QGridLayout(labProbeGroup);
    for (int r = 0; r < LabRows; ++r) {
        addProbe(ProbeGrid::Laboratory, labGrid, r, 0, labNamesLeft()[r]);
        addProbe(ProbeGrid::Laboratory, labGrid, r, 2, labNamesRight()[r]);
    }
    // The empty row after the last takes up the spare height, so the buttons stay together at the
    // top.
    labGrid->setRowStretch(LabRows, 1);
    auto *fieldGrid = new QGridLayout(fieldProbeGroup);
    for (int r = 0; r < FieldRows; ++r)
        addProbe(ProbeGrid::Field, fieldGrid, r, 0, fieldNames()[r]);
    fieldGrid->setRowStretch(FieldRows, 1);

    lay->addWidget(labProbeGroup, 0, 0);
    lay->addWidget(fieldProbeGroup, 0, 1);
    lay->addWidget(conductivityChannelNote, 1, 0);
    lay->addWidget(saveConductivityButton, 1, 1, Qt::AlignLeft);
    lay->setRowStretch(0, 1);
    connect(saveConductivityButton, &QPushButton::clicked, this, &ServicePages::saveConductivityResults);
}

QGroupBox *ServicePages::probeGroup(ProbeGrid g) const
{
    return g == ProbeGrid::Laboratory ? labProbeGroup : fieldProbeGroup;
}

QString ServicePages::probeControlName(ProbeGrid g, const char *kind, int row, int column)
{
    // Builds the object name by which the controls are found again: the laboratory button in row
    // 0, column 2 is "labProbeButton_0_2" and its field "labProbeReading_0_3". Creation and lookup
    // both use this function, so the two cannot drift apart.
    return QStringLiteral("%1%2_%3_%4")
        .arg(g == ProbeGrid::Laboratory ? QStringLiteral("labProbe") : QStringLiteral("fieldProbe"),
             QLatin1String(kind))
        .arg(row)
        .arg(column);
}

QPushButton *ServicePages::probeButton(ProbeGrid g, int row, int column) const
{
    return probeGroup(g)->findChild<QPushButton *>(probeControlName(g, "Button", row, column));
}

// Null when no field has that row and column, for instance when a button's column is passed
// instead of its reading's; setReading and reading both allow for that.
QLineEdit *ServicePages::probeReading(ProbeGrid g, int row, int column) const
{
    return probeGroup(g)->findChild<QLineEdit *>(probeControlName(g, "Reading", row, column));
}

void ServicePages::setReading(ProbeGrid g, int row, int column, const QString &text)
{
    if (QLineEdit *field = probeReading(g, row, column)) {
        field->setText(text);
        field->setCursorPosition(0); // a long reply shows from its start
    }
}

QString ServicePages::reading(ProbeGrid g, int row, int column) const
{
    const QLineEdit *field = probeReading(g, row, column);
    return field ? field->text() : QString();
}

// Takes the column before the row, the reverse of the other probe functions here; both are plain
// integers, so the compiler would not notice a swap.
void ServicePages::measureConductivityCell(ProbeGrid g, int column, int row)
{
    const int target = readingColumn(column);
    // A position without a reading field is turned away before any command is sent, as there would
    // be nowhere to show the result.
    if (target < 0 || !probeReading(g, row, target))
        return;
    submitJob(QStringLiteral("conductivity reading"), QStringLiteral("Conductivity not measured"), [this, g, target, row] {
        ex_.SendCommand(true, "MS1", {}, {}, 0);
        ex_.WaitWithProgress(1100);
        ex_.SendCommand(true, "RL", {}, {}, 100);
        const uint32_t waiting = ex_.link().RxQueueCount;
        const QString text = QString::fromLatin1(ex_.readWaitingText());
        post([this, g, target, row, waiting, text] {
            queueBytes(waiting);
            // The text is shown even when it is blank, so a silent meter empties the field instead
            // of leaving the previous reading there.
            setReading(g, row, target, text);
            if (text.trimmed().isEmpty())
                showMessage(QStringLiteral("Module %1 gave no conductivity reading. Check that the meter is chosen "
                                           "in the Service page's module row and its probe is on channel 1.")
                                .arg(session_.ModuleId));
        });
    }, [this, g, target, row] { setReading(g, row, target, QString()); });
}

// Saves what the fields show at this moment; a state not yet measured goes in as an empty string.
// The file is noted only after it was written in full.
void ServicePages::saveConductivityResults()
{
    const QString proposed = QDir::current().filePath(conductivityFileName(session_.ModuleId));
    const QString path = chooseSaveFile(QStringLiteral("Save as"), proposed);
    if (path.isEmpty())
        return;
    ConductivityReadings r;
    for (int i = 0; i < LabRows; ++i) {
        // 1 and 3 are the reading columns beside the laboratory buttons in columns 0 and 2; the
        // field probe has just the one pair, so its readings are in column 1.
        r.labLeft[i] = reading(ProbeGrid::Laboratory, i, 1);
        r.labRight[i] = reading(ProbeGrid::Laboratory, i, 3);
    }
    for (int i = 0; i < FieldRows; ++i)
        r.field[i] = reading(ProbeGrid::Field, i, 1);
    if (writeFile(path, conductivityFileBytes(ex_.clock().timestamp(), r)))
        noteFileWritten(QStringLiteral("Conductivity readings"), path);
}

// ---------------------------------------------------------------------------------------
// "TDR calibration"

void ServicePages::buildWeighing(QWidget *page)
{
    // Start values are set before the signals are connected, so applyBalance does not run while
    // balancePortLabel and other controls are still missing; the constructor calls it once
    // everything is there.
    auto *lay = new QGridLayout(page);
    pcLoggerButton = named(new QPushButton(QStringLiteral("Start PC Logger"), page), QStringLiteral("pcLoggerButton"));
    intervalCaption = named(new QLabel(QStringLiteral("interval [s]:"), page), QStringLiteral("intervalCaption"));
    weighingIntervalField = named(new WholeField(QStringLiteral("interval [s]"), page), QStringLiteral("weighingIntervalField"));
    weighingIntervalField->setRange(1, 3600);
    weighingIntervalField->setValue(60);
    weighWithBalanceCheck = named(new QCheckBox(QStringLiteral("weighing on com:"), page), QStringLiteral("weighWithBalanceCheck"));
    weighWithBalanceCheck->setChecked(true);
    balancePortNumber = named(new WholeField(QStringLiteral("weighing on com"), page), QStringLiteral("balancePortNumber"));
    balancePortNumber->setAccessibleName(QStringLiteral("Balance port number"));
    showRefusals({weighingIntervalField, balancePortNumber}, this, [this](const QString &text) { showMessage(text); });
    balancePortNumber->setRange(1, 255);
    balancePortNumber->setValue(1);
    balancePortLabel = named(new QLabel(page), QStringLiteral("balancePortLabel"));
    weighNowButton = named(new QPushButton(QStringLiteral("weighing"), page), QStringLiteral("weighNowButton"));
    channelCaption = named(new QLabel(QStringLiteral("channel:"), page), QStringLiteral("channelCaption"));
    channelLabel = named(new QLabel(page), QStringLiteral("channelLabel"));
    weighingLineLabel = named(new QLabel(QStringLiteral("measure_result:"), page), QStringLiteral("weighingLineLabel"));
    weighingLineLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);

    lay->addWidget(pcLoggerButton, 0, 0);
    lay->addWidget(intervalCaption, 1, 0);
    lay->addWidget(weighingIntervalField, 1, 1);
    lay->addWidget(weighWithBalanceCheck, 2, 0);
    lay->addWidget(balancePortNumber, 2, 1);
    lay->addWidget(balancePortLabel, 2, 2);
    lay->addWidget(weighNowButton, 3, 0);
    lay->addWidget(channelCaption, 4, 0);
    lay->addWidget(channelLabel, 4, 1);
    lay->addWidget(weighingLineLabel, 5, 0, 1, 4);
    lay->setRowStretch(6, 1);
    lay->setColumnStretch(3, 1);

    connect(pcLoggerButton, &QPushButton::clicked, this, &ServicePages::startOrStopPcLogger);
    connect(weighNowButton, &QPushButton::clicked, this, &ServicePages::weighNow);
    connect(weighWithBalanceCheck, &QCheckBox::toggled, this, [this] { applyBalance(); });
    connect(balancePortNumber, &QSpinBox::valueChanged, this, [this] { applyBalance(); });
    connect(logger_, &WeighingLogger::channelShown, this, [this](int c) {
        channelLabel->setText(QString::number(c));
        // Draws the number at once instead of at the next pass of the event loop, so it is seen
        // even if more work follows directly.
        channelLabel->repaint();
    });
    connect(logger_, &WeighingLogger::queueBytes, this, [this](uint32_t n) { queueBytes(n); });
    connect(logger_, &WeighingLogger::lineWritten, weighingLineLabel, &QLabel::setText);
    connect(logger_, &WeighingLogger::cycleFailed, this, &ServicePages::showMessage);
    // Losing the balance is told twice, in a box and through weighingNotice; its return goes
    // through weighingNotice alone and needs no click.
    connect(logger_, &WeighingLogger::balanceUnreachable, this, [this](const QString &text) {
        showMessage(text);
        emit weighingNotice(text);
    });
    connect(logger_, &WeighingLogger::balanceReachable, this, &ServicePages::weighingNotice);
    // Weighing cycles end with the same signal as the other jobs, so a listener need not tell them
    // apart.
    connect(logger_, &WeighingLogger::cycleFinished, this, &ServicePages::jobFinished);
    connect(logger_, &WeighingLogger::operatorCycleEnded, this, [this](const JobEnd &end) {
        if (!end.done())
            emit jobNotDone(jobNotDoneText(QStringLiteral("Weighing cycle not finished"), end));
    });
}

// A balance given here overrides the port number field and disables it; passing null hands the
// choice back to the field.
void ServicePages::setFixedBalance(std::shared_ptr<Balance> balance)
{
    fixedBalance_ = std::move(balance);
    applyBalance();
}

// Brings the logger in line with the controls. It runs at construction, on each change of the tick
// or the port number, and again before a start or a single weighing.
void ServicePages::applyBalance()
{
    // A port named on the command line (or the simulated balance) stands instead of the
    // spin edit's choice.
    balancePortNumber->setEnabled(!fixedBalance_);
    std::shared_ptr<Balance> b = fixedBalance_;
    if (!b) {
        const QString port = balancePortForNumber(balancePortNumber->value());
        // Without a fixed balance, each call makes a new SerialBalance for the port chosen now;
        // none is kept from call to call.
        b = std::make_shared<SerialBalance>(port, ex_.clock());
    }
    balancePortLabel->setText(b->portName().isEmpty() ? QStringLiteral("(no such port)") : b->portName());
    // An unticked box hands the logger a null balance, while the label beside the number goes on
    // showing the port that would be used.
    logger_->setBalance(weighWithBalanceCheck->isChecked() ? b : nullptr);
}

void ServicePages::startOrStopPcLogger()
{
    // One button does both, so the logger's own state decides. Stopping comes before the check of
    // the fields: a bad entry must not keep a running logger from being stopped.
    if (logger_->running()) {
        logger_->stop();
        pcLoggerButton->setText(QStringLiteral("Start PC Logger"));
        return;
    }
    // If an entry is refused, nothing is started and the caption stays "Start PC Logger".
    if (!acceptTyped({weighingIntervalField, balancePortNumber}))
        return;
    applyBalance();
    // The field holds seconds and the logger takes thousandths: 60 becomes 60000, and the upper
    // limit of 3600 becomes 3600000, well within an int.
    logger_->start(weighingIntervalField->value() * 1000);
    pcLoggerButton->setText(QStringLiteral("Stop PC Logger"));
}

void ServicePages::weighNow()
{
    // Done first, so this weighing uses the port and the tick as they stand now.
    applyBalance();
    logger_->trigger(true);
}

// ---------------------------------------------------------------------------------------
// The page's frame

ServicePage::ServicePage(MeterWorker &worker, MeterSession &session, QWidget *dialogParent)
    : ModulePage(QStringLiteral("service"), false)
{
    // The layout goes on body, which the base class must have created by the time this constructor
    // runs.
    auto *lay = new QVBoxLayout(body);
    lay->setContentsMargins(0, 0, 0, 0);
    serviceTabs = named(new QTabWidget(body), QStringLiteral("serviceTabs"));
    serviceTabs->setAccessibleName(QStringLiteral("Service tools"));
    const auto tab = [](const QString &name) { return named(new QWidget, name); };
    pressureCalTab = tab(QStringLiteral("pressureCalTab"));
    QWidget *conductivity = tab(QStringLiteral("conductivityTab")), *weighing = tab(QStringLiteral("weighingTab"));
    serviceTabs->addTab(pressureCalTab, QStringLiteral("Pressure CAL"));
    serviceTabs->addTab(conductivity, QStringLiteral("Conductivity"));
    serviceTabs->addTab(weighing, QStringLiteral("TDR calibration"));
    serviceTabs->addTab(tab(QStringLiteral("gprsLoggerServiceTab")), QStringLiteral("KOLT-2"));
    // Index 3 is the tab added last, just above. Inserting a tab before it would hide the wrong
    // one unless this number is changed too.
    serviceTabs->setTabVisible(3, false);
    lay->addWidget(serviceTabs, 1);
    auto *queue = new QHBoxLayout;
    queue->addWidget(named(new QLabel(QStringLiteral("input queue bytes:"), body), QStringLiteral("queueBytesCaption")));
    queueBytesLabel = named(new QLabel(QStringLiteral("0"), body), QStringLiteral("queueBytesLabel"));
    queue->addWidget(queueBytesLabel, 1);
    lay->addLayout(queue);
    // Made after the three tabs, because its constructor puts layouts and controls straight into
    // them.
    tools = new ServicePages(worker, session, pressureCalTab, conductivity, weighing, dialogParent);
    // queueBytesLabel has to exist by now, since each count a job posts from here on is written to
    // it.
    tools->showQueueBytes = [this](uint32_t n) { queueBytesLabel->setText(QString::number(n)); };
}

} // namespace pliv::ui
