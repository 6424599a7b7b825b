// A month of unattended work through the real window in virtual time: the example logger
// configuration logs sweep after sweep, an irrigation programme doses from its readings every
// 10 minutes, and the alarm monitor looks once a virtual second, all on one virtual clock
// with the simulated meter and relay controller.
//
// Prints, for every virtual week: the real seconds it took, the peak resident memory at its
// end, the trend chart's points and the bytes of resident memory per point beyond the first
// virtual hour's (a run whose memory grows by more than its trend points would fails); at the
// end: each output file's size, that every line of every file is whole and reads as its
// format says, and the counts that must agree (dosing passes = rows of IrrigLog.csv = lines of
// log_dose.txt; logged cells = trend points).
//
//     month_bench [--days N]    (default 28: four virtual weeks after a first hour;
//                                --hours H for a short run)
//
// Anything that did not happen as it should, or a check that fails, prints no figure for it:
// the benchmark says why on the error output and exits 1.
#include "irrigation/irrig_logs.h"
#include "link/time_driver.h"
#include "shell/app_context.h"
#include "shell/main_window.h"
#include "shell/selection_window.h"
#include "sim/sim_backend.h"
#include "sim/sim_meter.h"
#include "sim/sim_relay.h"
#include "ui/emergency_page.h"
#include "ui/irrigation_page.h"
#include "ui/logger_pages.h"
#include "ui/number_fields.h"
#include "ui/trend_chart.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QWidget>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <psapi.h>
#else
#include <sys/resource.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <memory>

using namespace pliv;

namespace {

constexpr int64_t Second = 1000;
constexpr int64_t Minute = 60 * Second;
constexpr int64_t Hour = 60 * Minute;
constexpr int64_t Day = 24 * Hour;
constexpr int64_t Week = 7 * Day;
// Resident memory may grow by this much per trend point beyond the first hour's: the chart
// keeps under 8 bytes a point, its containers grow by doubling.
constexpr double MaxBytesPerPoint = 32;
constexpr qint64 MinPointsJudged = 50000;

int failed(const QString &why)
{
    std::fprintf(stderr, "month_bench: not measured: %s\n", qPrintable(why));
    return 1;
}

long peakResidentKb()
{
#if defined(_WIN32)
    PROCESS_MEMORY_COUNTERS c{};
    c.cb = sizeof c;
    GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c);
    return long(c.PeakWorkingSetSize / 1024);
#else
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
#endif
}

// The example programme's two objects, one day-long cycle after another, dosing every 10
// minutes (the targets alternate, so every day starts a new cycle with new doses).
QByteArray programme(int days)
{
    QByteArray p = "Irrigation programme;;;;;\r\n"
                   "Address;Volume [ml];Probes;;;\r\n"
                   "V31;500;M11;M12\r\n"
                   "V32;400;ME1\r\n"
                   ";\r\n"
                   "time_configuration\r\n"
                   "Duration [h.min];Interval [min];Object;Target;Object;Target\r\n";
    for (int d = 0; d < days; ++d)
        p += d % 2 ? "24;10;V31;28;V32;24,5\r\n" : "24;10;V31;30;V32;25\r\n";
    return p;
}

QList<QByteArray> linesOf(const QString &path, bool *whole)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *whole = false;
        return {};
    }
    const QByteArray all = f.readAll();
    QList<QByteArray> lines = all.split('\n');
    *whole = true;
    // Every line but the last ends in CR LF; the last is empty (the file ends with its line end)
    // unless the format writes the line end first (the logger's files).
    for (int i = 0; i + 1 < lines.size(); ++i) {
        if (!lines[i].endsWith('\r'))
            *whole = false;
        lines[i].chop(1);
    }
    return lines;
}

struct FileCheck {
    QString name;
    qint64 bytes = 0;
    qsizetype records = 0; // data lines
    QString fault;         // the first line that is not whole or does not read, empty when all do
};

// A logger file: its header line (dates and codes), then one line per sweep: the time and
// `cells` results, each followed by a space; the file ends with the last sweep's line.
FileCheck checkLoggerFile(const QString &path, int cells)
{
    FileCheck c{QFileInfo(path).fileName(), QFileInfo(path).size(), 0, QString()};
    bool whole = false;
    const QList<QByteArray> lines = linesOf(path, &whole);
    if (!whole || lines.size() < 2) {
        c.fault = QStringLiteral("missing, or a line without its CR LF");
        return c;
    }
    static const QRegularExpression header(QStringLiteral(R"(^(\d{4}-\d\d-\d\d ([A-Z#]\w\w )+)+$)"));
    static const QRegularExpression number(QStringLiteral(R"(^[+-]?[0-9]+(\.[0-9]*)?$)"));
    if (!header.match(QString::fromLatin1(lines[0])).hasMatch())
        c.fault = QStringLiteral("line 1: not a date header: ") + QString::fromLatin1(lines[0]);
    for (int i = 1; i < lines.size() && c.fault.isEmpty(); ++i) {
        const QList<QByteArray> f = lines[i].split(' ');
        // The time's two fields, the results, and the empty field after the last space.
        bool ok = f.size() == 2 + cells + 1 && f.last().isEmpty() &&
                  QDateTime::fromString(QString::fromLatin1(f[0] + ' ' + f[1]), QStringLiteral("yyyy-MM-dd HH:mm:ss")).isValid();
        for (int k = 2; ok && k < 2 + cells; ++k)
            ok = number.match(QString::fromLatin1(f[k])).hasMatch();
        if (!ok)
            c.fault = QStringLiteral("line %1: %2").arg(i + 1).arg(QString::fromLatin1(lines[i]));
        ++c.records;
    }
    return c;
}

// A file of CR LF lines, every one read by `reads`; `firstIsHeader` lines are not records.
FileCheck checkLines(const QString &path, int headerLines, const std::function<bool(const QString &)> &reads)
{
    FileCheck c{QFileInfo(path).fileName(), QFileInfo(path).size(), 0, QString()};
    bool whole = false;
    const QList<QByteArray> lines = linesOf(path, &whole);
    if (!whole || lines.isEmpty() || !lines.last().isEmpty()) {
        c.fault = QStringLiteral("missing, or a line without its CR LF");
        return c;
    }
    for (int i = 0; i + 1 < lines.size() && c.fault.isEmpty(); ++i) {
        const QString l = QString::fromLatin1(lines[i]);
        if (!reads(l))
            c.fault = QStringLiteral("line %1: %2").arg(i + 1).arg(l);
        if (i >= headerLines)
            ++c.records;
    }
    return c;
}

bool matches(const QString &pattern, const QString &line)
{
    return QRegularExpression(pattern).match(line).hasMatch();
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int64_t runFor = 28 * Day;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        bool ok = false;
        const double v = args[i + 1].toDouble(&ok);
        if (!ok || v <= 0)
            return failed(QStringLiteral("usage: month_bench [--days N | --hours H]"));
        if (args[i] == QLatin1String("--days"))
            runFor = int64_t(v * Day);
        else if (args[i] == QLatin1String("--hours"))
            runFor = int64_t(v * Hour);
        else
            return failed(QStringLiteral("usage: month_bench [--days N | --hours H]"));
    }
    QTemporaryDir dir;
    if (!dir.isValid())
        return failed(QStringLiteral("no temporary folder"));
    // The example's output files are relative to the current folder; numbers follow the C locale.
    QDir::setCurrent(dir.path());
    QLocale::setDefault(QLocale::c());

    const int days = int(runFor / Day) + 2; // the programme outlasts the run
    const QString programmePath = dir.filePath(QStringLiteral("programme.csv"));
    {
        QFile f(programmePath);
        if (!f.open(QIODevice::WriteOnly) || f.write(programme(days)) <= 0)
            return failed(QStringLiteral("the programme file could not be written"));
    }

    auto clock = std::make_shared<VirtualClock>();
    auto meterBackend = std::make_shared<sim::SimBackend>(*clock);
    auto relayBackend = std::make_shared<sim::SimBackend>(*clock);
    meterBackend->addDevice(std::make_shared<sim::SimMeter>(*clock));
    relayBackend->addDevice(std::make_shared<sim::SimRelay>(*clock));
    auto ctx = std::make_unique<AppContext>(clock, meterBackend, relayBackend);
    ctx->IrrigationLogs.setFolder(dir.path());
    auto selection = std::make_unique<SelectionWindow>(*ctx);
    auto window = std::make_unique<MainWindow>(*ctx, *selection);
    ui::LoggerPages &logger = *window->logger;
    ui::IrrigationPage &irrigation = *window->irrigation;
    ui::EmergencyPage &emergency = *window->emergency;
    // The alarm timer runs on the real clock; here the monitor looks once a virtual second.
    emergency.alarmTimer->stop();

    QString error;
    qint64 points = 0;
    int weeksMeasured = 0;
    {
        TimeDriver time(*clock);
        const int64_t t0 = clock->nowMs();
        // Lets time run to `until`, the alarm monitor looking once a virtual second.
        auto runTo = [&](int64_t until) {
            for (int64_t t = clock->nowMs(); t < until;) {
                t = std::min(until, (clock->nowMs() / Second + 1) * Second);
                time.runUntil(t);
                emergency.checkAlarms();
            }
        };
        window->start();
        runTo(t0 + 5 * Second);
        window->loggerAction->trigger();
        if (!logger.loadConfig(QStringLiteral(PLIV_SOURCE_DIR "/examples/logger_example.csv")))
            return failed(QStringLiteral("the example logger configuration could not be loaded"));
        logger.startStopButton->click();
        if (logger.startStopButton->text() != QLatin1String("Stop Logger"))
            return failed(QStringLiteral("the logger did not start (is the meter connected?)"));
        runTo(t0 + Minute);
        irrigation.chooseConfigFile = [programmePath] { return programmePath; };
        irrigation.loadConfigButton->click();
        irrigation.manualFlowField->setValue(500);
        irrigation.startButton->click();

        auto pointsNow = [&] {
            qint64 n = 0;
            for (int s = 0; s < logger.trendChart->seriesCount(); ++s)
                n += logger.trendChart->pointCount(s);
            return n;
        };
        const int64_t begun = clock->nowMs();
        // The first hour settles memory; the weeks measured follow it.
        const int64_t firstHour = std::min(runFor, Hour);
        const int64_t end = runFor > Hour ? begun + firstHour + runFor : begun + firstHour;
        runTo(begun + firstHour);
        const long baselineKb = peakResidentKb();
        const qint64 baselinePoints = pointsNow();
        std::printf("after the first virtual hour: peak resident memory %ld kB, %lld trend points\n", baselineKb,
                    static_cast<long long>(baselinePoints));
        QElapsedTimer real;
        real.start();
        int64_t weekStart = clock->nowMs();
        double weekReal = 0;
        while (clock->nowMs() < end) {
            const int64_t until = std::min(end, weekStart + Week);
            runTo(until);
            const double secs = real.nsecsElapsed() / 1e9 - weekReal;
            weekReal += secs;
            const long kb = peakResidentKb();
            const qint64 p = pointsNow();
            const double perPoint = p > baselinePoints ? double(kb - baselineKb) * 1024.0 / double(p - baselinePoints) : 0;
            const double virtualDays = double(until - weekStart) / Day;
            std::printf("virtual %s %d (%.2f days): %.1f real s (%.1f real s per virtual week); peak resident memory %ld kB; "
                        "%lld trend points, %.1f bytes a point beyond the first hour's\n",
                        virtualDays >= 6.999 ? "week" : "part", weeksMeasured + 1, virtualDays, secs,
                        secs * double(Week) / double(until - weekStart), kb, static_cast<long long>(p), perPoint);
            std::fflush(stdout);
            // Judged over a day's points at least: resident memory grows by whole pages.
            if (p - baselinePoints >= MinPointsJudged && perPoint > MaxBytesPerPoint)
                error = QStringLiteral("resident memory grew by %1 bytes a trend point (at most %2)").arg(perPoint).arg(MaxBytesPerPoint);
            ++weeksMeasured;
            weekStart = until;
            if (!error.isEmpty())
                break;
        }
        points = pointsNow();
        // The end of the day's work: STOP, then the logger finishes its sweep.
        irrigation.stopButton->click();
        logger.startStopButton->click();
        if (!time.runUntil([&] { return logger.startStopButton->text() == QLatin1String("Start Logger"); },
                           clock->nowMs() + 10 * Minute))
            return failed(QStringLiteral("the logger did not stop within 10 virtual minutes"));
        points = pointsNow();
        std::printf("real time of the whole run: %.1f s for %.2f virtual days\n", real.nsecsElapsed() / 1e9,
                    double(clock->nowMs() - begun) / Day);
    }
    const uint64_t passes = ctx->relayThread->passes();
    const QString alarms = QStringLiteral("leak %1, stuck %2, TDR error %3")
                               .arg(emergency.cell(2, 1), emergency.cell(2, 2), emergency.cell(2, 3));
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w))
            box->close();
    window->close();
    window.reset();
    selection.reset();
    ctx.reset();
    if (!error.isEmpty())
        return failed(error);

    // The files: whole lines that read as their formats say.
    const QString stamp = QStringLiteral(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
    const QString number = QStringLiteral(R"([0-9]+(\.[0-9]+)?(e[+-]?[0-9]+)?)");
    QList<FileCheck> checks;
    bool whole = false;
    checks << checkLoggerFile(dir.filePath(QStringLiteral("logger_nora.txt")), 6)
           << checkLoggerFile(dir.filePath(QStringLiteral("logger_handheld.txt")), 3);
    checks << checkLines(dir.filePath(irrigation::IrrigLogs::ControlLog), 0, [&](const QString &l) {
        return matches(QStringLiteral("^") + stamp +
                           QStringLiteral(" => (Irrigation control initialized using .+|Loaded cycle no\\. [0-9]+|Scheduled irrigation\\."
                                          "|Scheduled irrigation warning: Previous dosage in progress, no new dosage calculated\\."
                                          "|Program stopped\\.)$"),
                       l) ||
               matches(QStringLiteral("^   Object V3[12](, water vol\\. to dose: ") + number + QStringLiteral("| has no active probes\\.)$"), l) ||
               l == QLatin1String(" Warning. There are inactive probes.");
    });
    checks << checkLines(dir.filePath(irrigation::IrrigLogs::DoseCsv), 1, [&](const QString &l) {
        return matches(QStringLiteral("^") + stamp + QStringLiteral(";(V31;V32;|((") + number + QStringLiteral("|N/A);){2})$"), l);
    });
    // Every valve reported its dose done, except in the last pass, which STOP may cut short.
    const qsizetype doseLogLines = linesOf(dir.filePath(irrigation::IrrigLogs::DoseLog), &whole).size() - 1;
    qsizetype doseLine = 0;
    checks << checkLines(dir.filePath(irrigation::IrrigLogs::DoseLog), 0, [&](const QString &l) {
        const bool last = ++doseLine == doseLogLines;
        return matches(QStringLiteral("^") + stamp + (last ? QStringLiteral("( FT3[12]-[0-9]+| V3[12]-R_ERR)*$")
                                                           : QStringLiteral("( FT3[12]-[0-9]+)*$")),
                       l);
    });
    QString fault;
    qint64 sweeps[2] = {0, 0};
    for (int i = 0; i < checks.size(); ++i) {
        const FileCheck &c = checks[i];
        std::printf("%-28s %12lld bytes, %8lld records, %s\n", qPrintable(c.name), static_cast<long long>(c.bytes),
                    static_cast<long long>(c.records), c.fault.isEmpty() ? "every line whole and readable" : "FAULT");
        if (!c.fault.isEmpty() && fault.isEmpty())
            fault = c.name + QStringLiteral(": ") + c.fault;
        if (i < 2)
            sweeps[i] = c.records;
    }
    const qsizetype csvRows = checks[3].records, doseLines = checks[4].records;
    std::printf("dosing passes %llu, IrrigLog.csv rows %lld, log_dose.txt lines %lld\n", static_cast<unsigned long long>(passes),
                static_cast<long long>(csvRows), static_cast<long long>(doseLines));
    std::printf("sweeps %lld (logger_nora.txt) and %lld (logger_handheld.txt), trend points %lld (9 a sweep)\n",
                static_cast<long long>(sweeps[0]), static_cast<long long>(sweeps[1]), static_cast<long long>(points));
    std::printf("alarms active at the end: %s\n", qPrintable(alarms));
    if (!fault.isEmpty())
        return failed(QStringLiteral("a file holds a line that is not whole or does not read: ") + fault);
    if (passes == 0 || sweeps[0] == 0)
        return failed(QStringLiteral("nothing was logged or dosed"));
    if (qsizetype(passes) != csvRows || csvRows != doseLines)
        return failed(QStringLiteral("the dosing passes, the rows of IrrigLog.csv and the lines of log_dose.txt differ"));
    if (sweeps[0] != sweeps[1] || points != 9 * sweeps[0])
        return failed(QStringLiteral("the sweeps of the two logger files and the trend points do not agree"));
    return 0;
}
