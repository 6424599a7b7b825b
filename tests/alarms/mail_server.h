// A real mail server on loopback for the alarm mail tests: Debian's aiosmtpd with implicit TLS
// and AUTH, on a throw-away certificate for "localhost" made by openssl for the test.
#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>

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
        QDir(dir_.path()).mkdir(QStringLiteral("box"));
        QStringList arguments{hostPath(QStringLiteral(PLIV_SOURCE_DIR "/tests/alarms/smtp_server.py")),
                              "--cert",
                              hostPath(path("cert.pem")),
                              "--key",
                              hostPath(path("key.pem")),
                              "--login",
                              Login,
                              "--password",
                              Password,
                              "--mailbox",
                              hostPath(path("box"))};
        // Python's TLS writes its keys where this says: the keys of the test's connections
        // are the client's business alone.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("SSLKEYLOGFILE"));
        server_.setProcessEnvironment(environment);
#ifdef _WIN32
        // Under Wine a Linux program started from here can be neither waited for nor read: the
        // server makes its own certificate, tells its port through a file and stops when a
        // file appears.
        server_.start(hostProgram("/usr/bin/python3"),
                      arguments + QStringList{"--make-cert", certificateName, "--port-file", hostPath(path("port")),
                                              "--stop-file", hostPath(path("stop"))} +
                          extraArguments);
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 90000) {
            QFile portFile(path(QStringLiteral("port")));
            if (portFile.open(QIODevice::ReadOnly)) {
                const QByteArray out = portFile.readAll();
                if (out.startsWith("PORT ")) {
                    port_ = out.mid(5).trimmed().toInt();
                    return;
                }
            }
            QThread::msleep(50);
        }
        error_ = QStringLiteral("the mail server did not start: no port in %1").arg(path(QStringLiteral("port")));
#else
        const QString names = certificateName == QLatin1String("localhost")
                                  ? QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1")
                                  : QStringLiteral("subjectAltName=DNS:") + certificateName;
        QProcess openssl;
        openssl.start(QStringLiteral("/usr/bin/openssl"),
                      {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=" + certificateName,
                       "-addext", names, "-keyout", path("key.pem"), "-out", path("cert.pem")});
        if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
            error_ = QStringLiteral("openssl could not make a certificate: ") + openssl.readAllStandardError();
            return;
        }
        server_.setProcessChannelMode(QProcess::SeparateChannels);
        server_.start(QStringLiteral("/usr/bin/python3"), arguments + extraArguments);
        while (server_.waitForReadyRead(30000)) {
            const QByteArray out = server_.readAllStandardOutput();
            if (out.startsWith("PORT ")) {
                port_ = out.mid(5).trimmed().toInt();
                return;
            }
        }
        error_ = QStringLiteral("the mail server did not start: ") + server_.readAllStandardError();
#endif
    }
    ~MailServer()
    {
#ifdef _WIN32
        QFile stop(path(QStringLiteral("stop")));
        stop.open(QIODevice::WriteOnly);
        stop.close();
        QElapsedTimer waited;
        waited.start();
        while (QFile::exists(path(QStringLiteral("port"))) && waited.elapsed() < 10000)
            QThread::msleep(50);
#else
        server_.closeWriteChannel();
        if (!server_.waitForFinished(5000))
            server_.kill();
        server_.waitForFinished(2000);
#endif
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
