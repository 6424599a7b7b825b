#include "alarms/mailer.h"

#include "alarms/smtp_trace.h"

#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QUrl>

#include <curl/curl.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace pliv::alarms {

namespace {

void initCurl()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool usableAddress(const QString &a)
{
    if (a.isEmpty())
        return false;
    for (QChar c : a)
        if (c.unicode() <= 0x20 || c.unicode() == 0x7f || c == QLatin1Char('<') || c == QLatin1Char('>') ||
            c == QLatin1Char(','))
            return false;
    return true;
}

// A header field's text on one line; non-ASCII text as an encoded word.
QByteArray headerText(const QString &text)
{
    QString flat = text;
    flat.replace(QRegularExpression(QStringLiteral("[\\r\\n\\t]+")), QStringLiteral(" "));
    const QByteArray utf8 = flat.toUtf8();
    bool ascii = true;
    for (char c : utf8)
        if (uchar(c) >= 0x80 || uchar(c) < 0x20)
            ascii = false;
    if (ascii)
        return utf8;
    return "=?UTF-8?B?" + utf8.toBase64() + "?=";
}

struct Body {
    QByteArray data;
    qsizetype pos = 0;
};

size_t readBody(char *buffer, size_t size, size_t count, void *userp)
{
    auto *b = static_cast<Body *>(userp);
    const qsizetype n = std::min<qsizetype>(qsizetype(size * count), b->data.size() - b->pos);
    memcpy(buffer, b->data.constData() + b->pos, size_t(n));
    b->pos += n;
    return size_t(n);
}

// The certificates of a PEM file, added to the connection's trust store besides the system's.
struct ExtraCa {
    std::vector<X509 *> certs;
    ~ExtraCa()
    {
        for (X509 *c : certs)
            X509_free(c);
    }
    bool load(const QString &path, QString &error)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("The CA certificate file \"%1\" cannot be read: %2").arg(path, f.errorString());
            return false;
        }
        const QByteArray pem = f.read(1 << 20);
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.constData(), int(pem.size())), BIO_free);
        while (X509 *c = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr))
            certs.push_back(c);
        if (certs.empty()) {
            error = QStringLiteral("The CA certificate file \"%1\" holds no PEM certificate").arg(path);
            return false;
        }
        return true;
    }
};

CURLcode addExtraCa(CURL *, void *sslctx, void *userp)
{
    X509_STORE *store = SSL_CTX_get_cert_store(static_cast<SSL_CTX *>(sslctx));
    for (X509 *c : static_cast<ExtraCa *>(userp)->certs)
        X509_STORE_add_cert(store, c); // a certificate already there is no error worth stopping for
    return CURLE_OK;
}

struct Connection {
    SmtpTrace trace;
    std::function<void(const QString &)> write;
    std::atomic<bool> *abort = nullptr;
};

int debugStream(CURL *, curl_infotype type, char *data, size_t size, void *userp)
{
    auto *c = static_cast<Connection *>(userp);
    for (const QString &line : c->trace.feed(int(type), data, size))
        c->write(line);
    return 0;
}

int progress(void *userp, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<Connection *>(userp)->abort->load() ? 1 : 0;
}

} // namespace

Mailer::Mailer(Clock &clock, QObject *parent) : QObject(parent), clock_(clock), toWindow_(clock, this) { initCurl(); }

Mailer::~Mailer() { stop(); }

void Mailer::stop()
{
    abort_ = true;
    if (thread_.joinable())
        thread_.join();
}

Mailer::Server Mailer::parseServer(const QString &text)
{
    Server s;
    const QString t = text.trimmed();
    const QString bad = QStringLiteral("The mail server \"%1\" is not a host name or host:port").arg(text);
    QString portText;
    if (t.startsWith(QLatin1Char('['))) {
        const qsizetype close = t.indexOf(QLatin1Char(']'));
        if (close < 0) {
            s.error = bad;
            return s;
        }
        s.host = t.mid(1, close - 1);
        const QString rest = t.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(QLatin1Char(':'))) {
                s.error = bad;
                return s;
            }
            portText = rest.mid(1);
            if (portText.isEmpty()) {
                s.error = bad;
                return s;
            }
        }
        static const QRegularExpression v6(QStringLiteral("^[0-9A-Fa-f:.]+$"));
        if (!v6.match(s.host).hasMatch())
            s.error = bad;
    } else if (t.count(QLatin1Char(':')) > 1) {
        s.host = t; // an IPv6 address without a port
        static const QRegularExpression v6(QStringLiteral("^[0-9A-Fa-f:.]+$"));
        if (!v6.match(s.host).hasMatch())
            s.error = bad;
    } else {
        const qsizetype colon = t.indexOf(QLatin1Char(':'));
        s.host = colon < 0 ? t : t.left(colon);
        if (colon >= 0) {
            portText = t.mid(colon + 1);
            if (portText.isEmpty()) {
                s.error = bad;
                return s;
            }
        }
        static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9._-]+$"));
        if (!name.match(s.host).hasMatch())
            s.error = bad;
    }
    if (s.host.isEmpty())
        s.error = t.isEmpty() ? QStringLiteral("No mail server given") : bad;
    if (!portText.isEmpty()) {
        bool ok = false;
        const int port = portText.toInt(&ok);
        static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
        if (!ok || !digits.match(portText).hasMatch() || port < 1 || port > 65535)
            s.error = bad;
        else
            s.port = port;
    }
    return s;
}

QStringList Mailer::recipients(const QString &text, QString *error)
{
    static const QRegularExpression sep(QStringLiteral("[,\\s]+"));
    QStringList out;
    for (const QString &a : text.split(sep, Qt::SkipEmptyParts)) {
        if (!usableAddress(a)) {
            if (error)
                *error = QStringLiteral("\"%1\" is not an e-mail address").arg(a);
            return {};
        }
        out << a;
    }
    if (out.isEmpty() && error)
        *error = QStringLiteral("No receiver e-mail address given");
    return out;
}

QByteArray Mailer::message(const MailOrder &order, const QDateTime &date)
{
    QString body = order.body;
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    body.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    if (!body.endsWith(QLatin1Char('\n')))
        body += QLatin1Char('\n');
    body.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    const QByteArray text = body.toUtf8();
    bool ascii = true;
    for (char c : text)
        if (uchar(c) >= 0x80)
            ascii = false;
    const int offset = date.offsetFromUtc() / 60;
    const QString zone = QStringLiteral("%1%2%3")
                             .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                             .arg(std::abs(offset) / 60, 2, 10, QLatin1Char('0'))
                             .arg(std::abs(offset) % 60, 2, 10, QLatin1Char('0'));
    QByteArray m;
    m += "From: " + headerText(order.from) + "\r\n";
    m += "To: " + headerText(recipients(order.to).join(QStringLiteral(", "))) + "\r\n";
    m += "Subject: " + headerText(order.subject) + "\r\n";
    m += "Date: " + QLocale::c().toString(date, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss ")).toLatin1() +
         zone.toLatin1() + "\r\n";
    m += "MIME-Version: 1.0\r\n";
    m += "Content-Type: text/plain; charset=UTF-8\r\n";
    m += QByteArray("Content-Transfer-Encoding: ") + (ascii ? "7bit" : "8bit") + "\r\n";
    m += "\r\n";
    m += text;
    return m;
}

bool Mailer::send(const MailOrder &order)
{
    if (busy_)
        return false;
    busy_ = true;
    if (thread_.joinable())
        thread_.join(); // the last connection's thread has posted its end already
    abort_ = false;
    const QStringList first{clock_.timestamp() + QStringLiteral(" => Send test emergency email"),
                            QStringLiteral("Connecting...")};
    emit started();
    for (const QString &l : first)
        emit traceLine(l);
    thread_ = std::thread([this, order, first] { run(order, first); });
    return true;
}

void Mailer::post(const QString &line)
{
    toWindow_.post([this, line] { emit traceLine(line); });
}

void Mailer::run(MailOrder order, QStringList lines)
{
    Connection c;
    c.abort = &abort_;
    c.write = [this, &lines](const QString &line) {
        lines << line;
        post(line);
    };
    QString error;
    const Server server = parseServer(order.server);
    QString recipientError;
    const QStringList to = recipients(order.to, &recipientError);
    ExtraCa extra;
    if (!server.error.isEmpty())
        error = server.error;
    else if (!usableAddress(order.from))
        error = QStringLiteral("\"%1\" is not a sender e-mail address").arg(order.from);
    else if (to.isEmpty())
        error = recipientError;
    else if (!caFile_.isEmpty())
        extra.load(caFile_, error);

    if (error.isEmpty()) {
        CURL *curl = curl_easy_init();
        char errbuf[CURL_ERROR_SIZE] = {};
        curl_slist *rcpt = nullptr;
        for (const QString &a : to)
            rcpt = curl_slist_append(rcpt, ('<' + a.toUtf8() + '>').constData());
        const QString host = server.host.contains(QLatin1Char(':')) ? '[' + server.host + ']' : server.host;
        // The path is the name the client greets the server with: the server field's text.
        const QByteArray url = "smtps://" + host.toUtf8() + ':' + QByteArray::number(server.port) + '/' +
                               QUrl::toPercentEncoding(order.server.trimmed());
        Body body{message(order, clock_.wallNow())};
        QByteArray user = order.from.toUtf8();
        QByteArray password = order.password.toUtf8();
        const QByteArray from = '<' + order.from.toUtf8() + '>';
        curl_easy_setopt(curl, CURLOPT_URL, url.constData());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtps");
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!extra.certs.empty()) {
            curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, addExtraCa);
            curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, &extra);
        }
        curl_easy_setopt(curl, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, password.constData());
        curl_easy_setopt(curl, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN;AUTH=PLAIN");
        curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.constData());
        curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, readBody);
        curl_easy_setopt(curl, CURLOPT_READDATA, &body);
        curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(body.data.size()));
        // The connection is closed (with QUIT) before perform returns, so its end is traced.
        curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, long(connectTimeout_));
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, long(totalTimeout_));
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &c);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
        // The debug stream goes to the trace only (with a debug function nothing reaches
        // standard error).
        curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, debugStream);
        curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &c);
        const CURLcode code = curl_easy_perform(curl);
        if (code != CURLE_OK)
            error = errbuf[0] ? QString::fromUtf8(errbuf).trimmed() : QString::fromUtf8(curl_easy_strerror(code));
        curl_easy_cleanup(curl);
        curl_slist_free_all(rcpt);
        password.fill('\0');
        user.fill('\0');
    }
    order.password.fill(QLatin1Char('\0'));
    for (const QString &l : c.trace.finish(error))
        c.write(l);

    // The whole trace of the connection, the error that ended it included.
    QFile log(logPath_);
    if (log.open(QIODevice::Append)) {
        QByteArray text;
        for (const QString &l : lines)
            text += l.toUtf8() + "\r\n";
        if (log.write(text) != text.size() || !log.flush())
            post(QStringLiteral("%1 could not be written: %2").arg(logPath_, log.errorString()));
    } else {
        post(QStringLiteral("%1 could not be opened: %2").arg(logPath_, log.errorString()));
    }
    const bool sent = c.trace.mailSent() && error.isEmpty();
    toWindow_.post([this, sent] {
        busy_ = false;
        emit finished(sent);
    });
}

} // namespace pliv::alarms
