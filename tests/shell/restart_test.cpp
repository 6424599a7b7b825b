// The unattended PC's restart through the real window in virtual time: the alarm mail's
// settings saved by the operator come back at the next start (the password in a file of the
// user's alone, and good enough for the real mail server), "--logger" and "--programme"
// resume logging and the irrigation programme, and saved settings that cannot be used are
// told, with the defaults in their place.
#include "../alarms/mail_server.h"
#include "desk.h"
#include "shell/build_info.h"
#include "test_printers.h"
#include "ui/emergency_page.h"
#include "ui/irrigation_page.h"
#include "ui/logger_pages.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest/QTest>
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

using namespace pliv;
using namespace pliv::testing;

namespace {

// Exercises the saved mail settings and the unattended start by building Desks over a temporary
// config folder and reading what the fields, files, message boxes and the startProblem signal then
// show. No process is restarted: a restart is a further Desk built over the same UserFolders, so
// the files there are all that carries over. UserFolders is declared before any Desk, since the
// settings are looked up through the environment it changes. Steps that need logging or irrigation
// run on the Desk's virtual clock, while the alarm mail goes to a local MailServer.
const QString LoggerExample = QStringLiteral(PLIV_SOURCE_DIR "/examples/logger_example.csv");
// Both example files are named through the source folder, because UserFolders changes the working
// folder and a path relative to it would stop resolving.
const QString ProgrammeExample = QStringLiteral(PLIV_SOURCE_DIR "/examples/irrigation_example.csv");

// The user's config folder ($XDG_CONFIG_HOME, on Windows %APPDATA%) for one test, and the
// working folder the program's logs go to.
#if defined(_WIN32)
constexpr const char *ConfigVariable = "APPDATA";
#else
constexpr const char *ConfigVariable = "XDG_CONFIG_HOME";
#endif
// Changes state of the whole process, the environment and the current folder, for as long as it
// lives. Two objects may only follow or nest in one another, otherwise the wrong values are put
// back.
class UserFolders {
public:
    // dir_ exists before this body runs, so its path can be used here. The old values are taken
    // before they are overwritten. The config folder is only named, not made.
    UserFolders()
    {
        oldConfig_ = qgetenv(ConfigVariable);
        qputenv(ConfigVariable, QFile::encodeName(configHome()));
        oldDir_ = QDir::currentPath();
        QDir::setCurrent(dir_.path());
    }
    ~UserFolders()
    {
        // Leaving the folder comes first: dir_ is deleted after this body, and Windows does not
        // remove a folder that is some process's current one.
        QDir::setCurrent(oldDir_);
        qputenv(ConfigVariable, oldConfig_);
    }
    QString work() const { return dir_.path(); }
    // May name something that does not exist yet; the test of failing saves relies on that and
    // puts a file in its place.
    QString configHome() const { return dir_.filePath("config"); }
    QString settingsFolder() const { return dir_.filePath("config/pliv"); }
    // mode: the file's permissions (not set on Windows, where the profile folder keeps others out).
    void write(const QString &name, const QByteArray &text, unsigned mode = 0600) const
    {
        // Makes missing parents as well and succeeds when the folder is already there, so one test
        // can write several files.
        QDir().mkpath(settingsFolder());
        const QString path = settingsFolder() + "/" + name;
        QFile f(path);
        // A failed ASSERT leaves only write(), not the calling test, which goes on with the
        // failure recorded.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text);
        f.close();
#if defined(_WIN32)
        Q_UNUSED(mode);
#else
        // Set explicitly, since a new file's mode depends on the umask and truncating an existing
        // file keeps its old mode. Rewriting a 0640 password file as 0600 needs this call.
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
#endif
    }

private:
    QTemporaryDir dir_;
    QByteArray oldConfig_;
    QString oldDir_;
};

#if !defined(_WIN32)
// The mask drops the file type: a regular file's 0100600 becomes 0600. A failed stat gives 07777,
// which the mask can never yield, so a missing file fails any comparison with a real mode.
mode_t modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 0777 : 07777;
}
#endif

// The marker tells a file that cannot be opened from an empty one.
QByteArray contents(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

// Cleared first, because key clicks insert into the text already there, such as a default. Unlike
// setText(), they pass through the field's own key handling, as an operator's typing does.
void typeInto(QLineEdit *e, const QString &text)
{
    e->clear();
    QTest::keyClicks(e, text);
}

} // namespace

TEST(UnattendedRestart, ResumesTheLoggerTheProgrammeAndTheSavedMailSettings)
{
    MailServer server;
    ASSERT_TRUE(server.ok()) << server.error().toStdString();
    UserFolders folders;
    const QString serverText = QStringLiteral("localhost:%1").arg(server.port());
    const QString receivers = QStringLiteral("keeper@site.example, night@site.example");

    {
        // The operator's settings, saved.
        Desk d;
        d.addMeter();
        d.start();
        ui::EmergencyPage &p = *d.mainWindow->emergency;
        d.mainWindow->loggerAction->trigger();
        // The fifth tab, counted from 0, is brought to the front before the typing and clicking.
        d.mainWindow->loggerTabs->setCurrentIndex(4);
        EXPECT_EQ(p.saveSettingsButton->text().remove('&'), "Save settings");
        typeInto(p.mailServerEdit, serverText);
        typeInto(p.senderEdit, MailServer::Login);
        typeInto(p.passwordEdit, MailServer::Password);
        typeInto(p.receiverEdit, receivers);
        typeInto(p.userNameEdit, "Greenhouse 2");
        // 2.5 is not the default of 10, so finding it after the restart proves that it was loaded.
        p.dailyWaterLimitField->setValue(2.5);
        // Alarms 1 and 3 are ticked and 2 is left out, so the restart must show "1", "0", "1"; a
        // load that ticked all or none would be noticed.
        p.setEmailActivity(1, true);
        p.setEmailActivity(3, true);
        QTest::mouseClick(p.saveSettingsButton, Qt::LeftButton);
        EXPECT_EQ(p.settingsSavedLabel->text(), "Saved in " + folders.settingsFolder() + ".");
        EXPECT_TRUE(openMessageBoxes().isEmpty());
    }
    const QString settingsFile = folders.settingsFolder() + "/mail.conf";
    const QString passwordFile = folders.settingsFolder() + "/mail-password";
    // Hidden files are listed too, so a leftover temporary file with a leading dot would fail
    // this. The list is sorted by name, and "-" comes before "." in it.
    EXPECT_EQ(QDir(folders.settingsFolder()).entryList(QDir::Files | QDir::Hidden), (QStringList{"mail-password", "mail.conf"}))
        << "no half-written file is left behind";
#if !defined(_WIN32) // on Windows the user's application-data folder is the user's alone
    EXPECT_EQ(modeOf(folders.settingsFolder()), 0700u);
    EXPECT_EQ(modeOf(passwordFile), 0600u) << "readable by the user alone";
    EXPECT_EQ(modeOf(settingsFile), 0600u);
#endif
    EXPECT_EQ(contents(passwordFile), MailServer::Password);
    // The "(missing)" marker would pass this check as well; the next one proves that the file was
    // really read.
    EXPECT_FALSE(contents(settingsFile).contains(MailServer::Password));
    EXPECT_TRUE(contents(settingsFile).contains("receivers = " + receivers.toUtf8() + "\n"));

    {
        // The restart: pliv --logger … --programme …
        Desk d;
        d.addMeter();
        // Only builds the window, without starting it: the saved fields below must already be
        // filled before w.start() runs.
        d.build();
        MainWindow &w = *d.mainWindow;
        ui::EmergencyPage &p = *w.emergency;
        ui::IrrigationPage &irrigation = *w.irrigation;
        ui::LoggerPages &logger = *w.logger;
        p.alarmTimer->stop(); // the alarms' seconds are stepped below, once the mail server is trusted
        d.ctx->IrrigationLogs.setFolder(folders.work());
        // Connected before the two requests, because a programme that cannot be loaded is told
        // during the request itself.
        QSignalSpy problems(&w, &MainWindow::startProblem);
        w.startLoggerWhenConnected(LoggerExample);
        w.startProgrammeWhenLoggerRuns(ProgrammeExample);

        EXPECT_EQ(p.mailServerEdit->text(), serverText);
        EXPECT_EQ(p.senderEdit->text(), MailServer::Login);
        EXPECT_EQ(p.receiverEdit->text(), receivers);
        EXPECT_EQ(p.userNameEdit->text(), "Greenhouse 2");
        EXPECT_EQ(p.dailyWaterLimitField->value(), 2.5);
        // Row 1 holds the mail ticks, with the alarm's number as the column.
        EXPECT_EQ((QStringList{p.cell(1, 1), p.cell(1, 2), p.cell(1, 3)}), (QStringList{"1", "0", "1"}));
        EXPECT_TRUE(p.monitor().emailActivity(1));
        EXPECT_TRUE(p.monitor().emailActivity(3));
        EXPECT_EQ(p.passwordEdit->echoMode(), QLineEdit::Password);
        EXPECT_EQ(irrigation.programmeFileLabel->text(), "irrigation_example.csv") << "loaded before the meter answers";
        EXPECT_FALSE(d.ctx->IrrigationRun.ProgramRunning.load());
        {
            // Kept to this block: the mail part further down moves the clock by hand. Everything
            // that has to wait for logging or irrigation, the stopping included, must be done
            // before the block ends.
            TimeDriver time(*d.clock);
            const int64_t t0 = d.clock->nowMs();
            w.start();
            // An ASSERT, as the checks after it make sense only with a running programme. The
            // limit is 60 s of virtual time.
            ASSERT_TRUE(time.runUntil([&] { return d.ctx->IrrigationRun.ProgramRunning.load(); }, t0 + 60000));
            EXPECT_TRUE(logger.running());
            EXPECT_FALSE(irrigation.startButton->isEnabled());
            EXPECT_TRUE(irrigation.pauseButton->isEnabled());
            EXPECT_FALSE(irrigation.loadConfigButton->isEnabled());
            // Six minutes on: the first cycle's 5-minute dosage has come.
            time.runUntil(d.clock->nowMs() + 6 * 60 * 1000);
            EXPECT_EQ(d.ctx->IrrigationRun.CurrentCycle.load(), 1);
            const QByteArray log = contents(folders.work() + "/Irrigation control log.txt");
            EXPECT_TRUE(log.contains("irrigation_example.csv")) << log.toStdString();
            QTest::mouseClick(irrigation.stopButton, Qt::LeftButton);
            // Stopping is not immediate, so the logger is waited for while the time driver still
            // exists.
            QTest::mouseClick(logger.startStopButton, Qt::LeftButton);
            EXPECT_TRUE(time.runUntil([&] { return !logger.running(); }, d.clock->nowMs() + 600 * 1000));
        }
        EXPECT_EQ(problems.count(), 0) << problems.value(0).value(0).toString().toStdString();
        EXPECT_TRUE(openMessageBoxes().isEmpty());

        // The loaded password logs in: "Send test email" reaches both receivers.
        p.mailer().setExtraCaFile(server.caFile());
        // Counts the signals, while sent keeps the last result; both are needed to tell a mail
        // that failed from one still under way.
        int finished = 0;
        bool sent = false;
        QObject::connect(&p, &ui::EmergencyPage::mailFinished, [&](bool s) {
            sent = s;
            ++finished;
        });
        QTest::mouseClick(p.testEmailButton, Qt::LeftButton);
        ASSERT_TRUE(waitFor([&] {
            // The alarm timer was stopped above, so each poll does its work: one virtual second
            // forward, then one checkAlarms().
            d.clock->sleepFor(1000);
            p.checkAlarms();
            return finished == 1;
        }, 60000));
        EXPECT_TRUE(sent) << p.mailTraceView->toPlainText().toStdString();
        const QList<QJsonObject> mails = server.mails();
        // One mail for two receivers: the comma-separated text becomes two envelope recipients
        // without the blank after the comma. The size is asserted first because mails[0] needs an
        // element.
        ASSERT_EQ(mails.size(), 1);
        EXPECT_EQ(mails[0]["rcpt_tos"].toArray().toVariantList(), (QVariantList{"keeper@site.example", "night@site.example"}));
        EXPECT_FALSE(contents(folders.work() + "/emergency_log.txt").contains(MailServer::Password));
    }
}

// The files are rejected as a whole: one bad line also discards the good lines beside it.
TEST(UnattendedRestart, SavedSettingsThatCannotBeUsedAreToldAndTheDefaultsStand)
{
    struct Case {
        const char *name;
        QByteArray settings;
        // Compared as the beginning of the reason, so an entry may stop early, as the one for
        // "ten" does.
        const char *told; // what the message says is wrong
    };
    const Case cases[] = {
        {"a line without =", "server = smtp.site.example\nsender alarms@site.example\n",
         "line 2: \"sender alarms@site.example\" is not of the form \"name = value\""},
        {"a limit out of range", "# saved\ndiurnal water limit litres = 300.5\n",
         "line 2: the diurnal water limit \"300.5\" is not a number of litres from 0 to 300"},
        {"a limit that is no number", "diurnal water limit litres = ten\n", "line 1: the diurnal water limit \"ten\""},
        {"a tick that is neither yes nor no", "mail leak alarm = 1\n", "line 1: \"mail leak alarm\" is \"1\", not \"yes\" or \"no\""},
        {"an unknown name", "server = a.example\ncolour = green\n", "line 2: \"colour\" is no setting of the alarm mail"},
        {"a setting given twice", "server = a.example\nserver = b.example\n", "line 2: \"server\" is given twice"},
        {"a report time that is no time of the day", "daily status report = yes\ndaily status report time = 24:00\n",
         "line 2: \"daily status report time\" is \"24:00\", not a time of the day as hours:minutes (08:00)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        UserFolders folders;
        folders.write("mail.conf", c.settings, 0644);
        // Written with the default mode 0600, so the file's permissions are no reason to refuse
        // it. The empty password field checked below therefore comes from the rejected settings.
        folders.write("mail-password", "secret");
        Desk d;
        d.addMeter();
        d.build();
        // Connected between build() and start(), which is early enough, as the problem is told
        // during the start.
        QSignalSpy problems(d.mainWindow.get(), &MainWindow::startProblem);
        d.start();
        ui::EmergencyPage &p = *d.mainWindow->emergency;
        const QString expected = "The mail settings file " + folders.settingsFolder() + "/mail.conf cannot be used (" +
                                 QString::fromUtf8(c.told);
        ASSERT_EQ(problems.count(), 1);
        const QString told = problems[0][0].toString();
        EXPECT_TRUE(told.startsWith(expected)) << told.toStdString();
        EXPECT_TRUE(told.endsWith("; the mail settings start with their defaults.")) << told.toStdString();
        const QList<QMessageBox *> boxes = openMessageBoxes();
        ASSERT_EQ(boxes.size(), 1);
        EXPECT_EQ(boxes[0]->text(), told);
        closeMessageBoxes();
        EXPECT_EQ(p.mailServerEdit->text(), PLIV_MAIL_SERVER);
        EXPECT_EQ(p.senderEdit->text(), PLIV_MAIL_FROM);
        EXPECT_EQ(p.receiverEdit->text(), PLIV_MAIL_TO);
        EXPECT_EQ(p.userNameEdit->text(), "guest");
        EXPECT_EQ(p.dailyWaterLimitField->value(), 10);
        EXPECT_EQ(p.cell(1, 1), "0");
        EXPECT_EQ(p.passwordEdit->text(), "") << "no password goes to a server of the defaults";
        EXPECT_TRUE(d.mainWindow->isVisible()) << "the program runs on";
        EXPECT_EQ(contents(folders.settingsFolder() + "/mail.conf"), c.settings) << "the file is left as it was";
    }
}

// A refused password file does not take the settings with it: the first Desk uses mail.conf and
// leaves only the password empty.
TEST(UnattendedRestart, APasswordFileOthersMayReadIsNotUsed)
{
#if defined(_WIN32)
    GTEST_SKIP() << "the password file's mode is POSIX; on Windows the profile folder keeps others out";
#else
    UserFolders folders;
    folders.write("mail.conf", "server = smtp.site.example\nmail stuck valve alarm = yes\n", 0644);
    // In 0640 the middle 4 lets the group read the file, which is enough for a refusal although
    // all others have no access.
    folders.write("mail-password", "secret\n", 0640);
    Desk d;
    d.addMeter();
    d.build();
    QSignalSpy problems(d.mainWindow.get(), &MainWindow::startProblem);
    d.start();
    ui::EmergencyPage &p = *d.mainWindow->emergency;
    EXPECT_EQ(p.mailServerEdit->text(), "smtp.site.example");
    EXPECT_EQ(p.senderEdit->text(), PLIV_MAIL_FROM) << "a setting the file leaves out keeps its default";
    EXPECT_EQ(p.cell(1, 2), "1");
    EXPECT_EQ(p.passwordEdit->text(), "");
    ASSERT_EQ(problems.count(), 1);
    EXPECT_EQ(problems[0][0].toString(),
              "The password file " + folders.settingsFolder() +
                  "/mail-password may be read or written by others (mode 0640): it is not used; type the password "
                  "and press \"Save settings\" again.");
    closeMessageBoxes();

    // Saved again, the file is the user's alone and its line end is no part of the password.
    folders.write("mail-password", "secret\n", 0600);
    // A new Desk is needed to read the rewritten file; the first one keeps its empty password
    // field.
    Desk again;
    again.addMeter();
    again.start();
    EXPECT_EQ(again.mainWindow->emergency->passwordEdit->text(), "secret");
    EXPECT_TRUE(openMessageBoxes().isEmpty());
#endif
}

TEST(UnattendedRestart, SettingsThatCannotBeSavedAreToldAndNothingIsLost)
{
    UserFolders folders;
    // The config folder is taken by a file: no settings folder can be made in it.
    QFile blocker(folders.configHome());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Desk d;
    d.addMeter();
    // The blocked folder is no problem at the start: the single box counted below is the one from
    // saving.
    d.start();
    ui::EmergencyPage &p = *d.mainWindow->emergency;
    p.passwordEdit->setText("secret");
    p.receiverEdit->setText("keeper@site.example");
    const QString problem = "The folder " + folders.settingsFolder() + " cannot be made: " + folders.configHome() +
                            " is a file, not a folder.";
    // Returns while its message box is still open, so the box does not block and can be read
    // afterwards. The same text is returned and shown, there with a prefix.
    EXPECT_EQ(p.saveSettings(), problem);
    const QList<QMessageBox *> boxes = openMessageBoxes();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0]->text(), "The mail settings were not saved: " + problem);
    closeMessageBoxes();
    EXPECT_EQ(p.settingsSavedLabel->text(), "Not saved.");
    EXPECT_EQ(p.passwordEdit->text(), "secret") << "what was typed stays in force";
    EXPECT_EQ(p.receiverEdit->text(), "keeper@site.example");
    EXPECT_TRUE(d.mainWindow->isVisible());
}

TEST(UnattendedRestart, AProgrammeThatCannotBeLoadedOrStartedIsToldWithoutABox)
{
    UserFolders folders;
    QFile bad(folders.work() + "/bad.csv");
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("Objects;;\nAddress;Volume;Probes\nV31;0;M11\n;\ntime_configuration\nh;i\n1;5;V31;20\n");
    bad.close();
    {
        Desk d;
        d.addMeter();
        d.build();
        QSignalSpy problems(d.mainWindow.get(), &MainWindow::startProblem);
        d.mainWindow->startLoggerWhenConnected(LoggerExample);
        d.mainWindow->startProgrammeWhenLoggerRuns(bad.fileName());
        // Counted without a start(): the programme is read as soon as it is requested, not when
        // the logger runs.
        ASSERT_EQ(problems.count(), 1);
        EXPECT_EQ(problems[0][0].toString(), "Irrigation programme " + bad.fileName() +
                                                 " not loaded: Incorrect volume of object no. 1. ERROR - incorrect "
                                                 "configuration file. Line 3: the volume \"0\" is not greater than 0.")
            << problems[0][0].toString().toStdString();
        EXPECT_TRUE(openMessageBoxes().isEmpty());
        EXPECT_EQ(d.mainWindow->irrigation->programmeFileLabel->text(), "N/A");
    }
    {
        // The logger's file cannot be read: the programme waits for no readings.
        Desk d;
        d.addMeter();
        d.build();
        QSignalSpy problems(d.mainWindow.get(), &MainWindow::startProblem);
        d.mainWindow->startLoggerWhenConnected(folders.work() + "/missing.csv");
        d.mainWindow->startProgrammeWhenLoggerRuns(ProgrammeExample);
        d.start();
        // The one problem is the programme's. The logger's unreadable file is told in a message
        // box instead, which is why a box is closed at the end.
        ASSERT_EQ(problems.count(), 1);
        EXPECT_EQ(problems[0][0].toString(), "Irrigation programme irrigation_example.csv not started: the logger is "
                                             "not running, so no readings would arrive.");
        EXPECT_FALSE(d.ctx->IrrigationRun.ProgramRunning.load());
        EXPECT_TRUE(d.mainWindow->irrigation->startButton->isEnabled()) << "the operator can still start it";
        closeMessageBoxes(); // the logger's own message about its file
    }
}
