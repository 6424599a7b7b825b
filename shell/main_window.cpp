#include "shell/main_window.h"

#include "shell/app_context.h"
#include "shell/build_info.h"
#include "shell/selection_window.h"
#include "logging/logger_run.h"
#include "ui/accessible_names.h"
#include "ui/calibration_pages.h"
#include "ui/emergency_page.h"
#include "ui/file_dialogs.h"
#include "ui/info_page.h"
#include "ui/irrigation_page.h"
#include "ui/logger_pages.h"
#include "ui/meter_pages.h"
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
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QGuiApplication>
#include <QStatusBar>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <utility>

namespace pliv {

namespace {

QLabel *label(const QString &name, const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(name);
    return l;
}

QWidget *page(const QString &name, QWidget *parent = nullptr)
{
    auto *w = new QWidget(parent);
    w->setObjectName(name);
    return w;
}

// A page's row of module tabs, captioned, the tabs as wide as their names.
QHBoxLayout *moduleRow(QTabBar *tabs, QWidget *parent)
{
    tabs->setExpanding(false);
    tabs->setDrawBase(false);
    auto *row = new QHBoxLayout;
    auto *caption = new QLabel(QStringLiteral("Module:"), parent);
    caption->setObjectName(tabs->objectName() + QStringLiteral("Caption"));
    caption->setBuddy(tabs);
    row->addWidget(caption);
    row->addWidget(tabs);
    row->addStretch(1);
    return row;
}

// What a module record stands for, for the tab's tool tip.
QString moduleDescription(const QString &record)
{
    switch (modulePage(record)) {
    case 0: return QStringLiteral("Multiplexed meter module %1").arg(record);
    case 2: return QStringLiteral("GPRS logger module %1").arg(record);
    case 3: return QStringLiteral("Handheld meter %1").arg(record);
    default: return QStringLiteral("Module %1").arg(record);
    }
}

} // namespace

TForm2::TForm2(AppContext &ctx, TForm1 &selection, QWidget *parent)
    : QMainWindow(parent), ctx_(ctx), selection_(selection)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("PLIV system control"));
    // Large enough that no page clips its controls, within the screen's free area.
    resize(1180, 760);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        resize(size().boundedTo(screen->availableSize()));
    openUrl = [](const QUrl &u) { QDesktopServices::openUrl(u); };

    // Status bar: panel 0 the connection, panel 1 the module; the progress bar bottom right.
    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false);
    panel0_ = label(QStringLiteral("StatusPanel0"), QString(), StatusBar1);
    panel0_->setFixedWidth(400);
    panel1_ = label(QStringLiteral("StatusPanel1"), QString(), StatusBar1);
    panel1_->setMinimumWidth(50);
    fileNoticeLabel = label(QStringLiteral("fileNoticeLabel"), QString(), StatusBar1);
    fileNoticeLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    StatusBar1->addWidget(panel0_);
    StatusBar1->addWidget(panel1_);
    StatusBar1->addWidget(fileNoticeLabel, 1);
    // Where the last file written for the operator went.
    connect(&ui::FileNotices::instance(), &ui::FileNotices::written, this, [this](const QString &what, const QString &path) {
        const QString text = QStringLiteral("%1 saved to %2").arg(what, QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()));
        fileNoticeLabel->setText(fileNoticeLabel->fontMetrics().elidedText(text, Qt::ElideMiddle, 520));
        fileNoticeLabel->setToolTip(text);
    });
    ProgressBar1 = new QProgressBar(StatusBar1);
    ProgressBar1->setAccessibleName(QStringLiteral("Progress"));
    ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
    ProgressBar1->setFixedSize(100, 15);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setRange(0, 100);
    ProgressBar1->setValue(0);
    alarmIndicator = label(QStringLiteral("alarmIndicator"), QString(), StatusBar1);
    alarmIndicator->setStyleSheet(QStringLiteral("QLabel { background: #c62828; color: white; font-weight: bold; "
                                                 "padding: 0 6px; border-radius: 3px; }"));
    alarmIndicator->setVisible(false);
    StatusBar1->addPermanentWidget(alarmIndicator);
    StatusBar1->addPermanentWidget(ProgressBar1);
    setStatusBar(StatusBar1);

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    setCentralWidget(PageControl1);

    TabSheet1 = page(QStringLiteral("TabSheet1"));
    QWidget *noraBody = buildMeterPage(TabSheet1, TabControl1, Label4, QStringLiteral("TabControl1"), QStringLiteral("Label4"),
                   QStringLiteral("Label3"));
    TabSheet2 = page(QStringLiteral("TabSheet2"));
    {
        auto *lay = new QVBoxLayout(TabSheet2);
        TabControl2 = new QTabBar(TabSheet2);
        TabControl2->setObjectName(QStringLiteral("TabControl2"));
        lay->addLayout(moduleRow(TabControl2, TabSheet2));
        Erasememory1 = new QPushButton(QStringLiteral("Bulk erase memory"), TabSheet2);
        Erasememory1->setObjectName(QStringLiteral("Erasememory1"));
        Erasememory1->setVisible(false);
        lay->addWidget(Erasememory1);
        lay->addStretch();
    }
    TabSheet3 = page(QStringLiteral("TabSheet3"));
    {
        QWidget *body = buildMeterPage(TabSheet3, TabControl3, Label6, QStringLiteral("TabControl3"),
                                       QStringLiteral("Label6"), QStringLiteral("Label5"));
        auto *lay = new QVBoxLayout(body);
        GPRSconnection = new QPushButton(QStringLiteral("Start GPRS connection"), body);
        GPRSconnection->setObjectName(QStringLiteral("GPRSconnection"));
        Erasememory = new QPushButton(QStringLiteral("Bulk erase memory"), body);
        Erasememory->setObjectName(QStringLiteral("Erasememory"));
        startMeasurement = new QPushButton(QStringLiteral("Start measurement"), body);
        startMeasurement->setObjectName(QStringLiteral("startMeasurement"));
        for (QPushButton *b : {GPRSconnection, Erasememory, startMeasurement}) {
            b->setMaximumWidth(200);
            lay->addWidget(b);
        }
        lay->addStretch();
    }
    TabSheet4 = page(QStringLiteral("TabSheet4"));
    QWidget *handheldBody = buildMeterPage(TabSheet4, TabControl4, Label8, QStringLiteral("TabControl4"), QStringLiteral("Label8"),
                   QStringLiteral("Label7"));
    TabSheet5 = buildServicePage();
    pages = new ui::MeterPages(ctx_.worker, ctx_.session, noraBody, handheldBody, this);
    pages->showQueueBytes = [this](uint32_t n) { Label1->setText(QString::number(n)); };
    calibration = new ui::CalibrationPages(ctx_.worker, ctx_.session, *pages);
    for (QWidget *w : pages->busyGuarded())
        guardMeterControl(w);
    for (QWidget *w : service->busyGuarded())
        guardMeterControl(w);
    TabSheet10 = buildLoggerPage();
    TabSheet21 = buildInfoPage();

    PageControl1->addTab(TabSheet1, QStringLiteral("NORA/8"));
    PageControl1->addTab(TabSheet2, QStringLiteral("NORA/8 logger"));
    PageControl1->addTab(TabSheet3, QStringLiteral("KOLT2 GPRS logger"));
    PageControl1->addTab(TabSheet4, QStringLiteral("ORVA/hh Handheld"));
    PageControl1->addTab(TabSheet5, QStringLiteral("Service"));
    PageControl1->addTab(TabSheet10, QStringLiteral("Logger"));
    PageControl1->addTab(TabSheet21, QStringLiteral("Info"));
    // As designed: the logger pages, the handheld page and the "Logger" page start with hidden tabs.
    for (QWidget *w : {TabSheet2, TabSheet3, TabSheet4, TabSheet10})
        showPageTab(w, false);
    PageControl1->setCurrentIndex(0);

    Label34 = label(QStringLiteral("Label34"), QStringLiteral("0"), this);
    Label34->setVisible(false);

    // Pop-up menu.
    PopupMenu1 = new QMenu(this);
    PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
    MenuItem1 = PopupMenu1->addAction(QStringLiteral("Refresh"));
    MenuItem1->setObjectName(QStringLiteral("MenuItem1"));
    MenuLogger = PopupMenu1->addAction(QStringLiteral("Logger"));
    MenuLogger->setObjectName(QStringLiteral("MenuLogger"));
    MenuService = PopupMenu1->addAction(QStringLiteral("Service"));
    MenuService->setObjectName(QStringLiteral("MenuService"));
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &p) { PopupMenu1->popup(mapToGlobal(p)); });
    buildMenuBar();
    connect(MenuItem1, &QAction::triggered, this, &TForm2::MenuItem1Click);
    connect(MenuLogger, &QAction::triggered, this, &TForm2::showLoggerPage);
    connect(MenuService, &QAction::triggered, this, [this] {
        showPageTab(TabSheet5, true);
        showPageTab(TabSheet6, true);
        PageControl1->setCurrentWidget(TabSheet5);
        PageControl2->setCurrentWidget(TabSheet6);
    });

    // Module selection runs on a change of page or of any module tab.
    connect(PageControl1, &QTabWidget::currentChanged, this, [this] { PageControl1Change(); });
    for (QTabBar *t : {TabControl1, TabControl2, TabControl3, TabControl4, TabControl5})
        connect(t, &QTabBar::currentChanged, this, [this] { PageControl1Change(); });

    connect(GPRSconnection, &QPushButton::clicked, this, [this] { sendSimple("S2"); });
    connect(Erasememory, &QPushButton::clicked, this, &TForm2::askBeforeBulkErase);
    connect(Erasememory1, &QPushButton::clicked, this, &TForm2::askBeforeBulkErase);
    connect(startMeasurement, &QPushButton::clicked, this, [this] { sendSimple("S1"); });

    guardWhileBusy(MenuItem1);
    for (QWidget *w : {static_cast<QWidget *>(GPRSconnection), static_cast<QWidget *>(Erasememory),
                       static_cast<QWidget *>(startMeasurement), static_cast<QWidget *>(Erasememory1)})
        guardMeterControl(w);
    // Choosing a module changes where commands go: not while a job runs or the meter is away.
    for (QTabBar *t : {TabControl1, TabControl2, TabControl3, TabControl4, TabControl5})
        guardMeterControl(t);

    // The link thread reports by queued signals; nothing here waits for it.
    connect(&ctx_.worker, &MeterWorker::progressMaximum, ProgressBar1, &QProgressBar::setMaximum);
    connect(&ctx_.worker, &MeterWorker::progressPosition, ProgressBar1, &QProgressBar::setValue);
    connect(&ctx_.worker, &MeterWorker::busyChanged, this, [this](bool busy) {
        applyGuards();
        // The module panel tells of the operation under way; the progress bar rests empty.
        if (busy && panel1_->text() == QLatin1String("ready"))
            setPanelText(1, QStringLiteral("working..."));
        else if (!busy && panel1_->text() == QLatin1String("working..."))
            setPanelText(1, QStringLiteral("ready"));
        if (!busy)
            ProgressBar1->setValue(0);
    });
    connect(&ctx_.worker, &MeterWorker::deviceLost, this, &TForm2::onDeviceLost);
    connect(&ctx_.worker, &MeterWorker::jobFailed, this, [this](const QString &, const QString &what) {
        auto *box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Error"), what, QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    });
    // Reports are made on the thread of the failing call; the meter's carry the job they
    // belong to, so that one job's failures end up in one box.
    ctx_.MeterLink.setReporter([this](const QString &text) {
        const uint64_t job = ctx_.worker.currentJob();
        post([this, text, job] { showFtError(text, job); });
    });
    ctx_.RelayLink.setReporter([this](const QString &text) { post([this, text] { showFtError(text, 0); }); });
    ctx_.reconnector.setConnectedHandler([this](const ConnectResult &r, bool same) {
        post([this, r, same] { onReconnected(r, same); });
    });
    ctx_.worker.start();

    connect(&selection_, &TForm1::enumerated, this, &TForm2::FormCreate);
    connect(&selection_, &TForm1::selected, this, [this] {
        OpenSelectedDevice();
        show();
    });
    connect(&selection_, &TForm1::programEnd, this, [this] {
        ended_ = true;
        ctx_.worker.stop();
        emit programEnd();
    });
    ui::nameUnlabelledControls(this);
}

TForm2::~TForm2()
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

void TForm2::buildMenuBar()
{
    // The pop-up menu's actions, with the conventional places around them; the shortcuts work
    // from anywhere in the window.
    MenuItem1->setShortcut(QKeySequence(Qt::Key_F5));
    MenuLogger->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
    quitAction = new QAction(QStringLiteral("&Quit"), this);
    quitAction->setObjectName(QStringLiteral("QuitAction"));
    quitAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quitAction->setMenuRole(QAction::QuitRole);
    connect(quitAction, &QAction::triggered, this, &QWidget::close);
    infoAction = new QAction(QStringLiteral("&Info"), this);
    infoAction->setObjectName(QStringLiteral("InfoAction"));
    infoAction->setMenuRole(QAction::AboutRole);
    connect(infoAction, &QAction::triggered, this, [this] { PageControl1->setCurrentWidget(TabSheet21); });
    shortcutsAction = new QAction(QStringLiteral("&Keyboard shortcuts"), this);
    shortcutsAction->setObjectName(QStringLiteral("ShortcutsAction"));
    shortcutsAction->setShortcut(QKeySequence(Qt::Key_F1));
    connect(shortcutsAction, &QAction::triggered, this, &TForm2::showKeyboardShortcuts);
    for (QAction *a : {MenuItem1, MenuLogger, quitAction, shortcutsAction})
        addAction(a);

    QMenuBar *bar = menuBar();
    bar->setObjectName(QStringLiteral("MenuBar"));
    QMenu *file = bar->addMenu(QStringLiteral("&File"));
    file->setObjectName(QStringLiteral("FileMenu"));
    file->addAction(quitAction);
    QMenu *meter = bar->addMenu(QStringLiteral("&Meter"));
    meter->setObjectName(QStringLiteral("MeterMenu"));
    meter->addAction(MenuItem1);
    QMenu *view = bar->addMenu(QStringLiteral("&View"));
    view->setObjectName(QStringLiteral("ViewMenu"));
    view->addAction(MenuLogger);
    view->addAction(MenuService);
    view->addAction(infoAction);
    QMenu *help = bar->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("HelpMenu"));
    help->addAction(shortcutsAction);
    help->addAction(infoAction);
}

void TForm2::showKeyboardShortcuts()
{
    QStringList rows;
    for (QAction *a : {MenuItem1, MenuLogger, shortcutsAction, quitAction})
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

QWidget *TForm2::buildMeterPage(QWidget *pageWidget, QTabBar *&tabs, QLabel *&firmware, const QString &tabsName,
                                const QString &firmwareName, const QString &captionName)
{
    auto *lay = new QVBoxLayout(pageWidget);
    tabs = new QTabBar(pageWidget);
    tabs->setObjectName(tabsName);
    lay->addLayout(moduleRow(tabs, pageWidget));
    auto *fw = new QHBoxLayout;
    fw->addWidget(label(captionName, QStringLiteral("Firmware version:"), pageWidget));
    firmware = label(firmwareName, QString(), pageWidget);
    firmware->setTextInteractionFlags(Qt::TextSelectableByMouse);
    fw->addWidget(firmware, 1);
    lay->addLayout(fw);
    auto *body = new QWidget(pageWidget);
    body->setObjectName(pageWidget->objectName() + QStringLiteral("Body"));
    lay->addWidget(body, 1);
    return body;
}

QWidget *TForm2::buildServicePage()
{
    QWidget *p = page(QStringLiteral("TabSheet5"));
    auto *lay = new QVBoxLayout(p);
    TabControl5 = new QTabBar(p);
    TabControl5->setObjectName(QStringLiteral("TabControl5"));
    lay->addLayout(moduleRow(TabControl5, p));
    PageControl2 = new QTabWidget(p);
    PageControl2->setObjectName(QStringLiteral("PageControl2"));
    TabSheet6 = page(QStringLiteral("TabSheet6"));
    PageControl2->addTab(TabSheet6, QStringLiteral("Pressure CAL"));
    QWidget *conductivity = page(QStringLiteral("TabSheet7")), *weighing = page(QStringLiteral("TabSheet8"));
    PageControl2->addTab(conductivity, QStringLiteral("Conductivity"));
    PageControl2->addTab(weighing, QStringLiteral("TDR calibration"));
    PageControl2->addTab(page(QStringLiteral("TabSheet9")), QStringLiteral("KOLT-2"));
    PageControl2->setTabVisible(3, false);
    lay->addWidget(PageControl2, 1);
    auto *q = new QHBoxLayout;
    q->addWidget(label(QStringLiteral("Label2"), QStringLiteral("input queue bytes:"), p));
    Label1 = label(QStringLiteral("Label1"), QStringLiteral("0"), p);
    q->addWidget(Label1, 1);
    lay->addLayout(q);
    service = new ui::ServicePages(ctx_.worker, ctx_.session, TabSheet6, conductivity, weighing, this);
    service->showQueueBytes = [this](uint32_t n) { Label1->setText(QString::number(n)); };
    if (!ctx_.balancePort.isEmpty())
        service->setFixedBalance(std::make_shared<service::SerialBalance>(ctx_.balancePort, ctx_.clock()));
    else if (ctx_.simulatedBalance)
        service->setFixedBalance(std::make_shared<service::SimBalance>(ctx_.clock()));
    return p;
}

QWidget *TForm2::buildLoggerPage()
{
    QWidget *p = page(QStringLiteral("TabSheet10"));
    auto *lay = new QVBoxLayout(p);
    PageControl3 = new QTabWidget(p);
    PageControl3->setObjectName(QStringLiteral("PageControl3"));
    QWidget *control = page(QStringLiteral("TabSheet11"));
    QWidget *trend = page(QStringLiteral("Trend_analysis"));
    loggerRun = new logging::LoggerRun(ctx_.worker, ctx_.LoggerResultTable, ctx_.TdrErrorAlarm, this);
    logger = new ui::LoggerPages(*loggerRun, control, trend, this);
    QWidget *irrigationTab = page(QStringLiteral("TabSheet13"));
    QWidget *spyTab = page(QStringLiteral("TabSheet12"));
    irrigation = new ui::IrrigationPage({ctx_.clock(), ctx_.IrrigationRun, ctx_.DoseTable, ctx_.IrrigationLogs,
                                         *ctx_.relayThread, ctx_.LoggerResultTable,
                                         [run = loggerRun] { return run->running(); }},
                                        irrigationTab, spyTab, this);
    PageControl3->addTab(control, QStringLiteral("Logger control"));
    PageControl3->addTab(irrigationTab, QStringLiteral("Irrigation control"));
    // The "Spy logger" tab is shown: nothing else reaches its buttons.
    PageControl3->addTab(spyTab, QStringLiteral("Spy logger"));
    PageControl3->addTab(trend, QStringLiteral("Trend analysis"));
    QWidget *alarmsTab = page(QStringLiteral("TabSheet14"));
    emergency = new ui::EmergencyPage(ctx_.clock(), ctx_.HourlyDose, ctx_.StuckAlarm, ctx_.TdrErrorAlarm,
                                      {QStringLiteral(PLIV_MAIL_SERVER), QStringLiteral(PLIV_MAIL_FROM),
                                       QStringLiteral(PLIV_MAIL_TO)},
                                      alarmsTab);
    emergency->mailer().setExtraCaFile(ctx_.smtpCaFile);
    // An active alarm stands in the status bar, whatever page shows, until it is cleared.
    connect(emergency, &ui::EmergencyPage::activeAlarmsChanged, this, [this](const QStringList &alarms) {
        alarmIndicator->setText(QStringLiteral("Alarm: %1 (see Logger, Emergency)").arg(alarms.join(QStringLiteral(", "))));
        alarmIndicator->setVisible(!alarms.isEmpty());
    });
    PageControl3->addTab(alarmsTab, QStringLiteral("Emergency"));
    PageControl3->setEnabled(false);
    lay->addWidget(PageControl3);
    return p;
}

QWidget *TForm2::buildInfoPage()
{
    QFile licence(QStringLiteral(":/LICENSE"));
    ui::InfoTexts texts{QStringLiteral(PLIV_VERSION),        QStringLiteral(PLIV_DOWNLOADS_WEB),
                        QStringLiteral(PLIV_INSTITUTE_NAME), QStringLiteral(PLIV_INSTITUTE_WEB),
                        QStringLiteral(PLIV_MAKER_NAME),     QStringLiteral(PLIV_MAKER_WEB),
                        QStringLiteral(PLIV_INFO_EMAIL),     QStringLiteral(PLIV_OWNERSHIP_NOTICE),
                        licence.open(QIODevice::ReadOnly) ? QString::fromUtf8(licence.readAll()) : QString()};
    return new ui::InfoPage(texts, [this](const QUrl &u) { openUrl(u); });
}

void TForm2::guardWhileBusy(QWidget *w)
{
    guardedWidgets_.push_back({w, false});
    applyGuards();
}

void TForm2::guardWhileBusy(QAction *a)
{
    guardedActions_.push_back(a);
    applyGuards();
}

void TForm2::guardMeterControl(QWidget *w)
{
    guardedWidgets_.push_back({w, true});
    applyGuards();
}

void TForm2::applyGuards()
{
    // The worker's state now, not a signal's: a "done" queued from the link thread may
    // arrive after the next job has already been submitted.
    const bool busy = ctx_.worker.busy();
    for (const Guarded &g : guardedWidgets_)
        if (g.widget)
            g.widget->setEnabled(!busy && (linkUp_ || !g.needsLink));
    for (auto &a : guardedActions_)
        if (a)
            a->setEnabled(!busy);
    // The pages that choose a module (all but "Logger" and "Info"): only the page showing
    // stays reachable while a job runs or the meter is away; the others keep working.
    const bool lock = busy || !linkUp_;
    for (QWidget *w : {TabSheet1, TabSheet2, TabSheet3, TabSheet4, TabSheet5}) {
        const int i = PageControl1->indexOf(w);
        PageControl1->setTabEnabled(i, !lock || i == PageControl1->currentIndex());
    }
}

QString TForm2::panelText(int panel) const { return panel == 0 ? panel0_->text() : panel1_->text(); }

void TForm2::setPanelText(int panel, const QString &text)
{
    QLabel *l = panel == 0 ? panel0_ : panel1_;
    l->setText(text);
    l->setToolTip(text);
}

void TForm2::showPageTab(QWidget *w, bool visible)
{
    if (QTabWidget *tw = w == TabSheet6 ? PageControl2 : PageControl1)
        tw->setTabVisible(tw->indexOf(w), visible);
}

void TForm2::showFtError(const QString &text, uint64_t job)
{
    if (ftErrorBox_ && ((job != 0 && job == ftErrorJob_) || text == ftErrorText_)) {
        ++ftErrorCount_;
        ftErrorBox_->setInformativeText(
            QStringLiteral("%1 more device errors followed; only the first is shown.").arg(ftErrorCount_ - 1));
        return;
    }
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

void TForm2::showConnectionMessage(const QString &name, const QString &text)
{
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("PLIV system control"), text, QMessageBox::NoButton,
                                this);
    box->setObjectName(name);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    QPushButton *refresh = box->addButton(QStringLiteral("Refresh"), QMessageBox::AcceptRole);
    refresh->setObjectName(QStringLiteral("RefreshButton"));
    box->addButton(QMessageBox::Close);
    connect(refresh, &QPushButton::clicked, this, [this] {
        if (MenuItem1->isEnabled())
            MenuItem1Click();
    });
    box->show();
}

void TForm2::onDeviceLost(const QString &)
{
    if (!linkUp_ || ended_)
        return; // already lost (or never connected): one loss, one event
    // The link thread is already looking for the meter again (Reconnector).
    linkUp_ = false;
    setPanelText(0, QStringLiteral("Connection lost: ") + connectedDescription_);
    applyGuards();
    emit connectionLost();
}

void TForm2::onReconnected(const ConnectResult &r, bool sameModules)
{
    if (ended_)
        return;
    if (sameModules) {
        // The same meter with the same modules: everything stays as it was.
        linkUp_ = true;
        ctx_.session.DeviceListCount = 1;
        setPanelText(0, QStringLiteral("Connected to ") + r.description);
        applyGuards();
    } else {
        applyConnectResult(r); // another listing: the pages are rebuilt as "Refresh" does
    }
    emit reconnected(sameModules);
}

void TForm2::start() { selection_.FormCreate(); }

void TForm2::FormCreate()
{
    const MeterSession &s = ctx_.session;
    if (s.DeviceListCount == 0) {
        auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("PLIV system control"),
                                    QStringLiteral("No supported USB devices found."), QMessageBox::Ok);
        box->setObjectName(QStringLiteral("NoDeviceMessage"));
        box->setAttribute(Qt::WA_DeleteOnClose);
        connect(box, &QDialog::finished, this, [this] {
            ended_ = true;
            ctx_.worker.stop();
            emit programEnd();
        });
        box->open();
        return;
    }
    if (s.DeviceListCount == 1) {
        ctx_.session.SelectedDeviceIndex = s.DeviceIndexList.value(0);
        OpenSelectedDevice();
        show();
        return;
    }
    selection_.show();
}

void TForm2::OpenSelectedDevice()
{
    const uint8_t index = ctx_.session.SelectedDeviceIndex;
    AppContext *ctx = &ctx_;
    ctx_.worker.submit(QStringLiteral("connect"), [this, ctx, index] { connectOnLink(*ctx, index); });
}

void TForm2::connectOnLink(AppContext &ctx, uint8_t index)
{
    ConnectResult r;
    try {
        r = openSelectedDevice(ctx.exchange, ctx.line, index);
    } catch (const DeviceLost &) {
        // Gone between opening and listing: as good as an open that failed.
        post([this] { applyConnectResult(ConnectResult{}); });
        throw;
    }
    post([this, r] { applyConnectResult(r); });
}

void TForm2::applyConnectResult(const ConnectResult &r)
{
    if (!r.opened) {
        setPanelText(0, QStringLiteral("Connection error"));
        linkUp_ = false;
        applyGuards();
        emit connectFinished(false);
        return;
    }
    linkUp_ = true;
    connectedDescription_ = r.description;
    records_ = r.records;
    ctx_.reconnector.setTarget(r.description, r.records);
    // Every page tab may be chosen below; the guards are applied again at the end. The
    // connection's own job may still count as running: the module is chosen all the same.
    for (int i = 0; i < PageControl1->count(); ++i)
        PageControl1->setTabEnabled(i, true);
    applyingConnection_ = true;
    PagesReady = false;
    PageControl1->setVisible(false);
    for (QWidget *w : {TabSheet1, TabSheet2, TabSheet3, TabSheet4, TabSheet5, TabSheet6})
        showPageTab(w, false);
    for (QTabBar *t : {TabControl1, TabControl2, TabControl3, TabControl4, TabControl5})
        while (t->count() > 0)
            t->removeTab(0);

    ctx_.session.DeviceListCount = 1;
    setPanelText(0, QStringLiteral("Connected to ") + r.description);
    Label1->setText(QString::number(r.listingBytes));

    const auto addModuleTab = [](QTabBar *t, const QString &record) {
        t->setTabToolTip(t->addTab(record), moduleDescription(record));
    };
    int chosen = 4;
    for (const QString &rec : r.records) {
        PageControl1->setVisible(true);
        switch (modulePage(rec)) {
        case 0:
            addModuleTab(TabControl1, rec);
            addModuleTab(TabControl2, rec);
            showPageTab(TabSheet1, true);
            showPageTab(TabSheet2, true);
            chosen = 0;
            break;
        case 2:
            addModuleTab(TabControl3, rec);
            showPageTab(TabSheet3, true);
            chosen = 2;
            break;
        case 3:
            addModuleTab(TabControl4, rec);
            showPageTab(TabSheet4, true);
            chosen = 3;
            break;
        default: break;
        }
        addModuleTab(TabControl5, rec);
    }
    // A row filled while its page was hidden keeps the height of an empty row until told.
    for (QTabBar *t : {TabControl1, TabControl2, TabControl3, TabControl4, TabControl5})
        t->updateGeometry();
    // Through page 4 to the chosen page: the chosen module is selected even when its page was
    // already showing.
    PageControl1->setCurrentIndex(4);
    PagesReady = true;
    if (chosen != 4) {
        if (PageControl1->currentIndex() == chosen)
            PageControl1Change();
        else
            PageControl1->setCurrentIndex(chosen);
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

void TForm2::PageControl1Change()
{
    if (!PagesReady)
        return;
    const int index = PageControl1->currentIndex();
    auto *tabs = findChild<QTabBar *>(QStringLiteral("TabControl%1").arg(index + 1));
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
    MeterSession &s = ctx_.session;
    s.ModuleId = id;
    s.DeviceAddress = *address;
    s.DeviceKind = moduleDeviceKind(id, s.DeviceKind);
    Label34->setText(QString::number(s.DeviceKind));

    const uint8_t addr = *address;
    const int kind = s.DeviceKind;
    AppContext *ctx = &ctx_;
    ctx_.worker.submit(QStringLiteral("select module"), [this, ctx, addr, kind] {
        CommandExchange &ex = ctx->exchange;
        ex.DeviceAddress = addr;
        // A logger chosen before any meter has no channels to read: no "Device error." then.
        if (kind == 1 || kind == 2)
            pages->readChannelConfigOnLink(kind);
        if (kind == 2)
            pages->searchOnLink();
        post([this] { setPanelText(1, QStringLiteral("ready")); });
        ex.SendCommand(true, "W", {}, {}, 100);
        const uint32_t waiting = ex.link().RxQueueCount;
        const QString fw = QString::fromLatin1(ex.readWaitingText());
        post([this, waiting, fw] {
            Label1->setText(QString::number(waiting));
            Label4->setText(fw);
            Label6->setText(fw);
            Label8->setText(fw);
            emit moduleSelected();
        });
    });
}

void TForm2::sendSimple(const QByteArray &command)
{
    AppContext *ctx = &ctx_;
    ctx_.worker.submit(QString::fromLatin1(command), [ctx, command] {
        ctx->exchange.SendCommand(true, command, {}, {}, 0);
    });
}

void TForm2::askBeforeBulkErase()
{
    // Erasing cannot be undone: the records in the module are gone for good.
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("PLIV system control"),
                                QStringLiteral("Erase the whole memory of module %1?").arg(ctx_.session.ModuleId),
                                QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("BulkEraseQuestion"));
    box->setInformativeText(QStringLiteral("Every record the module holds is lost. This cannot be undone."));
    QPushButton *erase = box->addButton(QStringLiteral("Erase"), QMessageBox::DestructiveRole);
    erase->setObjectName(QStringLiteral("EraseButton"));
    box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(QMessageBox::Cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    const uint8_t address = ctx_.session.DeviceAddress;
    connect(erase, &QPushButton::clicked, this, [this, address] {
        // Only to the module the question named, and only while the meter can take it.
        if (ctx_.session.DeviceAddress == address && linkUp_ && !ctx_.worker.busy())
            sendSimple("DC");
    });
    box->open();
}

void TForm2::showLoggerPage()
{
    showPageTab(TabSheet10, true);
    PageControl3->setEnabled(true);
    PageControl1->setCurrentWidget(TabSheet10);
}

void TForm2::startLoggerWhenConnected(const QString &configFile)
{
    pendingLoggerConfig_ = configFile;
    connect(this, &TForm2::connectFinished, this, [this](bool opened) {
        if (!opened || pendingLoggerConfig_.isEmpty())
            return;
        const QString file = std::exchange(pendingLoggerConfig_, QString());
        showLoggerPage();
        if (logger->loadConfig(file) && !logger->running())
            logger->Logger_on_offClick();
    });
}

void TForm2::MenuItem1Click()
{
    // The old pages are not live while the new listing comes: no module is chosen from them.
    PagesReady = false;
    ctx_.reconnector.cancel();
    const uint8_t index = ctx_.session.SelectedDeviceIndex;
    AppContext *ctx = &ctx_;
    ctx_.worker.submit(QStringLiteral("refresh"), [this, ctx, index] {
        // Closes only a device that is open: after a failed open there is nothing to close.
        ctx->MeterLink.CloseDevice();
        connectOnLink(*ctx, index);
    });
}

void TForm2::shutdown()
{
    if (ended_)
        return;
    ended_ = true;
    // In order: the logger (the cell under way is abandoned before its file write), the
    // irrigation controller, the dosing (the pass under way ends with its waits cut short
    // and closes the relay controller), the alarm timer and a mail under way (its trace still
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

QString TForm2::workUnderWay() const
{
    QStringList work;
    if (loggerRun && loggerRun->running())
        work << QStringLiteral("the logger is measuring");
    if (ctx_.IrrigationRun.ProgramRunning.load())
        work << QStringLiteral("an irrigation programme is running");
    return work.join(QStringLiteral(" and "));
}

void TForm2::closeEvent(QCloseEvent *e)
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
    box->setInformativeText(QStringLiteral("Quitting ends it. The line the logger has begun is completed with "
                                           "\"R_ERR\" for the cells not measured, so every line of its files is "
                                           "whole."));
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
