// Turns the debug stream of the mail connection (libcurl's verbose callback) into the lines
// of the connection's trace, each at the moment the stream shows its step happened. What the
// client sends is never written: only its command word is looked at, and nothing at all
// while a login is under way, so the credentials never reach the trace.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace pliv::alarms {

// The trace's own texts, as the operator reads them in the memo and the log file.
namespace trace {
inline constexpr const char *TlsHandshake = "TLS handshake complete";
inline constexpr const char *Connected = "Connected to server...";
inline constexpr const char *Begin = "SMTP begin";
inline constexpr const char *FeaturesOk = "SMTP.FeatureList on success";
inline constexpr const char *FeaturesFailed = "SMTP.FeatureList on failure";
inline constexpr const char *Login = "send login and asssword";
inline constexpr const char *Sent = "Message sent successfuly";
inline constexpr const char *SendError = "Error sending message";
inline constexpr const char *QuitOk = "succesfully disconnect";
inline constexpr const char *QuitFailed = "QUIT refused by the server; disconnected all the same";
inline constexpr const char *Disconnected = "Disconnected from server";
} // namespace trace

class SmtpTrace {
public:
    // The kinds of libcurl's debug stream (curl_infotype, in its order).
    enum Kind { Text = 0, HeaderIn, HeaderOut, DataIn, DataOut, SslDataIn, SslDataOut };

    // One piece of the stream; the trace lines it completes, in order.
    QStringList feed(int kind, const char *data, size_t size);
    // The connection has ended (error: the client's error text, empty on success): the lines
    // still due, the disconnection's (once per connection) and then the error's.
    QStringList finish(const QString &error);

    bool mailSent() const { return mailSent_; }
    bool disconnected() const { return disconnected_; }

private:
    enum class Step { Greeting, Ehlo, Helo, Auth, Mail, Rcpt, Data, Body, Quit, Other };
    void serverLine(const QByteArray &line, QStringList &out);
    void clientLine(const QByteArray &line, QStringList &out);
    void info(const QByteArray &line, QStringList &out);
    static void takeLines(QByteArray &buffer, const char *data, size_t size, QList<QByteArray> &lines);

    QByteArray inBuffer_, outBuffer_, textBuffer_;
    Step step_ = Step::Greeting;
    bool tcpConnected_ = false;
    bool tls_ = false;
    bool begun_ = false;
    bool loggingIn_ = false; // between AUTH and its final reply: what the client sends is secret
    bool mailSent_ = false;
    bool disconnected_ = false;
};

} // namespace pliv::alarms
