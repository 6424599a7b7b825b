// The connection trace read from the client's debug stream: the lines and their order for
// the ways a connection goes, and nothing the client sends in the trace.
#include "alarms/smtp_trace.h"
#include "test_printers.h"

#include <gtest/gtest.h>

using namespace pliv::alarms;

namespace {

using K = SmtpTrace::Kind;
// One call of feed(). The text's length is taken with strlen() where it is fed, so a piece ends at
// its first NUL; text with a NUL inside has to be fed directly with its own length.
struct Piece {
    K kind;
    const char *text;
};

// Feeds the stream in order to a fresh trace and ends it with finish(), so the result holds the
// lines of both. Tests that also query the trace afterwards, such as mailSent(), keep their own
// SmtpTrace instead.
QStringList run(std::initializer_list<Piece> stream, const QString &error = {})
{
    SmtpTrace t;
    QStringList out;
    for (const Piece &p : stream)
        out << t.feed(p.kind, p.text, strlen(p.text));
    // Has to come last: "Disconnected from server" is written here and not when the client's
    // "Closing connection 0" text is fed, which leaves room for the error text just before it.
    out << t.finish(error);
    return out;
}

// Five pieces that give two lines, "TLS handshake complete" and then "Connected to server...",
// although the TCP connection is reported first in the stream. NoConnection feeds similar texts
// without the "verify ok" piece and expects neither line. The list's backing array lives as long
// as this constant, so the tests can loop over it at any time.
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
    // A copy, because an initializer_list cannot grow and the session below has to follow the
    // handshake in the same trace.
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
    // Server replies appear as received, while the client's own lines are left out or replaced:
    // "SMTP begin" comes with EHLO, "send login and asssword" with AUTH, and the answers to the
    // 334 prompts, the envelope commands and the mail data leave no line. What a 250 leads to
    // depends on the command it answers: after EHLO its last line adds "SMTP.FeatureList on
    // success", after MAIL and RCPT it adds nothing, and after the data it adds "Message sent
    // successfuly".
    EXPECT_EQ(out, (QStringList{"TLS handshake complete", "Connected to server...", "220 mail.example ESMTP",
                                "SMTP begin", "250-mail.example", "250-AUTH LOGIN PLAIN", "250 HELP",
                                "SMTP.FeatureList on success", "send login and asssword", "334 VXNlcm5hbWU6",
                                "334 UGFzc3dvcmQ6", "235 2.7.0 Authentication successful", "250 OK", "250 OK",
                                "354 End data with <CR><LF>.<CR><LF>", "250 Message accepted",
                                "Message sent successfuly", "221 Bye", "succesfully disconnect",
                                "Disconnected from server"}));
    EXPECT_TRUE(t.mailSent());
}

TEST(SmtpTrace, StepsThatFail)
{
    // Each case is fed to its own trace after a handshake; a new failure needs only a new entry in
    // the table.
    struct Case {
        const char *name;
        std::vector<Piece> stream; // after the TLS handshake
        // Handed to finish(). Where a case gives a text here, it is expected as a line of its own
        // just before "Disconnected from server".
        const char *error;
        QStringList expected;      // after "TLS handshake complete", "Connected to server..."
    };
    // The reply is judged by the step it answers. A refused greeting or EHLO gives
    // "SMTP.FeatureList on failure", and the 250 to a later HELO does not add a success line.
    // "Error sending message" comes once, either for a 554 to DATA itself or for a 552 after the
    // 354. In the split case "22", "0 hi\r" and "\n" make the single line "220 hi", while one
    // piece with two line ends makes two lines. In the last case the QUIT that answers a 334
    // prompt is a login answer, so the 235 after it must not be taken as the reply to a QUIT.
    const Case cases[] = {
        {"greeting refused",
         {{K::HeaderIn, "554 go away\r\n"}, {K::Text, "Closing connection 0\n"}},
         "Got unexpected smtp-server response: 554",
         {"554 go away", "SMTP.FeatureList on failure", "Got unexpected smtp-server response: 554",
          "Disconnected from server"}},
        {"EHLO refused, HELO taken",
         {{K::HeaderIn, "220 hi\r\n"}, {K::HeaderOut, "EHLO x\r\n"}, {K::HeaderIn, "502 no\r\n"},
          {K::HeaderOut, "HELO x\r\n"}, {K::HeaderIn, "250 ok\r\n"}, {K::HeaderOut, "MAIL FROM:<a@b>\r\n"},
          {K::HeaderIn, "250 ok\r\n"}},
         "",
         {"220 hi", "SMTP begin", "502 no", "SMTP.FeatureList on failure", "250 ok", "250 ok",
          "Disconnected from server"}},
        {"DATA refused",
         {{K::HeaderOut, "DATA\r\n"}, {K::HeaderIn, "554 no valid recipients\r\n"}},
         "",
         {"554 no valid recipients", "Error sending message", "Disconnected from server"}},
        {"message refused after its data",
         {{K::HeaderOut, "DATA\r\n"}, {K::HeaderIn, "354 go\r\n"}, {K::DataOut, "x\r\n"},
          {K::HeaderIn, "552 too big\r\n"}, {K::HeaderOut, "QUIT\r\n"}, {K::HeaderIn, "221 bye\r\n"}},
         "",
         {"354 go", "552 too big", "Error sending message", "221 bye", "succesfully disconnect",
          "Disconnected from server"}},
        {"QUIT refused",
         {{K::HeaderOut, "QUIT\r\n"}, {K::HeaderIn, "500 what\r\n"}, {K::Text, "Closing connection 0\n"}},
         "",
         {"500 what", "QUIT refused by the server; disconnected all the same", "Disconnected from server"}},
        {"lines split across pieces, a reply of several lines",
         {{K::HeaderIn, "22"}, {K::HeaderIn, "0 hi\r"}, {K::HeaderIn, "\n"}, {K::HeaderOut, "EH"},
          {K::HeaderOut, "LO x\r\n"}, {K::HeaderIn, "250-a\r\n250 b\r\n"}},
         "",
         {"220 hi", "SMTP begin", "250-a", "250 b", "SMTP.FeatureList on success", "Disconnected from server"}},
        {"login refused: nothing the client sent",
         {{K::HeaderOut, "AUTH PLAIN AHVzZXIAc2VjcmV0\r\n"}, {K::HeaderIn, "535 5.7.8 invalid\r\n"},
          {K::HeaderOut, "QUIT\r\n"}, {K::HeaderIn, "221 bye\r\n"}},
         "Login denied",
         {"send login and asssword", "535 5.7.8 invalid", "221 bye", "succesfully disconnect",
          "Login denied", "Disconnected from server"}},
        {"a password that reads like a command",
         {{K::HeaderOut, "AUTH LOGIN\r\n"}, {K::HeaderIn, "334 VXNlcm5hbWU6\r\n"}, {K::HeaderOut, "dQ==\r\n"},
          {K::HeaderIn, "334 UGFzc3dvcmQ6\r\n"}, {K::HeaderOut, "QUIT\r\n"}, {K::HeaderIn, "235 ok\r\n"},
          {K::HeaderOut, "DATA\r\n"}, {K::HeaderIn, "354 go\r\n"}, {K::HeaderIn, "250 taken\r\n"}},
         "",
         {"send login and asssword", "334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6", "235 ok", "354 go", "250 taken",
          "Message sent successfuly", "Disconnected from server"}},
    };
    for (const Case &c : cases) {
        // A new trace for each case, since it remembers the step it is at and any unfinished line.
        SmtpTrace t;
        QStringList out;
        for (const Piece &p : Handshake)
            out << t.feed(p.kind, p.text, strlen(p.text));
        // An ASSERT, so a handshake that goes wrong ends the test here instead of showing up as a
        // confusing difference in every case.
        ASSERT_EQ(out, (QStringList{"TLS handshake complete", "Connected to server..."}));
        // The two handshake lines are checked above and dropped, which is why the expected lists
        // start after them.
        out.clear();
        for (const Piece &p : c.stream)
            out << t.feed(p.kind, p.text, strlen(p.text));
        out << t.finish(QString::fromLatin1(c.error));
        // An EXPECT, so the remaining cases still run; the name tells which one failed.
        EXPECT_EQ(out, c.expected) << c.name;
    }
}

// In the first two runs the cause is both fed as a text piece and given to finish(), yet it is
// expected only once: the text piece must not produce a line itself.
TEST(SmtpTrace, NoConnection)
{
    // A handshake whose certificate names another host was not accepted: no handshake, no
    // connection, only the cause and then the disconnection, in the order they happened.
    EXPECT_EQ(run({{K::Text, "Connected to h (127.0.0.1) port 465 (#0)\n"},
                   {K::Text, "SSL connection using TLSv1.3 / TLS_AES_256_GCM_SHA384\n"},
                   {K::Text, "Server certificate:\n"},
                   {K::Text, " subject: CN=mail.elsewhere.example\n"},
                   {K::Text, "SSL: no alternative certificate subject name matches target host name 'h'\n"},
                   {K::Text, "Closing connection 0\n"}},
                  "SSL: no alternative certificate subject name matches target host name 'h'"),
              (QStringList{"SSL: no alternative certificate subject name matches target host name 'h'",
                           "Disconnected from server"}));
    // Refused before TLS (a closed port, an unknown certificate): the cause and the disconnection.
    EXPECT_EQ(run({{K::Text, "  Trying 127.0.0.1:465...\n"},
                   {K::Text, "Connected to h (127.0.0.1) port 465 (#0)\n"},
                   {K::Text, "SSL certificate problem: self-signed certificate\n"},
                   {K::Text, "Closing connection 0\n"}},
                  "SSL certificate problem: self-signed certificate"),
              (QStringList{"SSL certificate problem: self-signed certificate", "Disconnected from server"}));
    // With nothing fed at all, finish() alone still gives the cause and the disconnection, so
    // neither depends on an earlier "Connected to" text.
    EXPECT_EQ(run({}, "Couldn't connect to server"), (QStringList{"Couldn't connect to server", "Disconnected from server"}));
}

TEST(SmtpTrace, RefusedRecipientsAreNamedWithTheirReply)
{
    // The recipients are given in the same order as the RCPT commands below; keep the two in step
    // when changing either.
    SmtpTrace t({"good@x.example", "bad@x.example", "gone@x.example"});
    QStringList out;
    for (const Piece &p : Handshake)
        out << t.feed(p.kind, p.text, strlen(p.text));
    out.clear();
    const std::initializer_list<Piece> stream = {
        {K::HeaderOut, "MAIL FROM:<a@x.example>\r\n"},
        {K::HeaderIn, "250 OK\r\n"},
        {K::HeaderOut, "RCPT TO:<good@x.example>\r\n"},
        {K::HeaderIn, "250 OK\r\n"},
        {K::HeaderOut, "RCPT TO:<bad@x.example>\r\n"},
        {K::HeaderIn, "550-5.1.1 no such user\r\n550 5.1.1 see the directory\r\n"},
        {K::HeaderOut, "RCPT TO:<gone@x.example>\r\n"},
        {K::HeaderIn, "450 4.2.0 try later\r\n"},
        {K::HeaderOut, "DATA\r\n"},
        {K::HeaderIn, "354 go\r\n"},
        {K::HeaderIn, "250 taken\r\n"},
    };
    for (const Piece &p : stream)
        out << t.feed(p.kind, p.text, strlen(p.text));
    out << t.finish({});
    // The refusal line waits for the end of the reply. The 550 reply has two lines, the first
    // marked as continued by its hyphen; both are passed on as they are, then joined with a space
    // behind the recipient's address.
    EXPECT_EQ(out, (QStringList{"250 OK", "250 OK", "550-5.1.1 no such user", "550 5.1.1 see the directory",
                                "Recipient bad@x.example refused: 550-5.1.1 no such user 550 5.1.1 see the directory",
                                "450 4.2.0 try later", "Recipient gone@x.example refused: 450 4.2.0 try later",
                                "354 go", "250 taken", "Message sent successfuly", "Disconnected from server"}));
    // Two "250 OK" replies came in, but the first answers MAIL FROM and must not count as a
    // recipient.
    EXPECT_EQ(t.recipientsAccepted(), 1);
    // A 550 and a 450 count alike, the permanent refusal and the temporary one.
    EXPECT_EQ(t.recipientsRefused(), 2);
    // One accepted recipient is enough: what decides is the 250 that follows the 354, not the two
    // refusals before it.
    EXPECT_TRUE(t.mailSent());
}

TEST(SmtpTrace, TheLoginsTheServerOffers)
{
    struct Case {
        const char *features; // the EHLO reply after its first line
        bool authOffered, loginOffered;
    };
    // Names are matched as whole words and in either case: "login" counts, "LOGINS" and "XPLAIN"
    // do not. Either LOGIN or PLAIN is enough for loginOffered, and "AUTH=" is read like "AUTH ".
    // An AUTH line with only CRAM-MD5, or with no name at all, still sets authOffered.
    const Case cases[] = {
        {"250-AUTH PLAIN LOGIN\r\n250 HELP\r\n", true, true},
        {"250-AUTH CRAM-MD5 login\r\n250 HELP\r\n", true, true},
        {"250-AUTH=PLAIN\r\n250 HELP\r\n", true, true},
        {"250-AUTH CRAM-MD5\r\n250 HELP\r\n", true, false},
        {"250-AUTH \r\n250 HELP\r\n", true, false},
        {"250-SIZE 1000\r\n250 HELP\r\n", false, false},
        {"250 AUTH LOGINS XPLAIN\r\n", true, false},
    };
    for (const Case &c : cases) {
        SmtpTrace e;
        // The EHLO is needed so that the 250 lines are read as its reply.
        for (const Piece &p : std::initializer_list<Piece>{{K::HeaderIn, "220 hi\r\n"},
                                                          {K::HeaderOut, "EHLO x\r\n"},
                                                          {K::HeaderIn, "250-mail.example\r\n"},
                                                          {K::HeaderIn, c.features}})
            e.feed(p.kind, p.text, strlen(p.text));
        // Known once the reply's last line is in, the one with a space after 250 instead of a
        // hyphen.
        EXPECT_TRUE(e.featuresKnown()) << c.features;
        EXPECT_EQ(e.authOffered(), c.authOffered) << c.features;
        EXPECT_EQ(e.loginOffered(), c.loginOffered) << c.features;
        // An offer alone is not a login; no AUTH command was fed.
        EXPECT_FALSE(e.loginSent());
    }
}

TEST(SmtpTrace, ServerTextWithoutControlCharacters)
{
    // Escape sequences, bell, backspace, tab, NUL, DEL, a C1 control and a stray CR are
    // dropped; the rest of the line, UTF-8 included, stays as received.
    const char greeting[] = "220 mail \x1b[31mred\x07\x08\tx\0y\x7f\xc2\x85 z\rq sklen\xc3\xadk\r\n";
    SmtpTrace t;
    QStringList out;
    for (const Piece &p : Handshake)
        out << t.feed(p.kind, p.text, strlen(p.text));
    // The array's size less its closing NUL, because strlen() would stop at the NUL inside the
    // greeting and lose everything from "y" on.
    out << t.feed(K::HeaderIn, greeting, sizeof greeting - 1);
    // Only the escape character itself goes, so the printable "[31m" behind it stays. The bytes c2
    // 85 are one control character in UTF-8 and are dropped together, while c3 ad is a letter and
    // is kept.
    EXPECT_EQ(out.last(), QString::fromUtf8("220 mail [31mredxy zq skleník"));
    EXPECT_EQ(SmtpTrace::cleanText("\x1b]0;title\x07ok"), "]0;titleok");
}
