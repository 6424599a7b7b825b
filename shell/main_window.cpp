#include "shell/main_window.h"

#include "shell/app_context.h"
#include "channels/one_wire.h"
#include "shell/build_info.h"
#include "shell/selection_window.h"
#include "logging/logger_run.h"
#include "ui/accessible_names.h"
#include "ui/calibration_pages.h"
#include "ui/emergency_page.h"
#include "ui/file_dialogs.h"
#include "ui/greyed_reasons.h"
#include "ui/info_page.h"
#include "ui/irrigation_page.h"
#include "ui/logger_module_pages.h"
#include "ui/logger_page.h"
#include "ui/meter_pages.h"
#include "ui/module_page.h"
#include "ui/service_pages.h"
#include "service/balance.h"

#include <QAction>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScreen>
#include <QGuiApplication>
#include <QStatusBar>
#include <QStyle>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <memory>
#include <utility>

namespace pliv {

namespace {

QLabel *label(const QString &name, const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(name);
    return l;
}

// A status-bar text that never widens the window: it needs `minimum` pixels, would like
// `preferred` (0: its whole text), and shows as much of its text as the room it is given holds,
// elided; the callers put the whole text in the tool tip.
class StatusText : public QLabel {
public:
    StatusText(const QString &name, int minimum, int preferred, Qt::TextElideMode elide, QWidget *parent)
        : QLabel(parent), minimum_(minimum), preferred_(preferred), elide_(elide)
    {
        setObjectName(name);
        if (preferred_ > 0)
            setMaximumWidth(preferred_);
    }
    QSize minimumSizeHint() const override { return {minimum_, QLabel::minimumSizeHint().height()}; }
    QSize sizeHint() const override
    {
        const QSize whole = QLabel::sizeHint();
        return {preferred_ > 0 ? preferred_ : whole.width(), whole.height()};
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        const QRect room = contentsRect();
        if (fontMetrics().horizontalAdvance(text()) <= room.width()) {
            QLabel::paintEvent(event); // whole, and selectable where the label allows it
            return;
        }
        QPainter painter(this);
        drawFrame(&painter);
        style()->drawItemText(&painter, room, QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                              isEnabled(), fontMetrics().elidedText(text(), elide_, room.width()), foregroundRole());
    }

private:
    int minimum_, preferred_;
    Qt::TextElideMode elide_;
};

} // namespace

MainWindow::MainWindow(AppContext &ctx, SelectionWindow &selection, QWidget *parent)
    : QMainWindow(parent), ctx_(ctx), selection_(selection)
{
    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(QStringLiteral("PLIV system control"));
    // Large enough that no page clips its controls, within the screen's free area.
    resize(1180, 760);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        resize(size().boundedTo(screen->availableSize()));
    openUrl = [](const QUrl &u) { QDesktopServices::openUrl(u); };

    // Status bar: panel 0 the connection, panel 1 the module; the progress bar bottom right.
    mainStatusBar = new QStatusBar(this);
    mainStatusBar->setObjectName(QStringLiteral("mainStatusBar"));
    mainStatusBar->setSizeGripEnabled(false);
    // No text widens the window: each is shortened to its room, the whole of it in its tool tip.
    connectionPanel_ = new StatusText(QStringLiteral("connectionPanel"), 200, 400, Qt::ElideRight, mainStatusBar);
    modulePanel_ = new StatusText(QStringLiteral("modulePanel"), 50, 0, Qt::ElideRight, mainStatusBar);
    fileNoticeLabel = new StatusText(QStringLiteral("fileNoticeLabel"), 60, 0, Qt::ElideMiddle, mainStatusBar);
    fileNoticeLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    jobNoticeLabel = new StatusText(QStringLiteral("jobNoticeLabel"), 60, 0, Qt::ElideRight, mainStatusBar);
    jobNoticeLabel->setMaximumWidth(520); // the file notice keeps room beside it
    mainStatusBar->addWidget(connectionPanel_);
    mainStatusBar->addWidget(modulePanel_);
    mainStatusBar->addWidget(jobNoticeLabel);
    mainStatusBar->addWidget(fileNoticeLabel, 1);
    // Where the last file written for the operator went.
    connect(&ui::FileNotices::instance(), &ui::FileNotices::written, this, [this](const QString &what, const QString &path) {
        const QString text = QStringLiteral("%1 saved to %2").arg(what, QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()));
        fileNoticeLabel->setText(text);
        fileNoticeLabel->setToolTip(text);
    });
    progressBar = new QProgressBar(mainStatusBar);
    progressBar->setAccessibleName(QStringLiteral("Progress"));
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->setFixedSize(100, 15);
    progressBar->setTextVisible(false);
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    alarmIndicator = new StatusText(QStringLiteral("alarmIndicator"), 200, 0, Qt::ElideRight, mainStatusBar);
    alarmIndicator->setStyleSheet(QStringLiteral("QLabel { background: #c62828; color: white; font-weight: bold; "
                                                 "padding: 0 6px; border-radius: 3px; }"));
    alarmIndicator->setVisible(false);
    mainStatusBar->addPermanentWidget(alarmIndicator);
    mainStatusBar->addPermanentWidget(progressBar);
    setStatusBar(mainStatusBar);

    pageTabs = new QTabWidget(this);
    pageTabs->setObjectName(QStringLiteral("pageTabs"));
    pageTabs->setAccessibleName(QStringLiteral("Pages"));
    setCentralWidget(pageTabs);

    auto *multiplexed = new ui::ModulePage(QStringLiteral("multiplexed"), true);
    multiplexedPage = multiplexed;
    loggerModules = new ui::LoggerModulePages(ctx_.worker, ctx_.session, [this] { return linkUp_; }, this);
    multiplexedLoggerPage = loggerModules->multiplexedLoggerPage;
    gprsLoggerPage = loggerModules->gprsLoggerPage;
    auto *handheld = new ui::ModulePage(QStringLiteral("handheld"), true);
    handheldPage = handheld;
    auto *serviceFrame = new ui::ServicePage(ctx_.worker, ctx_.session, this);
    servicePage = serviceFrame;
    service = serviceFrame->tools;
    if (!ctx_.balancePort.isEmpty())
        service->setFixedBalance(std::make_shared<service::SerialBalance>(ctx_.balancePort, ctx_.clock()));
    else if (ctx_.simulatedBalance)
        service->setFixedBalance(std::make_shared<service::SimBalance>(ctx_.clock()));
    multiplexedModuleTabs = multiplexed->moduleTabs;
    multiplexedLoggerModuleTabs = loggerModules->multiplexedLoggerPage->moduleTabs;
    gprsLoggerModuleTabs = loggerModules->gprsLoggerPage->moduleTabs;
    handheldModuleTabs = handheld->moduleTabs;
    serviceModuleTabs = serviceFrame->moduleTabs;
    multiplexedFirmwareLabel = multiplexed->firmwareLabel;
    gprsLoggerFirmwareLabel = loggerModules->gprsLoggerPage->firmwareLabel;
    handheldFirmwareLabel = handheld->firmwareLabel;
    serviceTabs = serviceFrame->serviceTabs;
    pressureCalTab = serviceFrame->pressureCalTab;
    queueBytesLabel = serviceFrame->queueBytesLabel;

    pages = new ui::MeterPages(ctx_.worker, ctx_.session, multiplexed->body, handheld->body, this);
    pages->showQueueBytes = [this](uint32_t n) { queueBytesLabel->setText(QString::number(n)); };
    calibration = new ui::CalibrationPages(ctx_.worker, ctx_.session, *pages);
    for (QWidget *w : pages->busyGuarded())
        guardMeterControl(w);
    for (QWidget *w : service->busyGuarded())
        guardMeterControl(w);
    // What a page's job did not do (the meter lost, a failure), in the page's own words: the
    // job's end, which comes next, adds no words of its own.
    const auto showJobNote = [this](const QString &text) {
        showJobNotice({}, text);
        pageToldNextEnd_ = true;
    };
    connect(pages, &ui::MeterPages::jobNotDone, this, showJobNote);
    connect(service, &ui::ServicePages::jobNotDone, this, showJobNote);
    connect(pages, &ui::MeterPages::jobDone, this, showJobNote);
    connect(service, &ui::ServicePages::jobDone, this, showJobNote);
    connect(service, &ui::ServicePages::weighingNotice, this, &MainWindow::recordEvent);
    connect(loggerModules, &ui::LoggerModulePages::jobNotDone, this, showJobNote);
    auto *loggerFrame = new ui::LoggerPage({ctx_.worker, ctx_.clock(), ctx_.LoggerResultTable, ctx_.TdrErrorAlarm, ctx_.IrrigationRun,
                                            ctx_.DoseTable, ctx_.IrrigationLogs, *ctx_.relayThread, ctx_.HourlyDose, ctx_.StuckAlarm,
                                            {QStringLiteral(PLIV_MAIL_SERVER), QStringLiteral(PLIV_MAIL_FROM), QStringLiteral(PLIV_MAIL_TO),
                                             alarms::MailSettingsStore::defaultFolder()},
                                            ctx_.smtpCaFile, &ctx_.activity},
                                           this);
    loggerPage = loggerFrame;
    loggerTabs = loggerFrame->loggerTabs;
    loggerRun = loggerFrame->run;
    logger = loggerFrame->logger;
    irrigation = loggerFrame->irrigation;
    emergency = loggerFrame->emergency;
    // The alarms' causes go into the event log, and the daily status report tells what the
    // program did, where its output goes and how much room is left there.
    AppContext *context = &ctx_;
    emergency->setReporting({&ctx_.activity, &ctx_.eventLog, QStringLiteral(PLIV_VERSION), [context] {
                                 return QStringList{
                                     QDir::currentPath(),
                                     QFileInfo(context->IrrigationLogs.path(irrigation::IrrigLogs::DoseLog)).absolutePath()};
                             }});
    // A status report's answer, whether the operator asked for it or its time came.
    connect(emergency, &ui::EmergencyPage::statusReportFinished, this, [this](const QString &answer) { showJobNotice({}, answer); });
    // An active alarm stands in the status bar, whatever page shows, until it is cleared.
    connect(emergency, &ui::EmergencyPage::activeAlarmsChanged, this, [this](const QStringList &alarms) {
        alarmIndicator->setText(QStringLiteral("Alarm: %1 (see Logger, Emergency)").arg(alarms.join(QStringLiteral(", "))));
        alarmIndicator->setToolTip(alarmIndicator->text());
        alarmIndicator->setVisible(!alarms.isEmpty());
    });
    // What keeps a start from coming back whole goes to standard error and the event log (with
    // the alarm when no one is there to read it).
    connect(this, &MainWindow::startProblem, this, [this](const QString &text) {
        if (ctx_.unattended)
            reportUnattendedFailure(text);
        else
            recordEvent(text);
    });
    // What the logger says when no one may be there to read it goes into the event log too.
    connect(logger, &ui::LoggerPages::messageShown, this, &MainWindow::recordEvent);
    connect(logger, &ui::LoggerPages::configWarning, this, &MainWindow::recordEvent);
    connect(irrigation, &ui::IrrigationPage::messageShown, this, &MainWindow::recordEvent);
    connect(logger, &ui::LoggerPages::loggerNotice, this, &MainWindow::recordEvent);
    // A start held up by a file that cannot be written stands in the status bar until it begins
    // (the page's notice goes into the event log; the logger raises the alarm naming the file).
    connect(loggerRun, &logging::LoggerRun::startHeldUpBy, this, [this](const QString &error) {
        loggerStartHeldUp_ = true;
        setPanelText(0, QStringLiteral("The logger cannot start yet: %1. Trying again every minute.").arg(error));
    });
    connect(loggerRun, &logging::LoggerRun::started, this, [this] {
        if (std::exchange(loggerStartHeldUp_, false) && linkUp_)
            setPanelText(0, QStringLiteral("Connected to ") + connectedDescription_);
    });
    connect(loggerRun, &logging::LoggerRun::finished, this, [this](const QString &error) {
        loggerStartHeldUp_ = false;
        if (error.isEmpty())
            recordEvent(QStringLiteral("The logger has stopped."));
        else if (ctx_.unattended)
            ctx_.TdrErrorAlarm.raise(QStringLiteral("the logger stopped: ") + error); // its message is recorded as it is shown
    });
    infoPage = buildInfoPage();

    pageTabs->addTab(multiplexedPage, QStringLiteral("NORA/8"));
    pageTabs->addTab(multiplexedLoggerPage, QStringLiteral("NORA/8 logger"));
    pageTabs->addTab(gprsLoggerPage, QStringLiteral("KOLT2 GPRS logger"));
    pageTabs->addTab(handheldPage, QStringLiteral("ORVA/hh Handheld"));
    pageTabs->addTab(servicePage, QStringLiteral("Service"));
    pageTabs->addTab(loggerPage, QStringLiteral("Logger"));
    pageTabs->addTab(infoPage, QStringLiteral("Info"));
    // As designed: the logger pages, the handheld page and the "Logger" page start with hidden tabs.
    for (QWidget *w : {multiplexedLoggerPage, gprsLoggerPage, handheldPage, loggerPage})
        showPageTab(w, false);
    pageTabs->setCurrentIndex(0);

    deviceKindLabel = label(QStringLiteral("deviceKindLabel"), QStringLiteral("0"), this);
    deviceKindLabel->setVisible(false);

    // Pop-up menu.
    contextMenu = new QMenu(this);
    contextMenu->setObjectName(QStringLiteral("contextMenu"));
    refreshAction = contextMenu->addAction(QStringLiteral("&Refresh"));
    refreshAction->setObjectName(QStringLiteral("refreshAction"));
    loggerAction = contextMenu->addAction(QStringLiteral("&Logger"));
    loggerAction->setObjectName(QStringLiteral("loggerAction"));
    serviceAction = contextMenu->addAction(QStringLiteral("&Service"));
    serviceAction->setObjectName(QStringLiteral("serviceAction"));
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &p) { contextMenu->popup(mapToGlobal(p)); });
    buildMenuBar();
    connect(refreshAction, &QAction::triggered, this, &MainWindow::refresh);
    connect(loggerAction, &QAction::triggered, this, &MainWindow::showLoggerPage);
    connect(serviceAction, &QAction::triggered, this, [this] {
        showPageTab(servicePage, true);
        showPageTab(pressureCalTab, true);
        pageTabs->setCurrentWidget(servicePage);
        serviceTabs->setCurrentWidget(pressureCalTab);
    });

    // Module selection runs on a change of page or of any module tab.
    connect(pageTabs, &QTabWidget::currentChanged, this, [this] { selectShownModule(); });
    for (QTabBar *t : {multiplexedModuleTabs, multiplexedLoggerModuleTabs, gprsLoggerModuleTabs, handheldModuleTabs, serviceModuleTabs})
        connect(t, &QTabBar::currentChanged, this, [this] { selectShownModule(); });

    guardWhileBusy(refreshAction);
    for (QWidget *w : loggerModules->meterControls())
        guardMeterControl(w);
    // Choosing a module changes where commands go: not while a job runs or the meter is away.
    for (QTabBar *t : {multiplexedModuleTabs, multiplexedLoggerModuleTabs, gprsLoggerModuleTabs, handheldModuleTabs, serviceModuleTabs})
        guardMeterControl(t);

    // The link thread reports by queued signals; nothing here waits for it.
    connect(&ctx_.worker, &MeterWorker::progressMaximum, progressBar, &QProgressBar::setMaximum);
    connect(&ctx_.worker, &MeterWorker::progressPosition, progressBar, &QProgressBar::setValue);
    connect(&ctx_.worker, &MeterWorker::busyChanged, this, [this](bool busy) {
        applyGuards();
        // The module panel tells of the operation under way; the progress bar rests empty.
        if (busy && modulePanel_->text() == QLatin1String("ready"))
            setPanelText(1, QStringLiteral("working..."));
        else if (!busy && modulePanel_->text() == QLatin1String("working..."))
            setPanelText(1, QStringLiteral("ready"));
        if (!busy)
            progressBar->setValue(0);
    });
    connect(&ctx_.worker, &MeterWorker::deviceLost, this, &MainWindow::onDeviceLost);
    // Ends the window tells of elsewhere: the module choice and the connection tell their own,
    // and the jobs that are not the operator's (reconnection, logger, weighing) tell theirs on
    // their pages or in the event log.
    for (const char *job : {"select module", "connect", "refresh", "enumerate", "reconnect", "logger cell",
                            "logger retry", "weighing"})
        endToldByItsPage(QString::fromLatin1(job));
    connect(&ctx_.worker, &MeterWorker::jobEnded, this, &MainWindow::onJobEnded);
    connect(&ctx_.worker, &MeterWorker::jobFailed, this, [this](const QString &, const QString &what) {
        recordEvent(what);
        auto *box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Error"), what, QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        if (ctx_.unattended) {
            // No one is there to close it: a note that holds nothing up.
            box->setWindowModality(Qt::NonModal);
            box->show();
        } else {
            box->open();
        }
    });
    // Reports are made on the thread of the failing call; the meter's carry the job they
    // belong to, so that one job's failures end up in one box.
    ctx_.MeterLink.setReporter([this](const QString &text) {
        const uint64_t job = ctx_.worker.currentJob();
        post([this, text, job] { showFtError(text, job); });
    });
    ctx_.RelayLink.setReporter([this](const QString &text) { post([this, text] { showFtError(text, 0); }); });
    ctx_.reconnector.setConnectedHandler(reconnectedHandler());
    ctx_.worker.start();

    connect(&selection_, &SelectionWindow::enumerated, this, &MainWindow::onDevicesEnumerated);
    connect(&selection_, &SelectionWindow::selected, this, [this] {
        deviceChosen_ = true;
        chosenDevice_ = ctx_.session.SelectedIdentity;
        connectSelectedDevice();
        show();
    });
    connect(&selection_, &SelectionWindow::programEnd, this, [this] {
        if (isVisible())
            return; // offered beside the main window (an unattended start): closing it ends nothing
        ended_ = true;
        ctx_.worker.stop();
        emit programEnd();
    });
    ui::nameUnlabelledControls(this);
    giveButtonsMnemonics();
}

void MainWindow::giveButtonsMnemonics()
{
    // Buttons whose text changes as they work keep it as it is; the calibration pages' captions
    // change with the meter kind.
    const QList<QAbstractButton *> changing{pages->handheldMeasureButton,      pages->multiplexedMeasureButton,
                                            pages->handheldLoadWaveformButton, pages->multiplexedLoadWaveformButton,
                                            logger->startStopButton,           service->pcLoggerButton,
                                            irrigation->loadConfigButton,      irrigation->startButton};
    // A page is what shows at once: a tab that holds no tabs of its own.
    for (QTabWidget *tabs : findChildren<QTabWidget *>())
        for (int i = 0; i < tabs->count(); ++i) {
            QWidget *page = tabs->widget(i);
            if (page->findChild<QTabWidget *>() || page == pages->handheldCalibrationPage ||
                page == pages->multiplexedCalibrationPage)
                continue;
            ui::giveMnemonics(page, QStringLiteral("fmvh"), changing); // the menu bar's letters
        }
}

MainWindow::~MainWindow()
{
    ctx_.reconnector.cancel();
    ctx_.reconnector.setConnectedHandler({});
    if (loggerRun)
        loggerRun->abandon();
    if (irrigation)
        irrigation->shutdown();
    ctx_.relayThread->shutdown();
    ctx_.worker.stop();
    ctx_.MeterLink.setReporter({});
    ctx_.RelayLink.setReporter({});
}

void MainWindow::buildMenuBar()
{
    // The pop-up menu's actions, with the conventional places around them; the shortcuts work
    // from anywhere in the window.
    refreshAction->setShortcut(QKeySequence(Qt::Key_F5));
    loggerAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    quitAction = new QAction(QStringLiteral("&Quit"), this);
    quitAction->setObjectName(QStringLiteral("QuitAction"));
    quitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quitAction->setMenuRole(QAction::QuitRole);
    connect(quitAction, &QAction::triggered, this, &QWidget::close);
    infoAction = new QAction(QStringLiteral("&Info"), this);
    infoAction->setObjectName(QStringLiteral("InfoAction"));
    infoAction->setMenuRole(QAction::AboutRole);
    connect(infoAction, &QAction::triggered, this, [this] { pageTabs->setCurrentWidget(infoPage); });
    shortcutsAction = new QAction(QStringLiteral("&Keyboard shortcuts"), this);
    shortcutsAction->setObjectName(QStringLiteral("ShortcutsAction"));
    shortcutsAction->setShortcut(QKeySequence(Qt::Key_F1));
    connect(shortcutsAction, &QAction::triggered, this, &MainWindow::showKeyboardShortcuts);
    for (QAction *a : {refreshAction, loggerAction, quitAction, shortcutsAction})
        addAction(a);

    QMenuBar *bar = menuBar();
    bar->setObjectName(QStringLiteral("MenuBar"));
    QMenu *file = bar->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("FileMenu"));
    file->addAction(quitAction);
    QMenu *meter = bar->addMenu(QStringLiteral("&Meter"));
    meter->setObjectName(QStringLiteral("MeterMenu"));
    meter->addAction(refreshAction);
    QMenu *view = bar->addMenu(QStringLiteral("&View"));
    view->setObjectName(QStringLiteral("ViewMenu"));
    view->addAction(loggerAction);
    view->addAction(serviceAction);
    view->addAction(infoAction);
    QMenu *help = bar->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("HelpMenu"));
    help->addAction(shortcutsAction);
    help->addAction(infoAction);
}

void MainWindow::showKeyboardShortcuts()
{
    QStringList rows;
    for (QAction *a : {refreshAction, loggerAction, shortcutsAction, quitAction})
        rows << QStringLiteral("<tr><td><b>%1</b></td><td>%2</td></tr>")
                    .arg(a->shortcut().toString(QKeySequence::NativeText).toHtmlEscaped(),
                         a->text().remove(QLatin1Char('&')).toHtmlEscaped());
    rows << QStringLiteral("<tr><td><b>Right click</b></td><td>The menu of Refresh, Logger and Service</td></tr>");
    auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("Keyboard shortcuts"),
                                QStringLiteral("<table cellspacing=\"6\">%1</table>").arg(rows.join(QString())),
                                QMessageBox::Close, this);
    box->setObjectName(QStringLiteral("ShortcutsDialog"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
}

QWidget *MainWindow::buildInfoPage()
{
    QFile licence(QStringLiteral(":/LICENSE"));
    ui::InfoTexts texts{QStringLiteral(PLIV_VERSION),        QStringLiteral(PLIV_DOWNLOADS_WEB),
                        QStringLiteral(PLIV_INSTITUTE_NAME), QStringLiteral(PLIV_INSTITUTE_WEB),
                        QStringLiteral(PLIV_MAKER_NAME),     QStringLiteral(PLIV_MAKER_WEB),
                        QStringLiteral(PLIV_INFO_EMAIL),     QStringLiteral(PLIV_OWNERSHIP_NOTICE),
                        licence.open(QIODevice::ReadOnly) ? QString::fromUtf8(licence.readAll()) : QString()};
    return new ui::InfoPage(texts, [this](const QUrl &u) { openUrl(u); });
}

void MainWindow::guardWhileBusy(QWidget *w)
{
    guardedWidgets_.push_back({w, false});
    applyGuards();
}

void MainWindow::guardWhileBusy(QAction *a)
{
    guardedActions_.push_back(a);
    applyGuards();
}

void MainWindow::guardMeterControl(QWidget *w)
{
    guardedWidgets_.push_back({w, true});
    applyGuards();
}

void MainWindow::applyGuards()
{
    // The worker's state now, not a signal's: a "done" queued from the link thread may
    // arrive after the next job has already been submitted.
    const bool busy = ctx_.worker.busy();
    const QString why = busy ? QStringLiteral("Not while the meter is busy: wait until the job under way has ended.")
                             : QStringLiteral("The meter is not connected: plug it in, then choose Meter > Refresh (F5).");
    for (const Guarded &g : guardedWidgets_)
        if (g.widget) {
            ui::setGreyedReason(g.widget, why);
            g.widget->setEnabled(!busy && (linkUp_ || !g.needsLink));
        }
    for (auto &a : guardedActions_)
        if (a)
            a->setEnabled(!busy);
    // The pages that choose a module (all but "Logger" and "Info"): only the page showing
    // stays reachable while a job runs or the meter is away; the others keep working.
    const bool lock = busy || !linkUp_;
    for (QWidget *w : {multiplexedPage, multiplexedLoggerPage, gprsLoggerPage, handheldPage, servicePage}) {
        const int i = pageTabs->indexOf(w);
        pageTabs->setTabEnabled(i, !lock || i == pageTabs->currentIndex());
    }
}

QString MainWindow::panelText(int panel) const { return panel == 0 ? connectionPanel_->text() : modulePanel_->text(); }

void MainWindow::setPanelText(int panel, const QString &text)
{
    QLabel *l = panel == 0 ? connectionPanel_ : modulePanel_;
    l->setText(text);
    l->setToolTip(text);
}

void MainWindow::showPageTab(QWidget *w, bool visible)
{
    if (QTabWidget *tw = w == pressureCalTab ? serviceTabs : pageTabs)
        tw->setTabVisible(tw->indexOf(w), visible);
}

void MainWindow::showFtError(const QString &text, uint64_t job)
{
    if (ftErrorBox_ && ((job != 0 && job == ftErrorJob_) || text == ftErrorText_)) {
        ++ftErrorCount_;
        ftErrorBox_->setInformativeText(
            QStringLiteral("%1 more device errors followed; only the first is shown.").arg(ftErrorCount_ - 1));
        return;
    }
    recordEvent(text);
    auto *box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("FtErrorDialog"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Not modal: a report never keeps the main window from closing.
    box->setWindowModality(Qt::NonModal);
    box->show();
    ftErrorBox_ = box;
    ftErrorJob_ = job;
    ftErrorText_ = text;
    ftErrorCount_ = 1;
}

void MainWindow::showConnectionMessage(const QString &name, const QString &text)
{
    recordEvent(text);
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("PLIV system control"), text, QMessageBox::NoButton,
                                this);
    box->setObjectName(name);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    QPushButton *refreshButton = box->addButton(QStringLiteral("Refresh"), QMessageBox::AcceptRole);
    refreshButton->setObjectName(QStringLiteral("RefreshButton"));
    box->addButton(QMessageBox::Close);
    connect(refreshButton, &QPushButton::clicked, this, [this] {
        if (refreshAction->isEnabled())
            refresh();
    });
    box->show();
}

void MainWindow::onDeviceLost(const QString &report)
{
    if (!linkUp_ || ended_)
        return; // already lost (or never connected): one loss, one event
    // The link thread is already looking for the meter again (Reconnector).
    linkUp_ = false;
    setPanelText(0, QStringLiteral("Connection lost: ") + connectedDescription_);
    recordEvent(QStringLiteral("Connection lost: %1 (%2). Looking for it again every %3 s.")
                    .arg(connectedDescription_, report)
                    .arg(Reconnector::IntervalMs / 1000));
    if (ctx_.unattended) {
        // Also when no logger runs to find the meter gone; over when it is back.
        lostMeterCause_ = QStringLiteral("meter lost: ") + connectedDescription_;
        ctx_.TdrErrorAlarm.raise(lostMeterCause_);
    }
    applyGuards();
    emit connectionLost();
}

void MainWindow::onReconnected(const ConnectResult &r, bool sameModules)
{
    if (ended_)
        return;
    recordEvent(QStringLiteral("Connected to %1.").arg(r.description));
    endConnectionCauses();
    if (sameModules) {
        // The same meter with the same modules: everything stays as it was, and the link
        // addresses the module chosen last again. A module shown but not chosen (none of this
        // listing was chosen before the loss) is chosen now.
        linkUp_ = true;
        ctx_.session.DeviceListCount = 1;
        setPanelText(0, QStringLiteral("Connected to ") + r.description);
        applyGuards();
        const QString shown = shownModuleId();
        if (!shown.isEmpty() && (chosenPage_ < 0 || shown != ctx_.session.ModuleId))
            selectShownModule();
    } else {
        applyConnectResult(r); // another listing: the pages are rebuilt as "Refresh" does
    }
    emit reconnected(sameModules);
}

void MainWindow::start()
{
    if (const QString problem = emergency->settingsProblem(); !problem.isEmpty())
        emit startProblem(problem);
    if (!ctx_.deviceNote.isEmpty())
        recordEvent(ctx_.deviceNote);
    selection_.enumerate();
}

Reconnector::Connected MainWindow::reconnectedHandler()
{
    return [this](const ConnectResult &r, bool same) { post([this, r, same] { onReconnected(r, same); }); };
}

void MainWindow::recordEvent(const QString &text) { ctx_.eventLog.record(text); }

void MainWindow::reportUnattendedFailure(const QString &text, bool overWhenConnected)
{
    recordEvent(text);
    setPanelText(0, text);
    ctx_.TdrErrorAlarm.raise(text);
    if (overWhenConnected && !connectionCauses_.contains(text))
        connectionCauses_ << text;
}

void MainWindow::endConnectionCauses()
{
    if (!lostMeterCause_.isEmpty())
        ctx_.TdrErrorAlarm.end(std::exchange(lostMeterCause_, QString()));
    for (const QString &cause : std::exchange(connectionCauses_, QStringList()))
        ctx_.TdrErrorAlarm.end(cause);
}

void MainWindow::onDevicesEnumerated()
{
    const QList<ListedDevice> listed = selection_.listed();
    const MeterChoice choice = chooseMeter(listed, ctx_.namedDevice);
    using Outcome = MeterChoice::Outcome;
    if (choice.outcome == Outcome::Taken) {
        takeMeter(listed[choice.taken]);
        return;
    }
    if (ctx_.unattended) {
        show();
        if (choice.outcome == Outcome::SeveralMeters) {
            reportSeveralMeters(listed, choice.meters);
            return;
        }
        QStringList seen;
        for (const ListedDevice &d : listed)
            seen << QLatin1Char('"') + selectionText(d) + QLatin1Char('"');
        const QString listing = seen.isEmpty() ? QStringLiteral("no USB device is listed")
                                               : QStringLiteral("listed: ") + seen.join(QStringLiteral(", "));
        reportUnattendedFailure(
            (choice.outcome == Outcome::NamedNotListed
                 ? QStringLiteral("No device with the serial number or port \"%1\" (--device) is attached")
                       .arg(ctx_.namedDevice)
                 : QStringLiteral("No meter is attached"))
            + QStringLiteral(" (%1). Looking for it every %2 s.").arg(listing).arg(Reconnector::IntervalMs / 1000), true);
        lookForMeter();
        return;
    }
    if (choice.outcome == Outcome::NamedNotListed && !listed.isEmpty()) {
        recordEvent(QStringLiteral("No device with the serial number or port \"%1\" (--device) is attached.")
                        .arg(ctx_.namedDevice));
        selection_.promptLabel->setText(
            QStringLiteral("No device has the serial number or port \"%1\"; please select one").arg(ctx_.namedDevice));
        selection_.show();
        return;
    }
    if (choice.outcome == Outcome::SeveralMeters) {
        selection_.show();
        return;
    }
    // Nothing listed that can be the meter.
    recordEvent(QStringLiteral("No supported USB devices found."));
    auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("PLIV system control"),
                                QStringLiteral("No supported USB devices found."), QMessageBox::Ok);
    box->setObjectName(QStringLiteral("NoDeviceMessage"));
    box->setInformativeText(ctx_.deviceNote); // how the devices could be reached, if the program knows
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QDialog::finished, this, [this] {
        ended_ = true;
        exitStatus_ = 1;
        ctx_.worker.stop();
        emit programEnd();
    });
    box->open();
}

void MainWindow::reportSeveralMeters(const QList<ListedDevice> &listed, const QList<int> &meters)
{
    QStringList names;
    for (int i : meters)
        names << QLatin1Char('"') + selectionText(listed[i]) + QLatin1Char('"');
    reportUnattendedFailure(QStringLiteral("%1 meters are attached: %2. None is taken without being named: start "
                                           "with --device SERIAL|PORT to name the meter, or choose it in \"USB "
                                           "selection\".")
                                .arg(meters.size())
                                .arg(names.join(QStringLiteral(", "))),
                            true);
    // An operator who comes by may choose; the window beside it stays open whatever is chosen.
    selection_.show();
}

void MainWindow::takeMeter(const ListedDevice &device)
{
    deviceChosen_ = true;
    ctx_.session.SelectedDeviceIndex = device.index;
    // Opened by what tells it apart, so another device of the same description can never be
    // taken in its place (now, on "Refresh" or when it comes back after a loss).
    ctx_.session.SelectedIdentity = identityOf(device);
    chosenDevice_ = ctx_.session.SelectedIdentity;
    connectSelectedDevice();
    show();
}

void MainWindow::lookForMeter()
{
    const QString named = ctx_.namedDevice;
    ctx_.reconnector.lookEvery([this, named](const QList<ListedDevice> &listed) {
        // On the link thread: a listing that decides something goes to the window, which
        // takes it as it takes the first one (a meter to take, or several to report).
        const MeterChoice choice = chooseMeter(listed, named);
        if (choice.outcome != MeterChoice::Outcome::Taken && choice.outcome != MeterChoice::Outcome::SeveralMeters)
            return false;
        post([this, listed, choice] {
            if (ended_ || deviceChosen_)
                return; // the operator was quicker
            if (choice.outcome == MeterChoice::Outcome::Taken)
                recordEvent(QStringLiteral("Found the meter: %1.").arg(selectionText(listed[choice.taken])));
            selection_.applyEnumeration(listed);
        });
        return true;
    });
}

void MainWindow::connectSelectedDevice()
{
    const uint8_t index = ctx_.session.SelectedDeviceIndex;
    const DeviceIdentity identity = ctx_.session.SelectedIdentity;
    AppContext *ctx = &ctx_;
    ctx_.worker.submit(QStringLiteral("connect"), [this, ctx, index, identity] { connectOnLink(*ctx, index, identity); });
}

void MainWindow::connectOnLink(AppContext &ctx, uint8_t index, const DeviceIdentity &identity)
{
    ConnectResult r;
    try {
        r = identity.byDescriptionOnly() ? openSelectedDevice(ctx.exchange, ctx.line, index)
                                         : openDevice(ctx.exchange, ctx.line, identity);
    } catch (const DeviceLost &) {
        // Gone between opening and listing: as good as an open that failed.
        post([this] { applyConnectResult(ConnectResult{}); });
        throw;
    }
    post([this, r] { applyConnectResult(r); });
}

void MainWindow::applyConnectResult(const ConnectResult &r)
{
    if (!r.opened) {
        setPanelText(0, QStringLiteral("Connection error"));
        linkUp_ = false;
        applyGuards();
        if (ctx_.unattended && !chosenDevice_.description.isEmpty() && !ctx_.reconnector.active()) {
            // No one is there to choose "Refresh": the link tries again every few seconds.
            reportUnattendedFailure(QStringLiteral("Connection error: the meter \"%1\" could not be opened. "
                                                   "Trying again every %2 s.")
                                        .arg(chosenDevice_.description)
                                        .arg(Reconnector::IntervalMs / 1000),
                                    true);
            ctx_.reconnector.start(chosenDevice_, {}, 0, reconnectedHandler());
        }
        emit connectFinished(false);
        return;
    }
    linkUp_ = true;
    connectedDescription_ = r.description;
    endConnectionCauses();
    records_ = r.records;
    ctx_.reconnector.setTarget(r.identity, r.records);
    // Every page tab may be chosen below; the guards are applied again at the end. The
    // connection's own job may still count as running: the module is chosen all the same.
    for (int i = 0; i < pageTabs->count(); ++i)
        pageTabs->setTabEnabled(i, true);
    applyingConnection_ = true;
    PagesReady = false;
    pageTabs->setVisible(false);
    for (QWidget *w : {multiplexedPage, multiplexedLoggerPage, gprsLoggerPage, handheldPage, servicePage, pressureCalTab})
        showPageTab(w, false);
    for (QTabBar *t : {multiplexedModuleTabs, multiplexedLoggerModuleTabs, gprsLoggerModuleTabs, handheldModuleTabs, serviceModuleTabs})
        while (t->count() > 0)
            t->removeTab(0);

    ctx_.session.DeviceListCount = 1;
    setPanelText(0, QStringLiteral("Connected to ") + r.description);
    queueBytesLabel->setText(QString::number(r.listingBytes));

    using ui::addModuleTab;
    int chosen = 4;
    for (const QString &rec : r.records) {
        pageTabs->setVisible(true);
        switch (modulePage(rec)) {
        case 0:
            addModuleTab(multiplexedModuleTabs, rec);
            addModuleTab(multiplexedLoggerModuleTabs, rec);
            showPageTab(multiplexedPage, true);
            showPageTab(multiplexedLoggerPage, true);
            chosen = 0;
            break;
        case 2:
            addModuleTab(gprsLoggerModuleTabs, rec);
            showPageTab(gprsLoggerPage, true);
            chosen = 2;
            break;
        case 3:
            addModuleTab(handheldModuleTabs, rec);
            showPageTab(handheldPage, true);
            chosen = 3;
            break;
        default: break;
        }
        addModuleTab(serviceModuleTabs, rec);
    }
    // A row filled while its page was hidden keeps the height of an empty row until told.
    for (QTabBar *t : {multiplexedModuleTabs, multiplexedLoggerModuleTabs, gprsLoggerModuleTabs, handheldModuleTabs, serviceModuleTabs})
        t->updateGeometry();
    // Through page 4 to the chosen page: the chosen module is selected even when its page was
    // already showing.
    pageTabs->setCurrentIndex(4);
    PagesReady = true;
    if (chosen != 4) {
        if (pageTabs->currentIndex() == chosen)
            selectShownModule();
        else
            pageTabs->setCurrentIndex(chosen);
    }
    applyingConnection_ = false;
    applyGuards();
    if (!r.listed()) {
        setPanelText(1, QStringLiteral("no modules"));
        showConnectionMessage(
            QStringLiteral("NoModulesMessage"),
            r.listingBytes == 0
                ? QStringLiteral("The meter \"%1\" did not list any module: it gave no answer to the module "
                                 "listing.\n\nCheck that the meter is switched on, then choose \"Refresh\".")
                      .arg(r.description)
                : QStringLiteral("The meter \"%1\" did not list its modules in a form that can be read: it "
                                 "answered %2 bytes, which is not a whole number of 8-byte module records.\n\n"
                                 "Check the meter, then choose \"Refresh\".")
                      .arg(r.description)
                      .arg(r.listingBytes));
    } else if (r.recordsDropped > 0) {
        showConnectionMessage(QStringLiteral("ModuleListCutMessage"),
                              QStringLiteral("The meter \"%1\" listed %2 modules; only the first %3 are shown.")
                                  .arg(r.description)
                                  .arg(r.records.size() + r.recordsDropped)
                                  .arg(r.records.size()));
    }
    emit connectFinished(true);
}

QList<QTabBar *> MainWindow::moduleRows() const
{
    return {multiplexedModuleTabs, multiplexedLoggerModuleTabs, gprsLoggerModuleTabs, handheldModuleTabs,
            serviceModuleTabs};
}

QString MainWindow::shownModuleId() const
{
    QTabBar *tabs = moduleRows().value(pageTabs->currentIndex());
    return tabs && tabs->currentIndex() >= 0 ? tabs->tabText(tabs->currentIndex()) : QString();
}

struct MainWindow::ModuleReading {
    QByteArray channelConfig;      // the reply to "RH" (a meter module)
    channels::SensorLists sensors; // the 1-Wire sensors found (a multiplexed module)
    uint32_t firmwareBytes = 0;
    QString firmware;
};

void MainWindow::selectShownModule()
{
    if (!PagesReady || showingChosenModule_)
        return;
    const int index = pageTabs->currentIndex();
    QTabBar *tabs = moduleRows().value(index);
    if (!tabs) {
        setPanelText(1, QStringLiteral("not used"));
        return;
    }
    // While an operator's job runs or the meter is away, no module is chosen (the other
    // module pages and tabs are disabled then; this holds for changes made from code too).
    if ((ctx_.worker.busy() && !applyingConnection_) || !linkUp_)
        return;
    if (tabs->currentIndex() < 0)
        return;
    const QString id = tabs->tabText(tabs->currentIndex());
    const std::optional<uint8_t> address = moduleAddress(id);
    if (!address) {
        // Never address a module with a made-up address.
        setPanelText(1, QStringLiteral("Module %1 has no valid bus address").arg(id));
        return;
    }
    // A new listing was made at address 0: no module of it is chosen yet.
    if (applyingConnection_)
        chosenPage_ = -1;

    const uint8_t addr = *address;
    const int kind = moduleDeviceKind(id, ctx_.session.DeviceKind);
    auto read = std::make_shared<ModuleReading>();
    CommandExchange *ex = &ctx_.exchange;
    ctx_.worker.submit(
        QStringLiteral("select module"),
        [ex, addr, kind, read] {
            const uint8_t before = ex->DeviceAddress;
            ex->DeviceAddress = addr;
            try {
                readModuleOnLink(*ex, kind, *read);
            } catch (...) {
                // Not chosen: commands, and a reconnection after a loss, go on to the module
                // chosen before.
                ex->DeviceAddress = before;
                throw;
            }
        },
        this, [this, index, id, addr, kind, read](const JobEnd &end) {
            moduleChoiceEnded(index, id, addr, kind, *read, end);
        });
}

void MainWindow::readModuleOnLink(CommandExchange &ex, int kind, ModuleReading &read)
{
    // A logger chosen before any meter has no channels to read: no "Device error." then.
    if (kind == 1 || kind == 2) {
        ex.SendCommand(true, "RH", {}, {}, 100);
        read.channelConfig = ex.readWaitingText();
    }
    if (kind == 2)
        read.sensors = channels::searchOneWireBus(ex);
    ex.SendCommand(true, "W", {}, {}, 100);
    read.firmwareBytes = ex.link().RxQueueCount;
    read.firmware = QString::fromLatin1(ex.readWaitingText());
}

void MainWindow::moduleChoiceEnded(int page, const QString &id, uint8_t address, int kind,
                                   const ModuleReading &read, const JobEnd &end)
{
    MeterSession &s = ctx_.session;
    if (end.done()) {
        s.ModuleId = id;
        s.DeviceAddress = address;
        s.DeviceKind = kind;
        chosenPage_ = page;
        deviceKindLabel->setText(QString::number(kind));
        if (kind == 1 || kind == 2)
            pages->applyChannelConfig(kind, read.channelConfig);
        if (kind == 2)
            pages->applySearch(read.sensors);
        setPanelText(1, QStringLiteral("ready"));
        queueBytesLabel->setText(QString::number(read.firmwareBytes));
        for (QLabel *l : {multiplexedFirmwareLabel, gprsLoggerFirmwareLabel, handheldFirmwareLabel})
            l->setText(read.firmware);
        if (noticeJob_ == QLatin1String("select module"))
            showJobNotice({}, {});
        emit moduleSelected();
        return;
    }
    if (chosenPage_ < 0) {
        // Nothing of this listing was chosen: no page works with a module.
        const MeterSession none;
        s.ModuleId = none.ModuleId;
        s.DeviceAddress = none.DeviceAddress;
        s.DeviceKind = none.DeviceKind;
        deviceKindLabel->setText(QString::number(s.DeviceKind));
        for (QLabel *l : {multiplexedFirmwareLabel, gprsLoggerFirmwareLabel, handheldFirmwareLabel})
            l->clear();
    }
    showChosenModule();
    applyGuards();
    if (end.how == JobEnd::How::Cancelled)
        return;
    const QString why = end.how == JobEnd::How::Failed ? end.reason : QStringLiteral("the meter is not connected");
    showJobNotice(QStringLiteral("select module"), QStringLiteral("Module %1 not chosen: %2.").arg(id, why));
}

void MainWindow::showChosenModule()
{
    QTabBar *row = moduleRows().value(chosenPage_);
    if (!row)
        return;
    const QScopedValueRollback<bool> quiet(showingChosenModule_, true);
    for (int i = 0; i < row->count(); ++i)
        if (row->tabText(i) == ctx_.session.ModuleId)
            row->setCurrentIndex(i);
    // From another module page back to the chosen one; "Logger" and "Info" stay shown.
    if (pageTabs->currentIndex() != chosenPage_ && moduleRows().value(pageTabs->currentIndex()))
        pageTabs->setCurrentIndex(chosenPage_);
}

void MainWindow::endToldByItsPage(const QString &jobName) { endsToldElsewhere_.insert(jobName); }

void MainWindow::onJobEnded(const QString &job, const JobEnd &end)
{
    // A page tells of a job's end while the end reaches it, just before the end comes here.
    const bool pageTold = std::exchange(pageToldNextEnd_, false);
    if (ended_)
        return;
    if (pageTold) {
        if (!end.done())
            noticeJob_ = job; // cleared when the same job is next done
        return;
    }
    if (end.done()) {
        if (job == noticeJob_)
            showJobNotice({}, {});
        return;
    }
    if (end.how == JobEnd::How::Cancelled || endsToldElsewhere_.contains(job))
        return;
    QString why = end.reason;
    if (end.how == JobEnd::How::LinkLost && why != QLatin1String("the meter is not connected"))
        why = QStringLiteral("the connection to the meter was lost");
    while (why.endsWith(QLatin1Char('.')))
        why.chop(1);
    QString name = job;
    if (!name.isEmpty())
        name[0] = name[0].toUpper();
    showJobNotice(job, QStringLiteral("%1 not done: %2.").arg(name, why));
}

void MainWindow::showJobNotice(const QString &job, const QString &text)
{
    noticeJob_ = job;
    jobNoticeLabel->setText(text);
    jobNoticeLabel->setToolTip(text);
    if (!text.isEmpty())
        recordEvent(text);
}

void MainWindow::showLoggerPage()
{
    showPageTab(loggerPage, true);
    loggerTabs->setEnabled(true);
    pageTabs->setCurrentWidget(loggerPage);
}

void MainWindow::startLoggerWhenConnected(const QString &configFile)
{
    // Read now, so that a configuration that cannot be used is told at once, not only once a
    // meter has been found (its message is recorded as it is shown).
    if (!logger->loadConfig(configFile)) {
        showLoggerPage(); // where the logger and the programme can be started by hand
        if (ctx_.unattended)
            reportUnattendedFailure(QStringLiteral("--logger %1: the logger cannot start.").arg(configFile));
        return;
    }
    pendingLoggerConfig_ = configFile;
    connect(this, &MainWindow::connectFinished, this, [this](bool opened) {
        if (!opened || pendingLoggerConfig_.isEmpty())
            return;
        const QString file = std::exchange(pendingLoggerConfig_, QString());
        showLoggerPage();
        if (logger->running())
            return;
        // A folder that is full, or on a drive mounted a little later, holds the start up
        // until it can be written; nobody may be there to start it again.
        logger->start(logging::LoggerRun::Unwritable::KeepTrying);
        if (loggerRun->waitingToStart()) {
            auto once = std::make_shared<QMetaObject::Connection>();
            *once = connect(loggerRun, &logging::LoggerRun::started, this, [this, once, file] {
                disconnect(*once);
                recordEvent(QStringLiteral("The logger has started with the configuration %1.").arg(file));
            });
        } else if (logger->running()) {
            recordEvent(QStringLiteral("The logger has started with the configuration %1.").arg(file));
        } else if (ctx_.unattended) { // why is shown and recorded by the logger page
            reportUnattendedFailure(QStringLiteral("--logger %1: the logger cannot start.").arg(file));
        }
    });
}

void MainWindow::startProgrammeWhenLoggerRuns(const QString &programmeFile)
{
    const QString loadProblem = irrigation->loadProgrammeFile(programmeFile);
    if (!loadProblem.isEmpty()) {
        emit startProblem(loadProblem);
        return;
    }
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = connect(this, &MainWindow::connectFinished, this, [this, once, programmeFile](bool opened) {
        if (!opened)
            return;
        disconnect(*once);
        const auto startProgramme = [this, programmeFile] {
            const QString problem = irrigation->startLoadedProgramme();
            if (!problem.isEmpty())
                emit startProblem(problem);
            else
                recordEvent(QStringLiteral("The irrigation programme %1 has started.").arg(programmeFile));
        };
        // Queued: the logger's own start on this connection has been made first. A start held
        // up by a file that cannot be written brings no readings yet: the programme waits for
        // its first sweep.
        post([this, startProgramme] {
            if (!loggerRun->waitingToStart()) {
                startProgramme();
                return;
            }
            auto started = std::make_shared<QMetaObject::Connection>();
            *started = connect(loggerRun, &logging::LoggerRun::started, this, [started, startProgramme] {
                QObject::disconnect(*started);
                startProgramme();
            });
        });
    });
}

void MainWindow::refresh()
{
    // The old pages are not live while the new listing comes: no module is chosen from them.
    PagesReady = false;
    ctx_.reconnector.cancel();
    if (!deviceChosen_) {
        // No meter was taken yet (an unattended start still looking): decide again.
        selection_.enumerate();
        return;
    }
    const uint8_t index = ctx_.session.SelectedDeviceIndex;
    const DeviceIdentity identity = ctx_.session.SelectedIdentity;
    AppContext *ctx = &ctx_;
    ctx_.worker.submit(QStringLiteral("refresh"), [this, ctx, index, identity] {
        // Closes only a device that is open: after a failed open there is nothing to close.
        ctx->MeterLink.CloseDevice();
        connectOnLink(*ctx, index, identity);
    });
}

void MainWindow::shutdown()
{
    if (ended_)
        return;
    ended_ = true;
    // In order: the logger (the cell under way is abandoned before its file write), the
    // irrigation controller, the dosing (the pass under way commands no further valve, ends
    // its wait under way and closes the relay controller), the alarm timer and a mail under way (its trace still
    // written), the reconnection, then the link thread, which closes the meter last.
    if (loggerRun)
        loggerRun->abandon();
    if (irrigation)
        irrigation->shutdown();
    ctx_.relayThread->shutdown();
    if (emergency)
        emergency->stop();
    ctx_.reconnector.cancel();
    UsbLink *link = &ctx_.MeterLink;
    logging::LoggerRun *run = loggerRun;
    ctx_.worker.stop([link, run] {
        if (run)
            run->completeAbandonedLine();
        link->CloseDevice();
    });
    emit programEnd();
}

void MainWindow::quitWithoutAsking(const QString &reason)
{
    recordEvent(reason);
    quitConfirmed_ = true;
    close(); // also a window not shown yet: its close event ends the program
}

QString MainWindow::workUnderWay() const
{
    QStringList work;
    if (loggerRun && loggerRun->running())
        work << QStringLiteral("the logger is measuring");
    if (ctx_.IrrigationRun.ProgramRunning.load())
        work << QStringLiteral("an irrigation programme is running");
    if (service && service->weighing().running())
        work << QStringLiteral("the weighing logger is running");
    if (work.size() > 2)
        return work.mid(0, work.size() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + work.last();
    return work.join(QStringLiteral(" and "));
}

void MainWindow::closeEvent(QCloseEvent *e)
{
    const QString work = ended_ || quitConfirmed_ ? QString() : workUnderWay();
    if (work.isEmpty()) {
        shutdown();
        e->accept();
        return;
    }
    // Work that runs for days is not cut short by a stray Ctrl+Q: ask, and quit on "Quit".
    e->ignore();
    if (quitQuestion_) {
        quitQuestion_->raise();
        return;
    }
    auto *box = new QMessageBox(QMessageBox::Question, QStringLiteral("PLIV system control"),
                                QStringLiteral("Quit while %1?").arg(work), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("QuitQuestion"));
    QString ends = QStringLiteral("Quitting ends it.");
    if (loggerRun && loggerRun->running())
        ends += QStringLiteral(" The line the logger has begun is completed with \"R_ERR\" for the cells not "
                               "measured, so every line of its files is whole.");
    box->setInformativeText(ends);
    QPushButton *quit = box->addButton(QStringLiteral("Quit"), QMessageBox::DestructiveRole);
    quit->setObjectName(QStringLiteral("QuitButton"));
    box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(QMessageBox::Cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(quit, &QPushButton::clicked, this, [this] {
        quitConfirmed_ = true;
        QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
    });
    quitQuestion_ = box;
    box->open();
}

} // namespace pliv
