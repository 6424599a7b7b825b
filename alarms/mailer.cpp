#include "alarms/mailer.h"

#include "alarms/secure_wipe.h"
#include "alarms/smtp_trace.h"
#include "link/file_append.h"

#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QUrl>

#include <QStringEncoder>
#include <QSysInfo>

#include <curl/curl.h>
#include <malloc.h>
#if !defined(_WIN32)
// On Windows libcurl speaks TLS through Schannel, with no OpenSSL; elsewhere through OpenSSL,
// whose trust store takes the extra CA certificates.
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#endif
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace pliv::alarms {

namespace {

// The size of a block malloc() gave, which may be more than was asked for.
size_t blockSize(void *p)
{
#if defined(_WIN32)
    return _msize(p);
#else
    return malloc_usable_size(p);
#endif
}

// libcurl's heap is wiped before it is given back: the copies libcurl makes of the password,
// and the login lines it builds from it, leave nothing behind when they are freed.
void wipingFree(void *p)
{
    if (!p)
        return;
    secureWipe(p, blockSize(p));
    free(p);
}

void *wipingRealloc(void *p, size_t size)
{
    if (!p)
        return malloc(size);
    void *moved = malloc(size ? size : 1);
    if (!moved)
        return nullptr;
    memcpy(moved, p, std::min(size, blockSize(p)));
    wipingFree(p);
    return moved;
}

char *copyString(const char *text)
{
    const size_t size = strlen(text) + 1;
    auto *copy = static_cast<char *>(malloc(size));
    if (copy)
        memcpy(copy, text, size);
    return copy;
}

void initCurl()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // libcurl writes the TLS keys of every connection to the file this names (read when
        // libcurl starts): with them, a capture of the connection would show the login.
        qunsetenv("SSLKEYLOGFILE");
        curl_global_init_mem(
            CURL_GLOBAL_DEFAULT, [](size_t size) { return malloc(size); }, wipingFree, wipingRealloc, copyString,
            [](size_t count, size_t size) { return calloc(count, size); });
    });
}

bool usableAddress(const QString &a)
{
    if (a.isEmpty())
        return false;
    for (QChar c : a)
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7f || c == QLatin1Char('<') || c == QLatin1Char('>') ||
            c == QLatin1Char(','))
            return false;
    return true;
}

// Why an address outside usableAddress() cannot be used.
QString addressProblem(const QString &a)
{
    for (QChar c : a)
        if (c.unicode() >= 0x80)
            return QStringLiteral(" (only ASCII addresses can be sent)");
    return {};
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

#if defined(_WIN32)
// The certificates of a PEM file, handed to Schannel as they are. Schannel verifies the server
// against them alone: with such a file the system's store is not asked (a private server's CA).
struct ExtraCa {
    QByteArray pem;
    bool empty() const { return pem.isEmpty(); }
    bool load(const QString &path, QString &error)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("The CA certificate file \"%1\" cannot be read: %2").arg(path, f.errorString());
            return false;
        }
        pem = f.read(1 << 20);
        if (!pem.contains("-----BEGIN CERTIFICATE-----")) {
            pem.clear();
            error = QStringLiteral("The CA certificate file \"%1\" holds no PEM certificate").arg(path);
            return false;
        }
        return true;
    }
};
#else
// The certificates of a PEM file, added to the connection's trust store besides the system's.
struct ExtraCa {
    std::vector<X509 *> certs;
    ~ExtraCa()
    {
        for (X509 *c : certs)
            X509_free(c);
    }
    bool empty() const { return certs.empty(); }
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
#endif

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

// How long one attempt may take, from the time left to the connection.
struct Limits {
    long connectMs = 0;
    long transferMs = 0; // libcurl's own limit, which does not cover the QUIT after a failure
    long replySeconds = 0; // each reply, that QUIT's included
};

Limits limitsFor(int connectSeconds, int totalSeconds, int64_t leftMs)
{
    Limits l;
    l.replySeconds = std::max<long>(1, std::min<long>(connectSeconds, totalSeconds / 4));
    l.transferMs = long(leftMs - l.replySeconds * 1000);
    l.connectMs = std::min<long>(long(connectSeconds) * 1000, l.transferMs);
    return l;
}

} // namespace

// The password of one connection, in one buffer of its own that is wiped when it goes.
class Password {
public:
    explicit Password(const QString &text)
    {
        QStringEncoder utf8(QStringEncoder::Utf8);
        size_ = size_t(utf8.requiredSpace(text.size())) + 1;
        data_ = std::make_unique<char[]>(size_);
        *utf8.appendToBuffer(data_.get(), text) = '\0';
    }
    ~Password() { wipe(); }
    void wipe() { secureWipe(data_.get(), size_); }
    Password(const Password &) = delete;
    Password &operator=(const Password &) = delete;

    const char *text() const { return data_.get(); }

private:
    size_t size_ = 0;
    std::unique_ptr<char[]> data_;
};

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

QString Mailer::greetingName(const QString &hostName)
{
    // A domain name: labels of letters, digits and inner hyphens, 63 characters at most each,
    // 253 in all.
    static const QRegularExpression label(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?$"));
    const QString name = hostName.endsWith(QLatin1Char('.')) ? hostName.chopped(1) : hostName;
    bool usable = !name.isEmpty() && name.size() <= 253;
    for (const QString &l : name.split(QLatin1Char('.')))
        usable = usable && label.match(l).hasMatch();
    if (!usable)
        return QString::fromLatin1(FallbackGreeting);
    // An IPv4 address greets as the address literal it is.
    static const QRegularExpression address(QStringLiteral("^[0-9]{1,3}(\\.[0-9]{1,3}){3}$"));
    return address.match(name).hasMatch() ? QLatin1Char('[') + name + QLatin1Char(']') : name;
}

QStringList Mailer::recipients(const QString &text, QString *error)
{
    static const QRegularExpression sep(QStringLiteral("[,\\s]+"));
    QStringList out;
    for (const QString &a : text.split(sep, Qt::SkipEmptyParts)) {
        if (!usableAddress(a)) {
            if (error)
                *error = QStringLiteral("\"%1\" is not an e-mail address%2").arg(a, addressProblem(a));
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
    const QString title = order.traceTitle.isEmpty() ? QStringLiteral("Send test emergency email") : order.traceTitle;
    const QStringList first{clock_.timestamp() + QStringLiteral(" => ") + title,
                            QStringLiteral("Connecting...")};
    emit started();
    for (const QString &l : first)
        emit traceLine(l);
#if defined(__linux__)
    if (!order.password.isEmpty())
        prctl(PR_SET_DUMPABLE, 0, 0, 0, 0); // for good: the window keeps the password's text
#endif
    // Windows has no switch a program can set on itself against dumps of its memory: a crash
    // dump (Windows Error Reporting, a debugger of the same user) may hold the password.
    auto password = std::make_shared<Password>(order.password);
    MailOrder rest = order;
    rest.password = QString(); // the connection's only copy is the wiped buffer
    thread_ = std::thread([this, rest, first, password] { run(rest, first, password); });
    return true;
}

void Mailer::post(const QString &line)
{
    toWindow_.post([this, line] { emit traceLine(line); });
}

namespace {

struct Attempt {
    QString url;
    QStringList recipients;
    QByteArray from;
    const QByteArray *message = nullptr;
    const Password *password = nullptr; // null: no login
    QByteArray login;
    ExtraCa *extraCa = nullptr;
    Limits limits;
};

// One connection with libcurl; error set when it failed.
CURLcode perform(const Attempt &a, Connection &c, QString &error)
{
    CURL *curl = curl_easy_init();
    if (!curl) {
        error = QStringLiteral("The mail client could not start");
        return CURLE_FAILED_INIT;
    }
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_slist *rcpt = nullptr;
    for (const QString &to : a.recipients)
        rcpt = curl_slist_append(rcpt, ('<' + to.toUtf8() + '>').constData());
    const QByteArray url = a.url.toUtf8();
    Body body{*a.message};
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtps");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!a.extraCa->empty()) {
#if defined(_WIN32)
        curl_blob pem{const_cast<char *>(a.extraCa->pem.constData()), size_t(a.extraCa->pem.size()), CURL_BLOB_COPY};
        curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &pem);
        // A private CA seldom publishes revocation lists: Schannel checks revocation where the
        // certificates say where to, and lets a missing list pass (a revoked one still fails).
        curl_easy_setopt(curl, CURLOPT_SSL_OPTIONS, long(CURLSSLOPT_REVOKE_BEST_EFFORT));
#else
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, addExtraCa);
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, a.extraCa);
#endif
    }
    if (a.password) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, a.login.constData());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, a.password->text());
        curl_easy_setopt(curl, CURLOPT_LOGIN_OPTIONS, "AUTH=LOGIN;AUTH=PLAIN");
    }
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, a.from.constData());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
    // A recipient the server refuses does not stop the mail to the others.
#if LIBCURL_VERSION_NUM >= 0x080200
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT_ALLOWFAILS, 1L);
#else
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT_ALLLOWFAILS, 1L);
#endif
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readBody);
    curl_easy_setopt(curl, CURLOPT_READDATA, &body);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(body.data.size()));
    // The connection is closed (with QUIT) before perform returns, so its end is traced.
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // libcurl's whole-transfer limit does not cover the QUIT it sends when closing after a
    // failure; that QUIT waits for its reply no longer than any other reply, and the transfer
    // leaves room for it.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, a.limits.connectMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, a.limits.transferMs);
    curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, a.limits.replySeconds);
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
    return code;
}

} // namespace

void Mailer::run(MailOrder order, QStringList lines, std::shared_ptr<Password> password)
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
        error = QStringLiteral("\"%1\" is not a sender e-mail address%2").arg(order.from, addressProblem(order.from));
    else if (to.isEmpty())
        error = recipientError;
    else if (!caFile_.isEmpty())
        extra.load(caFile_, error);

    if (error.isEmpty()) {
        const auto start = std::chrono::steady_clock::now();
        const int64_t totalMs = int64_t(totalTimeout_) * 1000;
        const QString host = server.host.contains(QLatin1Char(':')) ? '[' + server.host + ']' : server.host;
        const QByteArray message = Mailer::message(order, clock_.wallNow());
        Attempt a;
        // The path is the name the client greets the server with: this computer's.
        a.url = QStringLiteral("smtps://%1:%2/").arg(host).arg(server.port) +
                QString::fromLatin1(QUrl::toPercentEncoding(greetingName(QSysInfo::machineHostName())));
        a.recipients = to;
        a.from = '<' + order.from.toUtf8() + '>';
        a.message = &message;
        a.login = order.from.toUtf8();
        a.password = password.get();
        a.extraCa = &extra;
        // One connection within what is left of the limits (libcurl's limits are real time).
        auto attempt = [&] {
            c.trace = SmtpTrace(to);
            const auto spent =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
            a.limits = limitsFor(connectTimeout_, totalTimeout_, totalMs - spent.count());
            if (a.limits.transferMs > 0)
                return perform(a, c, error);
            error = QStringLiteral("The connection's time limit of %1 s leaves no time to send").arg(totalTimeout_);
            return CURLE_OPERATION_TIMEDOUT;
        };
        CURLcode code = attempt();
        if (code == CURLE_LOGIN_DENIED && c.trace.featuresKnown() && !c.trace.loginSent() &&
            !c.trace.loginOffered()) {
            // No login this client may use: the server may be a relay that needs none, so the
            // mail goes again without one.
            for (const QString &l : c.trace.finish({}))
                c.write(l);
            c.write(QString::fromLatin1(trace::NoLogin));
            c.write(QStringLiteral("Connecting..."));
            error.clear();
            a.password = nullptr;
            code = attempt();
        }
        if (code == CURLE_SEND_ERROR && c.trace.recipientsRefused() > 0 && c.trace.recipientsAccepted() == 0)
            error = QStringLiteral("The server refused every recipient: the message was not sent");
        else if (code == CURLE_OPERATION_TIMEDOUT && a.limits.transferMs > 0)
            error = QStringLiteral("The connection ran out of time (%1 s to connect, %2 s in all): %3")
                        .arg(connectTimeout_)
                        .arg(totalTimeout_)
                        .arg(error);
    }
    password->wipe(); // the connection is over: so is its copy of the password
    for (const QString &l : c.trace.finish(error))
        c.write(l);

    // The whole trace of the connection, the error that ended it included.
    // All of it or nothing, on lines of its own.
    QByteArray text;
    for (const QString &l : lines)
        text += l.toUtf8() + "\r\n";
    if (const QString logError = appendWhole(logPath_, text); !logError.isEmpty())
        post(QStringLiteral("The trace could not be written: %1").arg(logError));
    const bool sent = c.trace.mailSent() && error.isEmpty();
    if (!sent && error.isEmpty())
        error = QStringLiteral("the server did not accept the message");
    toWindow_.post([this, sent, error] {
        busy_ = false;
        emit finished(sent, sent ? QString() : error);
    });
}

} // namespace pliv::alarms
