#include "logging/csv_records.h"

#include <algorithm>

#include <QFile>

#include <csv.h>

namespace pliv::logging {

namespace {

int noSpace(unsigned char) { return 0; }

struct Collector {
    CsvRecords *out;
    QStringList fields;
    int line = 0;        // the physical line being fed
    int recordStart = 0; // line where the record being read began, 0 between records
};

void onField(void *data, size_t len, void *ctx)
{
    auto *c = static_cast<Collector *>(ctx);
    c->fields << QString::fromLatin1(static_cast<const char *>(data), qsizetype(len));
}

void onRecord(int, void *ctx)
{
    auto *c = static_cast<Collector *>(ctx);
    c->out->records << c->fields;
    c->out->lines << (c->recordStart ? c->recordStart : c->line);
    c->fields.clear();
    c->recordStart = 0;
}

bool onlyLineEnds(const QByteArray &line)
{
    for (char ch : line)
        if (ch != '\r' && ch != '\n')
            return false;
    return true;
}

// The physical lines of the text, each with its line end (LF, CR LF or a lone CR).
QList<QByteArray> splitLines(const QByteArray &bytes)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n' || (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n'))) {
            lines << bytes.mid(start, i + 1 - start);
            start = i + 1;
        }
    }
    if (start < bytes.size())
        lines << bytes.mid(start);
    return lines;
}

CsvRecords fail(CsvRecords r, int line, const QString &what)
{
    r.ok = false;
    r.errorLine = line;
    r.error = line > 0 ? QStringLiteral("Line %1: %2").arg(line).arg(what) : what;
    return r;
}

} // namespace

CsvRecords parseSemicolonRecords(const QByteArray &bytes)
{
    CsvRecords result;
    csv_parser parser;
    if (csv_init(&parser, CSV_STRICT | CSV_STRICT_FINI) != 0)
        return fail(result, 0, QStringLiteral("Out of memory while reading the file."));
    csv_set_delim(&parser, ';');
    csv_set_space_func(&parser, noSpace);

    Collector c{&result, {}, 0, 0};
    const QList<QByteArray> lines = splitLines(bytes);
    for (const QByteArray &line : lines) {
        ++c.line;
        // A line with content that ends no record continues a quoted field; the record began
        // on the first such line.
        if (c.recordStart == 0 && !onlyLineEnds(line))
            c.recordStart = c.line;
        const size_t used = csv_parse(&parser, line.constData(), size_t(line.size()), onField, onRecord, &c);
        if (used != size_t(line.size())) {
            const int err = csv_error(&parser);
            csv_free(&parser);
            if (err == CSV_EPARSE)
                return fail(result, c.line,
                            QStringLiteral("a double quote stands where it cannot (quote a whole field, "
                                           "and double a quote inside it)."));
            return fail(result, c.line, QStringLiteral("the file is too large to read."));
        }
    }
    const int openAt = c.recordStart;
    const bool finished = csv_fini(&parser, onField, onRecord, &c) == 0;
    const int err = csv_error(&parser);
    csv_free(&parser);
    if (!finished && err == CSV_EPARSE)
        return fail(result, openAt, QStringLiteral("a quoted field is not closed before the end of the file."));
    if (!finished)
        return fail(result, c.line, QStringLiteral("the file is too large to read."));
    return result;
}

CsvRecords readSemicolonFile(const QString &path)
{
    QFile file(path);
    const auto unreadable = [&] { return QStringLiteral("\"%1\": %2").arg(path, file.errorString()); };
    if (!file.open(QIODevice::ReadOnly))
        return fail({}, 0, unreadable());
    if (file.size() > MaxRecordFileBytes)
        return fail({}, 0, QStringLiteral("The file \"%1\" is too large (%2 bytes) to be a configuration file.")
                               .arg(path)
                               .arg(file.size()));
    // Read in pieces, up to just past the limit: one read of the limit would set aside 4 MiB for
    // a file of a few lines. A device without a size (a pipe) is read up to the same limit.
    QByteArray bytes;
    while (bytes.size() <= MaxRecordFileBytes) {
        const QByteArray piece = file.read(std::min<qint64>(64 * 1024, MaxRecordFileBytes + 1 - bytes.size()));
        if (piece.isEmpty())
            break;
        bytes += piece;
    }
    if (file.error() != QFileDevice::NoError)
        return fail({}, 0, unreadable());
    if (bytes.size() > MaxRecordFileBytes)
        return fail({}, 0, QStringLiteral("The file \"%1\" is too large to be a configuration file.").arg(path));
    return parseSemicolonRecords(bytes);
}

} // namespace pliv::logging
