#include "measurement/waveform_file.h"
#include "link/file_append.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <optional>

namespace pliv::measurement {

namespace {

// A waveform file is some 8 KB; anything far larger is not one and is not read into memory.
constexpr qint64 MaxWaveformFileBytes = 16 * 1024 * 1024;
// A line quoted in a message is cut to this length.
constexpr int MaxQuotedChars = 40;

const QString FileDataError = QStringLiteral("File data error.");

QByteArray crLfText(const QStringList &lines)
{
    QByteArray text;
    for (const QString &line : lines) {
        text += line.toLatin1();
        text += "\r\n";
    }
    return text;
}

// Writes straight through to the file, chunk by chunk, until all is written or the system
// refuses. (A buffered write may report a partly failed write as complete.)
bool writeAll(QFileDevice &file, const QByteArray &text)
{
    qint64 done = 0;
    while (done < text.size()) {
        const qint64 n = file.write(text.constData() + done, text.size() - done);
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// An optional "-" then one or more decimal digits, and a value that fits an int.
std::optional<int> parseDecimal(const QString &line)
{
    const int start = line.startsWith(QLatin1Char('-')) ? 1 : 0;
    if (line.size() == start)
        return std::nullopt;
    for (int i = start; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    }
    bool ok = false;
    const int value = line.toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return value;
}

QString notAnInteger(const QString &line, int lineNumber)
{
    const QString shown = line.size() > MaxQuotedChars ? line.left(MaxQuotedChars) + QStringLiteral("...")
                                                       : line;
    return QStringLiteral("\"%1\" is not a valid integer value (line %2)").arg(shown).arg(lineNumber);
}

// What a file of at most MaxWaveformFileBytes holds, in a buffer of the size the file reports;
// what a file still growing or a device of no size gives beyond that is read in small pieces,
// and once past the cap no more: a result longer than MaxWaveformFileBytes means "too large".
// nullopt: a read error.
std::optional<QByteArray> readCapped(QFile &file, qint64 size)
{
    QByteArray content(qsizetype(size), Qt::Uninitialized);
    qint64 got = 0;
    while (got < size) {
        const qint64 n = file.read(content.data() + got, size - got);
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break; // shorter than it said
        got += n;
    }
    content.truncate(qsizetype(got));
    char piece[16 * 1024];
    while (content.size() <= MaxWaveformFileBytes) {
        const qint64 n = file.read(piece, sizeof piece);
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        content.append(piece, qsizetype(n));
    }
    return content;
}

QStringList splitLines(const QByteArray &content)
{
    QStringList lines;
    if (content.isEmpty())
        return lines;
    qsizetype from = 0;
    while (from < content.size()) {
        qsizetype to = content.indexOf('\n', from);
        if (to < 0)
            to = content.size();
        qsizetype end = to;
        if (end > from && content.at(end - 1) == '\r')
            --end;
        lines << QString::fromLatin1(content.constData() + from, end - from);
        from = to + 1;
    }
    return lines;
}

} // namespace

QString writeLinesCrLf(const QString &path, const QStringList &lines, bool append)
{
    const QByteArray text = crLfText(lines);
    if (append)
        return appendWhole(path, text);
    QSaveFile file(path);
    // A folder that takes no new file (while the file itself may be written) leaves no room for
    // the temporary: the file is then rewritten where it is.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return file.errorString();
    if (!writeAll(file, text)) {
        const QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    if (!file.commit())
        return file.errorString();
    return {};
}

WaveformLoad readWaveformFile(const QString &path)
{
    WaveformLoad load;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        load.status = WaveformLoad::FileError;
        load.message = file.errorString();
        return load;
    }
    const qint64 size = file.size();
    if (size > MaxWaveformFileBytes) {
        load.status = WaveformLoad::DataError;
        load.message = FileDataError;
        return load;
    }
    const std::optional<QByteArray> content = readCapped(file, size);
    if (!content) {
        load.status = WaveformLoad::FileError;
        load.message = file.errorString();
        return load;
    }
    if (content->size() > MaxWaveformFileBytes) {
        load.status = WaveformLoad::DataError;
        load.message = FileDataError;
        return load;
    }
    load.lines = splitLines(*content);

    if (load.lines.size() != StoreLineCount) {
        load.status = WaveformLoad::DataError;
        load.message = FileDataError;
        return load;
    }

    std::array<int, StoreLineCount> values{};
    for (int i = 0; i < StoreLineCount; ++i) {
        const std::optional<int> value = parseDecimal(load.lines.at(i));
        if (!value) {
            load.status = WaveformLoad::ConversionError;
            load.message = notAnInteger(load.lines.at(i), i + 1);
            return load;
        }
        values[i] = *value;
    }

    const int m1 = values[SampleCount];
    const int m2 = values[SampleCount + 1];
    for (int m : {m1, m2}) {
        // A marker is kept as written when a meter can send it (0 .. 65535: one past the trace
        // is kept and simply not drawn) or when it stands on a sample (-5 .. -1 round to 0).
        const int k = markerIndex(m);
        const bool fromMeter = m >= 0 && m <= MaxRawMarker;
        if (!fromMeter && (k < 0 || k >= SampleCount)) {
            load.status = WaveformLoad::DataError;
            load.message = FileDataError;
            return load;
        }
    }

    std::copy(values.begin(), values.begin() + SampleCount, load.reflectogram.v.begin());
    load.reflectogram.m1 = m1;
    load.reflectogram.m2 = m2;
    return load;
}

} // namespace pliv::measurement
