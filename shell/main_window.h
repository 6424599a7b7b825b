// "PLIV system control": the main window. It holds the pages (each built by its class under
// ui/), the status bar with the progress bar, the menus, the connection sequence and module
// selection.
// Meter work is submitted to the link thread as jobs; their results come back queued.
#pragma once

#include "link/device_discovery.h"
#include "link/reconnector.h"

#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <QUrl>
#include <functional>

class QAction;
class QLabel;
class QMenu;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QStatusBar;
class QTabBar;
class QTabWidget;

namespace pliv {

namespace ui {
class LoggerModulePages;
class MeterPages;
class CalibrationPages;
class LoggerPages;
class ServicePages;
class EmergencyPage;
class IrrigationPage;
}
namespace logging {
class LoggerRun;
}
class AppContext;
class SelectionWindow;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(AppContext &ctx, SelectionWindow &selection, QWidget *parent = nullptr);
    ~MainWindow() override;

    // Program start: the selection window enumerates, then onDevicesEnumerated decides.
    void start();
    // The device decision after enumeration: the only meter listed (the relay controller is
    // none), or the one named by --device, is taken at once; with several the operator chooses
    // in "USB selection". An unattended start never waits for that: it reports what stops it
    // and, with no meter (or not the one named), looks for it every few seconds.
    void onDevicesEnumerated();
    // The program's exit status once it has ended: 1 when it ended because no meter could be
    // used, else 0.
    int exitStatus() const { return exitStatus_; }

    // Connects to the device the session names, as a job of the link thread; the result comes
    // back to applyConnectResult, which fills every page's module tabs and chooses a module.
    void connectSelectedDevice();
    void applyConnectResult(const ConnectResult &r);
    // Chooses the module of the page and module tab shown: where the meter's commands go. The
    // window takes the module as chosen (the session's module, its kind and the pages' values)
    // only when the choice's job is done; otherwise it shows the module chosen before again.
    void selectShownModule();
    // "Refresh": reconnects to the same device and lists its modules again.
    void refresh();
    // Unattended start: load this logger configuration and start logging once the meter is
    // connected (the first time only).
    void startLoggerWhenConnected(const QString &configFile);
    // Unattended start: load this irrigation programme now and press START once the logger
    // runs after the first connection. What cannot be done comes as startProblem, never as a
    // message box.
    void startProgrammeWhenLoggerRuns(const QString &programmeFile);
    void showLoggerPage();
    // Ends the program as "Quit" does, without asking first even while work is under way: the
    // system asked it to end (a shutdown, a service manager, Ctrl+C in a terminal). The reason
    // goes into the event log.
    void quitWithoutAsking(const QString &reason);

    // Opens an address in the default browser or mail program; tests replace it.
    std::function<void(const QUrl &)> openUrl;

    // Disabled while an operator's meter job runs, so no second operation can start inside one.
    void guardWhileBusy(QWidget *w);
    void guardWhileBusy(QAction *a);
    // Disabled as above, and also while no meter is connected (the link is not open, or the
    // meter was lost and is not back yet).
    void guardMeterControl(QWidget *w);
    bool linkUp() const { return linkUp_; }

    // The status bar's panels: 0 the connection, 1 the module.
    QString panelText(int panel) const;
    void setPanelText(int panel, const QString &text);
    // An operator's job that ends without being done (the meter is not connected or was lost,
    // the job failed) is named in the status bar, unless its page tells of that end itself:
    // such a page names its job here.
    void endToldByItsPage(const QString &jobName);

    // The window's parts. The module tabs, firmware labels, service tabs and logger tabs
    // belong to their pages; they are named here too for the connection and for tests.
    QStatusBar *mainStatusBar;
    QProgressBar *progressBar;
    QLabel *alarmIndicator; // the active alarms, in red, until cleared
    QLabel *fileNoticeLabel; // where the last file written for the operator went (full text as tool tip)
    QLabel *jobNoticeLabel;  // the operator's last job that was not done, and why
    QTabWidget *pageTabs;
    QWidget *multiplexedPage, *multiplexedLoggerPage, *gprsLoggerPage, *handheldPage, *servicePage, *loggerPage, *infoPage;
    QTabBar *multiplexedModuleTabs, *multiplexedLoggerModuleTabs, *gprsLoggerModuleTabs, *handheldModuleTabs, *serviceModuleTabs;
    QTabWidget *serviceTabs, *loggerTabs;
    QWidget *pressureCalTab;
    QLabel *queueBytesLabel;  // "input queue bytes:" value, on the "Service" page
    QLabel *multiplexedFirmwareLabel, *gprsLoggerFirmwareLabel, *handheldFirmwareLabel; // firmware versions
    QLabel *deviceKindLabel; // DeviceKind, hidden
    QMenu *contextMenu;
    QAction *refreshAction, *loggerAction, *serviceAction;
    QAction *quitAction, *infoAction, *shortcutsAction;
    ui::LoggerModulePages *loggerModules; // the two logger module pages and their buttons

    bool PagesReady = false;
    ui::MeterPages *pages = nullptr; // the meter pages' controls and handlers
    ui::CalibrationPages *calibration = nullptr;
    logging::LoggerRun *loggerRun = nullptr;
    ui::LoggerPages *logger = nullptr;
    ui::ServicePages *service = nullptr; // the "Service" page's tabs
    ui::EmergencyPage *emergency = nullptr; // the alarm timer and the alarm mail
    ui::IrrigationPage *irrigation = nullptr;

signals:
    void programEnd();
    // Something the unattended start could not do (a programme that cannot be loaded or
    // started, saved settings that cannot be read), in words for standard error and a log.
    void startProblem(const QString &text);
    // A module was selected and its firmware version shown (tests wait for it).
    void moduleSelected();
    void connectFinished(bool opened);
    // The meter was lost, and came back (tests wait for these).
    void connectionLost();
    void reconnected(bool sameModules);

protected:
    void closeEvent(QCloseEvent *e) override;

private:
    template <class F> void post(F &&f) { QMetaObject::invokeMethod(this, std::forward<F>(f), Qt::QueuedConnection); }
    QWidget *buildInfoPage();
    void giveButtonsMnemonics();
    void showPageTab(QWidget *page, bool visible);
    void showFtError(const QString &text, uint64_t job);
    void onDeviceLost(const QString &report);
    void connectOnLink(AppContext &ctx, uint8_t index, const DeviceIdentity &identity); // on the link thread
    // Connects to the device taken as the meter, by its serial number or port when the driver
    // tells either.
    void takeMeter(const ListedDevice &device);
    // An unattended start without its meter: lists the devices every few seconds until it is there.
    void lookForMeter();
    void reportSeveralMeters(const QList<ListedDevice> &listed, const QList<int> &meters);
    // Into the event log (and on standard error).
    void recordEvent(const QString &text);
    // A failure that stops unattended work: recorded, shown in the status bar, and the "TDR
    // error" alarm raised with it as its cause so that it is mailed when mail is set up.
    // overWhenConnected: the cause is over once a meter is connected.
    void reportUnattendedFailure(const QString &text, bool overWhenConnected = false);
    // A meter is connected: the causes of the "TDR error" alarm about reaching it are over.
    void endConnectionCauses();
    // The pages in tab order up to "Service", each with its row of module tabs.
    QList<QTabBar *> moduleRows() const;
    // The module of the module tab shown; empty on a page without module tabs.
    QString shownModuleId() const;
    struct ModuleReading; // what a module choice read from the meter
    // On the link thread, with the module addressed: nothing reaches the pages before the
    // choice is done.
    static void readModuleOnLink(CommandExchange &ex, int kind, ModuleReading &read);
    void moduleChoiceEnded(int page, const QString &id, uint8_t address, int kind, const ModuleReading &read,
                           const JobEnd &end);
    // Shows the page and module tab of the module chosen last, without choosing it again.
    void showChosenModule();
    void onJobEnded(const QString &job, const JobEnd &end);
    void showJobNotice(const QString &job, const QString &text);
    Reconnector::Connected reconnectedHandler();
    void onReconnected(const ConnectResult &r, bool sameModules);
    void applyGuards();
    void showConnectionMessage(const QString &name, const QString &text);
    void shutdown();
    // What closing would cut short, as words for the question ("the logger is measuring");
    // empty when nothing runs.
    QString workUnderWay() const;
    void buildMenuBar();
    void showKeyboardShortcuts();

    AppContext &ctx_;
    SelectionWindow &selection_;
    QLabel *connectionPanel_, *modulePanel_;
    struct Guarded {
        QPointer<QWidget> widget;
        bool needsLink;
    };
    QList<Guarded> guardedWidgets_;
    QList<QPointer<QAction>> guardedActions_;
    bool ended_ = false;
    bool quitConfirmed_ = false;     // the operator chose to quit although work was under way
    QPointer<QMessageBox> quitQuestion_;
    bool linkUp_ = false;            // a meter is connected and answering
    bool applyingConnection_ = false; // a new listing is being applied
    // The page whose module was chosen last (the one the link addresses); -1 when none of this
    // listing was chosen yet.
    int chosenPage_ = -1;
    bool showingChosenModule_ = false; // the tabs are being set back: no module is chosen
    QString noticeJob_;                // the job jobNoticeLabel tells of
    QSet<QString> endsToldElsewhere_;
    bool pageToldNextEnd_ = false; // a page has told of the job whose end comes next
    QString pendingLoggerConfig_;
    bool deviceChosen_ = false;     // a device was taken as the meter (by the program or the operator)
    DeviceIdentity chosenDevice_;   // its description, and what it is opened by
    int exitStatus_ = 0;
    bool loggerStartHeldUp_ = false; // the status bar says why the logger's start waits
    QString connectedDescription_;  // the device of the last successful connection
    QString lostMeterCause_;        // the "TDR error" cause of the meter lost, until it is back
    QStringList connectionCauses_;  // causes raised while no meter could be reached
    QList<QString> records_;        // its module listing
    // The failure report shown last: later reports of the same job, or with the same text,
    // are counted into it instead of opening another box.
    QPointer<QMessageBox> ftErrorBox_;
    uint64_t ftErrorJob_ = 0;
    QString ftErrorText_;
    int ftErrorCount_ = 0;
};

} // namespace pliv
