// A day's work through the real window in virtual time: the example logger configuration
// logs while the example irrigation programme doses from its readings, for the programme's
// whole length. Virtual time is a simulation: the same run gives the same bytes in every file,
// so the files are checked exactly, and two runs are compared byte for byte.
#include "desk.h"
#include "file_contents.h"
#include "irrigation/irrig_logs.h"
#include "ui/emergency_page.h"
#include "ui/irrigation_page.h"
#include "ui/logger_pages.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <gtest/gtest.h>

using namespace pliv;
using namespace pliv::testing;

namespace {

const QString LoggerExample = QStringLiteral(PLIV_SOURCE_DIR "/examples/logger_example.csv");
// The example programme's objects, with two shorter cycles: an hour in all.
const QByteArray Programme = "Irrigation programme;;;;;\r\n"
                             "Address;Volume [ml];Probes;;;\r\n"
                             "V31;500;M11;M12\r\n"
                             "V32;400;ME1\r\n"
                             ";\r\n"
                             "time_configuration\r\n"
                             "Duration [h.min];Interval [min];Object;Target;Object;Target\r\n"
                             "0.30;5;V31;30;V32;25\r\n"
                             "0.30;10;V31;28;V32;24,5\r\n";
const QStringList Files{"logger_nora.txt", "logger_handheld.txt", irrigation::IrrigLogs::ControlLog,
                        irrigation::IrrigLogs::DoseCsv, irrigation::IrrigLogs::DoseLog};

struct Day {
    QMap<QString, QByteArray> files;
    uint64_t passes = 0;
    int64_t endedAtMs = 0;
    bool leakOrStuck = false;
    bool completed = false;
};

// Starts the logger, then (a virtual minute later) the programme; stops the logger when the
// programme has ended, and returns what the files hold.
Day runDay(const QString &folder)
{
    Day day;
    // Numbers in the logs follow the locale's decimal mark: the same bytes on any machine.
    const QLocale oldLocale;
    QLocale::setDefault(QLocale::c());
    const QString oldDir = QDir::currentPath();
    QDir::setCurrent(folder); // the logger example's output files are relative
    {
        Desk d;
        d.addMeter();
        d.build();
        d.ctx->IrrigationLogs.setFolder(folder);
        MainWindow &w = *d.mainWindow;
        ui::LoggerPages &logger = *w.logger;
        ui::IrrigationPage &irrigation = *w.irrigation;
        {
            // From the program's start on, time moves only as the test lets it.
            TimeDriver time(*d.clock);
            const int64_t t0 = d.clock->nowMs();
            w.start();
            time.runUntil(t0 + 5000); // connected
            w.loggerAction->trigger();
            EXPECT_TRUE(logger.loadConfig(LoggerExample));
            QTest::mouseClick(logger.startStopButton, Qt::LeftButton);
            EXPECT_EQ(logger.startStopButton->text(), "Stop Logger");
            time.runUntil(t0 + 60 * 1000);

            const QString programme = QDir(folder).filePath("programme.csv");
            QFile file(programme);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(Programme) == Programme.size());
            file.close();
            irrigation.chooseConfigFile = [programme] { return programme; };
            QTest::mouseClick(irrigation.loadConfigButton, Qt::LeftButton);
            irrigation.manualFlowField->setValue(500);
            QTest::mouseClick(irrigation.startButton, Qt::LeftButton);
            // Two cycles of half an hour: the programme ends by itself; its last pass and the
            // logger go on a few minutes more.
            time.runUntil(d.clock->nowMs() + (60 + 5) * 60 * 1000);
            day.completed = false;
            for (QMessageBox *box : openMessageBoxes())
                day.completed = day.completed || box->text() == "All programmed cycles completed.";
            QTest::mouseClick(irrigation.stopButton, Qt::LeftButton);
            QTest::mouseClick(logger.startStopButton, Qt::LeftButton);
            EXPECT_TRUE(time.runUntil([&] { return logger.startStopButton->text() == "Start Logger"; },
                                      d.clock->nowMs() + 600 * 1000));
            day.endedAtMs = d.clock->nowMs() - t0;
            day.passes = d.ctx->relayThread->passes();
        }
        closeMessageBoxes();
        w.emergency->checkAlarms(); // the alarm table as the monitor sees the day's end
        day.leakOrStuck = w.emergency->cell(2, 1) == "1" || w.emergency->cell(2, 2) == "1";
    }
    for (const QString &f : Files)
        day.files[f] = contents(QDir(folder).filePath(f));
    QDir::setCurrent(oldDir);
    QLocale::setDefault(oldLocale);
    return day;
}

QByteArray sha256(const QByteArray &b) { return QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex().left(16); }

} // namespace

TEST(ProgrammeDay, LoggerAndIrrigationGiveTheSameBytesOnEveryRun)
{
    QTemporaryDir first, second;
    const Day a = runDay(first.path());
    const Day b = runDay(second.path());

    for (const QString &f : Files) {
        EXPECT_FALSE(a.files[f].isEmpty()) << f.toStdString();
        EXPECT_EQ(a.files[f], b.files[f]) << f.toStdString() << " differs between two runs of the same day";
    }
    EXPECT_EQ(a.passes, b.passes);
    EXPECT_EQ(a.endedAtMs, b.endedAtMs);
    EXPECT_FALSE(a.leakOrStuck);
    EXPECT_TRUE(a.completed);

    // The bytes themselves, exactly: the dosing log in full, the rest by their digests.
    EXPECT_EQ(a.files["log_dose.txt"], QByteArray(
        "2026-01-01 12:01:00 FT31-4071 FT32-4421\r\n"
        "2026-01-01 12:06:00 FT31-3971 FT32-4271\r\n"
        "2026-01-01 12:11:00 FT31-3921 FT32-4171\r\n"
        "2026-01-01 12:16:00 FT31-3821 FT32-4121\r\n"
        "2026-01-01 12:21:00 FT31-4021 FT32-4271\r\n"
        "2026-01-01 12:26:00 FT31-4071 FT32-4171\r\n"
        "2026-01-01 12:31:00 FT31-3771 FT32-4271\r\n"
        "2026-01-01 12:41:00 FT31-2721 FT32-3971\r\n"
        "2026-01-01 12:51:00 FT31-2771 FT32-3971\r\n"
        "2026-01-01 13:01:00 FT31-2671 FT32-4071\r\n"));
    const QMap<QString, QByteArray> digests{{"logger_nora.txt", "fd8c579356b75f3d"},
                                           {"logger_handheld.txt", "74d0038c982f5064"},
                                           {"Irrigation control log.txt", "2bcaf1febd1881c9"},
                                           {"IrrigLog.csv", "0c6307058f84808c"}};
    for (auto it = digests.begin(); it != digests.end(); ++it)
        EXPECT_EQ(sha256(a.files[it.key()]), it.value()) << it.key().toStdString();
    EXPECT_TRUE(a.files["logger_nora.txt"].startsWith("2026-01-01 M11 T11 P11 M12 S12 A11 \r\n"
                                                      "2026-01-01 12:00:06 21.4 18.8 -21.0 25.0 0.033 19.82 \r\n"));
    // V32's probe "E1" is logged as moisture (ME1) and as permittivity (NE1) in one row: the
    // programme doses from the moisture, about a third of what the permittivity would give.
    EXPECT_TRUE(a.files[irrigation::IrrigLogs::ControlLog].contains("   Object V32, water vol. to dose: 38.4\r\n"));
    EXPECT_EQ(a.passes, 10u);
    EXPECT_EQ(a.endedAtMs, 3961000);
}
