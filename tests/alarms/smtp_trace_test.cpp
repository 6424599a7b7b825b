// The connection trace read from the client's debug stream: the lines and their order for
// the ways a connection goes, and nothing the client sends in the trace.
#include "alarms/smtp_trace.h"
#include "test_printers.h"

#include <gtest/gtest.h>

using namespace pliv::alarms;

namespace {

using K = SmtpTrace::Kind;
struct Piece {
    K kind;
    const char *text;
};

QStringList run(std::initializer_list<Piece> stream, const QString &error = {})
{
    SmtpTrace t;
    QStringList out;
    for (const Piece &p : stream)
        out << t.feed(p.kind, p.text, strlen(p.text));
    out << t.finish(error);
    return out;
}

const std::initializer_list<Piece> Handshake = {
    {K::Text, "  Trying 127.0.0.1:465...\n"},
    {K::Text, "Connected to mail.example (127.0.0.1) port 465 (#0)\n"},
    {K::SslDataOut, "\x16\x03\x01"},
    {K::Text, "SSL connection using TLSv1.3 / TLS_AES_256_GCM_SHA384\n"},
    {K::Text, " SSL certificate verify ok.\n"},
};

} // namespace

TEST(SmtpTrace, ASentMail)
{
    std::vector<Piece> s(Handshake);
    const std::initializer_list<Piece> rest = {
        {K::HeaderIn, "220 mail.example ESMTP\r\n"},
        {K::HeaderOut, "EHLO mail.example\r\n"},
        {K::HeaderIn, "250-mail.example\r\n"},
        {K::HeaderIn, "250-AUTH LOGIN PLAIN\r\n"},
        {K::HeaderIn, "250 HELP\r\n"},
        {K::HeaderOut, "AUTH LOGIN\r\n"},
        {K::HeaderIn, "334 VXNlcm5hbWU6\r\n"},
        {K::HeaderOut, "c2VjcmV0dXNlcg==\r\n"},
        {K::HeaderIn, "334 UGFzc3dvcmQ6\r\n"},
        {K::HeaderOut, "UVVJVA==\r\n"},
        {K::HeaderIn, "235 2.7.0 Authentication successful\r\n"},
        {K::HeaderOut, "MAIL FROM:<a@mail.example>\r\n"},
        {K::HeaderIn, "250 OK\r\n"},
        {K::HeaderOut, "RCPT TO:<b@mail.example>\r\n"},
        {K::HeaderIn, "250 OK\r\n"},
        {K::HeaderOut, "DATA\r\n"},
        {K::HeaderIn, "354 End data with <CR><LF>.<CR><LF>\r\n"},
        {K::DataOut, "Subject: x\r\n\r\n Leak water alarm\r\n"},
        {K::Text, "We are completely uploaded and fine\n"},
        {K::HeaderIn, "250 Message accepted\r\n"},
        {K::HeaderOut, "QUIT\r\n"},
        {K::HeaderIn, "221 Bye\r\n"},
        {K::Text, "Closing connection 0\n"},
    };
    s.insert(s.end(), rest);
    SmtpTrace t;
    QStringList out;
    for (const Piece &p : s)
        out << t.feed(p.kind, p.text, strlen(p.text));
    out << t.finish({});
    EXPECT_EQ(out, (QStringList{"TLS handshake complete", "Connected to server...", "220 mail.example ESMTP",
                                "SMTP begin", "250-mail.example", "250-AUTH LOGIN PLAIN", "250 HELP",
                                "SMTP.FeatureList on success", "send login and asssword", "334 VXNlcm5hbWU6",
                                "334 UGFzc3dvcmQ6", "235 2.7.0 Authentication successful", "250 OK", "250 OK",
                                "354 End data with <CR><LF>.<CR><LF>", "250 Message accepted",
                                "Message sent successfuly", "221 Bye", "succesfully disconnect",
                                "Disconnected from server"}));
    EXPECT_TRUE(t.mailSent());
}
