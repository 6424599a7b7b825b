/*
 * Carries the ring's hourly water over a restart through a small text file. load reads the file,
 * parse picks out the usable lines and the ring takes them back; save goes the other way through
 * format and replaces the file as a whole. The ring's change count, compared with savedChanges_,
 * tells whether there is anything to write, and saveWhenChanged adds the time limit and keeps a
 * lasting failure from being told again and again.
 */
#include "alarms/hourly_dose_file.h"

#include "alarms/settings_files.h"

#include <QDir>
#include <QFile>

namespace pliv::alarms {

namespace {
constexpr qint64 FileLimit = 64 * 1024; // far more than 24 lines
// More than any hour's water (100 000 m³): a line beyond it is no line this program wrote.
constexpr qint64 WaterLimit = 1000000000000;
}

HourlyDoseFile::HourlyDoseFile(Clock &clock, irrigation::HourlyDose &ring, QString folder)
    : clock_(clock), ring_(ring), folder_(std::move(folder))
{
    // What the ring holds at construction counts as saved, so nothing is written until its change
    // count moves.
    savedChanges_ = ring_.changes();
}

QString HourlyDoseFile::path() const
{
    return folder_.isEmpty() ? QString() : QDir(folder_).filePath(QLatin1String(FileName));
}

QByteArray HourlyDoseFile::format(const std::vector<StampedHour> &hours)
{
    QByteArray text = "# The water dosed in each of the last 24 hours, kept for the next start of the program:\n"
                      "# when the hour began (UTC) and its water in tenths of a millilitre.\n";
    // A water number of 12500 stands for 1.25 litres. parse relies on the single space and on the
    // "Z" that toUTC brings.
    for (const StampedHour &h : hours)
        text += h.start.toUTC().toString(Qt::ISODateWithMs).toLatin1() + ' ' + QByteArray::number(h.tenthsOfMl) + '\n';
    return text;
}

std::vector<HourlyDoseFile::StampedHour> HourlyDoseFile::parse(const QByteArray &text, QStringList *problems)
{
    std::vector<StampedHour> out;
    const QList<QByteArray> lines = text.split('\n');
    // Skipped lines are counted too, so that n + 1 is the line number an editor shows.
    for (qsizetype n = 0; n < lines.size(); ++n) {
        const QString line = QString::fromUtf8(lines[n]).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        const QStringList fields = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        bool ok = fields.size() == 2;
        QDateTime start;
        qint64 water = 0;
        if (ok) {
            start = QDateTime::fromString(fields[0], Qt::ISODateWithMs);
            // The time must say its zone ("Z" or an offset): a local time is ambiguous.
            ok = start.isValid() && (fields[0].endsWith(QLatin1Char('Z')) || start.timeSpec() == Qt::OffsetFromUTC);
        }
        if (ok) {
            water = fields[1].toLongLong(&ok);
            ok = ok && water >= 0 && water <= WaterLimit;
        }
        if (!ok) {
            problems->append(QStringLiteral("line %1 (\"%2\") is not a time (UTC) and a whole number of tenths of a "
                                            "millilitre (up to 10^12)")
                                 .arg(n + 1)
                                 .arg(line.left(80)));
            continue;
        }
        out.push_back({start, water});
    }
    return out;
}

QString HourlyDoseFile::load()
{
    if (folder_.isEmpty())
        return {};
    QFile file(path());
    if (!file.exists())
        return {};
    const QString ending = QStringLiteral(": the water of the last 24 hours before this start is not counted");
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("The file %1 cannot be read (%2)").arg(file.fileName(), file.errorString()) + ending + QLatin1Char('.');
    const QByteArray text = file.read(FileLimit);
    // A file of exactly 64 KiB still passes. A longer one is refused before parse, so the ring is
    // not filled from a part of it.
    if (!file.atEnd())
        return QStringLiteral("The file %1 is longer than %2 KiB").arg(file.fileName()).arg(FileLimit / 1024) + ending + QLatin1Char('.');
    QStringList problems;
    const std::vector<StampedHour> hours = parse(text, &problems);
    // The lines carry wall time while the ring is advanced by elapsed hours, so both clocks'
    // present readings go along.
    ring_.restore(hours, clock_.nowMs(), clock_.wallNow());
    if (problems.isEmpty())
        return {};
    return QStringLiteral("In the file %1, %2: the water of those lines is not counted in the last 24 hours.")
        .arg(file.fileName(), problems.join(QStringLiteral("; ")));
}

QString HourlyDoseFile::save()
{
    if (folder_.isEmpty())
        return {};
    // Read before the hours are: water added in between is at worst saved again next time, not
    // missed.
    const std::uint64_t changes = ring_.changes();
    if (changes == savedChanges_)
        return {};
    // Noted before the outcome is known, so failed tries are spaced by SaveIntervalMs as well.
    lastSaveMs_ = clock_.nowMs();
    saveTried_ = true;
    QString problem = makeSettingsFolder(folder_);
    if (problem.isEmpty())
        problem = replaceFileWhole(path(), format(ring_.stampedHours(clock_.nowMs(), clock_.wallNow())));
    if (problem.isEmpty())
        savedChanges_ = changes;
    return problem;
}

QString HourlyDoseFile::saveWhenChanged()
{
    // saveTried_ lets the first change be saved at once; lastSaveMs_ starts at 0, which is no time
    // of a save.
    if (folder_.isEmpty() || ring_.changes() == savedChanges_ || (saveTried_ && clock_.nowMs() - lastSaveMs_ < SaveIntervalMs))
        return {};
    const QString problem = save();
    if (problem == lastProblem_)
        return {};
    // A success stores the empty text here, so the same failure is told anew if it comes back
    // later.
    lastProblem_ = problem;
    return problem.isEmpty()
               ? QString()
               : QStringLiteral("The water of the last 24 hours cannot be kept for the next start: %1").arg(problem);
}

} // namespace pliv::alarms
