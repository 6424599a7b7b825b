// The alarm mail: one SMTP connection at a time over implicit TLS (port 465 unless the server
// is given as "host:port"), run on a thread of its own so the window never waits for it.
// Every step the connection really makes is traced (see SmtpTrace) to the window as it
// happens, and the connection's whole trace, with the error that ended it, is appended to the
// log file when it is over.
#pragma once

#include "link/clock.h"
#include "link/window_handoff.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <thread>

namespace pliv::alarms {

struct MailOrder {
    QString server;   // host, or "host:port"
    QString from;     // envelope sender, From, and the login name
    QString to;       // recipients separated by "," or spaces
    QString subject;
    QString body;     // UTF-8 text
    // What the trace's first line says the connection is for, after the time and " => ";
    // empty: "Send test emergency email" (every alarm mail).
    QString traceTitle;
    // Read once by Mailer::send(), which keeps its own copy in one buffer that is wiped when
    // the connection ends; what the caller holds is the caller's.
    QString password;
};

class Password;

class Mailer : public QObject {
    Q_OBJECT
public:
    static constexpr int DefaultPort = 465;
    static constexpr const char *DefaultLogFile = "emergency_log.txt";

    explicit Mailer(Clock &clock, QObject *parent = nullptr);
    ~Mailer() override;

    // A PEM file of CA certificates trusted besides the system's (a private server's CA; on
    // Windows, whose Schannel takes no additions, trusted instead of the system's store).
    // Verification of the server's certificate and name is never switched off.
    void setExtraCaFile(const QString &path) { caFile_ = path; }
    void setLogPath(const QString &path) { logPath_ = path; }
    // Limits on one mail, in seconds: connecting (TCP and TLS), and the whole sending from its
    // start to its end (the QUIT after a failure included, and both connections when a server
    // without a usable login is asked again). Each wait for a reply of the server lasts at
    // most the connect limit and at most a quarter of the whole (one second at least).
    void setTimeouts(int connectSeconds, int totalSeconds)
    {
        connectTimeout_ = connectSeconds;
        totalTimeout_ = totalSeconds;
    }

    // A connection is under way (from send() until finished() has been delivered).
    bool busy() const { return busy_; }
    // Starts one connection. False, and nothing started, while one is under way.
    // The server gets the mail if it takes at least one of the recipients; each one it
    // refuses is named in the trace with its reply. A server that offers neither AUTH LOGIN
    // nor AUTH PLAIN gets the mail without a login (a relay that needs none).
    // From the first order with a password on, the process leaves no core dump (for the rest
    // of the run: the caller, the window, keeps the password's text). Linux only: Windows has
    // no such switch for a program to set on itself.
    bool send(const MailOrder &order);
    // Ends the connection under way, if any, and waits for its thread (about a second at
    // most). Its trace is still written to the log file.
    void stop();

    struct Server {
        QString host;
        int port = DefaultPort;
        QString error; // why the text cannot be used; empty when it can
    };
    static Server parseServer(const QString &text);
    // The recipients of a "," or space separated list; error set for an unusable address
    // (one outside ASCII among them: the message's headers carry addresses in ASCII only).
    static QStringList recipients(const QString &text, QString *error = nullptr);
    // The name the client greets the server with (EHLO): the host name given (this computer's,
    // QSysInfo::machineHostName()) when it is a valid domain name, else the address literal
    // "[127.0.0.1]", which every server takes as a greeting.
    static QString greetingName(const QString &hostName);
    static constexpr const char *FallbackGreeting = "[127.0.0.1]";
    // The message as sent after DATA: From, To, Subject, Date and MIME headers, a UTF-8 text
    // part with CR LF line ends.
    static QByteArray message(const MailOrder &order, const QDateTime &date);

signals:
    // A connection begins: the trace starts afresh (the memo is cleared).
    void started();
    void traceLine(const QString &line);
    // The connection has ended and its trace is in the log file. sent: the server accepted
    // the message; error: why not (empty when sent).
    void finished(bool sent, const QString &error);

private:
    void run(MailOrder order, QStringList lines, std::shared_ptr<Password> password);
    void post(const QString &line);

    Clock &clock_;
    QString caFile_;
    QString logPath_ = QString::fromLatin1(DefaultLogFile);
    int connectTimeout_ = 30;
    int totalTimeout_ = 120;
    bool busy_ = false; // window thread only
    std::atomic<bool> abort_{false};
    WindowHandoff toWindow_; // the trace and the end of a connection
    std::thread thread_;
};

} // namespace pliv::alarms
