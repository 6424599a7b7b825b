// A real mail server on loopback for the alarm mail tests: Debian's aiosmtpd with implicit TLS
// and AUTH, on a throw-away certificate for "localhost" made by openssl for the test.
#pragma once

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#ifdef _WIN32
#include <windows.h>
#endif

namespace pliv::testing {

// The Windows build's tests run under Wine, where the server and the certificate are made by
// the machine's own Python and openssl: Linux programs, reached through Wine's Z: drive, that
// are given Linux paths.
#ifdef _WIN32
inline QString hostProgram(const char *path) { return QStringLiteral("Z:") + QLatin1String(path); }
inline QString hostPath(const QString &path)
{
    using ToUnix = char *(CDECL *)(LPCWSTR);
    const auto toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (toUnix == nullptr)
        return path;
    const std::wstring wide = QDir::toNativeSeparators(path).toStdWString();
    char *unixPath = toUnix(wide.c_str());
    if (unixPath == nullptr)
        return path;
    const QString out = QString::fromUtf8(unixPath);
    HeapFree(GetProcessHeap(), 0, unixPath);
    return out;
}
#else
inline QString hostProgram(const char *path) { return QString::fromLatin1(path); }
inline QString hostPath(const QString &path) { return path; }
#endif

class MailServer {
public:
    static constexpr const char *Login = "alarms@site.example";
    static constexpr const char *Password = "Pw-7q!x9 zz";

    // extraArguments: "--refuse-quit" makes the server answer QUIT with an error;
    // "--refuse-recipient <address>" refuses that recipient with 550; "--auth cram-md5" offers
    // only a CRAM-MD5 login and "--auth none" no AUTH at all (neither requires a login);
    // "--silent-after-data" never answers a message's data; "--noisy-greeting" greets with
    // control characters. certificateName: the only name the certificate is for ("localhost"
    // also covers 127.0.0.1).
    explicit MailServer(const QStringList &extraArguments = {},
                        const QString &certificateName = QStringLiteral("localhost"))
    {
        const QString names = certificateName == QLatin1String("localhost")
                                  ? QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1")
                                  : QStringLiteral("subjectAltName=DNS:") + certificateName;
        QDir(dir_.path()).mkdir(QStringLiteral("box"));
        QProcess openssl;
        openssl.start(hostProgram("/usr/bin/openssl"),
                      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=" + certificateName,
                       "-addext", names, "-keyout", hostPath(path("key.pem")), "-out", hostPath(path("cert.pem"))});
        if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
            error_ = QStringLiteral("openssl could not make a certificate: ") + openssl.readAllStandardError();
            return;
        }
        server_.setProgram(hostProgram("/usr/bin/python3"));
        server_.setArguments(QStringList{QStringLiteral(PLIV_SOURCE_DIR "/tests/alarms/smtp_server.py"), "--cert",
                                         hostPath(path("cert.pem")), "--key", hostPath(path("key.pem")), "--login",
                                         Login, "--password", Password, "--mailbox", hostPath(path("box"))} +
                             extraArguments);
        server_.setProcessChannelMode(QProcess::SeparateChannels);
        // Python's TLS writes its keys where this says: the keys of the test's connections
        // are the client's business alone.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("SSLKEYLOGFILE"));
        server_.setProcessEnvironment(environment);
        server_.start();
        while (server_.waitForReadyRead(30000)) {
            const QByteArray out = server_.readAllStandardOutput();
            if (out.startsWith("PORT ")) {
                port_ = out.mid(5).trimmed().toInt();
                return;
            }
        }
        error_ = QStringLiteral("the mail server did not start: ") + server_.readAllStandardError();
    }
    ~MailServer()
    {
        server_.closeWriteChannel();
        if (!server_.waitForFinished(5000))
            server_.kill();
        server_.waitForFinished(2000);
    }

    bool ok() const { return port_ > 0; }
    QString error() const { return error_; }
    int port() const { return port_; }
    QString path(const QString &name) const { return dir_.filePath(name); }
    QString caFile() const { return path(QStringLiteral("cert.pem")); }

    // The messages accepted so far, in order.
    QList<QJsonObject> mails() const
    {
        QList<QJsonObject> out;
        for (int i = 1;; ++i) {
            QFile f(path(QStringLiteral("box/mail-%1.json").arg(i)));
            if (!f.open(QIODevice::ReadOnly))
                return out;
            out << QJsonDocument::fromJson(f.readAll()).object();
        }
    }

private:
    QTemporaryDir dir_;
    QProcess server_;
    int port_ = 0;
    QString error_;
};

} // namespace pliv::testing
