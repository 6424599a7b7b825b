#include "measurement/waveform_file.h"

#include <QFile>
#include <QSaveFile>

#include <algorithm>
#include <optional>

namespace pliv::measurement {

namespace {

// A waveform file is some 8 KB; anything far larger is not one and is not read into memory.
constexpr qint64 MaxWaveformFileBytes = 16 * 1024 * 1024;
constexpr qint64 ReadPieceBytes = 64 * 1024;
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
    if (append) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
            return file.errorString();
        if (!writeAll(file, text))
            return file.errorString();
        file.close();
        return file.error() == QFileDevice::NoError ? QString() : file.errorString();
    }
    QSaveFile file(path);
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
    if (file.size() > MaxWaveformFileBytes) {
        load.status = WaveformLoad::DataError;
        load.message = FileDataError;
        return load;
    }
    // Read in pieces until the end or just past the limit: a single read of the limit would set
    // aside 16 MiB for every 8 KB file.
    QByteArray content;
    while (content.size() <= MaxWaveformFileBytes) {
        const QByteArray piece = file.read(ReadPieceBytes);
        if (piece.isEmpty())
            break;
        content += piece;
    }
    if (file.error() != QFileDevice::NoError) {
        load.status = WaveformLoad::FileError;
        load.message = file.errorString();
        return load;
    }
    if (content.size() > MaxWaveformFileBytes) {
        load.status = WaveformLoad::DataError;
        load.message = FileDataError;
        return load;
    }
    load.lines = splitLines(content);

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
        const int k = (m >= 0 && m <= 65535) ? markerIndex(uint32_t(m)) : -1;
        if (k < 0 || k >= SampleCount) {
            load.status = WaveformLoad::DataError;
            load.message = FileDataError;
            return load;
        }
    }

    std::copy(values.begin(), values.begin() + SampleCount, load.reflectogram.v.begin());
    load.reflectogram.m1 = uint16_t(m1);
    load.reflectogram.m2 = uint16_t(m2);
    return load;
}

} // namespace pliv::measurement
