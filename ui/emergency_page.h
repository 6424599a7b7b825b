// The "Emergency" tab of the "Logger" page: the mail settings, the diurnal limit and total,
// the alarms' group with its clear buttons and check boxes, "Send test email" and the memo of
// the last mail connection. The alarm timer runs here from start to end, whether or not the
// page can be seen; its logic is AlarmMonitor's and the mail goes out on Mailer's thread.
#pragma once

#include "alarms/alarm_monitor.h"
#include "alarms/mail_settings.h"
#include "alarms/mailer.h"
#include "ui/number_fields.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <array>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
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

    // The 1-second alarm timer's work.
    void checkAlarms();
    // A clear button of the alarms (rows 1-3 as the alarms' grid counts them, row 0 the heading).
    void clearAlarm(int column, int row);
    void sendTestEmail();
    // "Save settings": the server, sender, receivers, user name, limit, the "Set Email
    // activity" ticks and the password, read back at the next start. Empty when saved, else
    // what failed (also shown).
    QString saveSettings();
    // What of the saved settings could not be used at start (also shown); empty: nothing.
    QString settingsProblem() const { return settingsProblem_; }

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

private:
    void showActive();
    void message(const QString &text);
    alarms::MailSettings shownSettings() const;
    void loadSettings(const alarms::MailSettings &defaults);

    alarms::AlarmMonitor monitor_;
    alarms::Mailer *mailer_;
    QStringList shownActive_;
    alarms::MailSettingsStore settingsStore_;
    QString settingsProblem_;
};

} // namespace pliv::ui
