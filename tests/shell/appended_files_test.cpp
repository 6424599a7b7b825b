// Every file the program appends to, through the code that writes it: a write the disk cannot
// hold (a size limit standing in for a full disk) leaves the file as it was and names the file
// and the system's reason; once there is room the next record is whole and on a line of its
// own, also after a line a power cut left unfinished.
#include "alarms/mailer.h"
#include "file_contents.h"
#include "file_size_limit.h"
#include "gui_helpers.h"
#include "loopback.h"
#include "irrigation/irrig_logs.h"
#include "link/clock.h"
#include "link/command_exchange.h"
#include "link/usb_link.h"
#include "logging/logger_output.h"
#include "measurement/results_file.h"
#include "measurement/waveform_file.h"
#include "service/weighing.h"
#include "sim/sim_backend.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

using namespace pliv;
using pliv::testing::contents;
using pliv::testing::closedLoopbackPort;
using pliv::testing::FileSizeLimit;
using pliv::testing::waitFor;

namespace {

struct AppendedFile {
    const char *what;
    QString name;
    // Appends one record to the file `name` in `folder`; the error told (empty when written).
    std::function<QString(const QString &folder)> append;
};

} // namespace

TEST(AppendedFiles, AWriteCutByAFullDiskLeavesTheFileWholeAndTheNextRecordOnItsOwnLine)
{
    PLIV_SKIP_WITHOUT_FILE_SIZE_LIMIT();
    VirtualClock clock;
    sim::SimBackend backend{clock};
    LineSettings line;
    UsbLink link{backend, line}; // no meter: the weighing line holds empty readings
    CommandExchange exchange{link, clock};

    const std::vector<AppendedFile> files = {
        {"results", QStringLiteral("results.txt"),
         [](const QString &folder) {
             return measurement::writeLinesCrLf(
                 QDir(folder).filePath("results.txt"),
                 measurement::handheldBlock({"2026-01-01 12:00:00", "123456AA", "Moisture  [V/V %]", "21.4",
                                             "Salinity  [S/m]", "0.02", "18.7"}),
                 true);
         }},
        {"weighing", QStringLiteral("weighing.txt"),
         [&](const QString &folder) {
             return service::runWeighingCycle(exchange, nullptr, QDir(folder).filePath("weighing.txt"), nullptr).error;
         }},
        {"alarm mail trace", QString::fromLatin1(alarms::Mailer::DefaultLogFile),
         [&](const QString &folder) {
             alarms::Mailer mailer(clock);
             mailer.setLogPath(QDir(folder).filePath(alarms::Mailer::DefaultLogFile));
             QStringList trace;
             bool finished = false;
             QObject::connect(&mailer, &alarms::Mailer::traceLine, [&](const QString &l) { trace << l; });
             QObject::connect(&mailer, &alarms::Mailer::finished, [&] { finished = true; });
             alarms::MailOrder order;
             order.server = QStringLiteral("localhost:%1").arg(closedLoopbackPort());
             order.from = QStringLiteral("pliv@site.example");
             order.to = QStringLiteral("keeper@site.example");
             order.subject = QStringLiteral("guest PLIV emergency message");
             order.body = QStringLiteral(" test alarm message");
             EXPECT_TRUE(mailer.send(order));
             EXPECT_TRUE(waitFor([&] { return finished; }));
             const QStringList told = trace.filter(QStringLiteral("The trace could not be written"));
             return told.isEmpty() ? QString() : told.first();
         }},
        {"logger output", QStringLiteral("out.txt"),
         [](const QString &folder) {
             logging::LoggerConfig config;
             config.columnCount = 3;
             config.rows = {{QDir(folder).filePath("out.txt"), "M11", "T11"}};
             return logging::writeDateHeaders(config, QDate(2026, 1, 1));
         }},
        {"irrigation control log", irrigation::IrrigLogs::ControlLog,
         [](const QString &folder) {
             irrigation::IrrigLogs logs(folder);
             QString told;
             logs.setReporter([&](const QString &text) { told = text; });
             logs.control(QStringLiteral("2026-01-01 12:00:00 Irrigation programme started"));
             return told;
         }},
    };

    for (const AppendedFile &f : files) {
        SCOPED_TRACE(f.what);
        QTemporaryDir dir;
        const QString path = dir.filePath(f.name);
        ASSERT_EQ(f.append(dir.path()), QString());
        // A record a power cut left unfinished.
        {
            QFile cut(path);
            ASSERT_TRUE(cut.open(QIODevice::Append));
            cut.write("21.");
        }
        const QByteArray before = contents(path);
        {
            const FileSizeLimit full(path, 3);
            ASSERT_TRUE(full.set());
            const QString error = f.append(dir.path());
            EXPECT_TRUE(error.contains(path) && error.contains("File too large")) << error.toStdString();
            EXPECT_EQ(contents(path), before);
        }
        ASSERT_EQ(f.append(dir.path()), QString());
        const QByteArray after = contents(path);
        ASSERT_TRUE(after.startsWith(before));
        EXPECT_TRUE(after.mid(before.size()).startsWith("\r\n")) << after.mid(before.size()).toStdString();
        // The record itself is the one the first write gave, time and all.
        const QByteArray first = before.left(before.size() - 3);
        EXPECT_GT(after.size(), before.size() + 2);
        if (f.name != alarms::Mailer::DefaultLogFile) { // a trace names its own time and port
            EXPECT_EQ(after.mid(before.size() + 2), first);
        }
    }
}
