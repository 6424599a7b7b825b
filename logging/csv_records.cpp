#include "logging/csv_records.h"

#include <algorithm>

#include <QFile>
#include <QStringDecoder>

#include <csv.h>

namespace pliv::logging {

namespace {

int noSpace(unsigned char) { return 0; }

struct Collector {
    CsvRecords *out;
    bool utf8 = false;   // the whole text is valid UTF-8: fields are decoded as such
    QStringList fields;
    int line = 0;        // the physical line being fed
    int recordStart = 0; // line where the record being read began, 0 between records
};

void onField(void *data, size_t len, void *ctx)
{
    auto *c = static_cast<Collector *>(ctx);
    const auto *text = static_cast<const char *>(data);
    if (c->utf8) {
        // A byte-order mark inside the text is a character like any other.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
        c->fields << decoder.decode(QByteArrayView(text, qsizetype(len)));
    } else {
        c->fields << QString::fromLatin1(text, qsizetype(len));
    }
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

bool validUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString ignored = decoder.decode(bytes);
    return !decoder.hasError();
}

CsvRecords fail(CsvRecords r, int line, const QString &what)
{
    r.ok = false;
    r.errorLine = line;
    r.error = line > 0 ? QStringLiteral("Line %1: %2").arg(line).arg(what) : what;
    return r;
}

} // namespace

CsvRecords parseSemicolonRecords(const QByteArray &fileBytes)
{
    CsvRecords result;
    csv_parser parser;
    const unsigned char strict = CSV_STRICT | CSV_STRICT_FINI;
    if (csv_init(&parser, strict) != 0)
        return fail(result, 0, QStringLiteral("Out of memory while reading the file."));
    csv_set_delim(&parser, ';');
    csv_set_space_func(&parser, noSpace);

    // Spreadsheets put a byte-order mark before UTF-8 text; it is no part of the first field.
    static const QByteArray utf8Bom("\xEF\xBB\xBF");
    const QByteArray bytes = fileBytes.startsWith(utf8Bom) ? fileBytes.mid(utf8Bom.size()) : fileBytes;
    Collector c{&result, validUtf8(bytes), {}, 0, 0};
    const QList<QByteArray> lines = splitLines(bytes);
    for (const QByteArray &line : lines) {
        ++c.line;
        // A line with content that ends no record continues a quoted field; the record began
        // on the first such line.
        if (c.recordStart == 0 && !onlyLineEnds(line))
            c.recordStart = c.line;
        size_t done = 0;
        size_t used = 0;
        for (;;) {
            used = done + csv_parse(&parser, line.constData() + done, size_t(line.size()) - done, onField, onRecord, &c);
            // A double quote inside a field that did not begin with one is a character of the
            // field (a heading such as 5" pots). The strict parser stops before it: it is fed
            // alone without strictness, and the rest of the line strictly again.
            if (used == size_t(line.size()) || csv_error(&parser) != CSV_EPARSE || parser.quoted ||
                line[qsizetype(used)] != '"')
                break;
            csv_set_opts(&parser, strict & ~CSV_STRICT);
            csv_parse(&parser, "\"", 1, onField, onRecord, &c);
            csv_set_opts(&parser, strict);
            parser.status = CSV_SUCCESS;
            done = used + 1;
        }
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
