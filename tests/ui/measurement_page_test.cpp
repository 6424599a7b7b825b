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
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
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

struct MeasureDesk : Desk {
    std::shared_ptr<sim::SimMeter> meter;
    ui::MeterPages *p = nullptr;
    QTemporaryDir dir;
    QStringList chosen; // the files the operator picks next, in order
    std::function<QString(const ui::FileChoice &)> fileDialog; // the pages' own: Qt's file dialog

    explicit MeasureDesk(const QList<QByteArray> &modules = {})
    {
        meter = addMeter(sim::SimMeter::defaultDescription(), modules);
        build();
        p = mainWindow->pages;
        fileDialog = p->chooseFile;
        p->chooseFile = [this](const ui::FileChoice &) { return chosen.isEmpty() ? QString() : chosen.takeFirst(); };
        start();
    }
    void measure(QPushButton *b)
    {
        meterBackend->clearRecords();
        QTest::mouseClick(b, Qt::LeftButton);
        settle();
    }
    QString cell(QTableWidget *g, int r) const { return g->item(r, 1)->text(); }
    QString path(const QString &name) const { return dir.filePath(name); }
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
    QList<QPair<QByteArray, int64_t>> t;
    int64_t last = -1;
    for (const auto &f : d.frames()) {
        t.push_back({f.command, last < 0 ? 0 : f.atMs - last});
        last = f.atMs;
    }
    return t;
}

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
    d.p->FChanB1->setValue(3);
    d.measure(d.p->Button10);

    // Every command with the wait before the next one (waits above 400 ms run in 10 ms passes).
    const QList<QPair<QByteArray, int64_t>> expected = {
        {"RH", 0}, {"MM3", 100}, {"RM3", 1010}, {"RG3", 100}, {"MS3", 1210}, {"RS3", 1210},
        {"MT3", 100}, {"RT3", 3010},
    };
    const auto t = timeline(d);
    ASSERT_EQ(t.size(), expected.size());
    for (int i = 1; i < t.size(); ++i) {
        EXPECT_EQ(t[i].first, expected[i].first);
        // The read of a long reply adds its transfer time after the wait.
        EXPECT_GE(t[i].second, expected[i].second) << t[i].first.constData();
        EXPECT_LE(t[i].second, expected[i].second + 750) << t[i].first.constData();
    }

    ui::MeterPages &p = *d.p;
    EXPECT_FALSE(d.cell(p.MeasResM, 0).trimmed().isEmpty());
    EXPECT_TRUE(d.cell(p.MeasResM, 1).startsWith(' '));
    EXPECT_FALSE(d.cell(p.MeasResM, 2).trimmed().isEmpty());
    EXPECT_EQ(d.cell(p.MeasResW, 0), "   "); // "None" chosen: no 1-Wire reading
    EXPECT_EQ(p.MultiplexerMeasChannel, "3");
    EXPECT_EQ(p.MultiplexerMeasTime, d.clock->timestamp().left(16) + p.MultiplexerMeasTime.mid(16));
    EXPECT_NE(p.MultiplexerMeasTime, "NaN");

    // The red reflectogram, its two labelled markers, and the store behind it.
    const auto &line = p.Reflect1->points(ReflectChart::Line);
    ASSERT_EQ(line.size(), 1024);
    const QStringList store = p.waveformStore();
    ASSERT_EQ(store.size(), 1026);
    EXPECT_EQ(line[10].y, store[10].toInt());
    const auto &m1 = p.Reflect1->points(ReflectChart::Mark1);
    const auto &m2 = p.Reflect1->points(ReflectChart::Mark2);
    ASSERT_EQ(m1.size(), 1);
    ASSERT_EQ(m2.size(), 1);
    EXPECT_EQ(m1[0].label, store[1024]);
    EXPECT_EQ(m2[0].label, store[1025]);
    EXPECT_LT(m1[0].x, m2[0].x);
    EXPECT_EQ(m1[0].colour, QColor(Qt::red));

    // Released: captions back, save buttons usable.
    EXPECT_EQ(p.Button10->text(), "Measure");
    EXPECT_TRUE(p.Button10->isEnabled());
    EXPECT_TRUE(p.OrvEx1->isEnabled());
    EXPECT_TRUE(p.OrvExG->isEnabled());
    EXPECT_TRUE(d.messages().isEmpty());
}

TEST(Measure, HandheldWaitsAndPermittivity)
{
    MeasureDesk d({"H0000002"});
    ASSERT_EQ(d.ctx->session.DeviceKind, 1);
    ui::MeterPages &p = *d.p;
    p.Permit->click();
    EXPECT_EQ(p.MeasRes->item(0, 0)->text(), "Permittivity");
    p.FChanB->setValue(2);
    d.measure(p.Button9);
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
    EXPECT_EQ(p.Reflect->points(ReflectChart::Line).size(), 1024);
    EXPECT_EQ(p.Reflect->points(ReflectChart::Mark1).size(), 1);
    EXPECT_TRUE(p.Reflect1->points(ReflectChart::Line).isEmpty());
    EXPECT_NE(p.HandheldMeasTime, "NaN");
    EXPECT_TRUE(p.OrvEx->isEnabled());
}

TEST(Measure, OnlyTemperatureKeepsTheStoreAndClearsTheChart)
{
    MeasureDesk d;
    ui::MeterPages &p = *d.p;
    d.measure(p.Button10);
    const QStringList before = p.waveformStore();
    ASSERT_EQ(before.size(), 1026);
    p.CheckM1->setChecked(false);
    p.CheckS1->setChecked(false);
    d.measure(p.Button10);
    EXPECT_EQ(d.commands(), (QList<QByteArray>{"RH", "MT1", "RT1"}));
    EXPECT_TRUE(p.Reflect1->points(ReflectChart::Line).isEmpty());
    EXPECT_EQ(p.waveformStore(), before);
    EXPECT_EQ(d.cell(p.MeasResM, 0), "   ");
    EXPECT_TRUE(p.OrvExG1->isEnabled());
}

TEST(Measure, BadReflectogramsAreReportedAndTheRestGoesOn)
{
    struct Case {
        const char *name;
        QList<QByteArray> modules;
        std::function<void(sim::SimMeter &)> fault;
    };
    const Case cases[] = {
        {"handheld 2051 bytes", {"H0000002"}, [](sim::SimMeter &m) { m.failReflectogramLength(2051); }},
        {"multiplexed 4103 chars", {}, [](sim::SimMeter &m) { m.failReflectogramLength(4103); }},
        {"multiplexed non-hex", {}, [](sim::SimMeter &m) { m.failReflectogramHex(100); }},
    };
    for (const Case &c : cases) {
        MeasureDesk d(c.modules);
        ui::MeterPages &p = *d.p;
        const bool hh = d.ctx->session.DeviceKind == 1;
        const QStringList placeholder = p.waveformStore();
        c.fault(*d.meter);
        d.measure(hh ? p.Button9 : p.Button10);
        EXPECT_EQ(d.messages(), "Error while retrieving graph.") << c.name;
        EXPECT_TRUE((hh ? p.Reflect : p.Reflect1)->points(ReflectChart::Line).isEmpty()) << c.name;
        EXPECT_EQ(p.waveformStore(), placeholder) << c.name;
        EXPECT_TRUE(d.commands().contains(hh ? "RT1" : "RT1")) << c.name;
        EXPECT_FALSE(d.cell(hh ? p.MeasRes : p.MeasResM, 2).trimmed().isEmpty()) << c.name;
        closeMessageBoxes();
    }
}

TEST(Measure, NoModuleChosenSendsNothing)
{
    MeasureDesk d({"G00001F3"});
    ASSERT_EQ(d.ctx->session.DeviceKind, 0);
    d.measure(d.p->Button10);
    EXPECT_TRUE(d.commands().isEmpty());
    EXPECT_EQ(d.p->Button10->text(), "Measure");
}

TEST(Measure, SelectedOneWireSensorsAreRead)
{
    MeasureDesk d;
    ui::MeterPages &p = *d.p;
    ASSERT_GT(p.wt->count(), 1);
    ASSERT_GT(p.pt->count(), 1);
    p.wt->setCurrentIndex(1);
    p.pt->setCurrentIndex(2);
    p.CheckM1->setChecked(false);
    p.CheckS1->setChecked(false);
    p.CheckT1->setChecked(false);
    d.measure(p.Button10);
    const QStringList mt = p.mt->toPlainText().split('\n');
    const QStringList mp = p.mp->toPlainText().split('\n');
    EXPECT_EQ(d.commands(), (QList<QByteArray>{"RH", "1M" + mt[0].toLatin1(), "1R", "1M" + mp[1].toLatin1(), "1P"}));
    EXPECT_NE(d.cell(p.MeasResW, 0), "   ");
    EXPECT_NE(d.cell(p.MeasResW, 1), "   ");
    // Changing the pressure sensor blanks its reading.
    p.pt->setCurrentIndex(1);
    EXPECT_EQ(d.cell(p.MeasResW, 1), "  ");
}

TEST(Measure, WindowStaysLiveAndControlsFrozenDuringTheWait)
{
    MeasureDesk d;
    ui::MeterPages &p = *d.p;
    // Hold the measurement inside its first long wait, as a slow meter would.
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<bool> waiting{false};
    d.clock->setSleepObserver([&](int64_t from, int64_t to) {
        if (to - from == 10 && !waiting.exchange(true))
            gate.wait();
    });
    d.meterBackend->clearRecords();
    QTest::mouseClick(p.Button10, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return waiting.load(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(p.Button10->text(), "Measurement in progress...");
    EXPECT_EQ(p.Button9->text(), "Measurement in progress...");
    for (QWidget *w : std::initializer_list<QWidget *>{p.Button10, p.FChanB1, p.OrvEx1, p.OrvClear1, p.Button9, p.FChanB,
                                                       p.ReadChanCfgM, p.Search1Wire})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_EQ(d.mainWindow->progressBar->maximum(), 100);
    // A second press does nothing; other pages still work.
    QTest::mouseClick(p.Button10, Qt::LeftButton);
    d.mainWindow->pageTabs->setCurrentWidget(d.mainWindow->infoPage);
    QCoreApplication::processEvents();
    EXPECT_EQ(d.mainWindow->panelText(1), "not used");
    release.set_value();
    d.settle();
    d.clock->setSleepObserver({});
    EXPECT_EQ(d.commands().count("MM1"), 1);
    EXPECT_EQ(p.Button10->text(), "Measure");
    EXPECT_TRUE(p.Button10->isEnabled());
    EXPECT_TRUE(p.ReadChanCfgM->isEnabled());
}

TEST(Files, ResultsBlocksAppendInOrder)
{
    MeasureDesk d;
    ui::MeterPages &p = *d.p;
    p.FChanB1->setValue(4);
    d.measure(p.Button10);
    const QString file = d.path("results.txt");
    d.chosen = {file, file};
    p.OrvEx1->click();
    p.OrvEx1->click();
    const QStringList lines = readLines(file);
    ASSERT_EQ(lines.size(), 15); // two blocks of seven lines, then the final line end
    EXPECT_EQ(lines[0], p.MultiplexerMeasTime + " ; Device: T00001F1 ; Channel: 4");
    EXPECT_EQ(lines[1], "Moisture  [V/V %] ; " + d.cell(p.MeasResM, 0));
    EXPECT_EQ(lines[2], "Salinity  [S/m] ; " + d.cell(p.MeasResM, 1));
    EXPECT_EQ(lines[3], "Temperature [C] ; " + d.cell(p.MeasResM, 2));
    EXPECT_EQ(lines[4], "1-Wire sensors:");
    EXPECT_EQ(lines[5], "None ; Temperature [C] ; " + d.cell(p.MeasResW, 0));
    EXPECT_EQ(lines[6], "None ; Pressure [mbar] ; " + d.cell(p.MeasResW, 1));
    EXPECT_EQ(lines.mid(7, 7), lines.mid(0, 7));
    EXPECT_EQ(lines[14], "");

    // An unwritable place: the operating system's text, nothing lost, program goes on.
    d.chosen = {d.path("missing/dir/results.txt")};
    p.OrvEx1->click();
    EXPECT_FALSE(d.messages().isEmpty());
}

TEST(Files, SavingOverAnExistingFileAsksNoQuestion)
{
    // Through Qt's own save dialog, as the operator sees it: "Save results" adds to the file,
    // "Save waveform" replaces it; neither asks whether to replace it.
    MeasureDesk d;
    ui::MeterPages &p = *d.p;
    d.measure(p.Button10);
    p.chooseFile = d.fileDialog;
    struct Case {
        const char *what;
        QPushButton *button;
        QString file;
        std::function<void(const QStringList &)> check; // of the file's lines afterwards
    };
    const Case cases[] = {
        {"Save results", p.OrvEx1, d.path("results.txt"),
         [&](const QStringList &now) {
             ASSERT_EQ(now.size(), 9) << "the earlier line, a block of seven, the final line end";
             EXPECT_EQ(now[0], "earlier");
             EXPECT_EQ(now[1], p.MultiplexerMeasTime + " ; Device: T00001F1 ; Channel: 1");
         }},
        {"Save waveform", p.OrvExG1, d.path("wave.grf"),
         [&](const QStringList &now) { EXPECT_EQ(now, p.waveformStore() + QStringList{""}); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QFile old(c.file);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("earlier\r\n");
        old.close();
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
    d.measure(p.Button10);
    const auto red = p.Reflect1->points(ReflectChart::Line);
    const auto red1 = p.Reflect1->points(ReflectChart::Mark1);
    const auto red2 = p.Reflect1->points(ReflectChart::Mark2);
    const QString grf = d.path("wave.grf");
    d.chosen = {grf};
    p.OrvExG1->click();
    ASSERT_EQ(readLines(grf).size(), 1027);

    p.OrvClear1->click();
    EXPECT_TRUE(p.Reflect1->points(ReflectChart::Line).isEmpty());
    EXPECT_TRUE(p.waveformStore().isEmpty());
    d.chosen = {grf};
    p.OrvGLoad1->click();
    EXPECT_EQ(p.OrvGLoad1->text(), "Clear waveform");
    const auto blue = p.Reflect1->points(ReflectChart::MemLine);
    ASSERT_EQ(blue.size(), 1024);
    for (int i = 0; i < 1024; i += 97)
        EXPECT_EQ(blue[i].y, red[i].y);
    EXPECT_EQ(blue[0].colour, QColor(Qt::blue));
    ASSERT_EQ(p.Reflect1->points(ReflectChart::MemMark1).size(), 1);
    EXPECT_EQ(p.Reflect1->points(ReflectChart::MemMark1)[0].x, red1[0].x);
    EXPECT_EQ(p.Reflect1->points(ReflectChart::MemMark1)[0].label, red1[0].label);
    EXPECT_EQ(p.Reflect1->points(ReflectChart::MemMark2)[0].label, red2[0].label);
    // A second click clears the loaded waveform.
    p.OrvGLoad1->click();
    EXPECT_TRUE(p.Reflect1->points(ReflectChart::MemLine).isEmpty());
    EXPECT_EQ(p.OrvGLoad1->text(), "Load waveform");

    // The placeholder store saved before any reflectogram is refused on loading.
    MeasureDesk fresh({"H0000002"});
    const QString ph = fresh.path("placeholder.grf");
    fresh.chosen = {ph, ph};
    fresh.p->OrvExG->setEnabled(true);
    fresh.p->OrvExG->click();
    EXPECT_EQ(readLines(ph).size(), 29);
    fresh.p->OrvGLoad->click();
    EXPECT_EQ(fresh.messages(), "File data error.");
    EXPECT_EQ(fresh.p->OrvGLoad->text(), "Load waveform");
    EXPECT_TRUE(fresh.p->Reflect->points(ReflectChart::MemLine).isEmpty());
}

TEST(Files, ReflectogramSavedThroughTheChartsMenu)
{
    MeasureDesk d;
    ui::MeterPages &p = *d.p;
    d.measure(p.Button10);
    const QString csv = d.path("graph.csv");
    {
        DialogOperator op(csv, QStringLiteral("SaveData"));
        const QPoint at = p.Reflect1->rect().center();
        QContextMenuEvent menu(QContextMenuEvent::Mouse, at, p.Reflect1->mapToGlobal(at));
        // The chart is a scroll area: a mouse's context menu comes through its viewport.
        QApplication::sendEvent(p.Reflect1->viewport(), &menu); // returns when the menu and its dialog are done
        EXPECT_TRUE(op.picked);
        EXPECT_TRUE(op.typed);
    }
    const QStringList lines = readLines(csv);
    ASSERT_GT(lines.size(), p.Reflect1->points(ReflectChart::Line).size());
    const QString image = d.path("graph.png");
    {
        DialogOperator op(image, QStringLiteral("SaveImage"));
        const QPoint at = p.Reflect1->rect().center();
        QContextMenuEvent menu(QContextMenuEvent::Mouse, at, p.Reflect1->mapToGlobal(at));
        QApplication::sendEvent(p.Reflect1->viewport(), &menu);
    }
    EXPECT_FALSE(QImage(image).isNull());
    EXPECT_EQ(d.messages(), "");
}

TEST(Files, MarkerJustBelowZeroStandsOnTheFirstSample)
{
    MeasureDesk d;
    ui::MeterPages &p = *d.p;
    QStringList lines;
    for (int i = 0; i < 1024; ++i)
        lines << QString::number(32100 + i);
    lines << "-5" << "4567"; // -0.5 rounds to sample 0
    const QString grf = d.path("below.grf");
    ASSERT_EQ(measurement::writeLinesCrLf(grf, lines, false), QString());
    d.chosen = {grf};
    p.OrvGLoad1->click();
    EXPECT_EQ(d.messages(), "");
    EXPECT_EQ(p.OrvGLoad1->text(), "Clear waveform");
    const auto &m1 = p.Reflect1->points(ReflectChart::MemMark1);
    ASSERT_EQ(m1.size(), 1);
    EXPECT_EQ(m1[0].x, 0);
    EXPECT_EQ(m1[0].y, 32100);
    EXPECT_EQ(m1[0].label, "-5");
    QStringList shown; // the texts drawn on the chart
    for (QGraphicsItem *item : p.Reflect1->scene()->items())
        if (auto *text = qgraphicsitem_cast<QGraphicsSimpleTextItem *>(item); text && text->isVisible())
            shown << text->text();
    EXPECT_TRUE(shown.contains("-5")) << shown.join('|').toStdString();
}

TEST(Files, ClearAllOnTheHandheldPage)
{
    MeasureDesk d({"H0000002"});
    ui::MeterPages &p = *d.p;
    d.measure(p.Button9);
    ASSERT_TRUE(p.OrvEx->isEnabled());
    p.OrvClear->click();
    EXPECT_FALSE(p.OrvEx->isEnabled());
    EXPECT_FALSE(p.OrvExG->isEnabled());
    EXPECT_EQ(d.cell(p.MeasRes, 0), "  ");
    EXPECT_EQ(d.cell(p.MeasRes, 2), " ");
    EXPECT_EQ(p.HandheldMeasTime, "NaN");
    EXPECT_TRUE(p.Reflect->points(ReflectChart::Mark1).isEmpty());
}
