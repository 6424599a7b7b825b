// The alarm mail against a real mail server on loopback (implicit TLS, AUTH): what arrives,
// the trace of each connection in the memo's order and in the log file, and the traces of a
// refused login, an unknown certificate and a closed port. The password is in none of them.
// Servers that refuse a recipient, offer no usable login, fall silent, present a certificate
// for another name or greet with control characters.
#include "alarms/mailer.h"
#include "alarms/smtp_trace.h"
#include "gui_helpers.h"
#include "loopback.h"
#include "mail_server.h"
#include "test_printers.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <fcntl.h>
#if defined(_WIN32)
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#else
#include <sys/prctl.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

using namespace pliv;
using namespace pliv::alarms;
using namespace pliv::testing;

namespace {

// libcurl is told to write the TLS keys of its connections to this file before anything in
// this process starts it (the mailer must clear the request).
const std::string KeyLogFile = [] {
    const std::string path =
        QDir::temp().filePath(QStringLiteral("pliv-mail-test-keys-%1.txt").arg(QCoreApplication::applicationPid()))
            .toStdString();
    std::remove(path.c_str());
    qputenv("SSLKEYLOGFILE", QByteArray::fromStdString(path));
    return path;
}();

// Standard output and error of this process, caught into a file while it lives.
class CaughtOutput {
public:
    CaughtOutput()
    {
        fflush(stdout);
        fflush(stderr);
#if defined(_WIN32)
        file_ = ::_wopen(reinterpret_cast<const wchar_t *>(dir_.filePath("out").utf16()),
                         _O_CREAT | _O_WRONLY | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
        file_ = ::open(dir_.filePath("out").toLocal8Bit().constData(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
#endif
        saved1_ = ::dup(1);
        saved2_ = ::dup(2);
        ::dup2(file_, 1);
        ::dup2(file_, 2);
    }
    QByteArray release()
    {
        fflush(stdout);
        fflush(stderr);
        ::dup2(saved1_, 1);
        ::dup2(saved2_, 2);
        ::close(saved1_);
        ::close(saved2_);
        ::close(file_);
        QFile f(dir_.filePath("out"));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }

private:
    QTemporaryDir dir_;
    int file_, saved1_, saved2_;
};

struct Connection {
    QStringList lines;
    bool sent = false;
    bool done = false;
};

MailOrder order(int port, const QString &password = QString::fromLatin1(MailServer::Password))
{
    MailOrder o;
    o.server = QStringLiteral("localhost:%1").arg(port);
    o.from = QString::fromLatin1(MailServer::Login);
    o.to = QStringLiteral("first@site.example, second@site.example  third@site.example");
    o.subject = QStringLiteral("guest PLIV emergency message");
    o.body = QStringLiteral(" Leak water alarm Stuck water alarm");
    o.password = password;
    return o;
}

// Runs one connection to its end, collecting its trace as the window would.
Connection runMail(Mailer &m, const MailOrder &o)
{
    Connection c;
    QObject::connect(&m, &Mailer::started, [&c] { c.lines.clear(); });
    QObject::connect(&m, &Mailer::traceLine, [&c](const QString &l) { c.lines << l; });
    QObject::connect(&m, &Mailer::finished, [&c](bool sent) {
        c.sent = sent;
        c.done = true;
    });
    EXPECT_TRUE(m.send(o));
    EXPECT_TRUE(m.busy());
    EXPECT_FALSE(m.send(o)) << "one connection at a time";
    EXPECT_TRUE(waitFor([&] { return c.done; }, 60000));
    EXPECT_FALSE(m.busy());
    m.disconnect();
    return c;
}

// The trace's own lines (not the server's replies), in order.
QStringList ownLines(const QStringList &lines)
{
    static const QRegularExpression reply(QStringLiteral("^[0-9]{3}([ -]|$)"));
    QStringList out;
    for (const QString &l : lines)
        if (!reply.match(l).hasMatch())
            out << l;
    return out;
}

QString logText(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

QStringList secretForms()
{
    const QByteArray pw = MailServer::Password;
    const QByteArray login = MailServer::Login;
    return {QString::fromLatin1(pw), QString::fromLatin1(pw.toBase64()),
            QString::fromLatin1(('\0' + login + '\0' + pw).toBase64()),
            QString::fromLatin1(QByteArray('\0' + login + '\0' + pw).toBase64())};
}

bool hasControlCharacter(const QString &text)
{
    for (QChar c : text)
        if (c.category() == QChar::Other_Control)
            return true;
    return false;
}

// True when this Windows program runs under Wine (whose ntdll says its version).
bool runningUnderWine()
{
#if defined(_WIN32)
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
    return false;
#endif
}

// The process's writable memory holds the bytes whose every byte, xor Mask, is `masked` (the
// test keeps only the masked form, so the bytes themselves are nowhere unless someone else
// left them). Each writable region is read through the system's call for another process's
// memory, which skips what cannot be read instead of faulting.
constexpr char Mask = 0x5a;
bool inWritableMemory(const QByteArray &masked)
{
    std::vector<char> chunk(1 << 20);
    const auto own = reinterpret_cast<uintptr_t>(chunk.data());
    // Reads what it can of [at, at + n) into the chunk; the bytes read.
    auto read = [&](uintptr_t at, size_t n) -> size_t {
#if defined(_WIN32)
        SIZE_T got = 0; // a partial read fails and says how much it read
        ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void *>(at), chunk.data(), n, &got);
        return got;
#else
        iovec local{chunk.data(), n};
        iovec remote{reinterpret_cast<void *>(at), n};
        const ssize_t got = process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
        return got > 0 ? size_t(got) : 0;
#endif
    };
    auto search = [&](uintptr_t from, uintptr_t to) {
        for (uintptr_t at = from; at < to; at += chunk.size() - size_t(masked.size())) {
            const size_t n = std::min<size_t>(chunk.size(), to - at);
            // The buffer the memory is read into is not looked at itself.
            const bool overlapsOwn = at < own + chunk.size() && own < at + n;
            const size_t got = overlapsOwn ? 0 : read(at, n);
            for (size_t i = 0; i < got; ++i)
                chunk[i] ^= Mask;
            if (got > 0 && std::search(chunk.begin(), chunk.begin() + ptrdiff_t(got), masked.begin(), masked.end()) !=
                               chunk.begin() + ptrdiff_t(got))
                return true;
            if (n < chunk.size())
                break;
        }
        return false;
    };
#if defined(_WIN32)
    MEMORY_BASIC_INFORMATION region;
    for (uintptr_t at = 0; VirtualQuery(reinterpret_cast<const void *>(at), &region, sizeof region) == sizeof region;
         at = reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize) {
        const DWORD writable = PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
        if (region.State == MEM_COMMIT && (region.Protect & writable) && !(region.Protect & PAGE_GUARD) &&
            search(reinterpret_cast<uintptr_t>(region.BaseAddress),
                   reinterpret_cast<uintptr_t>(region.BaseAddress) + region.RegionSize))
            return true;
    }
#else
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long from = 0, to = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, perms) != 3 || perms[0] != 'r' || perms[1] != 'w')
            continue;
        // Reservations of a gigabyte or more are no heap or stack of this process: they are a
        // sanitizer's shadow memory, terabytes that are never written here.
        if (to - from >= (1ul << 30))
            continue;
        if (search(from, to))
            return true;
    }
#endif
    return false;
}

} // namespace

TEST(Mailer, AlarmMailArrivesAndEveryConnectionIsTraced)
{
    MailServer server;
    ASSERT_TRUE(server.ok()) << server.error().toStdString();
    VirtualClock clock(QDateTime(QDate(2026, 7, 1), QTime(8, 30, 5)));
    Mailer m(clock);
    m.setExtraCaFile(server.caFile());
    m.setLogPath(server.path("emergency_log.txt"));
    QFile::remove(server.path("emergency_log.txt"));

    CaughtOutput caught;
    const Connection good = runMail(m, order(server.port()));
    const Connection refused = runMail(m, order(server.port(), QStringLiteral("not the password")));
    const QByteArray output = caught.release();

    // The mail: sender, recipients, subject and body as given.
    ASSERT_TRUE(good.sent) << good.lines.join(QLatin1Char('\n')).toStdString();
    const QList<QJsonObject> mails = server.mails();
    ASSERT_EQ(mails.size(), 1);
    EXPECT_EQ(mails[0]["mail_from"].toString(), MailServer::Login);
    EXPECT_EQ(mails[0]["rcpt_tos"].toArray().toVariantList(),
              (QVariantList{"first@site.example", "second@site.example", "third@site.example"}));
    // The greeting names this computer, not the server the mail goes to ("localhost:port").
    EXPECT_EQ(mails[0]["helo"].toString(), Mailer::greetingName(QSysInfo::machineHostName()));
    const QString content = mails[0]["content"].toString();
    EXPECT_TRUE(content.contains("\r\nSubject: guest PLIV emergency message\r\n")) << content.toStdString();
    EXPECT_TRUE(content.startsWith("From: " + QString(MailServer::Login) + "\r\n")) << content.toStdString();
    EXPECT_TRUE(content.contains("\r\nTo: first@site.example, second@site.example, third@site.example\r\n"));
    EXPECT_TRUE(content.contains("Content-Type: text/plain; charset=UTF-8\r\n"));
    EXPECT_TRUE(content.endsWith("\r\n\r\n Leak water alarm Stuck water alarm\r\n")) << content.toStdString();

    // The trace: the connection's steps in order, each server reply where it came.
    const QStringList expected{"2026-07-01 08:30:05 => Send test emergency email",
                               "Connecting...",
                               "TLS handshake complete",
                               "Connected to server...",
                               "SMTP begin",
                               "SMTP.FeatureList on success",
                               "send login and asssword",
                               "Message sent successfuly",
                               "succesfully disconnect",
                               "Disconnected from server"};
    EXPECT_EQ(ownLines(good.lines), expected) << good.lines.join('\n').toStdString();
    auto after = [&](const QString &line) { return good.lines.value(good.lines.indexOf(line) + 1); };
    EXPECT_TRUE(after("Connected to server...").startsWith("220 ")) << "the greeting";
    const QStringList login = good.lines.mid(good.lines.indexOf("send login and asssword") + 1, 3);
    EXPECT_TRUE(login.filter(QRegularExpression("^235 ")).size() == 1) << "the login's answer";
    EXPECT_EQ(good.lines[good.lines.indexOf("Message sent successfuly") - 1], "250 Message accepted for delivery");
    EXPECT_TRUE(after("Message sent successfuly").startsWith("221 "));

    // A refused login: its answer, the disconnection, and the error last.
    EXPECT_FALSE(refused.sent);
    EXPECT_EQ(server.mails().size(), 1);
    const QStringList refusedOwn = ownLines(refused.lines);
    ASSERT_GE(refusedOwn.size(), 3);
    EXPECT_EQ(refusedOwn.mid(2, 4),
              (QStringList{"TLS handshake complete", "Connected to server...", "SMTP begin", "SMTP.FeatureList on success"}));
    EXPECT_TRUE(refused.lines.filter(QRegularExpression("^535 ")).size() == 1) << refused.lines.join('\n').toStdString();
    EXPECT_FALSE(refused.lines.contains("Message sent successfuly"));
    EXPECT_EQ(refused.lines.count("Disconnected from server"), 1);
    const QString cause = refused.lines.value(refused.lines.size() - 2);
    EXPECT_TRUE(cause.contains("535") || cause.contains("Login denied")) << cause.toStdString();
    EXPECT_EQ(refused.lines.last(), "Disconnected from server");

    // The log file holds both traces whole, the error included, one line each.
    EXPECT_EQ(logText(server.path("emergency_log.txt")),
              good.lines.join("\r\n") + "\r\n" + refused.lines.join("\r\n") + "\r\n");

    for (const QString &secret : secretForms()) {
        EXPECT_FALSE(good.lines.join('\n').contains(secret)) << secret.toStdString();
        EXPECT_FALSE(refused.lines.join('\n').contains(secret)) << secret.toStdString();
        EXPECT_FALSE(logText(server.path("emergency_log.txt")).contains(secret)) << secret.toStdString();
        EXPECT_FALSE(QString::fromUtf8(output).contains(secret)) << secret.toStdString();
    }
}

TEST(Mailer, ConnectionsThatFailLeaveTheirCause)
{
    MailServer server;
    ASSERT_TRUE(server.ok()) << server.error().toStdString();
    const int closedPort = closedLoopbackPort();
    ASSERT_GT(closedPort, 0);
    VirtualClock clock;
    struct Case {
        const char *name;
        int port;
        const char *server; // empty: localhost with the port
        const char *cause;  // in the last line
        const char *from = nullptr; // UTF-8; null: the server's login
    };
    const Case cases[] = {
        {"unknown certificate", server.port(), "", "certificate"},
        {"closed port", closedPort, "", "onnect"},
        {"no server", 0, " ", "No mail server given"},
        {"not a host", 0, "smtp host:25", "is not a host name or host:port"},
        // Refused before connecting: a From header of an encoded word is no address.
        {"sender outside ASCII", server.port(), "",
         "\"alarmy@sklen\u00edk.example\" is not a sender e-mail address (only ASCII", "alarmy@sklen\u00edk.example"},
    };
    for (const Case &c : cases) {
        if (c.cause == std::string_view("certificate") && runningUnderWine()) {
            // Wine's Schannel accepts a server certificate of an unknown issuer when it is asked
            // to check it itself; Windows does not.
            std::printf("%s: not checked under Wine\n", c.name);
            continue;
        }
        Mailer m(clock); // the system's trust store only: the test's certificate is unknown
        m.setLogPath(server.path("emergency_log.txt"));
        QFile::remove(server.path("emergency_log.txt"));
        MailOrder o = order(c.port);
        if (*c.server)
            o.server = QString::fromLatin1(c.server);
        if (c.from)
            o.from = QString::fromUtf8(c.from);
        const Connection r = runMail(m, o);
        EXPECT_FALSE(r.sent) << c.name;
        ASSERT_GE(r.lines.size(), 4) << c.name;
        EXPECT_EQ(r.lines.mid(1, 1), QStringList{"Connecting..."}) << c.name;
        EXPECT_FALSE(r.lines.contains("TLS handshake complete")) << c.name;
        EXPECT_FALSE(r.lines.contains("send login and asssword")) << c.name;
        // The cause, then the disconnection it brought.
        EXPECT_EQ(r.lines.last(), "Disconnected from server") << c.name;
        EXPECT_TRUE(r.lines[r.lines.size() - 2].contains(QString::fromUtf8(c.cause)))
            << c.name << ": " << r.lines[r.lines.size() - 2].toStdString();
        EXPECT_TRUE(r.lines.filter(QRegularExpression("^[0-9]{3}([ -]|$)")).isEmpty()) << c.name << ": no server reply";
        EXPECT_EQ(logText(server.path("emergency_log.txt")), r.lines.join("\r\n") + "\r\n") << c.name;
    }
    EXPECT_TRUE(server.mails().isEmpty());
}

TEST(Mailer, StopEndsAConnectionUnderWay)
{
    // A server that takes the connection and never says a word.
    LoopbackSocket silent(true);
    ASSERT_NE(silent.port(), 0);
    QTemporaryDir dir;
    VirtualClock clock;
    {
        Mailer m(clock);
        m.setTimeouts(3600, 3600); // only the stop can end it
        m.setLogPath(dir.filePath("emergency_log.txt"));
        QStringList lines;
        QObject::connect(&m, &Mailer::traceLine, [&](const QString &l) { lines << l; });
        ASSERT_TRUE(m.send(order(silent.port())));
        QThread::msleep(300);
        m.stop();
        QCoreApplication::processEvents();
        EXPECT_EQ(lines.value(lines.size() - 1), "Disconnected from server") << lines.join('\n').toStdString();
        QFile f(dir.filePath("emergency_log.txt"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_TRUE(f.readAll().endsWith(lines.value(lines.size() - 2).toUtf8() + "\r\nDisconnected from server\r\n"));
    }
}

TEST(Mailer, ServerRecipientsAndMessage)
{
    struct ServerCase {
        const char *text;
        const char *host;
        int port; // 0: refused
    };
    const ServerCase servers[] = {
        {"smtp.example.org", "smtp.example.org", 465}, {" smtp.example.org:2465 ", "smtp.example.org", 2465},
        {"10.0.0.5", "10.0.0.5", 465},                 {"[::1]:1465", "::1", 1465},
        {"fe80::1", "fe80::1", 465},                   {"", nullptr, 0},
        {"smtp.example.org:", nullptr, 0},             {"smtp.example.org:0", nullptr, 0},
        {"smtp.example.org:65536", nullptr, 0},        {"smtp.example.org:46a", nullptr, 0},
        {"user@smtp.example.org", nullptr, 0},         {"smtp.example.org/x?y", nullptr, 0},
        {"smtp example", nullptr, 0},                  {"[::1", nullptr, 0},
    };
    for (const ServerCase &c : servers) {
        const Mailer::Server s = Mailer::parseServer(QString::fromLatin1(c.text));
        EXPECT_EQ(s.error.isEmpty(), c.port != 0) << '"' << c.text << "\": " << s.error.toStdString();
        if (c.port != 0) {
            EXPECT_EQ(s.host, c.host) << c.text;
            EXPECT_EQ(s.port, c.port) << c.text;
        }
    }

    // The greeting: the computer's host name when it is a domain name, else an address literal.
    const std::pair<const char *, const char *> greetings[] = {
        {"greenhouse-pc", "greenhouse-pc"},
        {"pc7.site.example", "pc7.site.example"},
        {"pc7.site.example.", "pc7.site.example"},
        {"192.168.1.20", "[192.168.1.20]"},
        {"", "[127.0.0.1]"},
        {"127.0.0.1:8465", "[127.0.0.1]"},
        {"pc_7", "[127.0.0.1]"},
        {"-pc", "[127.0.0.1]"},
        {"pc-", "[127.0.0.1]"},
        {"pc..site", "[127.0.0.1]"},
        {"Skleník", "[127.0.0.1]"},
        {"pc 7", "[127.0.0.1]"},
    };
    for (const auto &[host, greeting] : greetings)
        EXPECT_EQ(Mailer::greetingName(QString::fromUtf8(host)), greeting) << '"' << host << '"';
    EXPECT_EQ(Mailer::greetingName(QString(64, 'a')), "[127.0.0.1]") << "a label of more than 63 characters";
    EXPECT_EQ(Mailer::greetingName(QString(63, 'a')), QString(63, 'a'));

    EXPECT_EQ(Mailer::recipients(" a@x.org,b@x.org  c@x.org ,, "), (QStringList{"a@x.org", "b@x.org", "c@x.org"}));
    QString error;
    EXPECT_TRUE(Mailer::recipients(" , ", &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(Mailer::recipients("a@x.org <b@x.org>", &error).isEmpty());
    EXPECT_TRUE(error.contains("<b@x.org>"));
    // Headers carry addresses in ASCII only: one outside it would become an encoded word.
    EXPECT_TRUE(Mailer::recipients(QString::fromUtf8("a@x.org pepík@x.org"), &error).isEmpty());
    EXPECT_TRUE(error.contains(QString::fromUtf8("\"pepík@x.org\"")) && error.contains("ASCII")) << error.toStdString();

    // A user name cannot add header lines; a name outside ASCII travels as an encoded word.
    MailOrder o;
    o.from = "a@x.org";
    o.to = "b@x.org";
    o.subject = "guest\r\nBcc: spy@x.org PLIV emergency message";
    o.body = " Leak water alarm\n";
    const QByteArray m = Mailer::message(o, QDateTime(QDate(2026, 3, 1), QTime(7, 5, 9), Qt::OffsetFromUTC, 3600));
    EXPECT_TRUE(m.contains("\r\nSubject: guest Bcc: spy@x.org PLIV emergency message\r\n")) << m.toStdString();
    EXPECT_FALSE(m.contains("\r\nBcc:"));
    EXPECT_TRUE(m.contains("\r\nDate: Sun, 01 Mar 2026 07:05:09 +0100\r\n")) << m.toStdString();
    EXPECT_TRUE(m.endsWith("\r\n\r\n Leak water alarm\r\n"));
    o.subject = QString::fromUtf8("Skleník PLIV emergency message");
    o.body = QString::fromUtf8(" Leak water alarm – skleník");
    const QByteArray u = Mailer::message(o, QDateTime(QDate(2026, 3, 1), QTime(7, 5, 9)));
    EXPECT_TRUE(u.contains("\r\nSubject: =?UTF-8?B?" + QString::fromUtf8("Skleník PLIV emergency message").toUtf8().toBase64() +
                           "?=\r\n"));
    EXPECT_TRUE(u.contains("Content-Transfer-Encoding: 8bit\r\n"));
    EXPECT_TRUE(u.endsWith(QString::fromUtf8(" Leak water alarm – skleník\r\n").toUtf8()));
}

TEST(Mailer, ARefusedRecipientLeavesTheOthersTheirMail)
{
    MailServer server({"--refuse-recipient", "bad@site.example", "--refuse-recipient", "gone@site.example"});
    ASSERT_TRUE(server.ok()) << server.error().toStdString();
    VirtualClock clock;
    const QString refusal = QStringLiteral(
        "Recipient %1 refused: 550 5.1.1 <%1>: Recipient address rejected: User unknown");
    struct Case {
        const char *to;
        bool sent;
        QStringList refused;    // in the trace, in this order
        QVariantList delivered; // the recipients of the mail that arrived
    };
    const Case cases[] = {
        {"good@site.example bad@site.example", true, {"bad@site.example"}, {"good@site.example"}},
        {"bad@site.example, good@site.example, gone@site.example other@site.example", true,
         {"bad@site.example", "gone@site.example"}, {"good@site.example", "other@site.example"}},
        {"bad@site.example gone@site.example", false, {"bad@site.example", "gone@site.example"}, {}},
    };
    int arrived = 0;
    for (const Case &c : cases) {
        Mailer m(clock);
        m.setExtraCaFile(server.caFile());
        m.setLogPath(server.path("emergency_log.txt"));
        QFile::remove(server.path("emergency_log.txt"));
        MailOrder o = order(server.port());
        o.to = QString::fromLatin1(c.to);
        const Connection r = runMail(m, o);
        const std::string trace = r.lines.join('\n').toStdString();
        EXPECT_EQ(r.sent, c.sent) << c.to << '\n' << trace;
        QStringList refusals;
        for (const QString &a : c.refused)
            refusals << refusal.arg(a);
        EXPECT_EQ(r.lines.filter(QRegularExpression("^Recipient ")), refusals) << trace;
        EXPECT_EQ(r.lines.contains("Message sent successfuly"), c.sent) << trace;
        if (c.sent) {
            ++arrived;
            ASSERT_EQ(server.mails().size(), arrived) << trace;
            EXPECT_EQ(server.mails().last()["rcpt_tos"].toArray().toVariantList(), c.delivered);
            EXPECT_TRUE(server.mails().last()["content"].toString().contains("\r\nTo: " + o.to.split(QRegularExpression("[ ,]+")).join(", ") + "\r\n"))
                << "the To header names every receiver the operator gave";
        } else {
            EXPECT_EQ(server.mails().size(), arrived);
            EXPECT_EQ(r.lines.value(r.lines.size() - 2), "The server refused every recipient: the message was not sent")
                << trace;
        }
        // The operator reads the same in the log file.
        EXPECT_EQ(logText(server.path("emergency_log.txt")), r.lines.join("\r\n") + "\r\n");
    }
}

TEST(Mailer, ASilentServerCostsNoMoreThanTheLimit)
{
    // The server takes the whole message and never answers its final ".", nor the QUIT after.
    MailServer server({"--silent-after-data"});
    ASSERT_TRUE(server.ok()) << server.error().toStdString();
    VirtualClock clock;
    Mailer m(clock);
    m.setExtraCaFile(server.caFile());
    m.setLogPath(server.path("emergency_log.txt"));
    m.setTimeouts(2, 8);
    QElapsedTimer took;
    took.start();
    const Connection r = runMail(m, order(server.port()));
    const std::string trace = r.lines.join('\n').toStdString();
    // libcurl's limits are real time: only a loose bound here (unbounded, the QUIT alone
    // waited two minutes), and which step the limit caught depends on the machine.
    EXPECT_LT(took.elapsed(), 30000) << trace;
    EXPECT_FALSE(r.sent) << trace;
    EXPECT_FALSE(r.lines.contains("Message sent successfuly")) << trace;
    EXPECT_TRUE(r.lines[r.lines.size() - 2].contains(
        QRegularExpression("time(d)? ?out", QRegularExpression::CaseInsensitiveOption)))
        << trace;
    EXPECT_EQ(r.lines.last(), "Disconnected from server") << trace;
    EXPECT_TRUE(server.mails().isEmpty());
}

TEST(Mailer, WithoutLoginOrPlainTheMailGoesWithoutALogin)
{
    struct Case {
        const char *name;
        QStringList serverArguments;
        bool sent;
        int connections; // a server that offers some other login is asked again without one
        const char *refusal; // a line of the trace when not sent
    };
    const Case cases[] = {
        {"only CRAM-MD5, a relay", {"--auth", "cram-md5"}, true, 2, nullptr},
        {"no AUTH at all", {"--auth", "none"}, true, 1, nullptr},
        {"only CRAM-MD5, and it wants a login", {"--auth", "cram-md5", "--require-login"}, false, 2, "^530 "},
    };
    for (const Case &c : cases) {
        MailServer server(c.serverArguments);
        ASSERT_TRUE(server.ok()) << server.error().toStdString();
        VirtualClock clock;
        Mailer m(clock);
        m.setExtraCaFile(server.caFile());
        m.setLogPath(server.path("emergency_log.txt"));
        const Connection r = runMail(m, order(server.port()));
        const std::string trace = r.lines.join('\n').toStdString();
        EXPECT_EQ(r.sent, c.sent) << c.name << '\n' << trace;
        EXPECT_FALSE(r.lines.contains("send login and asssword")) << c.name;
        EXPECT_FALSE(r.lines.contains("Login denied")) << c.name;
        EXPECT_EQ(r.lines.count("Connecting..."), c.connections) << c.name << '\n' << trace;
        EXPECT_EQ(r.lines.count(trace::NoLogin), c.connections - 1) << c.name;
        EXPECT_EQ(r.lines.count("Disconnected from server"), c.connections) << c.name;
        if (c.sent) {
            ASSERT_EQ(server.mails().size(), 1) << c.name;
            EXPECT_EQ(server.mails()[0]["rcpt_tos"].toArray().size(), 3) << c.name;
            EXPECT_EQ(ownLines(r.lines).mid(ownLines(r.lines).size() - 3),
                      (QStringList{"Message sent successfuly", "succesfully disconnect", "Disconnected from server"}))
                << c.name << '\n' << trace;
        } else {
            EXPECT_TRUE(server.mails().isEmpty()) << c.name;
            EXPECT_EQ(r.lines.filter(QRegularExpression(c.refusal)).size(), 1) << c.name << '\n' << trace;
        }
        for (const QString &secret : secretForms())
            EXPECT_FALSE(r.lines.join('\n').contains(secret)) << c.name;
    }
}

TEST(Mailer, ACertificateForAnotherNameIsNoHandshake)
{
    MailServer server({}, QStringLiteral("mail.elsewhere.example"));
    ASSERT_TRUE(server.ok()) << server.error().toStdString();
    VirtualClock clock;
    Mailer m(clock);
    m.setExtraCaFile(server.caFile()); // a certificate the client trusts, for another name
    m.setLogPath(server.path("emergency_log.txt"));
    const Connection r = runMail(m, order(server.port()));
    const std::string trace = r.lines.join('\n').toStdString();
    EXPECT_FALSE(r.sent);
    EXPECT_EQ(r.lines.mid(1), (QStringList{"Connecting...", r.lines.value(2), "Disconnected from server"})) << trace;
    EXPECT_TRUE(r.lines.value(2).contains("localhost")) << "the error names the host: " << trace;
    EXPECT_TRUE(server.mails().isEmpty());
}

TEST(Mailer, ServerRepliesLoseTheirControlCharacters)
{
    MailServer server({"--noisy-greeting"});
    ASSERT_TRUE(server.ok()) << server.error().toStdString();
    VirtualClock clock;
    Mailer m(clock);
    m.setExtraCaFile(server.caFile());
    m.setLogPath(server.path("emergency_log.txt"));
    const Connection r = runMail(m, order(server.port()));
    const std::string trace = r.lines.join('\n').toStdString();
    ASSERT_TRUE(r.sent) << trace;
    const QStringList greeting = r.lines.filter(QRegularExpression("^220 "));
    ASSERT_EQ(greeting.size(), 1) << trace;
    EXPECT_TRUE(greeting[0].endsWith(" ESMTP [2Jreadynow here")) << greeting[0].toStdString();
    for (const QString &l : r.lines)
        EXPECT_FALSE(hasControlCharacter(l)) << l.toStdString();
    // In the file, only the line ends of its lines.
    QString file = logText(server.path("emergency_log.txt"));
    EXPECT_EQ(file, r.lines.join("\r\n") + "\r\n");
    EXPECT_FALSE(hasControlCharacter(file.remove("\r\n")));
}

TEST(Mailer, ThePasswordLeavesLittleBehind)
{
    MailServer server;
    ASSERT_TRUE(server.ok()) << server.error().toStdString();
    VirtualClock clock;
    // A password made here and held only as text of 16-bit characters (and in a masked
    // copy): its bytes are in memory only where the mailer put them. Long enough that a
    // freed block keeps most of it.
    QString password;
    QByteArray masked;
    for (int i = 0; i < 48; ++i) {
        const char c = char('a' + QRandomGenerator::global()->bounded(26));
        password += QChar(c);
        masked += char(c ^ Mask);
    }
    {
        Mailer m(clock);
        m.setExtraCaFile(server.caFile());
        m.setLogPath(server.path("emergency_log.txt"));
        const Connection r = runMail(m, order(server.port(), password)); // refused: a login went out
        ASSERT_FALSE(r.sent);
        ASSERT_TRUE(r.lines.contains("send login and asssword")) << r.lines.join('\n').toStdString();
#if !defined(_WIN32)
        // No core dump from the moment a password is held.
        EXPECT_EQ(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
#endif
    }
    EXPECT_FALSE(inWritableMemory(masked.right(24))) << "a copy of the password was left in memory";
    // The TLS keys were written nowhere, and libcurl was never told where to.
    const char *keyLog = std::getenv("SSLKEYLOGFILE");
    EXPECT_EQ(std::string(keyLog ? keyLog : ""), "");
    EXPECT_FALSE(QFile::exists(QString::fromStdString(KeyLogFile)));
    std::remove(KeyLogFile.c_str());
}
