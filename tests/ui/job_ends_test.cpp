// A page's job queued behind one that loses the meter, or losing it itself, through the real
// window in virtual time: whatever the end, the controls the job froze are usable again once
// the meter is back, the page shows nothing the meter did not answer, and the status bar says
// what was not done.
#include "desk.h"
#include "ui/logger_module_pages.h"
#include "ui/meter_pages.h"
#include "ui/service_pages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <future>
#include <gtest/gtest.h>

using namespace pliv;
using namespace pliv::testing;

namespace {

const QString kMeter = QString::fromLatin1(sim::SimMeter::defaultDescription());

struct HeldDesk : Desk {
    std::shared_ptr<sim::SimMeter> meter = addMeter();
    QTemporaryDir dir;
    ui::MeterPages *p = nullptr;
    ui::ServicePages *sp = nullptr;

    HeldDesk()
    {
        build();
        p = mainWindow->pages;
        sp = mainWindow->service;
        sp->weighing().setFilePath(dir.filePath("weighing.txt"));
        start();
    }
    QString radios() const
    {
        QString s;
        for (int i = 0; i < 8; ++i)
            s += p->multiplexedTypeBRadios[i]->isChecked() ? 'b' : p->multiplexedTypeARadios[i]->isChecked() ? 'a' : '-';
        return s;
    }
    QString cell(QTableWidget *g, int row, int col) const { return g->item(row, col)->text(); }
};

// The channel configuration as the buttons show it, channel 1 first.
QString radiosOf(const QString &config)
{
    QString s;
    for (int n = 1; n <= 8; ++n)
        s += config[8 - n] == '1' ? 'b' : 'a';
    return s;
}

QString lastLine(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QStringList lines = QString::fromLatin1(f.readAll()).split("\r\n", Qt::SkipEmptyParts);
    return lines.isEmpty() ? QString() : lines.last();
}

struct HeldCase {
    const char *name;
    // Where the meter goes: in the held job (the page's job then finds the link closed), or
    // in the page's own job, at its first command.
    bool lostInHeldJob;
    // Sets the page up and returns the control to click while the held job runs.
    std::function<QAbstractButton *(HeldDesk &)> prepare;
    QString note; // how the status bar's note begins
    // The meter is back: nothing unconfirmed shows, the controls are usable.
    std::function<void(HeldDesk &)> check;
};

} // namespace

TEST(JobEnds, AJobThatLosesTheMeterLeavesItsPageUsableAndShowingOnlyWhatTheMeterAnswered)
{
    const std::vector<HeldCase> cases{
        {"measure", false, [](HeldDesk &d) { return d.p->multiplexedMeasureButton; },
         "Measurement not finished: meter link lost (",
         [](HeldDesk &d) {
             EXPECT_EQ(d.p->multiplexedMeasureButton->text(), "Measure");
             for (QWidget *w : QList<QWidget *>{
                      d.p->multiplexedChannelSpin, d.p->multiplexedPermittivityCheck, d.p->multiplexedSaveResultsButton,
                      d.p->multiplexedClearAllButton, d.p->multiplexedSaveWaveformButton, d.p->multiplexedLoadWaveformButton})
                 EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
             for (int r = 0; r < 3; ++r)
                 EXPECT_EQ(d.cell(d.p->multiplexedResultGrid, r, 1).trimmed(), "") << r;
             EXPECT_EQ(d.p->MultiplexerMeasTime, "NaN");
         }},
        {"save channel configuration", true,
         [](HeldDesk &d) {
             d.p->multiplexedTypeBRadios[7]->setChecked(true);
             d.p->multiplexedTypeARadios[0]->setChecked(true);
             return d.p->multiplexedSaveConfigButton;
         },
         "Channel configuration not confirmed by the meter: meter link lost (the meter is not connected)",
         [](HeldDesk &d) {
             EXPECT_EQ(d.meter->channelConfig(0xF1), std::optional<uint8_t>(0));
             EXPECT_EQ(d.radios(), radiosOf(d.p->MultiplexerChannelConfig));
             EXPECT_EQ(d.radios(), "aaaaaaaa");
             EXPECT_FALSE(d.p->consoleLog->toPlainText().contains("SP"));
         }},
        {"read channel configuration", false,
         [](HeldDesk &d) {
             d.p->multiplexedTypeBRadios[2]->setChecked(true);
             return d.p->multiplexedReadConfigButton;
         },
         "Channel configuration not read: meter link lost (",
         [](HeldDesk &d) { EXPECT_EQ(d.radios(), radiosOf(d.p->MultiplexerChannelConfig)); }},
        {"1-Wire search", true, [](HeldDesk &d) { return d.p->searchOneWireButton; },
         "1-Wire search not finished: meter link lost (the meter is not connected)", [](HeldDesk &) {}},
        {"read memory", true,
         [](HeldDesk &d) {
             d.p->consoleLog->clear();
             return d.p->readMemoryButton;
         },
         "Memory not read: meter link lost (the meter is not connected)",
         [](HeldDesk &d) { EXPECT_EQ(d.p->consoleLog->toPlainText(), ""); }},
        {"air pressure", false,
         [](HeldDesk &d) {
             for (int k = 1; k <= 8; ++k)
                 d.sp->pressureSensorGrid->item(k, 1)->setText("8000000");
             return d.sp->airPressureButton;
         },
         "Pressure readings not read: meter link lost (",
         [](HeldDesk &d) {
             for (int k = 1; k <= 8; ++k)
                 EXPECT_EQ(d.cell(d.sp->pressureSensorGrid, k, 1), "") << k;
         }},
        {"write to sensors", false,
         [](HeldDesk &d) {
             for (int k = 2; k <= 8; ++k)
                 for (auto [col, text] : {std::pair{0, "28000000000000AB"}, {3, "0030D4"}, {4, "7704C0"}})
                     d.sp->pressureSensorGrid->item(k, col)->setText(text);
             return d.sp->writeSensorsButton;
         },
         "Sensor coefficients not all written: meter link lost (",
         [](HeldDesk &d) {
             for (const QByteArray &c : d.commands())
                 EXPECT_FALSE(c.startsWith("1I")) << c.constData();
         }},
        {"conductivity", true,
         [](HeldDesk &d) {
             d.sp->probeReading(ui::ServicePages::ProbeGrid::Laboratory, 0, 1)->setText("1234");
             return d.sp->probeButton(ui::ServicePages::ProbeGrid::Laboratory, 0, 0);
         },
         "Conductivity not measured: meter link lost (the meter is not connected)",
         [](HeldDesk &d) { EXPECT_EQ(d.sp->probeReading(ui::ServicePages::ProbeGrid::Laboratory, 0, 1)->text(), ""); }},
        {"weighing", false,
         [](HeldDesk &d) {
             d.sp->weighWithBalanceCheck->setChecked(false);
             return d.sp->weighNowButton;
         },
         "Weighing cycle not finished: meter link lost (",
         [](HeldDesk &d) {
             // The line went to the file with the readings the meter gave (none); shown as written.
             EXPECT_EQ(d.sp->weighingLineLabel->text(), lastLine(d.sp->weighing().filePath()));
             EXPECT_TRUE(d.sp->weighing().idle());
         }},
        {"GPRS connection", true, [](HeldDesk &d) { return d.mainWindow->loggerModules->gprsConnectionButton; },
         "\"Start GPRS connection\" may not have reached module T00001F1: meter link lost (the meter is not connected)",
         [](HeldDesk &) {}},
    };
    for (const HeldCase &c : cases) {
        SCOPED_TRACE(c.name);
        HeldDesk d;
        QSignalSpy back(d.mainWindow.get(), &MainWindow::reconnected);
        QAbstractButton *button = c.prepare(d);
        ASSERT_NE(button, nullptr);
        // A job that is not the operator's holds the link: the page's controls stay enabled.
        std::promise<void> started, gate;
        d.ctx->worker.submitBackground("held", [&, lose = c.lostInHeldJob, opened = gate.get_future().share()] {
            started.set_value();
            opened.wait();
            if (lose)
                d.ctx->exchange.SendCommand(true, "RH", {}, {}, 100);
        });
        started.get_future().wait();
        ASSERT_TRUE(button->isEnabled());
        button->click();
        d.meterBackend->unplug(kMeter, d.clock->nowMs(), 1000);
        gate.set_value();
        ASSERT_TRUE(waitFor([&] {
            d.settle();
            return back.count() == 1;
        }));
        d.settle();
        EXPECT_TRUE(d.mainWindow->jobNoticeLabel->toolTip().startsWith(c.note))
            << d.mainWindow->jobNoticeLabel->toolTip().toStdString();
        EXPECT_TRUE(button->isEnabled());
        for (QWidget *w : d.p->busyGuarded())
            EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
        c.check(d);
        closeMessageBoxes();
    }
}
