// Takes the pictures of the user guide from the real program: the main window on the
// simulated meter (on a fast clock, so waits cost little), driven page by page as an operator
// would, each page saved as a PNG. Run it under a display (scripts/screenshots.sh starts a
// virtual one).
//   pliv-screenshots OUTPUT_DIR
#include "link/clock.h"
#include "shell/app_context.h"
#include "shell/main_window.h"
#include "shell/selection_window.h"
#include "ui/emergency_page.h"
#include "ui/irrigation_page.h"
#include "ui/logger_pages.h"
#include "ui/meter_pages.h"
#include "ui/service_pages.h"
#include "ui/trend_chart.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <algorithm>
#include <functional>

using namespace pliv;

namespace {

bool waitFor(const std::function<bool()> &pred, int limitMs = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
    return true;
}

void pause(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Time that runs a hundred times faster than the real one: protocol waits and logger sweeps
// pass quickly, yet at a pace the window keeps up with.
class FastClock final : public Clock {
public:
    static constexpr int64_t Factor = 100;
    int64_t nowMs() const override { return started_.elapsed() * Factor; }
    QDateTime wallNow() const override { return origin_.addMSecs(nowMs()); }
    void sleepFor(int64_t ms) override { QThread::usleep(std::max<int64_t>(0, ms) * 1000 / Factor); }
    void sleepUntil(int64_t deadlineMs) override { sleepFor(deadlineMs - nowMs()); }

    FastClock() { started_.start(); }

private:
    QElapsedTimer started_;
    QDateTime origin_ = QDateTime(QDate(2026, 5, 4), QTime(9, 0, 0));
};

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: pliv-screenshots OUTPUT_DIR\n");
        return 2;
    }
    const QDir out(QDir(QString::fromLocal8Bit(argv[1])).absolutePath());
    if (!QDir().mkpath(out.path())) {
        std::fprintf(stderr, "cannot make %s\n", argv[1]);
        return 1;
    }
    // The logger's and the irrigation programme's files are written in the working folder: keep
    // them out of the way, in a folder of this run.
    QTemporaryDir work;
    if (!work.isValid() || !QDir::setCurrent(work.path())) {
        std::fprintf(stderr, "cannot make a working folder\n");
        return 1;
    }

    auto clock = std::make_shared<FastClock>();
    std::unique_ptr<AppContext> ctx = AppContext::simulated(clock);
    SelectionWindow selection(*ctx);
    MainWindow w(*ctx, selection);
    w.start();
    int failures = 0;
    auto check = [&](bool ok, const char *what) {
        if (!ok) {
            std::fprintf(stderr, "screenshots: %s did not happen\n", what);
            ++failures;
        }
        return ok;
    };
    // A message box nobody answers would hold the run for ever: its text is told and it is
    // closed, and the run fails.
    QTimer modalWatch;
    QObject::connect(&modalWatch, &QTimer::timeout, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal)
            return;
        const auto *box = qobject_cast<QMessageBox *>(modal);
        std::fprintf(stderr, "screenshots: an unexpected \"%s\" box: %s\n", qPrintable(modal->windowTitle()),
                     box ? qPrintable(box->text()) : "");
        ++failures;
        modal->close();
    });
    modalWatch.start(500);
    auto shot = [&](const QString &name) {
        pause(300); // charts redraw at most 25 times a second
        const QString path = out.filePath(name + QStringLiteral(".png"));
        if (!check(w.grab().save(path), "saving a picture"))
            return;
        std::printf("%s\n", qPrintable(path));
        std::fflush(stdout);
    };
    check(waitFor([&] { return w.isVisible() && w.PagesReady; }), "connecting to the simulated meter");
    w.resize(1180, 720);

    ui::MeterPages &p = *w.pages;
    // The multiplexed meter: a measurement with its reflectogram.
    w.pageTabs->setCurrentWidget(w.multiplexedPage);
    p.multiplexedTabs->setCurrentIndex(0);
    // The module's choice (a job of its own) ends after the pages are ready.
    check(waitFor([&] { return p.multiplexedMeasureButton->isEnabled(); }), "the multiplexed meter's choice");
    p.multiplexedMeasureButton->click();
    check(waitFor([&] {
              const QTableWidgetItem *moisture = p.multiplexedResultGrid->item(0, 1);
              return moisture && !moisture->text().trimmed().isEmpty() &&
                     p.multiplexedMeasureButton->isEnabled();
          }),
          "a measurement on the multiplexed meter");
    shot(QStringLiteral("multiplexed-basic"));
    p.multiplexedTabs->setCurrentIndex(1);
    p.multiplexedReadConfigButton->click();
    check(waitFor([&] { return p.multiplexedReadConfigButton->isEnabled(); }), "reading the channel configuration");
    p.searchOneWireButton->click();
    check(waitFor([&] { return p.searchOneWireButton->isEnabled(); }), "the 1-Wire search");
    shot(QStringLiteral("multiplexed-advanced"));
    p.multiplexedTabs->setCurrentIndex(2);
    shot(QStringLiteral("multiplexed-calibration"));

    // The handheld meter.
    w.pageTabs->setCurrentWidget(w.handheldPage);
    p.handheldTabs->setCurrentIndex(0);
    p.handheldMeasureButton->click();
    check(waitFor([&] {
              return p.handheldMeasureButton->text() == QStringLiteral("Measure") &&
                     p.handheldMeasureButton->isEnabled();
          }),
          "a measurement on the handheld meter");
    shot(QStringLiteral("handheld-basic"));

    // The logger: the example configuration, a few hours of sweeps in virtual time.
    w.showLoggerPage();
    ui::LoggerPages &l = *w.logger;
    check(l.loadConfig(QStringLiteral(PLIV_SOURCE_DIR "/examples/logger_example.csv")), "loading the logger example");
    l.startStopButton->click();
    check(waitFor([&] { return l.trendChart->pointCount(0) >= 150; }, 60000), "150 logger sweeps");
    w.loggerTabs->setCurrentIndex(0);
    shot(QStringLiteral("logger-control"));
    w.loggerTabs->setCurrentIndex(3);
    shot(QStringLiteral("logger-trends"));

    // Irrigation: the example programme on the logger's readings, doses on the simulated relay
    // controller.
    ui::IrrigationPage &irr = *w.irrigation;
    irr.chooseConfigFile = [] { return QStringLiteral(PLIV_SOURCE_DIR "/examples/irrigation_example.csv"); };
    irr.loadConfigButton->click();
    irr.startButton->click();
    check(waitFor([&] { return QFile::exists(QStringLiteral("log_dose.txt")); }, 60000), "a dosing pass");
    w.loggerTabs->setCurrentIndex(1);
    shot(QStringLiteral("irrigation-control"));

    // The alarms: a diurnal limit below what was dosed raises the leak alarm (its mail is off).
    ui::EmergencyPage &em = *w.emergency;
    em.dailyWaterLimitField->setValue(0.01);
    check(waitFor([&] { return em.cell(2, 1) == QStringLiteral("1"); }, 10000), "the leak alarm");
    w.loggerTabs->setCurrentIndex(w.loggerTabs->count() - 1);
    shot(QStringLiteral("emergency"));
    irr.stopButton->click();
    l.startStopButton->click();
    check(waitFor([&] { return l.startStopButton->text() == QStringLiteral("Start Logger"); }), "stopping the logger");

    // The service tools: the simulated logger's pressure set calibrated.
    ui::ServicePages &sv = *w.service;
    sv.chooseSaveFile = [&](const QString &, const QString &) { return work.filePath(QStringLiteral("report.txt")); };
    int jobs = 0;
    QObject::connect(&sv, &ui::ServicePages::jobFinished, [&] { ++jobs; });
    auto press = [&](QPushButton *b, const char *what) {
        const int before = jobs;
        check(waitFor([&] { return b->isEnabled(); }), what);
        b->click();
        check(waitFor([&] { return jobs > before; }, 60000), what);
    };
    w.serviceAction->trigger();
    // Opening the page chooses its first module; the logger's is chosen once that is done.
    check(waitFor([&] { return !ctx->worker.busy(); }), "opening the service page");
    pause(300);
    for (int i = 0; i < w.serviceModuleTabs->count(); ++i)
        if (w.serviceModuleTabs->tabText(i) == QStringLiteral("T00001F1"))
            w.serviceModuleTabs->setCurrentIndex(i);
    check(waitFor([&] { return ctx->session.DeviceAddress == 0xF1 && !ctx->worker.busy(); }),
          "choosing the logger module");
    pause(300);
    press(sv.readSerialsButton, "reading the logger's serials");
    press(sv.airPressureButton, "the air pressure readings");
    press(sv.vacuumPressureButton, "the vacuum pressure readings");
    sv.calculateButton->click();
    shot(QStringLiteral("service-pressure"));

    w.pageTabs->setCurrentWidget(w.infoPage);
    shot(QStringLiteral("info"));

    w.close();
    return failures == 0 ? 0 : 1;
}
