// The "Emergency" tab of the "Logger" page: the mail settings, the diurnal limit and total,
// the alarms' group with its clear buttons and check boxes, "Send test email", the daily
// status report and the memo of the last mail connection. The alarm timer runs here from
// start to end, whether or not the page can be seen; its logic is AlarmMonitor's, the
// report's schedule StatusReportSchedule's, and the mail goes out on Mailer's thread. The
// water of the last 24 hours is kept across a restart in the settings folder (HourlyDoseFile).
#pragma once

#include "alarms/alarm_monitor.h"
#include "alarms/hourly_dose_file.h"
#include "alarms/mail_settings.h"
#include "alarms/mailer.h"
#include "alarms/status_report.h"
#include "ui/number_fields.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimeEdit;
class QTimer;
class QWidget;

namespace pliv::ui {

class EmergencyPage : public QObject {
    Q_OBJECT
public:
    // The mail settings the page starts with when none were saved, and the folder where
    // "Save settings" keeps them (empty: nothing is saved or read).
    struct Defaults {
        QString server, from, to;
        QString settingsFolder;
    };
    EmergencyPage(Clock &clock, irrigation::HourlyDose &hourlyDose, irrigation::StuckAlarm &stuck,
                  logging::TdrErrorAlarm &tdrError, const Defaults &defaults, QWidget *tab);

    // What the status report tells and where the alarms' causes are recorded; given by the
    // window once it has built the page (until then: nothing recorded, an empty tally).
    struct Reporting {
        ActivityTally *activity = nullptr;
        EventLog *eventLog = nullptr;
        QString version;
        // The folders the program writes its output to (besides those of the files the
        // logger wrote), whose disks' free space the report tells.
        std::function<QStringList()> outputFolders;
    };
    void setReporting(const Reporting &reporting);

    // The 1-second alarm timer's work.
    void checkAlarms();
    // A clear button of the alarms (rows 1-3 as the alarms' grid counts them, row 0 the heading).
    void clearAlarm(int column, int row);
    void sendTestEmail();
    // "Save settings": the server, sender, receivers, user name, limit, the "Set Email
    // activity" ticks and the password, read back at the next start. Empty when saved, else
    // what failed (also shown).
    QString saveSettings();
    // What of the saved settings (the mail's, the water of the last 24 hours) could not be
    // used at start (also shown); empty: nothing.
    QString settingsProblem() const { return settingsProblem_; }
    // "Send status report now": the report goes out at once, or when the mail under way has
    // ended; statusReportFinished tells how it went.
    void sendStatusReportNow();

    // A cell of the alarms' grid: the button's caption in column 0, "0" or "1" in the check
    // box columns 1 ("Set Email activity") and 2 ("Active").
    QString cell(int column, int row) const;
    // Ticks or clears a "Set Email activity" box as the operator's click does.
    void setEmailActivity(int row, bool on);

    alarms::AlarmMonitor &monitor() { return monitor_; }
    alarms::Mailer &mailer() { return *mailer_; }
    // At shutdown: the alarm timer stops and a mail connection under way ends (its trace is
    // still written).
    void stop();

    QTimer *alarmTimer;
    QLineEdit *mailServerEdit, *senderEdit, *receiverEdit, *userNameEdit, *passwordEdit;
    DecimalField *dailyWaterLimitField;
    QLabel *dose24hLabel;
    QPushButton *testEmailButton, *saveSettingsButton;
    QLabel *settingsSavedLabel; // where the settings were saved last
    QPlainTextEdit *mailTraceView;
    // "Daily status report": mailed every day at the time shown when ticked; or now.
    QGroupBox *statusReportGroup;
    QCheckBox *statusReportBox;
    QTimeEdit *statusReportTimeEdit;
    QPushButton *sendStatusReportButton;
    // "SMS / E-mail sending conditions": per alarm (index row - 1) its clear button, its "Set
    // Email activity" tick and its "Active" tick (set by the alarm, not by the operator).
    QGroupBox *sendingConditionsGroup;
    std::array<QPushButton *, 3> alarmClearButtons;
    std::array<QCheckBox *, 3> emailActivityBoxes, activeBoxes;

signals:
    // A mail connection has ended (tests wait for it).
    void mailFinished(bool sent);
    // The alarms now "Active" on the page ("leak", "stuck valve", "TDR error"), when that changes.
    void activeAlarmsChanged(const QStringList &alarms);
    // A message was shown to the operator (tests follow them).
    void messageShown(const QString &text);
    // A status report's mail has ended: "Status report sent." or why it was not.
    void statusReportFinished(const QString &answer);

private:
    void showActive();
    void message(const QString &text);
    alarms::MailSettings shownSettings() const;
    void loadSettings(const alarms::MailSettings &defaults);
    void scheduleStatusReport();
    void startStatusReport();
    void onMailFinished(bool sent, const QString &error);
    alarms::MailOrder mailOrder() const;

    Clock &clock_;
    alarms::AlarmMonitor monitor_;
    alarms::Mailer *mailer_;
    QStringList shownActive_;
    alarms::MailSettingsStore settingsStore_;
    alarms::HourlyDoseFile hourlyDoseFile_;
    QString settingsProblem_;
    Reporting reporting_;
    ActivityTally ownActivity_; // until the window gives the program's
    alarms::StatusReportSchedule reportSchedule_;
    const int64_t startMs_;
    const QDateTime startWall_;
    QDateTime lastReport_;        // invalid until a report was sent in this run
    bool reportDue_ = false;      // the schedule's report waits for the mail under way
    bool reportAsked_ = false;    // the operator's report waits for the mail under way
    enum class MailUnderWay { None, Alarm, StatusReport } underWay_ = MailUnderWay::None;
    ActivityTally::Period reportedPeriod_; // the report under way's, put back if it fails
    QDateTime reportedAt_;                 // the time it tells
};

} // namespace pliv::ui
