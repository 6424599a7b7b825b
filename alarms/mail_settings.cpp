/*
 * Keeps the alarm mail's settings as "name = value" lines and the password in a file of its own.
 * load takes the settings file whole or not at all, and goes on to the password when the settings
 * were usable; save deals with the password first and the settings last. The password helpers
 * exist once for Windows and once for POSIX systems with the same contract: an empty result is
 * success, and a missing file counts as success too. Raw password bytes held here are wiped after
 * use.
 */
#include "alarms/mail_settings.h"

#include "alarms/secure_wipe.h"
#include "alarms/settings_files.h"
#include "link/user_folders.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace pliv::alarms {

namespace {

// The position is the index into emailActivity, in format and parse alike, and the texts are the
// names in saved files: a changed text makes parse refuse a file written before.
const char *const ActivityKeys[] = {"mail leak alarm", "mail stuck valve alarm", "mail TDR error alarm"};
const char *const StatusReportKey = "daily status report";
const char *const StatusReportTimeKey = "daily status report time";
// The error text in parse spells out 0 and 300 and has to change with these.
constexpr double LimitMinimum = 0, LimitMaximum = 300;
constexpr qint64 PasswordLimit = 4096; // bytes read of the password file at most

// The password file's bytes: the line end a file written by hand ends with is no part of the
// password.
QString passwordText(const char *bytes, size_t size)
{
    // Strips the whole run of line ends, so "abc\r\n" gives "abc"; spaces at the end stay, as they
    // may belong to the password.
    while (size > 0 && (bytes[size - 1] == '\n' || bytes[size - 1] == '\r'))
        --size;
    return QString::fromUtf8(bytes, qsizetype(size));
}

#if defined(_WIN32)

// On Windows the settings folder is in the user's profile (%APPDATA%), which only that user
// (and the administrators) may open: the files take that from their folder, so no file here
// gets permissions of its own, and the password file is not checked for them.

QString readPassword(const QString &path, QString *password)
{
    QFile file(path);
    if (!file.exists())
        return {};
    // isFile follows a link to its target, so links are asked for separately.
    if (!QFileInfo(path).isFile() || QFileInfo(path).isSymLink())
        return QStringLiteral("The password file %1 is not a file of this user: it is not used.").arg(path);
    // Unbuffered: the bytes go to the buffer here only, which is wiped.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return QStringLiteral("The password file %1 cannot be read: %2.").arg(path, file.errorString());
    char buffer[PasswordLimit];
    qint64 size = 0;
    // One read may bring less than was asked for, so it is repeated until the buffer is full or
    // nothing more comes.
    while (size < qint64(sizeof buffer)) {
        const qint64 n = file.read(buffer + size, qint64(sizeof buffer) - size);
        if (n <= 0)
            break;
        size += n;
    }
    // Windows has no switch a program can set on itself against dumps of its memory: a crash
    // dump may hold the password the window now holds.
    *password = passwordText(buffer, size_t(size));
    secureWipe(buffer, sizeof buffer);
    return {};
}

QString removePassword(const QString &path)
{
    QFile file(path);
    if (file.exists() && !file.remove())
        return QStringLiteral("%1 cannot be removed: %2.").arg(path, file.errorString());
    return {};
}

#else

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The password file's text, or the reason it is not used. Only a regular file of this user
// that nobody else may read or write is used.
QString readPassword(const QString &path, QString *password)
{
    // O_NOFOLLOW makes the open fail when the path's last part is a symbolic link; O_CLOEXEC keeps
    // the descriptor from programs started later.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return {};
        return QStringLiteral("The password file %1 cannot be read: %2.").arg(path, systemError(errno));
    }
    struct stat st {};
    QString problem;
    // The open descriptor is examined, not the path: the file checked is then the file read, even
    // if another takes its name meanwhile.
    if (::fstat(fd, &st) != 0)
        problem = QStringLiteral("The password file %1 cannot be read: %2.").arg(path, systemError(errno));
    else if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        problem = QStringLiteral("The password file %1 is not a file of this user: it is not used.").arg(path);
    else if ((st.st_mode & 077) != 0)
        problem = QStringLiteral("The password file %1 may be read or written by others (mode %2): it is not used; "
                                 "type the password and press \"Save settings\" again.")
                      .arg(path, QString::number(st.st_mode & 0777, 8).rightJustified(4, QLatin1Char('0')));
    if (!problem.isEmpty()) {
        ::close(fd);
        return problem;
    }
    char buffer[PasswordLimit];
    size_t size = 0;
    while (size < sizeof buffer) {
        const ssize_t n = ::read(fd, buffer + size, sizeof buffer - size);
        // A signal can interrupt the read before any byte has come; that is no end of the file.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        size += size_t(n);
    }
    ::close(fd);
    *password = passwordText(buffer, size);
#if defined(__linux__)
    // At 0 the kernel writes no core dump of this process. Without a password the setting is left
    // alone, and dumps stay possible.
    if (!password->isEmpty())
        ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); // for good: the window now holds the password
#endif
    secureWipe(buffer, sizeof buffer);
    return {};
}

QString removePassword(const QString &path)
{
    // No file is what the caller wants, so saving an empty password twice is no error.
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        return QStringLiteral("%1 cannot be removed: %2.").arg(path, systemError(errno));
    return {};
}

#endif

// A line break inside a value would start a new line in the file, which parse would take for a
// setting of its own or refuse.
QString oneLine(const QString &text)
{
    QString t = text;
    t.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return t.trimmed();
}

} // namespace

QString MailSettingsStore::defaultFolder() { return userSettingsFolder(); }

// With an empty folder_ this would name a file in the root folder, so load and save test folder_
// before they use a path.
QString MailSettingsStore::settingsPath() const { return folder_ + QLatin1Char('/') + QLatin1String(SettingsFileName); }

QString MailSettingsStore::passwordPath() const { return folder_ + QLatin1Char('/') + QLatin1String(PasswordFileName); }

QByteArray MailSettingsStore::format(const MailSettings &s)
{
    QString text = QStringLiteral("# The alarm mail's settings, saved by \"Save settings\" on the \"Emergency\" tab.\n"
                                  "# The password is kept apart, in mail-password, readable by its owner alone.\n");
    const auto line = [&text](const char *key, const QString &value) {
        text += QLatin1String(key) + QStringLiteral(" = ") + oneLine(value) + QLatin1Char('\n');
    };
    line("server", s.server);
    line("sender", s.from);
    line("receivers", s.to);
    line("user name", s.userName);
    // QString::number writes a point as decimal mark whatever the system's language, so the file
    // reads the same on another machine.
    line("diurnal water limit litres", QString::number(s.limitLitres, 'g', 15));
    for (int i = 0; i < 3; ++i)
        line(ActivityKeys[i], s.emailActivity[i] ? QStringLiteral("yes") : QStringLiteral("no"));
    line(StatusReportKey, s.statusReport ? QStringLiteral("yes") : QStringLiteral("no"));
    line(StatusReportTimeKey, s.statusReportTime.toString(QStringLiteral("HH:mm")));
    return text.toUtf8();
}

// All or nothing: the first bad line returns the defaults untouched, without the values read
// before it. A setting the file does not mention keeps its default and is no error.
MailSettings MailSettingsStore::parse(const QByteArray &bytes, const MailSettings &defaults, QString *error)
{
    MailSettings s = defaults;
    QStringList seen;
    const QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    for (int n = 0; n < lines.size(); ++n) {
        const QString line = lines[n].trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const auto fail = [&](const QString &what) {
            *error = QStringLiteral("line %1: %2").arg(n + 1).arg(what);
            return defaults;
        };
        // The first "=" separates, so a value may hold more of them: "user name = a=b" gives
        // "a=b".
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            return fail(QStringLiteral("\"%1\" is not of the form \"name = value\"").arg(line));
        const QString key = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        // Refused rather than letting the later line win, since nothing tells which of the two was
        // meant.
        if (seen.contains(key))
            return fail(QStringLiteral("\"%1\" is given twice").arg(key));
        seen << key;
        if (key == QLatin1String("server")) {
            s.server = value;
        } else if (key == QLatin1String("sender")) {
            s.from = value;
        } else if (key == QLatin1String("receivers")) {
            s.to = value;
        } else if (key == QLatin1String("user name")) {
            s.userName = value;
        } else if (key == QLatin1String("diurnal water limit litres")) {
            bool ok = false;
            const double v = QString(value).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
            if (!ok || !std::isfinite(v) || v < LimitMinimum || v > LimitMaximum)
                return fail(QStringLiteral("the diurnal water limit \"%1\" is not a number of litres from 0 to 300").arg(value));
            s.limitLitres = v;
        } else if (key == QLatin1String(StatusReportKey)) {
            if (value != QLatin1String("yes") && value != QLatin1String("no"))
                return fail(QStringLiteral("\"%1\" is \"%2\", not \"yes\" or \"no\"").arg(key, value));
            s.statusReport = value == QLatin1String("yes");
        } else if (key == QLatin1String(StatusReportTimeKey)) {
            // "H" takes the hour with one digit or two, so "8:00" written by hand is read like the
            // "08:00" that format writes.
            const QTime t = QTime::fromString(value, QStringLiteral("H:mm"));
            if (!t.isValid())
                return fail(QStringLiteral("\"%1\" is \"%2\", not a time of the day as hours:minutes (08:00)").arg(key, value));
            s.statusReportTime = t;
        } else {
            int row = -1;
            for (int i = 0; i < 3; ++i)
                if (key == QLatin1String(ActivityKeys[i]))
                    row = i;
            // An unknown name is an error, so a misspelt setting is reported instead of quietly
            // staying at its default.
            if (row < 0)
                return fail(QStringLiteral("\"%1\" is no setting of the alarm mail").arg(key));
            if (value != QLatin1String("yes") && value != QLatin1String("no"))
                return fail(QStringLiteral("\"%1\" is \"%2\", not \"yes\" or \"no\"").arg(key, value));
            s.emailActivity[row] = value == QLatin1String("yes");
        }
    }
    // The empty text is how load tells success, so anything left in it by the caller has to go.
    error->clear();
    return s;
}

MailSettingsStore::Load MailSettingsStore::load(const MailSettings &defaults) const
{
    Load l;
    l.settings = defaults;
    if (folder_.isEmpty())
        return l;
    QFile file(settingsPath());
    if (!file.exists())
        return l;
    const QString ending = QStringLiteral("; the mail settings start with their defaults.");
    if (!file.open(QIODevice::ReadOnly)) {
        l.problem = QStringLiteral("The mail settings file %1 cannot be read (%2)").arg(file.fileName(), file.errorString()) + ending;
        return l;
    }
    QString error;
    const MailSettings s = parse(file.read(64 * 1024), defaults, &error);
    // At most 64 KiB are read, and a longer file is refused even if that part parses. An error in
    // parse is told first, though the cut itself may have caused it in the last line.
    if (!error.isEmpty() || !file.atEnd()) {
        if (error.isEmpty())
            error = QStringLiteral("it is longer than 64 KiB");
        l.problem = QStringLiteral("The mail settings file %1 cannot be used (%2)").arg(file.fileName(), error) + ending;
        return l;
    }
    // Set before the password is read: a refused password file leaves its reason in problem, but
    // the settings still count as found.
    l.found = true;
    l.settings = s;
    l.problem = readPassword(passwordPath(), &l.password);
    return l;
}

QString MailSettingsStore::save(const MailSettings &settings, const QString &password) const
{
    if (folder_.isEmpty())
        return QStringLiteral("No settings folder is known: nothing was saved.");
    if (const QString problem = makeSettingsFolder(folder_); !problem.isEmpty())
        return problem;
    if (password.isEmpty()) {
        // Without the removal the next load would bring the old password back.
        if (const QString problem = removePassword(passwordPath()); !problem.isEmpty())
            return problem;
    } else {
        QByteArray bytes = password.toUtf8();
        // The password comes before the settings: if it cannot be written, the settings file stays
        // as it was.
        const QString problem = replaceFileWhole(passwordPath(), bytes);
        // Wiped before the result is looked at, so the early return on failure leaves no password
        // in this buffer either.
        secureWipe(bytes.data(), size_t(bytes.size()));
        if (!problem.isEmpty())
            return problem;
    }
    return replaceFileWhole(settingsPath(), format(settings));
}

} // namespace pliv::alarms
