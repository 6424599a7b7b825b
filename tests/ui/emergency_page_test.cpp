// The "Emergency" page through the real window, with a real mail server on loopback: a new
// user's settings, one mail per alarm, the clear button, "Send test email", the memo and
// "emergency_log.txt".
#include "../alarms/mail_server.h"
#include "desk.h"
#include "shell/build_info.h"
#include "test_printers.h"
#include "ui/emergency_page.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QJsonArray>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimeEdit>
#include <QTimer>
#include <QtTest/QTest>
#include <gtest/gtest.h>

using namespace pliv;
using namespace pliv::testing;

TEST(EmergencyPage, ControlsStartWithTheirDefaults)
{
    Desk d;
    d.addMeter();
    d.start();
    ui::EmergencyPage &p = *d.mainWindow->emergency;
    EXPECT_TRUE(p.alarmTimer->isActive()) << "the alarm timer runs from the start";
    // The other tests stop this timer and call checkAlarms() themselves after each virtual second,
    // which matches this interval.
    EXPECT_EQ(p.alarmTimer->interval(), 1000);
    EXPECT_EQ(d.mainWindow->loggerTabs->tabText(4), "Emergency");
    // The tab's position matters as well as its title: the tests below open the page by index 4.
    EXPECT_TRUE(d.mainWindow->loggerTabs->widget(4)->isAncestorOf(p.mailTraceView));
    EXPECT_EQ(p.mailServerEdit->text(), PLIV_MAIL_SERVER);
    EXPECT_EQ(p.senderEdit->text(), PLIV_MAIL_FROM);
    EXPECT_EQ(p.receiverEdit->text(), PLIV_MAIL_TO);
    EXPECT_EQ(p.userNameEdit->text(), "guest");
    EXPECT_EQ(p.userNameEdit->toolTip(), "write user name to visible in emergency E-mail subject");
    EXPECT_EQ(p.passwordEdit->text(), "");
    EXPECT_EQ(p.passwordEdit->echoMode(), QLineEdit::Password);
    EXPECT_EQ(p.dailyWaterLimitField->value(), 10);
    EXPECT_EQ(p.dailyWaterLimitField->minimum(), 0);
    EXPECT_EQ(p.dailyWaterLimitField->maximum(), 300);
    EXPECT_EQ(p.dailyWaterLimitField->decimals(), 3);
    // 0.1 has no exact binary form, so the step is compared with a tolerance; the whole numbers
    // above need none.
    EXPECT_DOUBLE_EQ(p.dailyWaterLimitField->singleStep(), 0.1);
    EXPECT_EQ(p.dose24hLabel->text(), "0.0");
    EXPECT_TRUE(p.mailTraceView->isReadOnly());
    EXPECT_TRUE(p.mailTraceView->toPlainText().isEmpty());
    EXPECT_EQ(p.sendingConditionsGroup->title(), "SMS / E-mail sending conditions");
    // The '&' only marks the keyboard shortcut, so it is taken out before the caption is compared.
    EXPECT_EQ(p.testEmailButton->text().remove('&'), "Send test email");
    // Gathers the texts of all labels on the tab, so that the captions are found wherever they
    // stand in the layout.
    QStringList labels;
    for (QLabel *l : d.mainWindow->loggerTabs->widget(4)->findChildren<QLabel *>())
        labels << l->text();
    for (const char *l : {"Sender E-mail server:", "Sender E-mail:", "Receiver E-mail:", "User Name:",
                          "diurnal water limit [litre/24h]", "current diurnal water dose:",
                          "Logs written to emergency_log.txt file"})
        EXPECT_TRUE(labels.contains(l)) << l;
    QStringList headings;
    for (int c = 0; c < 3; ++c)
        headings << p.sendingConditionsGroup->findChild<QLabel *>(QStringLiteral("AlarmHeading%1").arg(c))->text();
    EXPECT_EQ(headings, (QStringList{"Alarm", "Set Email activity", "Active"}));
    const QStringList captions{"clear water leakage alarm", "clear lack of water alarm", "clear tdr probe errors alarm"};
    const QStringList alarms{"leak", "stuck valve", "TDR error"};
    // cell() takes the column first and counts alarm rows from 1, row 0 being left to the
    // headings, while the button and box arrays count from 0. Column 1 is the e-mail activity and
    // column 2 the active state, both "0" at the start.
    for (int row = 1; row <= 3; ++row) {
        EXPECT_EQ(p.alarmClearButtons[row - 1]->text().remove('&'), captions[row - 1]);
        EXPECT_EQ(p.emailActivityBoxes[row - 1]->accessibleName(), "Set Email activity: " + alarms[row - 1]);
        EXPECT_EQ(p.activeBoxes[row - 1]->accessibleName(), "Active: " + alarms[row - 1]);
        EXPECT_EQ(p.cell(1, row), "0");
        EXPECT_EQ(p.cell(2, row), "0");
    }
}

TEST(EmergencyPage, ANewUserGetsOneMailPerAlarm)
{
    MailServer server;
    ASSERT_TRUE(server.ok()) << server.error().toStdString();
    QTemporaryDir dir;
    // "emergency_log.txt" is written to the current folder, so the test works in a temporary one
    // and goes back to this path at the end.
    const QString oldDir = QDir::currentPath();
    QDir::setCurrent(dir.path());
    {
        Desk d;
        d.addMeter();
        d.start();
        ui::EmergencyPage &p = *d.mainWindow->emergency;
        p.alarmTimer->stop(); // the seconds below are the virtual clock's
        d.mainWindow->loggerAction->trigger();
        d.mainWindow->loggerTabs->setCurrentIndex(4);
        p.mailer().setExtraCaFile(server.caFile());
        // Does what one tick of the stopped timer would: the virtual clock moves on first, then
        // the page checks its alarms at the new time.
        auto second = [&] {
            d.clock->sleepFor(1000);
            p.checkAlarms();
        };
        int finished = 0;
        QObject::connect(&p, &ui::EmergencyPage::mailFinished, [&](bool sent) {
            // Holds for each mail of this test, so a failed one is reported with its trace and
            // still counted.
            EXPECT_TRUE(sent) << p.mailTraceView->toPlainText().toStdString();
            ++finished;
        });
        // Seconds pass until the mail under way has ended.
        auto untilMailed = [&](int count) {
            // Each poll lets one virtual second pass while the real connection goes on. `count` is
            // the total since the connection to the signal, not a number of further mails; as the
            // test is for equality, a total already past `count` runs into the time limit.
            return waitFor([&] {
                second();
                return finished == count;
            }, 60000);
        };

        // The fields start with default texts, and typed keys are added to what is there, so they
        // must be emptied first.
        for (QLineEdit *e : {p.mailServerEdit, p.senderEdit, p.receiverEdit, p.userNameEdit, p.passwordEdit})
            e->clear();
        QTest::keyClicks(p.mailServerEdit, QStringLiteral("localhost:%1").arg(server.port()));
        QTest::keyClicks(p.senderEdit, MailServer::Login);
        QTest::keyClicks(p.passwordEdit, MailServer::Password);
        QTest::keyClicks(p.receiverEdit, "keeper@site.example");
        QTest::keyClicks(p.userNameEdit, "Greenhouse 2");
        // The operator ticks the leak's e-mail activity; the "Active" box does not take a click.
        QTest::mouseClick(p.emailActivityBoxes[0], Qt::LeftButton);
        // Clicks the box of row 2, whose cell is still "0" below.
        QTest::mouseClick(p.activeBoxes[1], Qt::LeftButton);
        EXPECT_EQ(p.cell(1, 1), "1");
        EXPECT_TRUE(p.monitor().emailActivity(1));
        EXPECT_EQ(p.cell(2, 2), "0");

        // The dose counts in ten-thousandths of a litre: 100000 is 10 l, the default limit. The
        // alarm needs more than the limit, so it comes only with the next 5000, at 10.5 l.
        d.ctx->HourlyDose.add(100000); // exactly the limit: no alarm
        second();
        EXPECT_EQ(p.dose24hLabel->text(), "10");
        EXPECT_EQ(p.cell(2, 1), "0");
        d.ctx->HourlyDose.add(5000);
        second();
        EXPECT_EQ(p.dose24hLabel->text(), "10.5");
        EXPECT_EQ(p.cell(2, 1), "1");
        // Nor does the keyboard clear it: only its clear button does.
        QTest::keyClick(p.activeBoxes[0], Qt::Key_Space);
        EXPECT_EQ(p.cell(2, 1), "1");
        ASSERT_TRUE(untilMailed(1));
        // The water stays over the limit for these twenty checks; an alarm that is already active
        // must not mail again.
        for (int i = 0; i < 20; ++i)
            second();
        EXPECT_EQ(server.mails().size(), 1) << "one mail, not one a second";

        // Cleared while still over the limit: one more.
        QTest::mouseClick(p.alarmClearButtons[0], Qt::LeftButton);
        // Read before another second passes, since the next check raises the alarm again: the
        // total is still 10.5 l.
        EXPECT_EQ(p.cell(2, 1), "0");
        ASSERT_TRUE(untilMailed(2));

        // "Send test email", twice, the second while the first is under way.
        QTest::mouseClick(p.testEmailButton, Qt::LeftButton);
        second();
        // Without a mail under way here, the second click would not show that a request made
        // meanwhile is kept and sent afterwards.
        ASSERT_TRUE(p.mailer().busy());
        QTest::mouseClick(p.testEmailButton, Qt::LeftButton);
        second();
        ASSERT_TRUE(untilMailed(3));
        ASSERT_TRUE(untilMailed(4));
        // Five more checks give a surplus fifth mail the chance to appear before the count is
        // compared.
        for (int i = 0; i < 5; ++i)
            second();
        EXPECT_EQ(finished, 4);

        const QList<QJsonObject> mails = server.mails();
        ASSERT_EQ(mails.size(), 4);
        QStringList bodies;
        for (const QJsonObject &m : mails) {
            const QString content = m["content"].toString();
            EXPECT_TRUE(content.contains("\r\nSubject: Greenhouse 2 PLIV emergency message\r\n"));
            EXPECT_EQ(m["rcpt_tos"].toArray().toVariantList(), QVariantList{"keeper@site.example"});
            // The first empty line ends the mail's headers; the 4 skips its two line ends, leaving
            // the text alone.
            bodies << content.mid(content.indexOf("\r\n\r\n") + 4).trimmed();
        }
        // The leak is raised every second while over the limit, so the test mails name it too.
        QStringList alarmLines;
        // The first line of the text names the alarms; the lines after it hold time and water and
        // are compared separately.
        for (const QString &b : bodies)
            alarmLines << b.section(QStringLiteral("\r\n"), 0, 0);
        EXPECT_EQ(alarmLines, (QStringList{"Leak water alarm", "Leak water alarm", "Leak water alarm test alarm message",
                                           "Leak water alarm test alarm message"}));
        // Below the alarms, what a reader acts on: when, the water against the limit, the site.
        const QString timeLine = QStringLiteral("Time: ") + d.clock->wallNow().toString("yyyy-MM-dd");
        EXPECT_TRUE(bodies[0].contains(QStringLiteral("\r\n\r\n") + timeLine)) << bodies[0].toStdString();
        EXPECT_TRUE(bodies[0].contains("\r\nWater of the last 24 h: 10.5 l (limit 10 l)\r\nSite: Greenhouse 2"))
            << bodies[0].toStdString();
        EXPECT_EQ(p.cell(2, 1), "1");
        EXPECT_EQ(p.cell(2, 2), "0");
        EXPECT_EQ(p.cell(2, 3), "0");

        // The memo holds the last connection's trace; the file all four.
        const QStringList memo = p.mailTraceView->toPlainText().split('\n');
        EXPECT_TRUE(memo.first().endsWith(" => Send test emergency email"));
        EXPECT_EQ(memo.value(1), "Connecting...");
        EXPECT_TRUE(memo.contains("Message sent successfuly"));
        EXPECT_EQ(memo.last(), "Disconnected from server");
        QFile log(dir.filePath("emergency_log.txt"));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(log.readAll());
        EXPECT_EQ(text.count("=> Send test emergency email"), 4);
        EXPECT_EQ(text.count("Message sent successfuly\r\n"), 4);
        // The file ends its lines with "\r\n" and the memo is split at "\n"; joined again with
        // "\r\n", the memo must be exactly the file's tail.
        EXPECT_TRUE(text.endsWith(memo.join("\r\n") + "\r\n"));
        // The trace records the talk with the server, login included, and the password as typed
        // must appear neither in the file nor in the memo.
        EXPECT_FALSE(text.contains(MailServer::Password));
        EXPECT_FALSE(p.mailTraceView->toPlainText().contains(MailServer::Password));
    }
    // Done after the inner block, when the desk that writes to the temporary folder is gone, and
    // before that folder is removed.
    QDir::setCurrent(oldDir);
}

TEST(EmergencyPage, ARefusedQuitLeavesTheProgramRunning)
{
    // This server takes the message but answers the closing QUIT with an error, so the failure
    // comes when the mail is already delivered.
    MailServer server({QStringLiteral("--refuse-quit")});
    ASSERT_TRUE(server.ok()) << server.error().toStdString();
    QTemporaryDir dir;
    const QString oldDir = QDir::currentPath();
    QDir::setCurrent(dir.path());
    {
        Desk d;
        d.addMeter();
        d.start();
        d.mainWindow->loggerAction->trigger();
        ui::EmergencyPage &p = *d.mainWindow->emergency;
        p.alarmTimer->stop();
        p.mailer().setExtraCaFile(server.caFile());
        p.mailServerEdit->setText(QStringLiteral("localhost:%1").arg(server.port()));
        p.senderEdit->setText(MailServer::Login);
        p.passwordEdit->setText(MailServer::Password);
        QSignalSpy finished(&p, &ui::EmergencyPage::mailFinished);
        QTest::mouseClick(p.testEmailButton, Qt::LeftButton);
        d.clock->sleepFor(1000);
        p.checkAlarms();
        // The signal is awaited in real time here; a single check after the click was enough to
        // start the mail.
        ASSERT_TRUE(waitFor([&] { return finished.count() == 1; }, 60000));
        EXPECT_TRUE(finished[0][0].toBool()) << "the message was accepted before QUIT";
        EXPECT_EQ(server.mails().size(), 1);
        const QStringList memo = p.mailTraceView->toPlainText().split('\n');
        const qsizetype refused = memo.indexOf("QUIT refused by the server; disconnected all the same");
        // indexOf() gives -1 for a missing line, and the next check reads the line before this
        // one, so the position must be at least 1.
        ASSERT_GT(refused, 0) << p.mailTraceView->toPlainText().toStdString();
        EXPECT_EQ(memo[refused - 1], "500 5.5.1 QUIT not now");
        EXPECT_EQ(memo.last(), "Disconnected from server");
        // Lets events still queued be handled, so that an end of the program asked for by the
        // failure would show in the two checks below.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
        EXPECT_TRUE(d.mainWindow->isVisible());
        EXPECT_EQ(d.ended->count(), 0) << "the program goes on";
    }
    QDir::setCurrent(oldDir);
}

namespace {

// The page set up to mail through the loopback server, its alarm timer stepped by the test;
// "emergency_log.txt" goes to a folder of the test's own.
struct MailingPage {
    // The desk must have its main window already, since the page is taken from it here. Desk and
    // server are declared before this object in the tests and so outlive it.
    MailingPage(Desk &desk, MailServer &server) : d(desk), p(*desk.mainWindow->emergency)
    {
        QDir::setCurrent(work.path());
        p.alarmTimer->stop(); // the seconds below are the virtual clock's
        p.mailer().setExtraCaFile(server.caFile());
        p.mailServerEdit->setText(QStringLiteral("localhost:%1").arg(server.port()));
        p.senderEdit->setText(MailServer::Login);
        p.passwordEdit->setText(MailServer::Password);
        p.receiverEdit->setText("keeper@site.example");
        p.userNameEdit->setText("Greenhouse 2");
        // Counts each mail that ended, sent or not. A test with a refused login can therefore wait
        // for its failure in the same way as for a success.
        QObject::connect(&p, &ui::EmergencyPage::mailFinished, [this] { ++finished; });
        QObject::connect(&p, &ui::EmergencyPage::statusReportFinished, [this](const QString &a) { answers << a; });
    }
    void second()
    {
        d.clock->sleepFor(1000);
        p.checkAlarms();
    }
    // Seconds pass until `count` mails have ended.
    bool untilMailed(int count)
    {
        return waitFor([&] {
            second();
            return finished == count;
        }, 60000);
    }
    // The wall clock runs on to `when` (the timer not looking meanwhile), then one second.
    void jumpTo(const QDateTime &when)
    {
        // Stops one second short and leaves the last one to second(), so the check runs exactly at
        // `when`: from 12:00:01 to 12:59:59 it sleeps 3597 s and then steps 1 s. `when` must lie
        // at least a second ahead.
        d.clock->sleepFor(d.clock->wallNow().msecsTo(when) - 1000);
        second();
    }
    // Leaves the temporary folder before the member `work` is destroyed and removes it; the body
    // of a destructor runs before its members go.
    ~MailingPage() { QDir::setCurrent(oldFolder); }
    // Initialised before the constructor's body changes the folder, so it holds the path from
    // before.
    const QString oldFolder = QDir::currentPath();
    QTemporaryDir work;
    Desk &d;
    ui::EmergencyPage &p;
    int finished = 0;
    QStringList answers;
};

// The lines of a mail's text.
QStringList bodyLines(const QJsonObject &mail)
{
    // Unlike a trimmed text, this keeps empty lines, so a line's index is its place in the mail: 0
    // the title, 1 the time, 2 the start of the period.
    const QString content = mail["content"].toString();
    return content.mid(content.indexOf("\r\n\r\n") + 4).split("\r\n");
}

} // namespace

// The status report, on at 13:00: mailed when the time comes, telling what ran since the start;
// not again that day, also when the wall clock is set back over the time; after three days
// asleep, one report, not three.
TEST(EmergencyPage, TheDailyStatusReportComesOnceADayAndTellsWhatRan)
{
    MailServer server;
    ASSERT_TRUE(server.ok()) << server.error().toStdString();
    QTemporaryDir dir;
    Desk d;
    d.addMeter();
    d.start();
    d.mainWindow->loggerAction->trigger();
    d.mainWindow->loggerTabs->setCurrentIndex(4);
    MailingPage m(d, server);
    ui::EmergencyPage &p = m.p;
    EXPECT_EQ(p.statusReportGroup->title(), "Daily status report");
    EXPECT_FALSE(p.statusReportBox->isChecked()) << "off unless the operator wants it";
    // The desk's clock starts at 12:00, as the expected "Since" line shows, so the report falls
    // due one hour into the run.
    p.statusReportTimeEdit->setTime(QTime(13, 0));
    QTest::mouseClick(p.statusReportBox, Qt::LeftButton);
    ASSERT_TRUE(p.statusReportBox->isChecked());

    const QString results = dir.filePath("results.txt");
    for (int sweep = 0; sweep < 3; ++sweep)
        d.ctx->activity.sweepWritten(results);
    d.ctx->activity.dosingPass();
    // The amount is in millilitres and the report tells litres: 118.2 becomes "0.1182 l".
    d.ctx->activity.dosed(QString::fromUtf8("Ł31"), 118.2);
    d.ctx->activity.reading("M21", {"23.4", "%", d.clock->nowMs()});
    // Taken before the clock moves, so it is the same moment as the reading's own time stamp.
    const QString readAt = d.clock->wallNow().toString("yyyy-MM-dd HH:mm:ss");
    // The e-mail activity of this alarm stays unticked, so it sends no mail of its own and
    // `finished` counts reports alone.
    d.ctx->TdrErrorAlarm.raise("meter lost: USB <-> TDR meter");
    m.second();
    EXPECT_EQ(p.cell(2, 3), "1");

    const QDate day = d.clock->wallNow().date();
    // One second before the set time nothing may have been sent; the first step of untilMailed()
    // then reaches 13:00:00, the time the report gives.
    m.jumpTo(QDateTime(day, QTime(12, 59, 59)));
    EXPECT_EQ(m.finished, 0);
    ASSERT_TRUE(m.untilMailed(1));
    EXPECT_EQ(m.answers, QStringList{"Status report sent."});
    EXPECT_EQ(d.mainWindow->jobNoticeLabel->toolTip(), "Status report sent.");
    QList<QJsonObject> mails = server.mails();
    ASSERT_EQ(mails.size(), 1);
    EXPECT_TRUE(mails[0]["content"].toString().contains("\r\nSubject: Greenhouse 2 PLIV status report\r\n"));
    const QStringList first = bodyLines(mails[0]);
    const QStringList expectedStart{
        "PLIV status report: Greenhouse 2",
        "Time: " + QDateTime(day, QTime(13, 0)).toString("yyyy-MM-dd HH:mm:ss"),
        "Since: " + QDateTime(day, QTime(12, 0)).toString("yyyy-MM-dd HH:mm:ss") + " (the program's start)",
        "Program: version " PLIV_VERSION ", running for 0 d 01:00:00",
        "",
        "Logger sweeps written:",
        "  " + QDir::toNativeSeparators(results) + ": 3",
        "Dosing passes: 1",
        "Water dosed:",
        QString::fromUtf8("  Ł31: 0.1182 l"),
        "Alarms: 1 raised, 0 cleared",
        "  raised: TDR error alarm: meter lost: USB <-> TDR meter",
        "Alarms active now:",
        "  TDR error alarm: meter lost: USB <-> TDR meter",
    };
    // Compares the fixed opening lines as one block, order included. The readings and the free
    // space follow and are looked up by their headings, as the disk figures differ between
    // machines.
    EXPECT_EQ(first.mid(0, expectedStart.size()), expectedStart) << first.join('\n').toStdString();
    EXPECT_TRUE(first.contains("Water of the last 24 h: 0 l (limit 10 l)"));
    const qsizetype readings = first.indexOf("Last readings:");
    ASSERT_GT(readings, 0);
    EXPECT_EQ(first.value(readings + 1), "  M21: 23.4 % (" + readAt + ")");
    const qsizetype space = first.indexOf("Free space:");
    // Also fixes the order: free space comes after the readings. A missing heading gives -1 and
    // fails here too.
    ASSERT_GT(space, readings);
    const QString disk = first.value(space + 1);
    EXPECT_TRUE(disk.contains(" free of ") && disk.contains(QDir::toNativeSeparators(dir.path()))) << disk.toStdString();
    EXPECT_FALSE(mails[0]["content"].toString().contains(MailServer::Password));

    // The rest of the day, and the wall clock set back an hour over 13:00: no report.
    for (int i = 0; i < 30; ++i)
        m.second();
    // Only the wall clock goes back, to shortly after 12:00. The jump to 13:00:30 then passes the
    // set time a second time on the same date, and the report already sent for that day must hold
    // back another.
    d.clock->stepWallClock(-3600 * 1000);
    m.jumpTo(QDateTime(day, QTime(13, 0, 30)));
    for (int i = 0; i < 30; ++i)
        m.second();
    EXPECT_EQ(m.finished, 1);

    // Asleep for three days: one report when it wakes, telling of nothing since the last.
    d.clock->sleepFor(3 * 24 * 3600 * 1000);
    ASSERT_TRUE(m.untilMailed(2));
    for (int i = 0; i < 30; ++i)
        m.second();
    EXPECT_EQ(m.finished, 2);
    mails = server.mails();
    ASSERT_EQ(mails.size(), 2);
    const QStringList second = bodyLines(mails[1]);
    // The period starts at the previous report, 13:00 on the first day, not at the waking.
    EXPECT_EQ(second.value(2), "Since: " + QDateTime(day, QTime(13, 0)).toString("yyyy-MM-dd HH:mm:ss") + " (the last report)");
    const qsizetype sweeps = second.indexOf("Logger sweeps written:");
    // A sent report sets the counts back, so the sweeps and the dosing pass told in the first are
    // not told again.
    EXPECT_EQ(second.mid(sweeps + 1, 2), (QStringList{"  none", "Dosing passes: 0"}));
    // Active alarms are a state and not a count: the alarm was raised before the first report and
    // never cleared, so it is listed again.
    EXPECT_TRUE(second.contains("  TDR error alarm: meter lost: USB <-> TDR meter")) << "still active";
    EXPECT_TRUE(second.join('\n').contains(QDir::toNativeSeparators(dir.path()))) << "the logger's folder, though idle";
}

// "Send status report now": answered in the status bar, sent or not and why; what a report that
// could not be sent told goes with the next.
TEST(EmergencyPage, SendStatusReportNowIsAnsweredInTheStatusBar)
{
    MailServer server;
    ASSERT_TRUE(server.ok()) << server.error().toStdString();
    QTemporaryDir dir;
    Desk d;
    d.addMeter();
    d.start();
    d.mainWindow->loggerAction->trigger();
    d.mainWindow->loggerTabs->setCurrentIndex(4);
    MailingPage m(d, server);
    ui::EmergencyPage &p = m.p;
    EXPECT_EQ(p.sendStatusReportButton->text().remove('&'), "Send status report now");
    const QString results = dir.filePath("results.txt");
    d.ctx->activity.sweepWritten(results);

    p.passwordEdit->setText("not the password");
    QTest::mouseClick(p.sendStatusReportButton, Qt::LeftButton);
    // The refused mail counts as ended, which makes this wait return; the answer then tells that
    // it was not sent.
    ASSERT_TRUE(m.untilMailed(1));
    ASSERT_EQ(m.answers.size(), 1);
    EXPECT_TRUE(m.answers[0].startsWith("Status report not sent: ")) << m.answers[0].toStdString();
    // The reason may be worded in two ways: with 535, the SMTP reply code for a failed login, or
    // as "Login denied".
    EXPECT_TRUE(m.answers[0].contains("535") || m.answers[0].contains("Login denied")) << m.answers[0].toStdString();
    EXPECT_EQ(d.mainWindow->jobNoticeLabel->toolTip(), m.answers[0]);
    EXPECT_TRUE(server.mails().isEmpty());

    p.passwordEdit->setText(MailServer::Password);
    // A second sweep after the failure. The next report must tell 2: the one the failed report
    // would have told, and this one.
    d.ctx->activity.sweepWritten(results);
    QTest::mouseClick(p.sendStatusReportButton, Qt::LeftButton);
    ASSERT_TRUE(m.untilMailed(2));
    EXPECT_EQ(m.answers.value(1), "Status report sent.");
    EXPECT_EQ(d.mainWindow->jobNoticeLabel->toolTip(), "Status report sent.");
    const QList<QJsonObject> mails = server.mails();
    ASSERT_EQ(mails.size(), 1);
    const QStringList lines = bodyLines(mails[0]);
    EXPECT_TRUE(lines.contains("  " + QDir::toNativeSeparators(results) + ": 2")) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.value(2).endsWith("(the program's start)")) << "the failed report was none";
    const QStringList memo = p.mailTraceView->toPlainText().split('\n');
    EXPECT_TRUE(memo.first().endsWith(" => Send status report")) << memo.first().toStdString();
}

// The water of the last 24 hours and the report's settings outlive a restart (a SIGTERM and
// a new start).
TEST(EmergencyPage, TheDiurnalTotalAndTheReportSettingsOutliveARestart)
{
    {
        Desk d;
        d.addMeter();
        d.start();
        ui::EmergencyPage &p = *d.mainWindow->emergency;
        p.alarmTimer->stop();
        // In ten-thousandths of a litre, 1182 is 0.1182 l, the text expected before and after the
        // restart.
        d.ctx->HourlyDose.add(1182);
        d.clock->sleepFor(1000);
        p.checkAlarms();
        EXPECT_EQ(p.dose24hLabel->text(), "0.1182");
        p.statusReportTimeEdit->setTime(QTime(7, 30));
        p.statusReportBox->setChecked(true);
        // The empty string means that the settings were saved; otherwise the text would show up in
        // the test's failure.
        EXPECT_EQ(p.saveSettings(), "");
        // The first desk ends and leaves its block before the second is built, so total and
        // settings have to be carried over by what was stored.
        d.mainWindow->quitWithoutAsking("Asked to end (SIGTERM).");
        EXPECT_EQ(d.ended->count(), 1);
    }
    Desk d;
    d.addMeter();
    d.start();
    ui::EmergencyPage &p = *d.mainWindow->emergency;
    p.alarmTimer->stop();
    EXPECT_EQ(p.settingsProblem(), "");
    // The label is filled by a check, so one second must pass before the restored total can be
    // read from it.
    d.clock->sleepFor(1000);
    p.checkAlarms();
    EXPECT_EQ(p.dose24hLabel->text(), "0.1182");
    EXPECT_TRUE(p.statusReportBox->isChecked());
    // 7:30 was set by the first desk, so finding it here shows that the time was stored along with
    // the tick.
    EXPECT_EQ(p.statusReportTimeEdit->time(), QTime(7, 30));
}
