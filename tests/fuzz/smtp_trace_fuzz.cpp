// The mail connection's trace on any debug stream: pieces of every kind, with a marker byte
// ('#') in everything the client sends and nowhere else. The trace never holds the marker (what
// the client sends, the login above all, is never written), its lines stay short, the
// disconnection is traced exactly once and the message's acceptance at most once.
#include "alarms/smtp_trace.h"
#include "fuzz_check.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>

using namespace pliv::alarms;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider in(data, size);
    SmtpTrace trace;
    QStringList out;
    while (in.remaining_bytes() > 0) {
        const int kind = in.ConsumeIntegralInRange<int>(0, 7); // 7: not a kind libcurl knows
        std::string piece = in.ConsumeRandomLengthString(512);
        // Only the client's pieces hold the marker, and only the trace itself can write its
        // lines about sending and disconnecting.
        for (char &c : piece)
            c = c == '#' ? '_' : c == 'D' ? 'd' : c == 'M' ? 'm' : c;
        if (kind == SmtpTrace::HeaderOut)
            piece.insert(in.ConsumeIntegralInRange<size_t>(0, piece.size()), 1, '#');
        out << trace.feed(kind, piece.data(), piece.size());
    }
    out << trace.finish(QStringLiteral("error text"));
    int disconnected = 0, sent = 0;
    for (const QString &line : out) {
        PLIV_FUZZ_CHECK(!line.contains(QLatin1Char('#')));
        PLIV_FUZZ_CHECK(line.size() <= 4096);
        disconnected += line == QLatin1String(trace::Disconnected);
        sent += line == QLatin1String(trace::Sent);
    }
    // The error that ended the connection, then the disconnection it brought.
    PLIV_FUZZ_CHECK(disconnected == 1 && out.last() == QLatin1String(trace::Disconnected) &&
                    out.value(out.size() - 2) == QLatin1String("error text"));
    PLIV_FUZZ_CHECK(sent <= 1 && trace.mailSent() == (sent == 1));
    return 0;
}
