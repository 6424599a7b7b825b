// Turns the debug stream of the mail connection (libcurl's verbose callback) into the lines
// of the connection's trace, each at the moment the stream shows its step happened. What the
// client sends is never written: only its command word is looked at, and nothing at all
// while a login is under way, so the credentials never reach the trace. The server's replies
// are written as received, less their control characters.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <utility>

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
// Written between two connections when the first found no login it could use.
inline constexpr const char *NoLogin =
    "The server offers neither AUTH LOGIN nor AUTH PLAIN: sending without a login";
// A recipient the server would not take: the address, then the server's reply.
inline constexpr const char *RecipientRefused = "Recipient %1 refused: %2";
} // namespace trace

class SmtpTrace {
public:
    // The kinds of libcurl's debug stream (curl_infotype, in its order).
    enum Kind { Text = 0, HeaderIn, HeaderOut, DataIn, DataOut, SslDataIn, SslDataOut };

    // recipients: the addresses the client names in its RCPT commands, in their order, so a
    // refusal can name its address without reading what the client sends.
    explicit SmtpTrace(QStringList recipients = {}) : recipients_(std::move(recipients)) {}

    // One piece of the stream; the trace lines it completes, in order.
    QStringList feed(int kind, const char *data, size_t size);
    // The connection has ended (error: the client's error text, empty on success): the error's
    // line, then the disconnection's.
    QStringList finish(const QString &error);

    bool mailSent() const { return mailSent_; }
    // Recipients the server took and refused so far.
    int recipientsAccepted() const { return recipientsAccepted_; }
    int recipientsRefused() const { return recipientsRefused_; }
    // The server answered EHLO; it offered some AUTH, and AUTH LOGIN or AUTH PLAIN among it.
    bool featuresKnown() const { return featuresKnown_; }
    bool authOffered() const { return authOffered_; }
    bool loginOffered() const { return loginOffered_; }
    // The client began a login (sent AUTH).
    bool loginSent() const { return loginSent_; }

    // Text received from the server as the trace shows it: UTF-8, without control characters
    // (a reply cannot move the cursor, ring, or split a line of the memo or the log file).
    static QString cleanText(const QByteArray &text);

private:
    enum class Step { Greeting, Ehlo, Helo, Auth, Mail, Rcpt, Data, Body, Quit, Other };
    void serverLine(const QByteArray &line, QStringList &out);
    void clientLine(const QByteArray &line, QStringList &out);
    void info(const QByteArray &line, QStringList &out);
    static void takeLines(QByteArray &buffer, const char *data, size_t size, QList<QByteArray> &lines);

    void tlsAccepted(QStringList &out);
    void ehloFeature(const QByteArray &line);

    QStringList recipients_;
    QByteArray inBuffer_, outBuffer_, textBuffer_;
    QStringList reply_; // the lines of the reply being received
    Step step_ = Step::Greeting;
    int rcptSent_ = 0;
    int recipientsAccepted_ = 0;
    int recipientsRefused_ = 0;
    bool featuresKnown_ = false;
    bool authOffered_ = false;
    bool loginOffered_ = false;
    bool loginSent_ = false;
    bool tcpConnected_ = false;
    bool tls_ = false; // the handshake done and the server's certificate and name accepted
    bool begun_ = false;
    bool loggingIn_ = false; // between AUTH and its final reply: what the client sends is secret
    bool mailSent_ = false;
};

} // namespace pliv::alarms
