// The alarm mail's settings as saved on request and read back at the next start: the server,
// the sender, the receivers, the user name of the subject, the diurnal water limit, which
// alarms are mailed and the daily status report, in "mail.conf" of the settings folder; the password apart from them, in
// "mail-password", refused when anyone else may read or write it. Both files are made
// readable and writable by their owner alone when they are created, never loosened. (On
// Windows the folder is in the user's profile, private to the user already, whose access the
// files take: no permissions of their own are set or checked there.)
// Each file is written whole to a new file that then takes the old one's place, so a power
// cut leaves the old settings or the new ones, never a mixture.
#pragma once

#include <QString>
#include <QTime>

#include <array>

namespace pliv::alarms {

struct MailSettings {
    QString server, from, to, userName;
    double limitLitres = 10;
    std::array<bool, 3> emailActivity{}; // the alarm table's rows: leak, stuck valve, TDR error
    bool statusReport = false;           // a status report mailed once a day
    QTime statusReportTime{8, 0};        // at this time of the day (hours and minutes)
};

class MailSettingsStore {
public:
    static constexpr const char *SettingsFileName = "mail.conf";
    static constexpr const char *PasswordFileName = "mail-password";

    // folder: where the files are; empty means nothing is read or saved.
    explicit MailSettingsStore(QString folder) : folder_(std::move(folder)) {}

    // The user's settings folder of the program: $XDG_CONFIG_HOME/pliv, or ~/.config/pliv when
    // XDG_CONFIG_HOME is unset or not an absolute path; on Windows %APPDATA%\pliv.
    static QString defaultFolder();

    QString folder() const { return folder_; }
    QString settingsPath() const;
    QString passwordPath() const;

    struct Load {
        bool found = false;     // a settings file was there and could be used
        MailSettings settings;  // what it holds (the settings it leaves out keep the given defaults)
        QString password;       // empty: none saved, or not usable (see problem)
        QString problem;        // what could not be used and why, naming the file; empty: nothing
    };
    // Reads the saved settings over the given defaults. A settings file that cannot be read
    // or understood is not used at all (nor then the password): the defaults stand. The bytes
    // of the password read from its file are wiped once they are in the result.
    Load load(const MailSettings &defaults) const;

    // Saves the settings and the password (an empty password removes its file). Empty when
    // done, else what failed, naming the file.
    QString save(const MailSettings &settings, const QString &password) const;

    // The settings file's text, and the settings read from such a text (error set, naming the
    // line, when it cannot be used).
    static QByteArray format(const MailSettings &settings);
    static MailSettings parse(const QByteArray &text, const MailSettings &defaults, QString *error);

private:
    QString folder_;
};

} // namespace pliv::alarms
