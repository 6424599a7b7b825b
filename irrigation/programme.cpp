/*
 * Reads an irrigation programme from semicolon-separated records, and turns numbers and durations
 * from text into values and back. parseProgramme() and loadProgramme() differ in where the bytes
 * come from; both end in fromRecords(), which checks the objects, then the cycles, then the form
 * of the probes. The first check that does not pass throws, and fromRecords() catches it and
 * returns an empty configuration with the reason and the place. IrrigationObject's device() and
 * channel() cut their numbers out of the address text, so they need an address that has passed
 * goodAddress().
 */
#include "irrigation/programme.h"

#include "logging/csv_records.h"
#include "logging/logger_cell.h"

#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <charconv>
#include <cmath>

namespace pliv::irrigation {

namespace {

bool deviceDigit(QChar c) { return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('A') && c <= QLatin1Char('E')); }
bool channelDigit(QChar c) { return c >= QLatin1Char('1') && c <= QLatin1Char('8'); }
// Expects a character that deviceDigit() has accepted: "7" gives 7 and "E" gives 14. Other
// characters are not refused here.
int hexDigit(QChar c) { return c.isDigit() ? c.unicode() - '0' : c.unicode() - 'A' + 10; }

// The device and channel are the last two characters, each one ASCII digit, whatever the first.
bool goodAddress(const QString &a)
{
    // Characters are counted as the reader sees them, so the first may take several UTF-16 units.
    // That is why device and channel are taken from the end of the text, not from positions 1 and
    // 2.
    return characterCount(a) == 3 && a.size() >= 3 && channelDigit(a.back()) && deviceDigit(a[a.size() - 2]);
}
bool goodProbe(const QString &p)
{
    // Here the size is in UTF-16 units, which is enough because all three must be plain ASCII
    // characters.
    return p.size() == 3 && channelDigit(p[2]) && deviceDigit(p[1]) && (p[0] == QLatin1Char('M') || p[0] == QLatin1Char('P'));
}

// A number that cannot be read ends the load with its own text as the reason.
struct Unreadable {
    // Ends up as the load's reason, while `where` becomes its detail.
    QString what;
    QString where; // the line and what was read there, as shown to the operator
};

// A check that did not pass: the loader's own exception and where it failed.
struct Refused {
    ProgrammeError reason;
    QString where;
};

double decimalOrThrow(const QString &text, const QString &where)
{
    if (const auto v = readDecimal(text))
        return *v;
    throw Unreadable{QStringLiteral("\"%1\" is not a valid floating point value").arg(text), where};
}

int wholeOrThrow(const QString &text, const QString &where)
{
    if (const auto v = readWhole(text))
        return *v;
    throw Unreadable{QStringLiteral("\"%1\" is not a valid integer value").arg(text), where};
}

int durationOrThrow(const QString &text, const QString &where)
{
    if (const auto v = readDuration(text))
        return *v;
    throw Unreadable{QStringLiteral("\"%1\" is not a valid duration").arg(text), where};
}

} // namespace

// Counts from the end as goodAddress() does: "ZE4" is device 14, channel 4. An address shorter
// than two units would be indexed out of range.
int IrrigationObject::device() const { return hexDigit(address[address.size() - 2]); }
int IrrigationObject::channel() const { return address.back().unicode() - '0'; }

int characterCount(const QString &text)
{
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    int n = 0;
    // The finder starts at position 0 and gives -1 once the end is passed, so an empty text counts
    // 0, and a letter with a combining accent counts 1.
    while (characters.toNextBoundary() != -1)
        ++n;
    return n;
}

double roundHalfEven(double v) { return std::nearbyint(v); } // the default rounding mode rounds halves to even

std::optional<double> readDecimal(const QString &text)
{
    // The logger's results and the programme's numbers follow one rule.
    return logging::parseLoggerNumber(text);
}

std::optional<int> readWhole(const QString &text)
{
    static const QRegularExpression whole(QStringLiteral(R"(^[+-]?[0-9]+$)"));
    const QString t = text.trimmed();
    // The pattern admits ASCII digits with an optional sign; toInt() then has the range left to
    // check, so "2147483648" passes the pattern but yields no value.
    if (!whole.match(t).hasMatch())
        return std::nullopt;
    bool ok = false;
    const int v = t.toInt(&ok);
    if (!ok)
        return std::nullopt;
    return v;
}

std::optional<int> readDuration(const QString &text)
{
    const qsizetype mark = text.indexOf(QRegularExpression(QStringLiteral("[.,]")));
    const auto value = readDecimal(text);
    if (!value)
        return std::nullopt;
    double minutes = 0;
    // Without a mark the text is plain hours: "2" gives 120 minutes.
    if (mark < 0) {
        minutes = *value * 60;
    } else {
        const auto after = readDecimal(text.mid(mark + 1));
        if (!after)
            return std::nullopt;
        // What follows the mark is minutes, not a fraction of an hour: "1.30" gives 1 x 60 + 30 =
        // 90, and "1.5" gives 65, not 90. The minutes are not held below 60, so "1.90" gives 150.
        minutes = std::trunc(*value) * 60 + *after;
    }
    minutes = roundHalfEven(minutes);
    // Written as a negated <= so that a NaN is refused too. Converting a double outside the range
    // of int would be undefined behaviour.
    if (!(std::fabs(minutes) <= 2147483647.0))
        return std::nullopt;
    return int(minutes);
}

QString generalNumber(double v, QChar decimalMark)
{
    if (std::isnan(v))
        return QStringLiteral("Nan");
    if (std::isinf(v))
        return v > 0 ? QStringLiteral("+Inf") : QStringLiteral("-Inf");
    // Also catches negative zero, which would otherwise show its minus sign.
    if (v == 0)
        return QStringLiteral("0");
    // 15 significant digits, then the exponent of the rounded value decides the form.
    const QString sci = QString::number(v, 'e', 14); // d.dddddddddddddde±XX
    const qsizetype e = sci.indexOf(QLatin1Char('e'));
    // Taken after rounding to 15 digits, since rounding can raise it: 999999999999999.9 becomes
    // 1.00000000000000e+15 and is shown as "1E15", though the value itself is below that power of
    // ten.
    const int exponent = sci.mid(e + 1).toInt();
    QString out;
    if (exponent < -5 || exponent >= 15) {
        QString mantissa = sci.left(e);
        if (mantissa.contains(QLatin1Char('.'))) {
            while (mantissa.endsWith(QLatin1Char('0')))
                mantissa.chop(1);
            if (mantissa.endsWith(QLatin1Char('.')))
                mantissa.chop(1);
        }
        out = mantissa + QStringLiteral("E") + (exponent < 0 ? QStringLiteral("-") : QString()) +
              QString::number(std::abs(exponent));
    } else {
        // Keeps 15 significant digits for values of 1 and more: 1234.5 has exponent 3, so 11
        // decimals are written, and cutting the zeros leaves "1234.5".
        out = QString::number(v, 'f', std::max(0, 14 - exponent));
        // Zeros are cut only behind a decimal point; 100000000000000 is written without one and
        // must keep its zeros.
        if (out.contains(QLatin1Char('.'))) {
            while (out.endsWith(QLatin1Char('0')))
                out.chop(1);
            if (out.endsWith(QLatin1Char('.')))
                out.chop(1);
        }
    }
    // Comes last because the steps above look for "."; QString::number() writes that mark whatever
    // the locale.
    if (decimalMark != QLatin1Char('.'))
        out.replace(QLatin1Char('.'), decimalMark);
    return out;
}

QString generalNumber(double v)
{
    const QString mark = QLocale().decimalPoint();
    return generalNumber(v, mark.isEmpty() ? QLatin1Char('.') : mark.front());
}

double asSinglePrecisionShows(float v)
{
    char text[32];
    // Without a format, to_chars() writes the shortest text that reads back as the same float.
    // Parsing it as a double gives 0.1 for 0.1f, where a plain conversion would give
    // 0.100000001490116.
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    double shown = 0;
    std::from_chars(text, end, shown);
    return shown;
}

QString cycleDurationText(int minutes)
{
    // The width of 2 is a minimum: 90 minutes give "01:30:00" and 6000 give "100:00:00".
    return QStringLiteral("%1:%2:00").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(std::abs(minutes % 60), 2, 10, QLatin1Char('0'));
}

// Minutes are not carried into hours: 5 gives "05:00" and 90 gives "90:00".
QString dosageIntervalText(int minutes) { return QStringLiteral("%1:00").arg(minutes, 2, 10, QLatin1Char('0')); }

namespace {

// The layout is fixed by n, the number of objects: they start at record 2, record n + 2 ends their
// list, "time_configuration" is in record n + 3, a heading in n + 4, and the cycles follow from n
// + 5. A change to one of these offsets has to be made in the others and in the line numbers of
// the messages.
ProgrammeLoad fromRecords(const logging::CsvRecords &csv, const QString &fileName)
{
    ProgrammeLoad load;
    const QList<QStringList> &rec = csv.records;
    auto cell = [&rec](int r, int f) -> QString { // f from 1; beyond a record or the file: empty
        if (r < 0 || r >= rec.size() || f < 1 || f > rec[r].size())
            return QString();
        return rec[r][f - 1];
    };
    // "Line 7: " before what was found in record r (records count from 0, blank lines not).
    auto at = [&csv](int r, const QString &what) {
        return QStringLiteral("Line %1: %2").arg(QString::number(r < csv.lines.size() ? csv.lines[r] : r + 1), what);
    };
    auto quoted = [](const QString &text) { return QLatin1Char('"') + text + QLatin1Char('"'); };
    const QString addressForm = QStringLiteral("one character, the relay device 0-9 or A-E and the valve channel 1-8");
    IrrigationConfig &cfg = load.config;
    cfg.fileName = fileName;
    try {
        if (!csv.ok)
            throw Unreadable{csv.error, csv.errorLine > 0
                                            ? csv.error
                                            : QStringLiteral("The irrigation configuration cannot be read: %1").arg(csv.error)};
        int n = 0;
        // Stops at the first empty address; since cell() gives an empty text past the last record,
        // the end of the file stops it too.
        while (!cell(2 + n, 1).isEmpty())
            ++n;
        if (n == 0) {
            load.messages << QStringLiteral("No valid objects were found in the specified configuration file.");
            throw Refused{ProgrammeError(QStringLiteral("No objects.")),
                          rec.size() > 2
                              ? at(2, QStringLiteral("the first object has no address in field 1."))
                              : QStringLiteral("the file ends before its first object (the third line that is not blank).")};
        }
        for (int i = 1; i <= n; ++i) {
            const int r = i + 1;
            IrrigationObject o;
            const QString volume = cell(r, 2);
            o.volume = decimalOrThrow(volume, at(r, volume.isEmpty()
                                                        ? QStringLiteral("object no. %1 has no volume in field 2.").arg(i)
                                                        : QStringLiteral("the volume %1 is not a number.").arg(quoted(volume))));
            // The negated comparison refuses a NaN as well as zero and negative volumes.
            if (!(o.volume > 0)) {
                load.messages << QStringLiteral("Incorrect volume of object no. %1.").arg(i);
                throw Refused{ProgrammeError(QStringLiteral("Incorrect volume.")),
                              at(r, QStringLiteral("the volume %1 is not greater than 0.").arg(quoted(volume)))};
            }
            // The first empty field ends the probe list, so names behind a gap are not taken. Just
            // the text is stored here; kind, module and channel are filled in after the cycles
            // have been read.
            for (int f = 3; !cell(r, f).isEmpty(); ++f)
                o.probes << ProbeRef{cell(r, f), QChar(), 0, 1};
            if (o.probes.isEmpty()) {
                load.messages << QStringLiteral("ERROR: No probes were selected for object no. %1.").arg(i);
                throw Refused{ProgrammeError(QStringLiteral("No probes.")),
                              at(r, QStringLiteral("object no. %1 names no probe in field 3.").arg(i))};
            }
            o.address = cell(r, 1);
            if (!goodAddress(o.address))
                throw Refused{ProgrammeError(QStringLiteral("Bad object address.")),
                              at(r, QStringLiteral("the object address %1 is not %2.").arg(quoted(o.address), addressForm))};
            cfg.objects << o;
        }
        // Addresses must differ because the cycles name their objects by address. Object i,
        // counted from 0, stands in record i + 2.
        for (int i = 1; i < n; ++i)
            for (int j = 0; j < i; ++j)
                if (cfg.objects[i].address == cfg.objects[j].address)
                    throw Refused{ProgrammeError(QStringLiteral("Bad object address.")),
                                  at(i + 2, QStringLiteral("the object address %1 is already used on line %2.")
                                                .arg(quoted(cfg.objects[i].address), QString::number(csv.lines.value(j + 2, j + 3))))};
        if (cell(n + 3, 1) != QLatin1String("time_configuration"))
            throw Refused{ProgrammeError(QStringLiteral("Incorrect config.")),
                          n + 3 < rec.size()
                              ? at(n + 3, QStringLiteral("\"time_configuration\" is expected after the line that ends the "
                                                         "object list; found %1.").arg(quoted(cell(n + 3, 1))))
                              : QStringLiteral("the file ends before \"time_configuration\".")};
        // With 2 objects and 9 records, 9 - 2 - 5 = 2 cycles, in records 7 and 8. A file that ends
        // early gives 0 or less.
        const int m = int(rec.size()) - n - 5;
        if (m < 1) {
            load.messages << QStringLiteral("ERROR - No correct cycles present.");
            throw Refused{ProgrammeError(QStringLiteral("No cycles present")),
                          n + 4 < rec.size() ? at(n + 4, QStringLiteral("no cycle follows the heading of the cycle list."))
                                             : QStringLiteral("the file ends before the heading of the cycle list.")};
        }
        for (int k = 1; k <= m; ++k) {
            const int r = n + 4 + k;
            IrrigationCycle c;
            const QString duration = cell(r, 1);
            const QString interval = cell(r, 2);
            const QString badInterval =
                at(r, QStringLiteral("the dosage interval %1 is not a whole number of minutes.").arg(quoted(interval)));
            // The first cycle's interval is shown at once: it is read first.
            if (k == 1)
                wholeOrThrow(interval, badInterval);
            c.duration = durationOrThrow(duration, at(r, QStringLiteral("the duration %1 is not hours, or hours, a decimal "
                                                                        "mark and minutes (2 or 1.30).")
                                                             .arg(quoted(duration))));
            c.interval = wholeOrThrow(interval, badInterval);
            if (c.interval < MinDosageInterval || c.interval > MaxDosageInterval)
                throw Refused{ProgrammeError(QStringLiteral("Incorrect dosage interval.")),
                              at(r, QStringLiteral("the dosage interval %1 is not %2 to %3 minutes (the readings come once "
                                                   "a minute).")
                                        .arg(quoted(interval))
                                        .arg(MinDosageInterval)
                                        .arg(MaxDosageInterval))};
            // Stays empty for an object until its target is found, so a missing target can be told
            // from a target of 0.
            QList<std::optional<double>> targets(n);
            // Fields 3 and 4 hold the first label and target, 5 and 6 the next, in whatever order
            // of objects. There are n pairs for n different addresses, so an unknown or repeated
            // label leaves some object without a target, and the check below refuses the cycle.
            for (int q = 1; q <= n; ++q) {
                const QString label = cell(r, 2 * q + 1);
                for (int j = 0; j < n; ++j)
                    if (label == cfg.objects[j].address) {
                        const QString target = cell(r, 2 * q + 2);
                        targets[j] = decimalOrThrow(target, at(r, QStringLiteral("the target %1 of object %2 is not a number.")
                                                                      .arg(quoted(target), label)));
                    }
            }
            for (int j = 0; j < n; ++j) {
                if (!targets[j])
                    throw Refused{ProgrammeError(QStringLiteral("Incorrect config.")),
                                  at(r, QStringLiteral("cycle no. %1 gives no target for object %2.").arg(QString::number(k), cfg.objects[j].address))};
                // Appended once per cycle, so target[k - 1] of an object belongs to cycles[k - 1].
                cfg.objects[j].target << *targets[j];
            }
            cfg.cycles << c;
        }
        for (int i = 0; i < n; ++i)
            for (ProbeRef &p : cfg.objects[i].probes) {
                if (!goodProbe(p.text))
                    throw Refused{ProgrammeError(QStringLiteral("Incorrect probe.")),
                                  at(i + 2, QStringLiteral("the probe %1 of object %2 is not M or P, the meter module 0-9 or "
                                                           "A-E and the channel 1-8.").arg(quoted(p.text), cfg.objects[i].address))};
                // The form has just been checked, so the three positions can be read directly:
                // "MA4" gives kind M, module 10, channel 4.
                p.kind = p.text[0];
                p.module = hexDigit(p.text[1]);
                p.channel = p.text[2].unicode() - '0';
            }
        load.ok = true;
        return load;
    } catch (const Refused &e) {
        load.reason = e.reason.message();
        load.detail = e.where;
    } catch (const Unreadable &e) {
        load.reason = e.what;
        load.detail = e.where;
    }
    load.messages << IncorrectFileMessage + QLatin1Char(' ') + load.detail;
    // Objects and cycles read before the failure are discarded, and the file name with them, so a
    // caller never gets half a programme. The messages stay.
    load.config = IrrigationConfig{};
    return load;
}

} // namespace

ProgrammeLoad parseProgramme(const QByteArray &bytes, const QString &fileName)
{
    // The name is stored in the configuration, and no file is opened.
    return fromRecords(logging::parseSemicolonRecords(bytes), fileName);
}

ProgrammeLoad loadProgramme(const QString &path)
{
    // The configuration keeps the file's name without its folder.
    return fromRecords(logging::readSemicolonFile(path), QFileInfo(path).fileName());
}

} // namespace pliv::irrigation
