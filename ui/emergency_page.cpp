/*
 * Builds the emergency tab and checks the alarms once a second: each check shows their state and
 * the water dose, keeps the dose file up to date and sends mail when one is wanted. Alarm mails
 * and status reports share one mailer, so a report waits while it is busy, and underWay_ remembers
 * which kind is being sent. A report's facts are gathered when it starts and are settled in
 * onMailFinished by whether it was sent. The constructor connects the widgets before it loads the
 * saved settings, so loaded values take the same path as typed ones.
 */
#include "ui/emergency_page.h"

#include "ui/greyed_reasons.h"
#include "ui/number_fields.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimeEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace pliv::ui {

namespace {

// Indexed by row - 1, so the order has to follow the alarm rows from LeakRow to TdrErrorRow.
const char *const ClearCaptions[] = {"clear water leakage alarm", "clear lack of water alarm",
                                     "clear tdr probe errors alarm"};

QLineEdit *edit(const QString &name, const QString &text, QWidget *parent)
{
    auto *e = new QLineEdit(text, parent);
    e->setObjectName(name);
    return e;
}

// The buddy link is also what nameUnlabelledControls reads, so a field labelled this way can get
// its accessible name from the label's text.
QLabel *label(const QString &text, QWidget *buddy, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setBuddy(buddy);
    return l;
}

// An "Active" tick: the alarms set it and the row's clear button clears it. It keeps its
// place in the Tab order and reads as a check box with its state, but a click or the space
// bar leaves it as it is (it does not look disabled, which would hide that it is in force).
class AlarmStateBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    // Qt calls this on a click to work out the next state, and doing nothing keeps the present
    // one. setChecked does not pass through here, so showActive can still set the tick.
    void nextCheckState() override {}
};

} // namespace

// The monitor and the dose file are given the same hourlyDose, so water loaded from the file
// counts in the monitor's 24 hours. The start is noted twice: startMs_ serves the uptime,
// startWall_ the date from which the first report counts.
EmergencyPage::EmergencyPage(Clock &clock, irrigation::HourlyDose &hourlyDose, irrigation::StuckAlarm &stuck,
                             logging::TdrErrorAlarm &tdrError, const Defaults &defaults, QWidget *tab)
    : QObject(tab), clock_(clock), monitor_(clock, hourlyDose, stuck, tdrError), mailer_(new alarms::Mailer(clock, this)),
      settingsStore_(defaults.settingsFolder), hourlyDoseFile_(clock, hourlyDose, defaults.settingsFolder),
      reportSchedule_(clock), startMs_(clock.nowMs()), startWall_(clock.wallNow())
{
    // Until setReporting brings another one, the page's own tally is used. startStatusReport
    // relies on this pointer never being null.
    reporting_.activity = &ownActivity_;
    auto *lay = new QHBoxLayout(tab);
    auto *left = new QVBoxLayout;
    auto *form = new QFormLayout;
    mailServerEdit = edit(QStringLiteral("mailServerEdit"), defaults.server, tab);
    senderEdit = edit(QStringLiteral("senderEdit"), defaults.from, tab);
    receiverEdit = edit(QStringLiteral("receiverEdit"), defaults.to, tab);
    // The login of the mail server is the sender's address; its password lives only here.
    passwordEdit = edit(QStringLiteral("passwordEdit"), QString(), tab);
    passwordEdit->setEchoMode(QLineEdit::Password);
    userNameEdit = edit(QStringLiteral("userNameEdit"), QStringLiteral("guest"), tab);
    const QString hint = QStringLiteral("write user name to visible in emergency E-mail subject");
    userNameEdit->setToolTip(hint);
    form->addRow(label(QStringLiteral("Sender E-mail server:"), mailServerEdit, tab), mailServerEdit);
    form->addRow(label(QStringLiteral("Sender E-mail:"), senderEdit, tab), senderEdit);
    form->addRow(label(QStringLiteral("Sender E-mail password:"), passwordEdit, tab), passwordEdit);
    form->addRow(label(QStringLiteral("Receiver E-mail:"), receiverEdit, tab), receiverEdit);
    QLabel *userLabel = label(QStringLiteral("User Name:"), userNameEdit, tab);
    userLabel->setToolTip(hint);
    form->addRow(userLabel, userNameEdit);
    dailyWaterLimitField = new DecimalField(QStringLiteral("diurnal water limit [litre/24h]"), tab);
    dailyWaterLimitField->setObjectName(QStringLiteral("dailyWaterLimitField"));
    // The range and the decimals are set before the value. The limit of 10 stays in force when no
    // saved settings are found.
    dailyWaterLimitField->setRange(0, 300);
    dailyWaterLimitField->setDecimals(3);
    dailyWaterLimitField->setSingleStep(0.1);
    dailyWaterLimitField->setValue(10);
    form->addRow(label(QStringLiteral("diurnal water limit [litre/24h]"), dailyWaterLimitField, tab), dailyWaterLimitField);
    // A limit typed outside the range is refused; the alarms keep the limit in force.
    showRefusals({dailyWaterLimitField}, this, [this](const QString &text) { message(text); });
    dose24hLabel = new QLabel(QStringLiteral("0.0"), tab);
    dose24hLabel->setObjectName(QStringLiteral("dose24hLabel"));
    // The dose's unit beside it, as the limit's heading gives the limit's.
    auto *dose24hRow = new QHBoxLayout;
    dose24hRow->addWidget(dose24hLabel);
    auto *dose24hUnit = new QLabel(QStringLiteral("litre"), tab);
    dose24hUnit->setObjectName(QStringLiteral("dose24hUnit"));
    dose24hRow->addWidget(dose24hUnit);
    // The stretch keeps the unit right beside the number instead of letting it drift to the edge.
    dose24hRow->addStretch();
    dose24hLabel->setAccessibleDescription(QStringLiteral("litres in the last 24 hours"));
    form->addRow(label(QStringLiteral("current diurnal water dose:"), dose24hLabel, tab), dose24hRow);
    left->addLayout(form);

    // The alarms as a group of real controls, so that a screen reader finds each of them: per
    // alarm its clear button, its "Set Email activity" tick and its "Active" tick.
    sendingConditionsGroup = new QGroupBox(QStringLiteral("SMS / E-mail sending conditions"), tab);
    sendingConditionsGroup->setObjectName(QStringLiteral("sendingConditionsGroup"));
    // Grid row 0 holds the headings, so an alarm's row number is also its row in the grid.
    auto *alarmGrid = new QGridLayout(sendingConditionsGroup);
    const QStringList headings{QStringLiteral("Alarm"), QStringLiteral("Set Email activity"), QStringLiteral("Active")};
    for (int column = 0; column < headings.size(); ++column) {
        auto *heading = new QLabel(headings[column], sendingConditionsGroup);
        heading->setObjectName(QStringLiteral("AlarmHeading%1").arg(column));
        alarmGrid->addWidget(heading, 0, column, column == 0 ? Qt::AlignLeft : Qt::AlignHCenter);
    }
    for (int row = alarms::LeakRow; row <= alarms::TdrErrorRow; ++row) {
        const QString alarm = alarms::AlarmMonitor::alarmName(row);
        auto *button = new QPushButton(QString::fromLatin1(ClearCaptions[row - 1]), sendingConditionsGroup);
        button->setObjectName(QStringLiteral("AlarmClear%1").arg(row));
        // The row is captured as a copy, since the loop variable moves on. Column 0 is the column
        // of the clear button.
        connect(button, &QPushButton::clicked, this, [this, row] { clearAlarm(0, row); });
        auto *email = new QCheckBox(sendingConditionsGroup);
        email->setObjectName(QStringLiteral("AlarmEmailActivity%1").arg(row));
        email->setAccessibleName(QStringLiteral("Set Email activity: %1").arg(alarm));
        // Connected before the settings are loaded, so a tick restored from the file reaches the
        // monitor as one made by hand does.
        connect(email, &QCheckBox::toggled, this, [this, row](bool on) { monitor_.setEmailActivity(row, on); });
        auto *active = new AlarmStateBox(sendingConditionsGroup);
        active->setObjectName(QStringLiteral("AlarmActive%1").arg(row));
        active->setAccessibleName(QStringLiteral("Active: %1").arg(alarm));
        // The button's text has no mnemonic at this point. showActive writes this tip again later
        // and takes out an "&" that has been added by then.
        active->setToolTip(QStringLiteral("Ticked by the alarm, cleared by \"%1\"").arg(button->text()));
        alarmGrid->addWidget(button, row, 0);
        alarmGrid->addWidget(email, row, 1, Qt::AlignHCenter);
        alarmGrid->addWidget(active, row, 2, Qt::AlignHCenter);
        // The arrays count from 0 and the rows from 1, hence row - 1 wherever they are used.
        alarmClearButtons[row - 1] = button;
        emailActivityBoxes[row - 1] = email;
        activeBoxes[row - 1] = active;
    }
    left->addWidget(sendingConditionsGroup);
    testEmailButton = new QPushButton(QStringLiteral("Send test email"), tab);
    testEmailButton->setObjectName(QStringLiteral("testEmailButton"));
    connect(testEmailButton, &QPushButton::clicked, this, &EmergencyPage::sendTestEmail);
    saveSettingsButton = new QPushButton(QStringLiteral("Save settings"), tab);
    saveSettingsButton->setObjectName(QStringLiteral("saveSettingsButton"));
    saveSettingsButton->setToolTip(QStringLiteral("Keeps the mail settings, the limit, the \"Set Email activity\" ticks, "
                                                  "the daily status report and the password for the next start (the "
                                                  "password in a file readable by you alone)"));
    setGreyedReason(saveSettingsButton, QStringLiteral("There is no folder for this program's settings on this computer."));
    // Decided once, here: without a settings folder the button stays greyed for the whole run.
    saveSettingsButton->setEnabled(!settingsStore_.folder().isEmpty());
    connect(saveSettingsButton, &QPushButton::clicked, this, &EmergencyPage::saveSettings);
    settingsSavedLabel = new QLabel(tab);
    settingsSavedLabel->setObjectName(QStringLiteral("settingsSavedLabel"));
    settingsSavedLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(testEmailButton);
    buttons->addWidget(saveSettingsButton);
    buttons->addWidget(settingsSavedLabel, 1);
    left->addLayout(buttons);

    // The daily status report: its absence tells that the program or the computer is down.
    statusReportGroup = new QGroupBox(QStringLiteral("Daily status report"), tab);
    statusReportGroup->setObjectName(QStringLiteral("statusReportGroup"));
    auto *reportRow = new QHBoxLayout(statusReportGroup);
    statusReportBox = new QCheckBox(QStringLiteral("Mail a status report every day at"), statusReportGroup);
    statusReportBox->setObjectName(QStringLiteral("statusReportBox"));
    statusReportBox->setToolTip(QStringLiteral("Once a day: what ran since the last report, the last readings, the free "
                                               "space on the output folders' disks, the version and uptime"));
    statusReportTimeEdit = new QTimeEdit(QTime(8, 0), statusReportGroup);
    statusReportTimeEdit->setObjectName(QStringLiteral("statusReportTimeEdit"));
    statusReportTimeEdit->setDisplayFormat(QStringLiteral("HH:mm"));
    statusReportTimeEdit->setAccessibleName(QStringLiteral("Time of the daily status report"));
    sendStatusReportButton = new QPushButton(QStringLiteral("Send status report now"), statusReportGroup);
    sendStatusReportButton->setObjectName(QStringLiteral("sendStatusReportButton"));
    reportRow->addWidget(statusReportBox);
    reportRow->addWidget(statusReportTimeEdit);
    reportRow->addWidget(sendStatusReportButton);
    reportRow->addStretch();
    // Both signals lead to one slot that reads both widgets, so the schedule gets a matching pair
    // of tick and time whichever changed.
    connect(statusReportBox, &QCheckBox::toggled, this, &EmergencyPage::scheduleStatusReport);
    connect(statusReportTimeEdit, &QTimeEdit::timeChanged, this, &EmergencyPage::scheduleStatusReport);
    connect(sendStatusReportButton, &QPushButton::clicked, this, &EmergencyPage::sendStatusReportNow);
    left->addWidget(statusReportGroup);
    left->addStretch();
    lay->addLayout(left);

    auto *right = new QVBoxLayout;
    mailTraceView = new QPlainTextEdit(tab);
    mailTraceView->setObjectName(QStringLiteral("mailTraceView"));
    mailTraceView->setReadOnly(true);
    right->addWidget(label(QStringLiteral("Logs written to emergency_log.txt file"), mailTraceView, tab));
    right->addWidget(mailTraceView, 1);
    lay->addLayout(right, 1);

    // Each mail clears the view when it starts, so the view shows the trace of the latest mail
    // only.
    connect(mailer_, &alarms::Mailer::started, mailTraceView, &QPlainTextEdit::clear);
    connect(mailer_, &alarms::Mailer::traceLine, mailTraceView, &QPlainTextEdit::appendPlainText);
    connect(mailer_, &alarms::Mailer::finished, this, &EmergencyPage::onMailFinished);

    alarmTimer = new QTimer(this);
    alarmTimer->setObjectName(QStringLiteral("alarmTimer"));
    alarmTimer->setInterval(1000);
    connect(alarmTimer, &QTimer::timeout, this, &EmergencyPage::checkAlarms);
    // The first timeout needs the event loop, so no check can run before the settings below are
    // loaded.
    alarmTimer->start();

    // What the page shows now is passed as the defaults, with no "Set Email activity" tick given.
    loadSettings({defaults.server, defaults.from, defaults.to, userNameEdit->text(), dailyWaterLimitField->value(), {},
                  statusReportBox->isChecked(), statusReportTimeEdit->time()});
}

// Can replace the tally and the event log after construction, and hands both on to the monitor so
// that it records in the same places. A missing tally is replaced by the page's own; a missing log
// stays null, which is why each use of it is tested.
void EmergencyPage::setReporting(const Reporting &reporting)
{
    reporting_ = reporting;
    if (!reporting_.activity)
        reporting_.activity = &ownActivity_;
    monitor_.setRecorders(reporting_.eventLog, reporting_.activity);
}

// Collects what is on the page, saved or not. The password is left out: it goes to the store as a
// separate argument.
alarms::MailSettings EmergencyPage::shownSettings() const
{
    alarms::MailSettings s;
    s.server = mailServerEdit->text();
    s.from = senderEdit->text();
    s.to = receiverEdit->text();
    s.userName = userNameEdit->text();
    s.limitLitres = dailyWaterLimitField->value();
    for (int row = alarms::LeakRow; row <= alarms::TdrErrorRow; ++row)
        s.emailActivity[row - 1] = cell(1, row) == QLatin1String("1");
    s.statusReport = statusReportBox->isChecked();
    s.statusReportTime = statusReportTimeEdit->time();
    return s;
}

// When nothing was saved before, the widgets keep what the constructor gave them. The water file
// is read in either case.
void EmergencyPage::loadSettings(const alarms::MailSettings &defaults)
{
    alarms::MailSettingsStore::Load l = settingsStore_.load(defaults);
    if (l.found) {
        mailServerEdit->setText(l.settings.server);
        senderEdit->setText(l.settings.from);
        receiverEdit->setText(l.settings.to);
        userNameEdit->setText(l.settings.userName);
        dailyWaterLimitField->setValue(l.settings.limitLitres);
        for (int row = alarms::LeakRow; row <= alarms::TdrErrorRow; ++row)
            setEmailActivity(row, l.settings.emailActivity[row - 1]);
        // The time is set before the tick. The other way round, with 17:30 saved, the schedule
        // would first be switched on for the time shown until then, 08:00.
        statusReportTimeEdit->setTime(l.settings.statusReportTime);
        statusReportBox->setChecked(l.settings.statusReport);
        passwordEdit->setText(l.password); // the page's only copy, as a typed one
    }
    // The water of the last 24 hours as the last run left it.
    const QString waterProblem = hourlyDoseFile_.load();
    // Trouble with the settings and with the water file is told in one box, a line for each, and
    // is also kept in settingsProblem_.
    QStringList problems;
    for (const QString &p : {l.problem, waterProblem})
        if (!p.isEmpty())
            problems << p;
    settingsProblem_ = problems.join(QLatin1Char('\n'));
    if (!settingsProblem_.isEmpty()) // told once the page is in its window
        QMetaObject::invokeMethod(this, [this] { message(settingsProblem_); }, Qt::QueuedConnection);
}

// Returns an empty text on success, else the reason. A limit that is not accepted ends it before
// anything is written, so the file from an earlier save stays as it was.
QString EmergencyPage::saveSettings()
{
    if (!dailyWaterLimitField->accept())
        return QStringLiteral("The diurnal water limit is out of its range: nothing was saved.");
    const QString problem = settingsStore_.save(shownSettings(), passwordEdit->text());
    if (!problem.isEmpty()) {
        settingsSavedLabel->setText(QStringLiteral("Not saved."));
        message(QStringLiteral("The mail settings were not saved: %1").arg(problem));
        return problem;
    }
    settingsSavedLabel->setText(QStringLiteral("Saved in %1.").arg(settingsStore_.folder()));
    return {};
}

// Read from the fields when a mail is about to go, so edits count without being saved first. The
// caller adds the subject and the body.
alarms::MailOrder EmergencyPage::mailOrder() const
{
    alarms::MailOrder order;
    order.server = mailServerEdit->text();
    order.from = senderEdit->text();
    order.to = receiverEdit->text();
    order.password = passwordEdit->text();
    return order;
}

// The order matters: the limit goes in before the tick that judges by it, and the display follows
// the tick. Alarm mail comes before a status report, and at most one of them is started in a
// check.
void EmergencyPage::checkAlarms()
{
    monitor_.setLimitLitres(dailyWaterLimitField->value());
    // The monitor is told whether the mailer is free, so that it asks for a mail only when one can
    // be sent.
    const alarms::AlarmMonitor::Tick t = monitor_.tick(!mailer_->busy());
    dose24hLabel->setText(alarms::AlarmMonitor::formatLitres(t.litres));
    showActive();
    // Tried at every check. A failure is recorded in the log, if there is one, and also shown in a
    // box.
    if (const QString problem = hourlyDoseFile_.saveWhenChanged(); !problem.isEmpty()) {
        if (reporting_.eventLog)
            reporting_.eventLog->record(problem);
        message(problem);
    }
    // The answer is kept in a flag because the report may not be able to go now. If an alarm mail
    // is being sent at 08:00:00, the flag stays set and a later check sends the report.
    if (reportSchedule_.due())
        reportDue_ = true;
    if (t.mail) {
        alarms::MailOrder order = mailOrder();
        order.subject = userNameEdit->text() + QStringLiteral(" PLIV emergency message");
        order.body = monitor_.mailBody(t, userNameEdit->text());
        // Set before send, so that onMailFinished finds it right however soon the mailer answers.
        underWay_ = MailUnderWay::Alarm;
        mailer_->send(order); // idle: the monitor was told so this very second
        return;
    }
    if ((reportDue_ || reportAsked_) && !mailer_->busy())
        startStatusReport();
}

void EmergencyPage::scheduleStatusReport()
{
    reportSchedule_.set(statusReportBox->isChecked(), statusReportTimeEdit->time());
}

// A press while a mail is under way is remembered, and checkAlarms sends the report once the
// mailer is free. Several presses in that time still make one report.
void EmergencyPage::sendStatusReportNow()
{
    reportAsked_ = true;
    if (!mailer_->busy())
        startStatusReport();
}

// Must be called only while the mailer is idle; both callers test this. It gathers the facts, puts
// aside what is needed to settle the report later and hands the mail over.
void EmergencyPage::startStatusReport()
{
    // One report answers both wishes: one asked for by hand also serves for a daily one that was
    // waiting.
    reportDue_ = reportAsked_ = false;
    alarms::StatusReportFacts f;
    f.site = userNameEdit->text();
    f.now = clock_.wallNow();
    f.nowMs = clock_.nowMs();
    // lastReport_ becomes valid only with a report that was really sent, so until then each report
    // counts from the start of the program.
    f.sinceStart = !lastReport_.isValid();
    f.since = f.sinceStart ? startWall_ : lastReport_;
    f.version = reporting_.version;
    f.uptimeMs = f.nowMs - startMs_;
    ActivityTally &activity = *reporting_.activity;
    // The period is taken out of the tally here, so what happens while the mail is being sent is
    // counted for the next report.
    f.period = activity.takePeriod();
    f.readings = activity.latestReadings();
    for (int row = alarms::LeakRow; row <= alarms::TdrErrorRow; ++row) {
        if (!monitor_.active(row))
            continue;
        // textOf takes a bit mask and not a row number: row 2 becomes the mask 4.
        const QString text = alarms::AlarmMonitor::textOf(1u << row).trimmed();
        const QStringList causes = monitor_.causes(row);
        // An alarm without causes gives one line with its text alone. With causes there is a line
        // for each, and the loop below adds nothing when the list is empty.
        if (causes.isEmpty())
            f.activeAlarms << text;
        for (const QString &c : causes)
            f.activeAlarms << text + QStringLiteral(": ") + c;
    }
    f.litres = monitor_.litres();
    f.limitLitres = monitor_.limitLitres();
    f.eventLogPath = reporting_.eventLog ? reporting_.eventLog->filePath() : QString();
    if (reporting_.outputFolders)
        f.folders = reporting_.outputFolders();
    // Folders of files written are added to the known output folders, each one once: two files in
    // the same folder add a single entry.
    for (const QString &file : activity.filesWritten()) {
        const QString folder = QFileInfo(file).absolutePath();
        if (!f.folders.contains(folder))
            f.folders << folder;
    }
    // Both are kept until the mail has ended. The time is that of gathering and not of the answer,
    // so the next report leaves no gap for the time the mail took.
    reportedPeriod_ = f.period;
    reportedAt_ = f.now;
    alarms::MailOrder order = mailOrder();
    order.subject = userNameEdit->text() + QStringLiteral(" PLIV status report");
    order.body = alarms::statusReportText(f);
    order.traceTitle = QStringLiteral("Send status report");
    underWay_ = MailUnderWay::StatusReport;
    mailer_->send(order);
}

void EmergencyPage::onMailFinished(bool sent, const QString &error)
{
    // Read and reset in one step, before any signal goes out, so a slot that starts a new mail
    // does not have its mark wiped afterwards.
    const MailUnderWay ended = std::exchange(underWay_, MailUnderWay::None);
    if (ended == MailUnderWay::StatusReport) {
        QString answer;
        if (sent) {
            lastReport_ = reportedAt_; // the next report begins where this one ended
            answer = QStringLiteral("Status report sent.");
        } else {
            // What it told goes with the next report.
            reporting_.activity->putBack(reportedPeriod_);
            // A full stop at the end of the error is cut, since the sentence adds its own: "Timed
            // out." gives "Status report not sent: Timed out."
            answer = QStringLiteral("Status report not sent: %1.").arg(error.endsWith(QLatin1Char('.')) ? error.chopped(1) : error);
        }
        reportedPeriod_ = {};
        emit statusReportFinished(answer);
    }
    // Sent for every kind of mail; after a report it follows statusReportFinished.
    emit mailFinished(sent);
}

// The box does not block: the call returns at once and the alarm checks go on while it is open. It
// deletes itself when closed, and several can be open together. messageShown tells that the box is
// up and not that it was read.
void EmergencyPage::message(const QString &text)
{
    auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("PLIV system control"), text, QMessageBox::Ok,
                                dailyWaterLimitField->window());
    box->setObjectName(QStringLiteral("EmergencyMessage"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
    emit messageShown(text);
}

void EmergencyPage::clearAlarm(int column, int row)
{
    monitor_.clearAlarm(column, row);
    // Shows the result at once instead of at the next check, up to a second later.
    showActive();
}

// Only tells the monitor. The page sends a mail on the monitor's behalf when a later tick asks for
// one.
void EmergencyPage::sendTestEmail() { monitor_.sendTestEmail(); }

void EmergencyPage::setEmailActivity(int row, bool on)
{
    // A row outside the alarms is ignored; it would index past the array.
    if (row >= alarms::LeakRow && row <= alarms::TdrErrorRow)
        emailActivityBoxes[row - 1]->setChecked(on);
}

// Reads the alarm group like a table: column 0 is the clear button's caption, 1 the email tick and
// 2 the active tick, the ticks as "1" or "0". Any other row or column gives an empty text. The row
// is tested first because all three columns index with it.
QString EmergencyPage::cell(int column, int row) const
{
    if (row < alarms::LeakRow || row > alarms::TdrErrorRow)
        return {};
    if (column == 0)
        return QString::fromLatin1(ClearCaptions[row - 1]);
    const QCheckBox *box = column == 1 ? emailActivityBoxes[row - 1] : column == 2 ? activeBoxes[row - 1] : nullptr;
    if (!box)
        return {};
    return box->isChecked() ? QStringLiteral("1") : QStringLiteral("0");
}

// Runs at every check and after a clear, so it is written to change and announce only what
// differs.
void EmergencyPage::showActive()
{
    QStringList active;
    for (int row = alarms::LeakRow; row <= alarms::TdrErrorRow; ++row) {
        QCheckBox *box = activeBoxes[row - 1];
        box->setChecked(monitor_.active(row));
        // The causes not ended, as the box's tool tip.
        QString tip = QStringLiteral("Ticked by the alarm, cleared by \"%1\"").arg(alarmClearButtons[row - 1]->text().remove(QLatin1Char('&')));
        if (const QStringList causes = monitor_.causes(row); !causes.isEmpty())
            tip += QStringLiteral("\nCauses: ") + causes.join(QStringLiteral("; "));
        // Setting the same tip every second would send the box needless change events.
        if (box->toolTip() != tip)
            box->setToolTip(tip);
        if (monitor_.active(row))
            active << alarms::AlarmMonitor::alarmName(row);
    }
    // The names are collected in row order, so two lists differ only when the set of active alarms
    // does. The new list is stored before the signal, so a slot that leads back here does not set
    // it off again.
    if (active != shownActive_) {
        shownActive_ = active;
        emit activeAlarmsChanged(active);
    }
}

// The timer stops first, so that no further check can start a mail on a stopped mailer. The dose
// is saved whether or not there is a log, but a failure is only written to the log and not shown
// in a box.
void EmergencyPage::stop()
{
    alarmTimer->stop();
    mailer_->stop();
    // The water dosed up to the end, for the next start.
    if (const QString problem = hourlyDoseFile_.save(); !problem.isEmpty() && reporting_.eventLog)
        reporting_.eventLog->record(QStringLiteral("The water of the last 24 hours cannot be kept for the next start: %1").arg(problem));
}

} // namespace pliv::ui
