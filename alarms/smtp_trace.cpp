#include "alarms/smtp_trace.h"

#include <cctype>

namespace pliv::alarms {

namespace {

// A line of a reply or an info text is never longer than this in the trace; a longer one is
// cut (a stream without line ends cannot grow the buffer without bound).
constexpr qsizetype MaxLine = 4096;
// A refusal names at most this many lines of the server's reply.
constexpr qsizetype MaxReplyLines = 4;

bool isCode(const QByteArray &line)
{
    return line.size() >= 3 && std::isdigit(uchar(line[0])) && std::isdigit(uchar(line[1])) &&
           std::isdigit(uchar(line[2]));
}

} // namespace

QString SmtpTrace::cleanText(const QByteArray &text)
{
    QString s = QString::fromUtf8(text);
    s.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    return s;
}

void SmtpTrace::takeLines(QByteArray &buffer, const char *data, size_t size, QList<QByteArray> &lines)
{
    for (size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == '\n') {
            if (buffer.endsWith('\r'))
                buffer.chop(1);
            lines << buffer;
            buffer.clear();
        } else if (buffer.size() < MaxLine) {
            buffer.append(c);
        }
    }
}

QStringList SmtpTrace::feed(int kind, const char *data, size_t size)
{
    QStringList out;
    if (!data)
        return out;
    QList<QByteArray> lines;
    switch (kind) {
    case Text:
        takeLines(textBuffer_, data, size, lines);
        for (const QByteArray &l : lines)
            info(l, out);
        break;
    case HeaderIn:
        takeLines(inBuffer_, data, size, lines);
        for (const QByteArray &l : lines)
            serverLine(l, out);
        break;
    case HeaderOut:
        if (loggingIn_)
            break; // credentials: not even buffered
        takeLines(outBuffer_, data, size, lines);
        for (const QByteArray &l : lines)
            clientLine(l, out);
        break;
    default: break; // the message itself and the TLS records are not traced
    }
    return out;
}

void SmtpTrace::tlsAccepted(QStringList &out)
{
    // The mail connection is usable once TLS is up: the handshake, then the connection.
    if (tls_)
        return;
    tls_ = true;
    out << QString::fromLatin1(trace::TlsHandshake);
    if (tcpConnected_)
        out << QString::fromLatin1(trace::Connected);
}

void SmtpTrace::info(const QByteArray &line, QStringList &out)
{
    if (line.startsWith("Connected to ")) {
        tcpConnected_ = true;
    } else if (line.trimmed() == "SSL certificate verify ok.") {
        // The handshake is over only once the server's certificate and its name have been
        // checked (the name after the handshake itself): a refused name is no handshake.
        tlsAccepted(out);
    }
    // The connection's closing is said by finish(), after the error that may have caused it:
    // the trace keeps the order in which things happened.
}

void SmtpTrace::clientLine(const QByteArray &line, QStringList &out)
{
    const qsizetype space = line.indexOf(' ');
    const QByteArray verb = (space < 0 ? line : line.left(space)).toUpper();
    if (verb == "EHLO") {
        step_ = Step::Ehlo;
        if (!begun_)
            out << QString::fromLatin1(trace::Begin);
        begun_ = true;
    } else if (verb == "HELO") {
        step_ = Step::Helo;
        if (!begun_)
            out << QString::fromLatin1(trace::Begin);
        begun_ = true;
    } else if (verb == "AUTH") {
        step_ = Step::Auth;
        loggingIn_ = true;
        loginSent_ = true;
        out << QString::fromLatin1(trace::Login);
    } else if (verb == "MAIL") {
        step_ = Step::Mail;
    } else if (verb == "RCPT") {
        step_ = Step::Rcpt;
        ++rcptSent_;
    } else if (verb == "DATA") {
        step_ = Step::Data;
    } else if (verb == "QUIT") {
        step_ = Step::Quit;
    } else {
        step_ = Step::Other;
    }
}

void SmtpTrace::ehloFeature(const QByteArray &line)
{
    // "250-AUTH LOGIN PLAIN", or the older "250-AUTH=LOGIN PLAIN".
    if (!line.startsWith("250"))
        return;
    const QByteArray feature = line.mid(4).trimmed().toUpper();
    if (feature != "AUTH" && !feature.startsWith("AUTH ") && !feature.startsWith("AUTH="))
        return;
    authOffered_ = true;
    for (const QByteArray &mechanism : feature.mid(5).split(' '))
        if (mechanism == "LOGIN" || mechanism == "PLAIN")
            loginOffered_ = true;
}

void SmtpTrace::serverLine(const QByteArray &line, QStringList &out)
{
    // Any reply at all means the handshake was accepted (the client reads nothing before).
    tlsAccepted(out);
    const QString text = cleanText(line);
    if (!text.isEmpty()) {
        out << text;
        if (reply_.size() < MaxReplyLines)
            reply_ << text;
    }
    if (step_ == Step::Ehlo)
        ehloFeature(line);
    // Only the last line of a reply ("250 ...", not "250-...") ends the step.
    if (!isCode(line) || (line.size() > 3 && line[3] != ' '))
        return;
    const QString reply = reply_.join(QLatin1Char(' '));
    reply_.clear();
    const bool ok = line[0] == '2';
    switch (step_) {
    case Step::Greeting:
        if (!ok)
            out << QString::fromLatin1(trace::FeaturesFailed);
        break;
    case Step::Ehlo:
        featuresKnown_ = ok;
        out << QString::fromLatin1(ok ? trace::FeaturesOk : trace::FeaturesFailed);
        break;
    case Step::Rcpt:
        if (ok) {
            ++recipientsAccepted_;
        } else {
            ++recipientsRefused_;
            // The address comes from the list the client was given, never from what it sent.
            const QString address = recipients_.value(rcptSent_ - 1, QStringLiteral("?"));
            out << QString::fromLatin1(trace::RecipientRefused).arg(address, reply).left(MaxLine);
        }
        break;
    case Step::Auth:
        if (line[0] != '3')
            loggingIn_ = false; // the login has its answer; the client talks in clear again
        break;
    case Step::Data:
        if (line[0] == '3')
            step_ = Step::Body;
        else
            out << QString::fromLatin1(trace::SendError);
        break;
    case Step::Body:
        if (ok && !mailSent_) {
            mailSent_ = true;
            out << QString::fromLatin1(trace::Sent);
        } else if (!ok) {
            out << QString::fromLatin1(trace::SendError);
        }
        break;
    case Step::Quit: out << QString::fromLatin1(ok ? trace::QuitOk : trace::QuitFailed); break;
    default: break;
    }
    if (step_ != Step::Body && step_ != Step::Auth)
        step_ = Step::Other;
    if (step_ == Step::Body && (ok || line[0] >= '4'))
        step_ = Step::Other;
}

QStringList SmtpTrace::finish(const QString &error)
{
    QStringList out;
    loggingIn_ = false;
    if (!error.isEmpty())
        out << error;
    out << QString::fromLatin1(trace::Disconnected);
    return out;
}

} // namespace pliv::alarms
