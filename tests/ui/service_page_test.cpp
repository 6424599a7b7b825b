// The "Service" page through its real widgets against the simulated meter in virtual time:
// the pop-up menu shows it, the pressure-sensor calibration of the logger's set from its
// serials to the coefficients in the sensors, replies of the wrong length, the calculation's
// refusals, the conductivity readings and their file, and the weighing logger's controls.
#include "desk.h"
#include "sim/sim_meter.h"
#include "service/balance.h"
#include "ui/service_pages.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace pliv;
using namespace pliv::testing;
using pliv::ui::ServicePages;

namespace {

struct ServiceDesk : Desk {
    std::shared_ptr<sim::SimMeter> meter = addMeter();
    QTemporaryDir dir;
    QStringList proposed; // what the save dialogs proposed
    QString saveAs;       // the file the operator chooses (empty: cancel)

    ServiceDesk()
    {
        build();
        sp().chooseSaveFile = [this](const QString &, const QString &p) {
            proposed << p;
            return saveAs;
        };
    }
    ServicePages &sp() { return *mainWindow->service; }
    QString cell(int row, int col) const { return mainWindow->service->pressureSensorGrid->item(row, col)->text(); }
    void setCell(int row, int col, const QString &t) { mainWindow->service->pressureSensorGrid->item(row, col)->setText(t); }
    // Clicks a button of the page and waits until its job has delivered.
    void press(QAbstractButton *b)
    {
        QSignalSpy done(&sp(), &ServicePages::jobFinished);
        ASSERT_TRUE(b->isEnabled()) << b->objectName().toStdString();
        b->click();
        ASSERT_TRUE(waitFor([&] { return done.size() > 0; }));
        settle();
    }
    QString messages()
    {
        QStringList t;
        for (QMessageBox *b : openMessageBoxes())
            t << b->text();
        closeMessageBoxes();
        return t.join("\n");
    }
    QList<QByteArray> serviceCommands(int from) const
    {
        QList<QByteArray> c = commands();
        return c.mid(from);
    }
};

QStringList fileLines(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList l = QString::fromLatin1(f.readAll()).split("\r\n");
    return l;
}

} // namespace

TEST(ServicePage, MenuShowsThePageAndItsPressureTab)
{
    ServiceDesk d;
    d.start();
    MainWindow &w = *d.mainWindow;
    EXPECT_FALSE(w.pageTabs->isTabVisible(w.pageTabs->indexOf(w.servicePage)));
    EXPECT_FALSE(w.serviceTabs->isTabVisible(w.serviceTabs->indexOf(w.pressureCalTab)));
    w.serviceAction->trigger();
    EXPECT_TRUE(w.pageTabs->isTabVisible(w.pageTabs->indexOf(w.servicePage)));
    EXPECT_TRUE(w.serviceTabs->isTabVisible(w.serviceTabs->indexOf(w.pressureCalTab)));
    EXPECT_EQ(w.pageTabs->currentWidget(), w.servicePage);
    EXPECT_EQ(w.serviceTabs->currentWidget(), w.pressureCalTab);
    EXPECT_EQ(d.sp().pressureSensorGrid->item(0, 4)->text(), "Offest (hex; row 1 decimal)");
    EXPECT_EQ(d.sp().pressureSensorGrid->item(0, 1)->text(), "Air (decimal)");
    d.settle();

    // The page's own tab row shows, with the module names, and chooses the module its commands go to.
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.serviceModuleTabs->isVisible());
    EXPECT_GT(w.serviceModuleTabs->height(), 0);
    EXPECT_EQ(w.serviceModuleTabs->tabToolTip(1), "GPRS logger module G00001F3");
    for (int i = 0; i < w.serviceModuleTabs->count(); ++i)
        if (w.serviceModuleTabs->tabText(i) == "T00001F1")
            w.serviceModuleTabs->setCurrentIndex(i);
    d.settle();
    EXPECT_EQ(d.ctx->session.ModuleId, "T00001F1");
    EXPECT_EQ(d.ctx->session.DeviceAddress, 0xF1);
    const int mark = d.commands().size();
    d.press(d.sp().readSerialsButton);
    EXPECT_EQ(d.serviceCommands(mark).value(0), "DR");
    EXPECT_EQ(d.sp().pressureSensorGrid->item(1, 0)->text().left(2), "55");
}

TEST(ServicePage, PressureCalibrationOfTheLoggersSet)
{
    ServiceDesk d;
    d.start();
    ServicePages &p = d.sp();
    ASSERT_EQ(d.ctx->session.ModuleId, "T00001F1");
    QList<QByteArray> set; // the ids of the logger's pressure set, as the meter has them
    for (const auto &s : d.meter->sensors(0xF1))
        if (s.romId.startsWith('5'))
            set << s.romId;
    ASSERT_EQ(set.size(), 8);

    // Serials: the ids built from them are the sensors' own; row 1 gets the reference.
    int mark = d.commands().size();
    d.press(p.readSerialsButton);
    EXPECT_EQ(d.serviceCommands(mark), (QList<QByteArray>{"DR"}));
    EXPECT_EQ(d.mainWindow->queueBytesLabel->text(), "148");
    for (int k = 1; k <= 8; ++k)
        EXPECT_EQ(d.cell(k, 0), QString::fromLatin1(set[k - 1])) << k;
    EXPECT_EQ(d.cell(1, 3), "12393");
    EXPECT_EQ(d.cell(1, 4), "8208459");

    // Air, then vacuum.
    d.meter->setPressureChamber(0xF1, 0.0);
    mark = d.commands().size();
    d.press(p.airPressureButton);
    EXPECT_EQ(d.serviceCommands(mark), (QList<QByteArray>{"1A", "1D"}));
    EXPECT_EQ(d.mainWindow->queueBytesLabel->text(), "48");
    d.meter->setPressureChamber(0xF1, -500.0);
    d.press(p.vacuumPressureButton);
    for (int k = 1; k <= 8; ++k) {
        bool a = false, v = false;
        const int air = d.cell(k, 1).toInt(&a), vac = d.cell(k, 2).toInt(&v);
        ASSERT_TRUE(a && v) << k;
        EXPECT_LT(vac, air) << k;
    }

    // Calculate.
    const QString report = d.dir.filePath("pressure.txt");
    d.saveAs = report;
    p.calculateButton->click();
    d.settle();
    EXPECT_EQ(d.messages(), "");
    const QString shown = p.referencePressureLabel->text();
    EXPECT_TRUE(shown == "-500.0" || shown == "-500.1" || shown == "-499.9") << shown.toStdString();
    const QStringList lines = fileLines(report);
    ASSERT_EQ(lines.size(), 11) << lines.join("|").toStdString(); // ten lines and nothing after the last end
    EXPECT_TRUE(lines[0].startsWith("Calibration time: 2026-01-01 "));
    EXPECT_EQ(lines[1], "Refference pressure= " + shown + " mBar");
    EXPECT_EQ(lines[2], "    Seriall        Air   Vaccum   Span    Gain   Offset");
    const auto sensors = d.meter->sensors(0xF1);
    for (int r = 2; r <= 8; ++r) {
        const QString gain = d.cell(r, 3), offset = d.cell(r, 4);
        ASSERT_EQ(gain.size(), 6) << r;
        const auto truth = std::find_if(sensors.begin(), sensors.end(), [&](const auto &s) { return s.romId == set[r - 1]; });
        EXPECT_NEAR(gain.toLongLong(nullptr, 16), truth->gain, 30) << r;
        EXPECT_NEAR(offset.toLongLong(nullptr, 16), truth->offset, 400) << r;
        const int span = d.cell(r, 2).toInt() - d.cell(r, 1).toInt();
        EXPECT_EQ(lines[r + 1], d.cell(r, 0) + " " + d.cell(r, 1) + " " + d.cell(r, 2) + " " +
                                    QString::number(span).rightJustified(8) + " " + gain + " " + offset);
    }
    EXPECT_EQ(d.cell(1, 3), "12393"); // the reference row is not computed

    // Write to sensors: rows 2 to 8, gain then offset, never row 1.
    mark = d.commands().size();
    QSignalSpy told(&p, &ui::ServicePages::jobDone);
    d.press(p.writeSensorsButton);
    const QList<QByteArray> writes = d.serviceCommands(mark);
    ASSERT_EQ(writes.size(), 14);
    // The page says what went where, and what the meter answered.
    ASSERT_EQ(told.count(), 1);
    const QString said = told[0][0].toString();
    EXPECT_TRUE(said.startsWith("Gain and offset of sensors 2 to 8 written to module ") && said.contains("(14 commands)") &&
                (said.endsWith("the meter sent no answer.") || said.contains("the meter answered")))
        << said.toStdString();
    for (int r = 2; r <= 8; ++r) {
        EXPECT_EQ(writes[2 * (r - 2)], "1I" + set[r - 1] + "4C" + d.cell(r, 3).toLatin1());
        EXPECT_EQ(writes[2 * (r - 2) + 1], "1I" + set[r - 1] + "4D" + d.cell(r, 4).toLatin1());
        const auto regs = d.meter->sensorRegisters(0xF1, set[r - 1]);
        ASSERT_TRUE(regs);
        EXPECT_EQ(regs->first, d.cell(r, 3).toLongLong(nullptr, 16));
        EXPECT_EQ(regs->second, d.cell(r, 4).toLongLong(nullptr, 16));
    }
    const auto ref = d.meter->sensorRegisters(0xF1, set[0]);
    EXPECT_EQ(ref->first, 12393);
    EXPECT_EQ(ref->second, 8208459);

    // Every pressure sensor by its channel: the replies as received, in column "Air".
    mark = d.commands().size();
    d.press(p.measureAllPressureButton);
    const QList<QByteArray> m = d.serviceCommands(mark);
    ASSERT_EQ(m.size(), 16);
    EXPECT_EQ(m[0], "MP1");
    EXPECT_EQ(m[1], "1P");
    EXPECT_EQ(m[14], "MP8");
    for (int k = 1; k <= 8; ++k)
        EXPECT_TRUE(QRegularExpression("^-?\\d+\\.\\d$").match(d.cell(k, 1)).hasMatch()) << d.cell(k, 1).toStdString();
}

TEST(ServicePage, RepliesOfTheWrongLengthLeaveTheGrid)
{
    ServiceDesk d;
    d.start();
    ServicePages &p = d.sp();
    // The handheld meter has no 1-Wire bus: "DR" and "1D" go unanswered.
    d.mainWindow->pageTabs->setCurrentWidget(d.mainWindow->handheldPage);
    d.settle();
    ASSERT_EQ(d.ctx->session.DeviceAddress, 254);
    d.setCell(3, 0, "keep");
    d.setCell(3, 1, "8000000");
    d.press(p.readSerialsButton);
    EXPECT_EQ(d.mainWindow->queueBytesLabel->text(), "0");
    EXPECT_EQ(d.cell(3, 0), "keep");
    EXPECT_EQ(d.cell(1, 0), "");
    EXPECT_EQ(d.cell(1, 3), "12393"); // in any case
    EXPECT_EQ(d.cell(1, 4), "8208459");
    EXPECT_EQ(d.messages(), "Module H0000002 did not send the logger's sensor serials: it answered 0 bytes where 148 "
                            "were expected. Check that the logger module is chosen in the Service page's module row.");
    d.press(p.airPressureButton);
    EXPECT_EQ(d.mainWindow->queueBytesLabel->text(), "0");
    EXPECT_EQ(d.cell(3, 1), "8000000");
    EXPECT_EQ(d.messages(), "Module H0000002 did not send the pressure readings: it answered 0 bytes where 48 were "
                            "expected. Check that the logger module is chosen in the Service page's module row.");
    d.press(p.measureAllPressureButton);
    EXPECT_EQ(d.messages(), "Module H0000002 gave no pressure reading for sensor 1, 2, 3, 4, 5, 6, 7, 8. Check that "
                            "the logger module is chosen in the Service page's module row.");
    d.setCell(3, 1, "8000000");

    // The logger's module, answering one byte short, then with a reading that is not hex.
    d.mainWindow->pageTabs->setCurrentWidget(d.mainWindow->multiplexedPage);
    d.settle();
    ASSERT_EQ(d.ctx->session.DeviceAddress, 0xF1);
    d.setCell(1, 3, "");
    d.meter->replaceReply("DR", QByteArray(100, ' ') + QByteArray("123ABC").repeated(8).left(47));
    d.press(p.readSerialsButton);
    EXPECT_EQ(d.mainWindow->queueBytesLabel->text(), "147");
    EXPECT_EQ(d.cell(3, 0), "keep");
    EXPECT_EQ(d.cell(1, 3), "12393");
    EXPECT_TRUE(d.messages().contains("Module T00001F1 did not send the logger's sensor serials: it answered 147 bytes"));
    d.meter->replaceReply("1D", QByteArray("7A1200").repeated(8).left(47));
    d.press(p.airPressureButton);
    EXPECT_EQ(d.mainWindow->queueBytesLabel->text(), "47");
    EXPECT_EQ(d.cell(3, 1), "8000000");
    EXPECT_TRUE(d.messages().contains("it answered 47 bytes where 48 were expected"));
    d.meter->replaceReply("1D", "7A1200" "7A1201" "7A12X2" "7A1203" "7A1204" "7A1205" "7A1206" "7A1207");
    d.press(p.vacuumPressureButton);
    EXPECT_EQ(d.cell(1, 2), QString::number(0x7A1200));
    EXPECT_EQ(d.cell(2, 2), QString::number(0x7A1201));
    EXPECT_EQ(d.cell(3, 2), "");
    EXPECT_TRUE(d.messages().contains("Sensor 3"));
}

TEST(ServicePage, CalculationRefusesBadInputAndUnwritableFiles)
{
    ServiceDesk d;
    d.start();
    ServicePages &p = d.sp();
    auto fillRows = [&] {
        for (int r = 2; r <= 8; ++r) {
            d.setCell(r, 1, "8000000");
            d.setCell(r, 2, "7900000");
            d.setCell(r, 3, "");
            d.setCell(r, 4, "");
        }
    };
    fillRows();
    for (int r = 2; r <= 8; ++r)
        d.setCell(r, 0, "55123ABC0000007A");
    d.setCell(1, 3, "12393");
    d.setCell(1, 4, "8208459");

    // G1 = 0 and P = 0: a message, no file asked for.
    d.setCell(1, 2, "8307603");
    d.setCell(1, 3, "0");
    p.calculateButton->click();
    EXPECT_TRUE(d.messages().contains("gain"));
    d.setCell(1, 3, "12393");
    d.setCell(1, 2, QString::number(8208459 + 16 * 12393));
    p.calculateButton->click();
    EXPECT_EQ(p.referencePressureLabel->text(), "  0.0");
    EXPECT_TRUE(d.messages().contains("0 mBar"));
    EXPECT_TRUE(d.proposed.isEmpty());

    // A file that cannot be written: a message, no coefficient in the grid.
    d.setCell(1, 2, "8307603");
    d.saveAs = d.dir.filePath("no-such-folder/report.txt");
    p.calculateButton->click();
    EXPECT_TRUE(d.messages().contains("no-such-folder"));
    EXPECT_EQ(d.cell(2, 3), "");
    EXPECT_EQ(p.referencePressureLabel->text(), "-500.0");

    // A cell that is not a decimal integer: named; the rows before it keep their results,
    // and the file holds their lines.
    d.saveAs = d.dir.filePath("report.txt");
    d.setCell(5, 1, "8 000 000");
    p.calculateButton->click();
    const QString msg = d.messages();
    EXPECT_TRUE(msg.contains("Row 5, column \"Air\"")) << msg.toStdString();
    EXPECT_EQ(d.cell(2, 3), "0030D4");
    EXPECT_EQ(d.cell(4, 4), "7704C0");
    EXPECT_EQ(d.cell(5, 3), "");
    const QStringList lines = fileLines(d.saveAs);
    ASSERT_EQ(lines.size(), 7);
    EXPECT_TRUE(lines[5].endsWith(" 8000000 7900000  -100000 0030D4 7704C0"));

    // Write to sensors checks rows 2 to 8 first: row 5 has no coefficients, nothing is sent.
    const int mark = d.commands().size();
    p.writeSensorsButton->click();
    d.settle();
    EXPECT_TRUE(d.messages().contains("Row 5, column \"Gain\""));
    EXPECT_EQ(d.commands().size(), mark);
}

// Coefficients no sensor can hold (swapped readings give a negative gain, a sensor that did not
// move a gain of 0, low readings a negative offset) are reported, marked in the grid with the
// reason, and "Write to sensors" refuses them by row, sending nothing. A coefficient typed in
// their place is checked alike.
TEST(ServicePage, CoefficientsNoSensorCanHoldAreMarkedAndNotWritten)
{
    ServiceDesk d;
    d.start();
    ServicePages &p = d.sp();
    for (int r = 2; r <= 8; ++r) {
        d.setCell(r, 0, "55123ABC0000007A");
        d.setCell(r, 1, "8000000");
        d.setCell(r, 2, "7900000");
    }
    d.setCell(1, 2, "8307603");
    d.setCell(1, 3, "12393");
    d.setCell(1, 4, "8208459");
    d.setCell(3, 1, "7900000"); // swapped
    d.setCell(3, 2, "8000000");
    d.setCell(4, 2, "8000000"); // did not move
    d.setCell(5, 1, "100000");  // offset below 0
    d.setCell(5, 2, "0");
    d.saveAs = d.dir.filePath("report.txt");
    p.calculateButton->click();
    d.settle();
    const QString told = d.messages();
    EXPECT_TRUE(told.contains("Row 3: the gain -12500 is negative")) << told.toStdString();
    EXPECT_TRUE(told.contains("swapped")) << told.toStdString();
    EXPECT_TRUE(told.contains("Row 4: the gain 0 is 0")) << told.toStdString();
    EXPECT_TRUE(told.contains("Row 5: the offset -100000 is negative")) << told.toStdString();
    // The report records what was computed, every row.
    const QStringList report = fileLines(d.saveAs);
    ASSERT_EQ(report.size(), 11);
    EXPECT_TRUE(report[4].endsWith("   100000 FFFFCF2 7B98A0")) << report[4].toStdString();
    // Marked where they stand; the others not.
    QTableWidget *grid = p.pressureSensorGrid;
    const auto marked = [&](int row, int col) { return !grid->item(row, col)->toolTip().isEmpty(); };
    EXPECT_TRUE(marked(3, 3) && marked(4, 3) && marked(5, 4));
    EXPECT_TRUE(grid->item(3, 3)->toolTip().contains("negative")) << grid->item(3, 3)->toolTip().toStdString();
    EXPECT_NE(grid->item(3, 3)->background(), grid->item(2, 3)->background());
    for (int r = 2; r <= 8; ++r)
        for (int c : {3, 4}) {
            const bool refused = (r == 3 && c == 3) || (r == 4 && c == 3) || (r == 5 && c == 4);
            EXPECT_EQ(marked(r, c), refused) << r << "," << c;
        }

    int mark = d.commands().size();
    p.writeSensorsButton->click();
    d.settle();
    const QString refused = d.messages();
    for (const char *cell : {"Row 3, column \"Gain\": \"FFFFCF2\"", "Row 4, column \"Gain\": \"000000\" is 0",
                             "Row 5, column \"Offest\": \"FFFE796\""})
        EXPECT_TRUE(refused.contains(cell)) << cell << "\n" << refused.toStdString();
    EXPECT_EQ(d.commands().size(), mark);

    // Corrected by hand: the marks go, and the coefficients are written.
    d.setCell(3, 3, "0030D4");
    d.setCell(4, 3, "003000");
    d.setCell(5, 4, "000010");
    EXPECT_FALSE(marked(3, 3) || marked(4, 3) || marked(5, 4));
    d.setCell(6, 3, "FFFFFFF"); // -1 as the report writes it: marked as typed
    EXPECT_TRUE(marked(6, 3));
    d.setCell(6, 3, "0030D4");
    mark = d.commands().size();
    d.press(p.writeSensorsButton);
    EXPECT_EQ(d.commands().size(), mark + 14);
}

// "Measure all pressure sensor" fills the "Air" column: it asks before it overwrites readings
// of "Air pressure measure" that no calculation has used yet.
TEST(ServicePage, MeasureAllAsksBeforeOverwritingAirReadingsNotYetUsed)
{
    ServiceDesk d;
    d.start();
    ServicePages &p = d.sp();
    MainWindow &w = *d.mainWindow;
    d.meter->setPressureChamber(0xF1, 0.0);
    d.press(p.readSerialsButton);
    d.press(p.airPressureButton);
    const QString air = d.cell(2, 1);
    ASSERT_FALSE(air.isEmpty());

    // Cancel: nothing sent, the readings stay.
    int mark = d.commands().size();
    p.measureAllPressureButton->click();
    QMessageBox *question = w.findChild<QMessageBox *>("PressureOverwriteQuestion");
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->text(), "Overwrite the Air readings?");
    question->button(QMessageBox::Cancel)->click();
    d.settle();
    EXPECT_EQ(d.commands().size(), mark);
    EXPECT_EQ(d.cell(2, 1), air);

    // Measure: the column takes the pressures, and the next press asks nothing.
    p.measureAllPressureButton->click();
    question = w.findChild<QMessageBox *>("PressureOverwriteQuestion");
    ASSERT_NE(question, nullptr);
    QSignalSpy done(&p, &ServicePages::jobFinished);
    question->findChild<QPushButton *>("MeasureButton")->click();
    ASSERT_TRUE(waitFor([&] { return done.size() > 0; }));
    d.settle();
    EXPECT_EQ(d.serviceCommands(mark).size(), 16);
    EXPECT_NE(d.cell(2, 1), air);
    d.press(p.measureAllPressureButton);
    EXPECT_EQ(w.findChild<QMessageBox *>("PressureOverwriteQuestion"), nullptr);

    // Air readings a calculation has used are overwritten without a question.
    d.meter->setPressureChamber(0xF1, 0.0);
    d.press(p.airPressureButton);
    d.meter->setPressureChamber(0xF1, -500.0);
    d.press(p.vacuumPressureButton);
    d.saveAs = d.dir.filePath("report.txt");
    p.calculateButton->click();
    d.settle();
    EXPECT_EQ(d.messages(), "");
    d.press(p.measureAllPressureButton);
    EXPECT_EQ(w.findChild<QMessageBox *>("PressureOverwriteQuestion"), nullptr);
}

TEST(ServicePage, ConductivityReadingsAndTheirFile)
{
    ServiceDesk d;
    // Before any module is chosen the proposed name carries the design's module id.
    d.saveAs = d.dir.filePath("before.txt");
    d.sp().saveConductivityResults();
    ASSERT_EQ(d.proposed.size(), 1);
    EXPECT_TRUE(d.proposed[0].endsWith("/conductivity_123456AA.txt")) << d.proposed[0].toStdString();
    QStringList lines = fileLines(d.saveAs);
    ASSERT_EQ(lines.size(), 27);
    EXPECT_TRUE(lines[0].startsWith("Calibration time: ") && lines[0].endsWith(" "));
    EXPECT_EQ(lines[1], "LAB calibration");
    EXPECT_EQ(lines[17], "FIELD calibration");
    for (int i : {2, 8, 15, 16, 18, 25})
        EXPECT_EQ(lines[i], "") << i;

    d.start();
    ServicePages &p = d.sp();
    int mark = d.commands().size();
    using Probe = ServicePages::ProbeGrid;
    d.press(p.probeButton(Probe::Laboratory, 4, 2)); // OPEN
    EXPECT_EQ(d.serviceCommands(mark), (QList<QByteArray>{"MS1", "RL"}));
    const QString open = p.probeReading(Probe::Laboratory, 4, 3)->text();
    EXPECT_FALSE(open.isEmpty());
    EXPECT_EQ(p.probeReading(Probe::Laboratory, 4, 1)->text(), "");
    EXPECT_EQ(p.probeReading(Probe::Field, 7, 1)->text(), "") << "the field probe's OPEN is another reading";
    EXPECT_EQ(d.mainWindow->queueBytesLabel->text(), QString::number(open.size()));
    d.press(p.probeButton(Probe::Field, 7, 0)); // OPEN
    EXPECT_FALSE(p.probeReading(Probe::Field, 7, 1)->text().isEmpty());
    d.press(p.probeButton(Probe::Laboratory, 0, 0)); // C0

    d.saveAs = d.dir.filePath("after.txt");
    p.saveConductivityButton->click();
    EXPECT_TRUE(d.proposed.last().endsWith("/conductivity_T00001F1.txt"));
    lines = fileLines(d.saveAs);
    ASSERT_EQ(lines.size(), 27);
    EXPECT_EQ(lines[2], p.probeReading(Probe::Laboratory, 0, 1)->text());
    EXPECT_EQ(lines[13], open);
    EXPECT_EQ(lines[25], p.probeReading(Probe::Field, 7, 1)->text());

    // Cancel writes nothing.
    d.saveAs.clear();
    QFile::remove(d.dir.filePath("after.txt"));
    p.saveConductivityButton->click();
    EXPECT_FALSE(QFile::exists(d.dir.filePath("after.txt")));
}

TEST(ServicePage, WeighingLoggerControls)
{
    ServiceDesk d;
    d.start();
    ServicePages &p = d.sp();
    const QString path = d.dir.filePath("weighing.txt");
    p.weighing().setFilePath(path);
    p.setFixedBalance(std::make_shared<service::SimBalance>(*d.clock));
    EXPECT_EQ(p.balancePortLabel->text(), "simulated balance");
    EXPECT_FALSE(p.balancePortNumber->isEnabled());
    EXPECT_EQ(p.weighingIntervalField->value(), 60);
    EXPECT_TRUE(p.weighWithBalanceCheck->isChecked());
    EXPECT_EQ(p.weighingLineLabel->text(), "measure_result:");

    // One press, one line, shown as written.
    d.press(p.weighNowButton);
    ASSERT_TRUE(waitFor([&] { return p.weighing().idle(); }));
    d.settle();
    QStringList lines = fileLines(path);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(p.weighingLineLabel->text(), lines[0]);
    EXPECT_TRUE(QRegularExpression(R"(  \d{3}\.\d{4}$)").match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_EQ(p.channelLabel->text(), "8");

    // Unchecked: the line ends with the temperature.
    p.weighWithBalanceCheck->setChecked(false);
    d.press(p.weighNowButton);
    ASSERT_TRUE(waitFor([&] { return p.weighing().idle(); }));
    d.settle();
    lines = fileLines(path);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(QRegularExpression(R"(  \d+\.\d\d$)").match(lines[1]).hasMatch()) << lines[1].toStdString();

    // The timer: started and stopped by the same button.
    p.weighingIntervalField->setValue(1);
    p.pcLoggerButton->click();
    EXPECT_EQ(p.pcLoggerButton->text(), "Stop PC Logger");
    ASSERT_TRUE(waitFor([&] { return fileLines(path).size() >= 5; }));
    p.pcLoggerButton->click();
    EXPECT_EQ(p.pcLoggerButton->text(), "Start PC Logger");
    EXPECT_FALSE(p.weighing().running());
    ASSERT_TRUE(waitFor([&] { return p.weighing().idle(); }));
    EXPECT_EQ(d.messages(), "");

    // A port that cannot be opened (the balance named on the command line is gone): every
    // cycle's line is written with the readings and "R_ERR" for the weight; one message, and
    // one line in the event log naming the port, however many cycles fail alike. The timer
    // goes on.
    static SystemClock real;
    const QString gone = d.dir.filePath("no-such-port");
    d.ctx->eventLog.setFolder(d.dir.path());
    p.setFixedBalance(std::make_shared<service::SerialBalance>(gone, real));
    p.weighWithBalanceCheck->setChecked(true);
    const int before = fileLines(path).size();
    QSignalSpy cycles(&p.weighing(), &service::WeighingLogger::cycleFinished);
    p.pcLoggerButton->click();
    ASSERT_TRUE(waitFor([&] { return cycles.size() >= 3; }));
    EXPECT_TRUE(p.weighing().running());
    EXPECT_EQ(p.pcLoggerButton->text(), "Stop PC Logger");
    p.pcLoggerButton->click();
    ASSERT_TRUE(waitFor([&] { return p.weighing().idle(); }));
    d.settle();
    EXPECT_EQ(openMessageBoxes().size(), 1);
    EXPECT_TRUE(d.messages().contains(gone));
    lines = fileLines(path);
    ASSERT_GE(lines.size(), before + 3);
    for (int i = before - 1; i < lines.size() - 1; ++i)
        EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d (\d+  ){8}\d+\.\d\d  R_ERR$)").match(lines[i]).hasMatch())
            << lines[i].toStdString();
    EXPECT_EQ(p.weighingLineLabel->text(), lines[lines.size() - 2]);
    QFile events(d.ctx->eventLog.filePath());
    ASSERT_TRUE(events.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(events.readAll()).count(gone), 1);
}

// Quit while the weighing logger runs asks, as it does while the logger measures.
TEST(ServicePage, QuittingWhileTheWeighingLoggerRunsAsks)
{
    ServiceDesk d;
    d.start();
    MainWindow &w = *d.mainWindow;
    ServicePages &p = d.sp();
    p.weighing().setFilePath(d.dir.filePath("weighing.txt"));
    p.setFixedBalance(std::make_shared<service::SimBalance>(*d.clock));
    p.pcLoggerButton->click();
    ASSERT_TRUE(p.weighing().running());

    w.quitAction->trigger();
    QMessageBox *question = w.findChild<QMessageBox *>("QuitQuestion");
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->text(), "Quit while the weighing logger is running?");
    EXPECT_FALSE(question->informativeText().contains("logger has begun")) << "the logger's lines are not at stake";
    question->button(QMessageBox::Cancel)->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(p.weighing().running());
    EXPECT_EQ(d.ended->count(), 0);

    // Stopped, it quits without a word.
    p.pcLoggerButton->click();
    ASSERT_FALSE(p.weighing().running());
    w.quitAction->trigger();
    ASSERT_TRUE(waitFor([&] { return d.ended->count() == 1; }));
    EXPECT_EQ(w.findChild<QMessageBox *>("QuitQuestion"), nullptr);
}

TEST(ServicePage, DemoModeCalibratesTheLoggersSetAndWeighsOnTheSimulatedBalance)
{
    // The program as "--simulate" builds it, in virtual time.
    Desk d;
    d.ctx = AppContext::simulated(d.clock);
    d.selectionWindow = std::make_unique<SelectionWindow>(*d.ctx);
    d.mainWindow = std::make_unique<MainWindow>(*d.ctx, *d.selectionWindow);
    d.start();
    MainWindow &w = *d.mainWindow;
    ServicePages &p = *w.service;
    QTemporaryDir dir;
    const QString report = dir.filePath("report.txt");
    p.chooseSaveFile = [&](const QString &, const QString &) { return report; };
    auto press = [&](QAbstractButton *b) {
        QSignalSpy done(&p, &ServicePages::jobFinished);
        b->click();
        ASSERT_TRUE(waitFor([&] { return done.size() > 0; }));
        d.settle();
    };

    w.serviceAction->trigger();
    d.settle();
    for (int i = 0; i < w.serviceModuleTabs->count(); ++i)
        if (w.serviceModuleTabs->tabText(i) == "T00001F1")
            w.serviceModuleTabs->setCurrentIndex(i);
    d.settle();
    ASSERT_EQ(d.ctx->session.DeviceAddress, 0xF1);

    press(p.readSerialsButton);
    press(p.airPressureButton); // the chamber at air; the assistant pumps it down afterwards
    press(p.vacuumPressureButton);
    for (int k = 1; k <= 8; ++k)
        EXPECT_NEAR(p.pressureSensorGrid->item(k, 1)->text().toDouble() - p.pressureSensorGrid->item(k, 2)->text().toDouble(),
                    500 * 12393 * 10 / 625.0, 5000)
            << k;
    p.calculateButton->click();
    d.settle();
    EXPECT_EQ(openMessageBoxes().size(), 0);
    const double shown = p.referencePressureLabel->text().toDouble();
    EXPECT_NEAR(shown, -500.0, 0.5);
    EXPECT_EQ(fileLines(report).size(), 11);
    for (int r = 2; r <= 8; ++r)
        EXPECT_EQ(p.pressureSensorGrid->item(r, 3)->text().size(), 6) << r;
    press(p.writeSensorsButton);
    EXPECT_EQ(openMessageBoxes().size(), 0);

    // The weighing logger on the simulated balance.
    EXPECT_EQ(p.balancePortLabel->text(), "simulated balance");
    p.weighing().setFilePath(dir.filePath("weighing.txt"));
    press(p.weighNowButton);
    ASSERT_TRUE(waitFor([&] { return p.weighing().idle(); }));
    d.settle();
    const QStringList lines = fileLines(dir.filePath("weighing.txt"));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(QRegularExpression(R"(  2\d\d\.\d{4}$)").match(lines[0]).hasMatch()) << lines[0].toStdString();
}
