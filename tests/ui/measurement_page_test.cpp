// A measurement through the real pages against the simulated meter, in virtual time: the
// commands and waits on the wire, what the grids and charts show, the results and waveform
// files.
#include "desk.h"
#include "test_printers.h"
#include "measurement/waveform_file.h"
#include "ui/meter_pages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QImage>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>
#include <future>
#include <QDir>
#include <QLabel>
#include <QFileInfo>
#include <gtest/gtest.h>

using namespace pliv;
using namespace pliv::testing;
using pliv::ui::ReflectChart;

namespace {

// Stands in for the operator at both measuring pages. The constructor finishes the whole start-up,
// so a test begins with the module search done and session.DeviceKind settled: in these tests 2
// for the default modules, 1 for H0000002 and 0 for G00001F3.
struct MeasureDesk : Desk {
    std::shared_ptr<sim::SimMeter> meter;
    ui::MeterPages *p = nullptr;
    QTemporaryDir dir;
    QStringList chosen; // the files the operator picks next, in order
    std::function<QString(const ui::FileChoice &)> fileDialog; // the pages' own: Qt's file dialog

    // The order matters: the meter has to be on the bus before the program starts looking for
    // modules, and the pages exist only after build(), so chooseFile can be replaced only between
    // build() and start(). The replacement lambda holds this pointer, so the desk must stay where
    // it was made.
    explicit MeasureDesk(const QList<QByteArray> &modules = {})
    {
        meter = addMeter(sim::SimMeter::defaultDescription(), modules);
        build();
        p = mainWindow->pages;
        fileDialog = p->chooseFile;
        // Each request for a file takes one name from the front of chosen. With the list empty it
        // returns an empty name, as a cancelled dialog would.
        p->chooseFile = [this](const ui::FileChoice &) { return chosen.isEmpty() ? QString() : chosen.takeFirst(); };
        start();
    }
    // Clears the wire records first, so that commands() and timeline() afterwards hold this
    // measurement alone and not the module search or an earlier reading. It returns after
    // settling, so callers may check results at once.
    void measure(QPushButton *b)
    {
        meterBackend->clearRecords();
        QTest::mouseClick(b, Qt::LeftButton);
        settle();
    }
    // Column 1 holds the values. In the result grids row 0 is moisture (or permittivity), row 1
    // salinity and row 2 temperature; in the sensor grid row 0 is temperature and row 1 pressure.
    QString cell(QTableWidget *g, int r) const { return p->cell(g, r, 1); }
    QString path(const QString &name) const { return dir.filePath(name); }
    // Gives an empty string when no box is open. Two boxes come out as "first|second", so a
    // comparison with one exact text also proves that only one box is open.
    QString messages() const
    {
        QStringList t;
        for (QMessageBox *b : openMessageBoxes())
            t << b->text();
        return t.join('|');
    }
};

// Commands with the time since the previous command.
QList<QPair<QByteArray, int64_t>> timeline(const Desk &d)
{
    // The gap stored with a command is the time from the sending of the one before it. Commands
    // sent at 0, 100 and 1110 ms give the gaps 0, 100 and 1010; the first has no predecessor and
    // gets 0.
    QList<QPair<QByteArray, int64_t>> t;
    int64_t last = -1;
    for (const auto &f : d.frames()) {
        t.push_back({f.command, last < 0 ? 0 : f.atMs - last});
        last = f.atMs;
    }
    return t;
}

// The piece after the last line end counts as an element too, so a file of n complete lines gives
// n + 1 entries, the last one empty. A file that cannot be opened is recorded as a failure, but
// the caller goes on with a list of one empty string.
QStringList readLines(const QString &path)
{
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return QString::fromLatin1(f.readAll()).split("\r\n");
}

} // namespace

TEST(Measure, MultiplexedChannelOnTheWireAndOnScreen)
{
    MeasureDesk d;
    ASSERT_EQ(d.ctx->session.DeviceKind, 2);
    // A channel other than the default 1 shows that the number chosen on the page reaches every
    // command that carries one.
    d.p->multiplexedChannelSpin->setValue(3);
    d.measure(d.p->multiplexedMeasureButton);

    // Every command with the wait before the next one (waits above 400 ms run in 10 ms passes).
    const QList<QPair<QByteArray, int64_t>> expected = {
        {"RH", 0}, {"MM3", 100}, {"RM3", 1010}, {"RG3", 100}, {"MS3", 1210}, {"RS3", 1210},
        {"MT3", 100}, {"RT3", 3010},
    };
    // Each expected number belongs to the command in its own row: RM3 with 1010 means that it
    // follows MM3 by at least 1010 ms. The loop starts at 1 because the first command has no gap
    // to compare.
    const auto t = timeline(d);
    ASSERT_EQ(t.size(), expected.size());
    for (int i = 1; i < t.size(); ++i) {
        EXPECT_EQ(t[i].first, expected[i].first);
        // The read of a long reply adds its transfer time after the wait.
        EXPECT_GE(t[i].second, expected[i].second) << t[i].first.constData();
        // The slack of 750 ms leaves room for the transfer of the previous reply. For MS3, which
        // follows the long reply to RG3, a gap from 1210 to 1960 ms passes.
        EXPECT_LE(t[i].second, expected[i].second + 750) << t[i].first.constData();
    }

    ui::MeterPages &p = *d.p;
    EXPECT_FALSE(d.cell(p.multiplexedResultGrid, 0).trimmed().isEmpty());
    EXPECT_TRUE(d.cell(p.multiplexedResultGrid, 1).startsWith(' '));
    EXPECT_FALSE(d.cell(p.multiplexedResultGrid, 2).trimmed().isEmpty());
    EXPECT_EQ(d.cell(p.sensorResultGrid, 0), "   "); // "None" chosen: no 1-Wire reading
    EXPECT_EQ(p.MultiplexerMeasChannel, "3");
    // Compares the date, hour and minute only: "2026-01-01 00:00" is 16 characters. The seconds
    // are taken from the value under test itself, because the clock may have moved on since the
    // reading was stamped.
    EXPECT_EQ(p.MultiplexerMeasTime, d.clock->timestamp().left(16) + p.MultiplexerMeasTime.mid(16));
    EXPECT_NE(p.MultiplexerMeasTime, "NaN");

    // The red reflectogram, its two labelled markers, and the store behind it.
    const auto &line = p.multiplexedReflectogram->points(ReflectChart::MeasuredLine);
    ASSERT_EQ(line.size(), 1024);
    const QStringList store = p.waveformStore();
    // The store is text, one entry per line of a waveform file: entries 0 to 1023 are the samples,
    // 1024 and 1025 the two marker positions.
    ASSERT_EQ(store.size(), 1026);
    EXPECT_EQ(line[10].y, store[10].toInt());
    const auto &m1 = p.multiplexedReflectogram->points(ReflectChart::MeasuredMarker1);
    const auto &m2 = p.multiplexedReflectogram->points(ReflectChart::MeasuredMarker2);
    ASSERT_EQ(m1.size(), 1);
    ASSERT_EQ(m2.size(), 1);
    EXPECT_EQ(m1[0].label, store[1024]);
    EXPECT_EQ(m2[0].label, store[1025]);
    EXPECT_LT(m1[0].x, m2[0].x);
    EXPECT_EQ(m1[0].colour, QColor(Qt::red));

    // Released: captions back, save buttons usable.
    EXPECT_EQ(p.multiplexedMeasureButton->text(), "Measure");
    EXPECT_TRUE(p.multiplexedMeasureButton->isEnabled());
    EXPECT_TRUE(p.multiplexedSaveResultsButton->isEnabled());
    // There is one waveform store for both pages, so a measurement on the multiplexed page makes
    // the handheld page's save button usable as well.
    EXPECT_TRUE(p.handheldSaveWaveformButton->isEnabled());
    EXPECT_TRUE(d.messages().isEmpty());
}

TEST(Measure, HandheldWaitsAndPermittivity)
{
    MeasureDesk d({"H0000002"});
    ASSERT_EQ(d.ctx->session.DeviceKind, 1);
    ui::MeterPages &p = *d.p;
    // click() also emits clicked(), which setChecked() does not. The row's heading changes at
    // once, before anything is measured.
    p.handheldPermittivityCheck->click();
    EXPECT_EQ(p.handheldResultGrid->item(0, 0)->text(), "Permittivity");
    p.handheldChannelSpin->setValue(2);
    d.measure(p.handheldMeasureButton);
    // With permittivity chosen the reading is fetched by RN2 in place of RM2. The handheld waits
    // are longer than the multiplexed ones in several places: 1210 instead of 1010 before the
    // first reading, 200 instead of 100 before RG2 and MT2, and 1310 instead of 1210 before RS2.
    const QList<QPair<QByteArray, int64_t>> expected = {
        {"RH", 0}, {"MM2", 100}, {"RN2", 1210}, {"RG2", 200}, {"MS2", 1210}, {"RS2", 1310},
        {"MT2", 200}, {"RT2", 3010},
    };
    const auto t = timeline(d);
    ASSERT_EQ(t.size(), expected.size());
    for (int i = 1; i < t.size(); ++i) {
        EXPECT_EQ(t[i].first, expected[i].first);
        EXPECT_GE(t[i].second, expected[i].second) << t[i].first.constData();
        EXPECT_LE(t[i].second, expected[i].second + 750) << t[i].first.constData();
    }
    EXPECT_EQ(d.frames().front().address, 254);
    EXPECT_EQ(p.handheldReflectogram->points(ReflectChart::MeasuredLine).size(), 1024);
    EXPECT_EQ(p.handheldReflectogram->points(ReflectChart::MeasuredMarker1).size(), 1);
    // The store is shared, but the charts are not: the trace appears only on the page that
    // measured it.
    EXPECT_TRUE(p.multiplexedReflectogram->points(ReflectChart::MeasuredLine).isEmpty());
    EXPECT_NE(p.HandheldMeasTime, "NaN");
    EXPECT_TRUE(p.handheldSaveResultsButton->isEnabled());
}

TEST(Measure, OnlyTemperatureKeepsTheStoreAndClearsTheChart)
{
    MeasureDesk d;
    ui::MeterPages &p = *d.p;
    d.measure(p.multiplexedMeasureButton);
    // Kept as a copy, to be compared with the store after the second measurement.
    const QStringList before = p.waveformStore();
    ASSERT_EQ(before.size(), 1026);
    p.multiplexedMoistureCheck->setChecked(false);
    p.multiplexedSalinityCheck->setChecked(false);
    d.measure(p.multiplexedMeasureButton);
    // Without moisture the reflectogram command RG1 is left out along with MM1 and RM1, so no new
    // trace arrives. The chart is emptied because its trace would not belong to this reading,
    // while the store keeps the earlier one, which can still be saved.
    EXPECT_EQ(d.commands(), (QList<QByteArray>{"RH", "MT1", "RT1"}));
    EXPECT_TRUE(p.multiplexedReflectogram->points(ReflectChart::MeasuredLine).isEmpty());
    EXPECT_EQ(p.waveformStore(), before);
    // Three spaces stand for a quantity that was not asked for in this measurement.
    EXPECT_EQ(d.cell(p.multiplexedResultGrid, 0), "   ");
    EXPECT_TRUE(p.multiplexedSaveWaveformButton->isEnabled());
}

TEST(Measure, BadReflectogramsAreReportedAndTheRestGoesOn)
{
    struct Case {
        const char *name;
        QList<QByteArray> modules;
        std::function<void(sim::SimMeter &)> fault;
    };
    // Covers a reply of the wrong length for each kind of device, and for the multiplexed kind
    // also a reply that cannot be read as hex digits. An empty module list means the default
    // modules, which make the device multiplexed.
    const Case cases[] = {
        {"handheld 2051 bytes", {"H0000002"}, [](sim::SimMeter &m) { m.failReflectogramLength(2051); }},
        {"multiplexed 4103 chars", {}, [](sim::SimMeter &m) { m.failReflectogramLength(4103); }},
        {"multiplexed non-hex", {}, [](sim::SimMeter &m) { m.failReflectogramHex(100); }},
    };
    for (const Case &c : cases) {
        MeasureDesk d(c.modules);
        ui::MeterPages &p = *d.p;
        const bool hh = d.ctx->session.DeviceKind == 1;
        // What the store holds before any reflectogram has arrived. A bad reply must leave it
        // exactly so, or "Save waveform" could write a damaged trace.
        const QStringList placeholder = p.waveformStore();
        c.fault(*d.meter);
        d.measure(hh ? p.handheldMeasureButton : p.multiplexedMeasureButton);
        EXPECT_EQ(d.messages(), "Error while retrieving graph.") << c.name;
        EXPECT_TRUE(
            (hh ? p.handheldReflectogram : p.multiplexedReflectogram)->points(ReflectChart::MeasuredLine).isEmpty())
            << c.name;
        EXPECT_EQ(p.waveformStore(), placeholder) << c.name;
        // RT1 is the last command of a full measurement, so finding it shows that the sequence ran
        // on to its end after the graph had failed.
        EXPECT_TRUE(d.commands().contains(hh ? "RT1" : "RT1")) << c.name;
        EXPECT_FALSE(d.cell(hh ? p.handheldResultGrid : p.multiplexedResultGrid, 2).trimmed().isEmpty()) << c.name;
        closeMessageBoxes();
    }
}

TEST(Measure, NoModuleChosenSendsNothing)
{
    MeasureDesk d({"G00001F3"});
    ASSERT_EQ(d.ctx->session.DeviceKind, 0);
    d.measure(d.p->multiplexedMeasureButton);
    // measure() has settled by now, so a command queued by the click would already be in the
    // records. An empty list therefore means that nothing was sent, not that it is still to come.
    EXPECT_TRUE(d.commands().isEmpty());
    EXPECT_EQ(d.p->multiplexedMeasureButton->text(), "Measure");
}

TEST(Measure, SelectedOneWireSensorsAreRead)
{
    MeasureDesk d;
    ui::MeterPages &p = *d.p;
    ASSERT_GT(p.temperatureSensorList->count(), 1);
    ASSERT_GT(p.pressureSensorList->count(), 1);
    // Entry 0 of both lists is "None", so entry n is the sensor on line n - 1 of the matching id
    // box. Temperature entry 1 is temperatureSensorIds[0], and pressure entry 2 is
    // pressureSensorIds[1].
    p.temperatureSensorList->setCurrentIndex(1);
    p.pressureSensorList->setCurrentIndex(2);
    p.multiplexedMoistureCheck->setChecked(false);
    p.multiplexedSalinityCheck->setChecked(false);
    p.multiplexedTemperatureCheck->setChecked(false);
    d.measure(p.multiplexedMeasureButton);
    const QStringList temperatureSensorIds = p.temperatureSensorIds->toPlainText().split('\n');
    const QStringList pressureSensorIds = p.pressureSensorIds->toPlainText().split('\n');
    // With all three probe quantities switched off only the sensors remain. Each takes two
    // commands: 1M with the sensor's id, then 1R to read a temperature or 1P to read a pressure.
    EXPECT_EQ(d.commands(), (QList<QByteArray>{"RH", "1M" + temperatureSensorIds[0].toLatin1(), "1R",
                                               "1M" + pressureSensorIds[1].toLatin1(), "1P"}));
    EXPECT_NE(d.cell(p.sensorResultGrid, 0), "   ");
    EXPECT_NE(d.cell(p.sensorResultGrid, 1), "   ");
    // Changing the pressure sensor blanks its reading.
    p.pressureSensorList->setCurrentIndex(1);
    // Two spaces here, not the three of a sensor that was left at "None" during a measurement.
    EXPECT_EQ(d.cell(p.sensorResultGrid, 1), "  ");
}

TEST(Measure, WindowStaysLiveAndControlsFrozenDuringTheWait)
{
    MeasureDesk d;
    ui::MeterPages &p = *d.p;
    // Hold the measurement inside its first long wait, as a slow meter would.
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<bool> waiting{false};
    // The observer runs on the thread that sleeps, which is not the window's, so blocking here
    // holds the measurement while the test goes on. A step of exactly 10 ms marks a pass of a wait
    // above 400 ms; the 100 ms wait before MM1 does not match. exchange() returns false only the
    // first time, so later passes run through without stopping.
    d.clock->setSleepObserver([&](int64_t from, int64_t to) {
        if (to - from == 10 && !waiting.exchange(true))
            gate.wait();
    });
    d.meterBackend->clearRecords();
    QTest::mouseClick(p.multiplexedMeasureButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return waiting.load(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(p.multiplexedMeasureButton->text(), "Measurement in progress...");
    EXPECT_EQ(p.handheldMeasureButton->text(), "Measurement in progress...");
    for (QWidget *w : std::initializer_list<QWidget *>{p.multiplexedMeasureButton, p.multiplexedChannelSpin,
                                                       p.multiplexedSaveResultsButton, p.multiplexedClearAllButton,
                                                       p.handheldMeasureButton, p.handheldChannelSpin,
                                                       p.multiplexedReadConfigButton, p.searchOneWireButton})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_EQ(d.mainWindow->progressBar->maximum(), 100);
    // A second press does nothing; other pages still work.
    QTest::mouseClick(p.multiplexedMeasureButton, Qt::LeftButton);
    d.mainWindow->pageTabs->setCurrentWidget(d.mainWindow->infoPage);
    QCoreApplication::processEvents();
    EXPECT_EQ(d.mainWindow->panelText(1), "not used");
    // Must come before settle(), which would otherwise wait for a measurement that is still held
    // at the gate.
    release.set_value();
    d.settle();
    // The observer refers to local variables of this test, so it is taken off before they go out
    // of scope.
    d.clock->setSleepObserver({});
    // A single MM1 shows that the second press was dropped and not queued for later.
    EXPECT_EQ(d.commands().count("MM1"), 1);
    EXPECT_EQ(p.multiplexedMeasureButton->text(), "Measure");
    EXPECT_TRUE(p.multiplexedMeasureButton->isEnabled());
    EXPECT_TRUE(p.multiplexedReadConfigButton->isEnabled());
}

TEST(Files, ResultsBlocksAppendInOrder)
{
    MeasureDesk d;
    ui::MeterPages &p = *d.p;
    p.multiplexedChannelSpin->setValue(4);
    d.measure(p.multiplexedMeasureButton);
    const QString file = d.path("results.txt");
    // One name for each click. Using the same name twice makes the second block land in the file
    // of the first.
    d.chosen = {file, file};
    p.multiplexedSaveResultsButton->click();
    p.multiplexedSaveResultsButton->click();
    const QStringList lines = readLines(file);
    ASSERT_EQ(lines.size(), 15); // two blocks of seven lines, then the final line end
    EXPECT_EQ(lines[0], p.MultiplexerMeasTime + " ; Device: T00001F1 ; Channel: 4");
    EXPECT_EQ(lines[1], "Moisture  [V/V %] ; " + d.cell(p.multiplexedResultGrid, 0));
    EXPECT_EQ(lines[2], "Salinity  [S/m] ; " + d.cell(p.multiplexedResultGrid, 1));
    EXPECT_EQ(lines[3], "Temperature [C] ; " + d.cell(p.multiplexedResultGrid, 2));
    EXPECT_EQ(lines[4], "1-Wire sensors:");
    EXPECT_EQ(lines[5], "None ; Temperature [C] ; " + d.cell(p.sensorResultGrid, 0));
    EXPECT_EQ(lines[6], "None ; Pressure [mbar] ; " + d.cell(p.sensorResultGrid, 1));
    // Nothing was measured between the two clicks, so the second block has to repeat the first
    // line for line. Were the file replaced instead, it would hold only eight entries.
    EXPECT_EQ(lines.mid(7, 7), lines.mid(0, 7));
    EXPECT_EQ(lines[14], "");

    // An unwritable place: the operating system's text, nothing lost, program goes on.
    d.chosen = {d.path("missing/dir/results.txt")};
    p.multiplexedSaveResultsButton->click();
    EXPECT_FALSE(d.messages().isEmpty());
}

TEST(Files, SavingOverAnExistingFileAsksNoQuestion)
{
    // Through Qt's own save dialog, as the operator sees it: "Save results" adds to the file,
    // "Save waveform" replaces it; neither asks whether to replace it.
    MeasureDesk d;
    ui::MeterPages &p = *d.p;
    d.measure(p.multiplexedMeasureButton);
    // Puts back the dialog that the constructor had set aside. From here on the names in chosen
    // are not used, and DialogOperator types the name instead.
    p.chooseFile = d.fileDialog;
    struct Case {
        const char *what;
        QPushButton *button;
        QString file;
        std::function<void(const QStringList &)> check; // of the file's lines afterwards
    };
    const Case cases[] = {
        {"Save results", p.multiplexedSaveResultsButton, d.path("results.txt"),
         [&](const QStringList &now) {
             // 1 + 7 + 1 = 9. A failed ASSERT leaves only this lambda; the loop over the cases
             // goes on.
             ASSERT_EQ(now.size(), 9) << "the earlier line, a block of seven, the final line end";
             EXPECT_EQ(now[0], "earlier");
             EXPECT_EQ(now[1], p.MultiplexerMeasTime + " ; Device: T00001F1 ; Channel: 1");
         }},
        {"Save waveform", p.multiplexedSaveWaveformButton, d.path("wave.grf"),
         [&](const QStringList &now) { EXPECT_EQ(now, p.waveformStore() + QStringList{""}); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile old(c.file);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("earlier\r\n");
        old.close();
        // Has to exist before the click, because the click returns only once the dialog has been
        // answered and closed.
        DialogOperator op(c.file);
        c.button->click();
        EXPECT_TRUE(op.typed) << "the file name could not be typed into a file dialog";
        EXPECT_EQ(op.questions, QStringList());
        c.check(readLines(c.file));
        // The status bar tells where the file went.
        EXPECT_TRUE(d.mainWindow->fileNoticeLabel->toolTip().endsWith(
            " saved to " + QDir::toNativeSeparators(QFileInfo(c.file).absoluteFilePath())))
            << d.mainWindow->fileNoticeLabel->toolTip().toStdString();
    }
    EXPECT_EQ(d.messages(), "");
}

TEST(Files, WaveformRoundTripOnBothPages)
{
    MeasureDesk d;
    ui::MeterPages &p = *d.p;
    d.measure(p.multiplexedMeasureButton);
    // These three are copies, since "Clear all" empties the chart before the loaded waveform is
    // compared with them.
    const auto red = p.multiplexedReflectogram->points(ReflectChart::MeasuredLine);
    const auto red1 = p.multiplexedReflectogram->points(ReflectChart::MeasuredMarker1);
    const auto red2 = p.multiplexedReflectogram->points(ReflectChart::MeasuredMarker2);
    const QString grf = d.path("wave.grf");
    d.chosen = {grf};
    p.multiplexedSaveWaveformButton->click();
    // 1024 samples, two markers and the empty piece after the last line end.
    ASSERT_EQ(readLines(grf).size(), 1027);

    // Emptying the chart and the store first makes sure that the loaded trace can have come from
    // the file only.
    p.multiplexedClearAllButton->click();
    EXPECT_TRUE(p.multiplexedReflectogram->points(ReflectChart::MeasuredLine).isEmpty());
    EXPECT_TRUE(p.waveformStore().isEmpty());
    d.chosen = {grf};
    p.multiplexedLoadWaveformButton->click();
    EXPECT_EQ(p.multiplexedLoadWaveformButton->text(), "Clear waveform");
    const auto blue = p.multiplexedReflectogram->points(ReflectChart::LoadedLine);
    ASSERT_EQ(blue.size(), 1024);
    // Spot checks at samples 0, 97, 194 and so on up to 970, eleven in all.
    for (int i = 0; i < 1024; i += 97)
        EXPECT_EQ(blue[i].y, red[i].y);
    EXPECT_EQ(blue[0].colour, ReflectChart::loadedPaletteColour(0));
    ASSERT_EQ(p.multiplexedReflectogram->points(ReflectChart::LoadedMarker1).size(), 1);
    EXPECT_EQ(p.multiplexedReflectogram->points(ReflectChart::LoadedMarker1)[0].x, red1[0].x);
    EXPECT_EQ(p.multiplexedReflectogram->points(ReflectChart::LoadedMarker1)[0].label, red1[0].label);
    EXPECT_EQ(p.multiplexedReflectogram->points(ReflectChart::LoadedMarker2)[0].label, red2[0].label);
    // A second click clears the loaded waveform.
    p.multiplexedLoadWaveformButton->click();
    EXPECT_TRUE(p.multiplexedReflectogram->points(ReflectChart::LoadedLine).isEmpty());
    EXPECT_EQ(p.multiplexedLoadWaveformButton->text(), "Load waveform");

    // A file of the placeholder store (which "Save waveform" does not write) is refused on loading.
    MeasureDesk fresh({"H0000002"});
    const QString ph = fresh.path("placeholder.grf");
    ASSERT_EQ(measurement::writeLinesCrLf(ph, measurement::placeholderLines(), false), QString());
    fresh.chosen = {ph};
    fresh.p->handheldLoadWaveformButton->click();
    EXPECT_EQ(fresh.messages(), "File data error.");
    EXPECT_EQ(fresh.p->handheldLoadWaveformButton->text(), "Load waveform");
    EXPECT_TRUE(fresh.p->handheldReflectogram->points(ReflectChart::LoadedLine).isEmpty());
}

// "Load waveform" shows one file; the chart's "Add waveform…" adds more beside it, each in its
// own colour in the legend; "Clear waveform" clears them all.
TEST(Files, SeveralWaveformsLoadedForComparison)
{
    MeasureDesk d;
    ui::MeterPages &p = *d.p;
    ui::ReflectChart *chart = p.multiplexedReflectogram;
    d.measure(p.multiplexedMeasureButton);
    const QString first = d.path("first.grf");
    const QString second = d.path("second.grf");
    // Both files are written from the same store, so they differ in name only. The legend and the
    // colours must therefore keep them apart by file and not by content.
    for (const QString &grf : {first, second}) {
        d.chosen = {grf};
        p.multiplexedSaveWaveformButton->click();
    }
    // Opens the chart's context menu by an event and lets the operator pick "AddWaveform". The
    // operator gets no name to type, because the file comes from chosen through the replaced
    // chooseFile. It must be set up before the event is sent, as sending returns only when the
    // menu is closed.
    auto addFromMenu = [&](const QString &grf) {
        d.chosen = {grf};
        DialogOperator op({}, QStringLiteral("AddWaveform"));
        const QPoint at = chart->rect().center();
        QContextMenuEvent menu(QContextMenuEvent::Mouse, at, chart->mapToGlobal(at));
        QApplication::sendEvent(chart, &menu);
        EXPECT_TRUE(op.picked);
    };
    d.chosen = {first};
    p.multiplexedLoadWaveformButton->click();
    addFromMenu(second);
    EXPECT_EQ(chart->legendEntries(), QStringList({"live", "first.grf", "second.grf"}));
    EXPECT_NE(chart->loadedColour(0), chart->loadedColour(1));
    EXPECT_EQ(p.multiplexedLoadWaveformButton->text(), "Clear waveform");
    // The caption names the module, the channel and the time of the reading the trace came with.
    const QRegularExpression caption(
        QStringLiteral("^Reflectogram — module %1, channel %2, \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d; "
                       "loaded: first.grf, second.grf$")
            .arg(d.ctx->session.ModuleId, p.MultiplexerMeasChannel));
    EXPECT_TRUE(caption.match(chart->caption()).hasMatch()) << chart->caption().toStdString();

    // While anything is loaded, the button clears: one click removes both files, and the measured
    // trace stays.
    p.multiplexedLoadWaveformButton->click();
    EXPECT_EQ(chart->loadedCount(), 0);
    EXPECT_EQ(chart->legendEntries(), QStringList({"live"}));
    EXPECT_EQ(p.multiplexedLoadWaveformButton->text(), "Load waveform");
    // With none loaded, "Add waveform…" loads the first.
    addFromMenu(first);
    EXPECT_EQ(chart->loadedCount(), 1);
    EXPECT_EQ(p.multiplexedLoadWaveformButton->text(), "Clear waveform");
    EXPECT_EQ(d.messages(), "");
}

// With no reflectogram in the store (none yet, or "Clear all" emptied it) "Save waveform" asks
// for no file, writes nothing and says so in the status bar; after "Clear all" its button is
// disabled until the next measurement, which saves as usual.
TEST(Files, NoWaveformToSave)
{
    struct Case {
        const char *name;
        QList<QByteArray> modules;
        bool measureAndClear;
        bool enabled; // the page's "Save waveform" button before the next measurement
    };
    const Case cases[] = {
        {"multiplexed, before any measurement", {}, false, true}, // enabled as laid out
        {"multiplexed, after Clear all", {}, true, false},
        {"handheld, before any measurement", {"H0000002"}, false, false},
        {"handheld, after Clear all", {"H0000002"}, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MeasureDesk d(c.modules);
        ui::MeterPages &p = *d.p;
        const bool hh = d.ctx->session.DeviceKind == 1;
        QPushButton *measure = hh ? p.handheldMeasureButton : p.multiplexedMeasureButton;
        QPushButton *save = hh ? p.handheldSaveWaveformButton : p.multiplexedSaveWaveformButton;
        if (c.measureAndClear) {
            d.measure(measure);
            ASSERT_TRUE(save->isEnabled());
            (hh ? p.handheldClearAllButton : p.multiplexedClearAllButton)->click();
        }
        EXPECT_EQ(save->isEnabled(), c.enabled);

        const QString grf = d.path("wave.grf");
        // The name lies ready as a probe: chooseFile would take it from the list, so finding it
        // still there proves that no file was asked for. The same name then serves the successful
        // save after the measurement, without being queued again.
        d.chosen = {grf};
        // A disabled button cannot be clicked; the handler itself refuses an empty store too.
        if (save->isEnabled())
            save->click();
        else
            p.saveWaveform();
        EXPECT_EQ(d.chosen, QStringList{grf}) << "no file was asked for";
        EXPECT_FALSE(QFile::exists(grf));
        EXPECT_EQ(d.mainWindow->statusBar()->currentMessage(), "No waveform to save.");
        // The label names the last file written, so it must stay empty when nothing was saved.
        EXPECT_EQ(d.mainWindow->fileNoticeLabel->toolTip(), "");
        EXPECT_EQ(d.messages(), "");

        d.measure(measure);
        ASSERT_TRUE(save->isEnabled());
        save->click();
        EXPECT_EQ(readLines(grf).size(), 1027);
        EXPECT_TRUE(d.mainWindow->fileNoticeLabel->toolTip().startsWith("Waveform saved to "));
    }
}

TEST(Files, ReflectogramSavedThroughTheChartsMenu)
{
    MeasureDesk d;
    ui::MeterPages &p = *d.p;
    d.measure(p.multiplexedMeasureButton);
    const QString csv = d.path("graph.csv");
    {
        DialogOperator op(csv, QStringLiteral("SaveData"));
        const QPoint at = p.multiplexedReflectogram->rect().center();
        QContextMenuEvent menu(QContextMenuEvent::Mouse, at, p.multiplexedReflectogram->mapToGlobal(at));
        QApplication::sendEvent(p.multiplexedReflectogram, &menu); // returns when the menu and its dialog are done
        EXPECT_TRUE(op.picked);
        EXPECT_TRUE(op.typed);
    }
    const QStringList lines = readLines(csv);
    ASSERT_GT(lines.size(), p.multiplexedReflectogram->points(ReflectChart::MeasuredLine).size());
    // The marker columns hold the markers' positions in samples, as the labels show them.
    const int m1 = p.multiplexedReflectogram->points(ReflectChart::MeasuredMarker1).value(0).x;
    EXPECT_EQ(lines.value(1 + m1).section(',', 2, 2), p.multiplexedReflectogram->markerLabel(ReflectChart::MeasuredMarker1));
    // Images, PNG or SVG as the name says, under the caption.
    for (const char *name : {"graph.png", "graph.svg"}) {
        const QString image = d.path(name);
        DialogOperator op(image, QStringLiteral("SaveImage"));
        const QPoint at = p.multiplexedReflectogram->rect().center();
        QContextMenuEvent menu(QContextMenuEvent::Mouse, at, p.multiplexedReflectogram->mapToGlobal(at));
        QApplication::sendEvent(p.multiplexedReflectogram, &menu);
    }
    const QImage png(d.path("graph.png"));
    EXPECT_EQ(png.width(), p.multiplexedReflectogram->width());
    // The image is as wide as the chart but higher, because the caption is added to the chart's
    // own height.
    EXPECT_GT(png.height(), p.multiplexedReflectogram->height());
    QFile svg(d.path("graph.svg"));
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
    // SVG is XML, so characters such as & and < in the caption are stored escaped, and the
    // expected text has to be escaped in the same way.
    EXPECT_TRUE(QString::fromUtf8(svg.readAll()).contains(p.multiplexedReflectogram->caption().toHtmlEscaped()));
    EXPECT_EQ(d.messages(), "");
}

TEST(Files, MarkerJustBelowZeroStandsOnTheFirstSample)
{
    MeasureDesk d;
    ui::MeterPages &p = *d.p;
    QStringList lines;
    // Every sample has a value of its own, so a marker's height tells which sample it stands on:
    // 32100 can only be sample 0.
    for (int i = 0; i < 1024; ++i)
        lines << QString::number(32100 + i);
    // Marker lines hold tenths of a sample: -5 is -0.5 and 4567 is 456.7.
    lines << "-5" << "4567"; // -0.5 rounds to sample 0
    const QString grf = d.path("below.grf");
    ASSERT_EQ(measurement::writeLinesCrLf(grf, lines, false), QString());
    d.chosen = {grf};
    p.multiplexedLoadWaveformButton->click();
    EXPECT_EQ(d.messages(), "");
    EXPECT_EQ(p.multiplexedLoadWaveformButton->text(), "Clear waveform");
    const auto &m1 = p.multiplexedReflectogram->points(ReflectChart::LoadedMarker1);
    ASSERT_EQ(m1.size(), 1);
    EXPECT_EQ(m1[0].x, 0);
    EXPECT_EQ(m1[0].y, 32100);
    // The point keeps the file's own text, while the label drawn on the chart is converted to
    // samples and not rounded, hence "-0.5" below although the marker stands at 0.
    EXPECT_EQ(m1[0].label, "-5");
    QStringList shown; // the marker labels drawn on the chart, in samples
    for (const ui::ReflectChart::PlacedLabel &label : p.multiplexedReflectogram->markerLabels())
        shown << label.text;
    EXPECT_TRUE(shown.contains("-0.5")) << shown.join('|').toStdString();
}

TEST(Files, ClearAllOnTheHandheldPage)
{
    MeasureDesk d({"H0000002"});
    ui::MeterPages &p = *d.p;
    d.measure(p.handheldMeasureButton);
    // Makes sure the buttons were usable before, so that finding them disabled afterwards is the
    // work of "Clear all".
    ASSERT_TRUE(p.handheldSaveResultsButton->isEnabled());
    p.handheldClearAllButton->click();
    EXPECT_FALSE(p.handheldSaveResultsButton->isEnabled());
    EXPECT_FALSE(p.handheldSaveWaveformButton->isEnabled());
    EXPECT_EQ(d.cell(p.handheldResultGrid, 0), "  ");
    EXPECT_EQ(d.cell(p.handheldResultGrid, 2), " ");
    // "NaN" is the mark for no reading, the value that the tests of a finished measurement rule
    // out.
    EXPECT_EQ(p.HandheldMeasTime, "NaN");
    EXPECT_TRUE(p.handheldReflectogram->points(ReflectChart::MeasuredMarker1).isEmpty());
}
