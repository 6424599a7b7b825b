// The irrigation programme: the objects (valve address, water volume, probes, one target
// per cycle) and the cycles (duration, dosage interval), read from a ";"-separated file.
// Loading is all or nothing: a file either passes every check or gives no programme.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>
#include <string>

namespace pliv::irrigation {

// The loader's own failure: a check of the file that did not pass, with a short reason.
class ProgrammeError : public std::exception {
public:
    explicit ProgrammeError(QString message) : message_(std::move(message)), bytes_(message_.toStdString()) {}
    const char *what() const noexcept override { return bytes_.c_str(); }
    const QString &message() const { return message_; }

private:
    QString message_;
    std::string bytes_;
};

// "M" or "P", the meter module as one hex digit 0-E, the channel 1-8.
struct ProbeRef {
    QString text;
    QChar kind;
    int module = 0;
    int channel = 1;
    // The probe's slot in the logger's table of latest results: moisture channels 0-7,
    // pressure channels 8-15.
    int slot() const { return kind == QLatin1Char('M') ? channel - 1 : channel + 7; }
};

struct IrrigationObject {
    // ObjectAddress: three characters as a reader counts them: a free one (any letter, "Ł"
    // too), the relay device 0-E, the channel 1-8. The last two are always single ASCII digits.
    QString address;
    double volume = 0;
    QList<ProbeRef> probes;
    QList<double> target; // one per cycle
    int device() const;
    int channel() const;
};

struct IrrigationCycle {
    int duration = 0; // minutes
    int interval = 0; // minutes between scheduled dosages, MinDosageInterval to MaxDosageInterval
};

// The dosage intervals a programme may have, in minutes: the file's and the page's field's
// range alike, so the field always shows the interval in force. Readings come once a minute, so
// a shorter interval would dose one reading again and again.
constexpr int MinDosageInterval = 1;
constexpr int MaxDosageInterval = 10000;

struct IrrigationConfig {
    QString fileName; // without its folder
    QList<IrrigationObject> objects;
    QList<IrrigationCycle> cycles;
    int ObjectCount() const { return int(objects.size()); }
    int CycleCount() const { return int(cycles.size()); }
    bool loaded() const { return !objects.isEmpty() && !cycles.isEmpty(); }
};

// The outcome of reading a programme file.
struct ProgrammeLoad {
    bool ok = false;
    IrrigationConfig config;
    // Shown to the operator in this order; a failure ends with "ERROR - incorrect configuration
    // file." followed by the detail.
    QStringList messages;
    // The reason the load failed: a ProgrammeError's message, or the error of the file or of a
    // number that could not be read. Empty on success.
    QString reason;
    // Where and why, for the operator: the file's line and what was found on it
    // ("Line 7: the volume "abc" is not a number."), or the file and what could not be done.
    QString detail;
};

inline const QString IncorrectFileMessage = QStringLiteral("ERROR - incorrect configuration file.");

// Reads the programme in `bytes`; `fileName` is the name shown and logged.
ProgrammeLoad parseProgramme(const QByteArray &bytes, const QString &fileName);
// Reads the file at `path` (a file that cannot be read fails with the system's text).
ProgrammeLoad loadProgramme(const QString &path);

// Numbers of the programme file ("." and "," are both decimal marks). nullopt when the text
// is not such a number.
std::optional<double> readDecimal(const QString &text);
// A duration in hours, optionally followed by a mark and minutes: "2" is 120 min, "1.30" is
// 90, "1,5" is 65. Rounded to whole minutes, halves to even.
std::optional<int> readDuration(const QString &text);
// A whole number.
std::optional<int> readWhole(const QString &text);

// The characters of a text as a reader counts them (grapheme clusters, not bytes or UTF-16
// units): "Ł31" has three, and so has a first character written with a combining mark.
int characterCount(const QString &text);

// Rounding to the nearest whole number, halves to the even neighbour.
double roundHalfEven(double v);

// The general number format: up to 15 significant digits, fixed unless the value is below
// 0.00001 or has more than 15 digits before the mark, then d.dddE±n; the given decimal mark.
QString generalNumber(double v, QChar decimalMark);
// The same with the system's decimal mark.
QString generalNumber(double v);
// The shortest decimal that reads back as the same single-precision number (59.2f gives 59.2,
// where widening to double would give 59.200000762939453).
double asSinglePrecisionShows(float v);

// A cycle's duration as the cycle table shows it, before START and while the programme runs:
// "02:30:00" for 150 minutes (hours and minutes at least two digits).
QString cycleDurationText(int minutes);
// A dosage interval as the cycle table's "Next Dosage In" shows it when a cycle begins: "05:00".
QString dosageIntervalText(int minutes);

} // namespace pliv::irrigation
