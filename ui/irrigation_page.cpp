/*
 * Builds the controls of the irrigation and spy tabs and turns clicks into changes of the shared
 * run state, the dose table and two workers, the controller's thread and the relay link. A
 * programme is loaded first, which fills config_ and the grids; START then makes a new controller
 * from it, PAUSE and RESUME flip only the shared paused flag, and STOP ends the controller.
 * ProgramRunning guards these steps: loading and manual irrigation are refused while it is set,
 * PAUSE and STOP while it is not. Whatever the controller, the relay link or the logs report comes
 * back through toWindow_, so that widgets are touched on the window's thread.
 */
#include "ui/irrigation_page.h"

#include "ui/file_dialogs.h"
#include "ui/greyed_reasons.h"
#include "ui/named.h"
#include "ui/number_fields.h"

#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cmath>

namespace pliv::ui {

namespace {

// Every cell of the initial rows gets an empty item, so setCell() finds one to write to. Rows
// added later by setRowCount() start without items; setCell() creates those at the first write.
QTableWidget *grid(const QString &name, const QStringList &headings, int rows, QWidget *parent)
{
    auto *g = named(new QTableWidget(rows, int(headings.size()), parent), name);
    g->setHorizontalHeaderLabels(headings);
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->setTabKeyNavigation(false); // arrows move between cells, Tab on to the next control
    g->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < g->columnCount(); ++c)
            g->setItem(r, c, new QTableWidgetItem);
    return g;
}

// A row or column past the end is ignored, so a caller may offer more cells than the grid has. A
// cell without an item gets a new one, which the table then owns.
void setCell(QTableWidget *g, int row, int column, const QString &text)
{
    if (row >= g->rowCount() || column >= g->columnCount())
        return;
    if (QTableWidgetItem *item = g->item(row, column))
        item->setText(text);
    else
        g->setItem(row, column, new QTableWidgetItem(text));
}

} // namespace

// parts is copied, but it holds references: the clock, run state, dose table, logs, relay and
// results must all outlive the page. The controls are children of the two tabs, while the page
// itself belongs to dialogParent.
IrrigationPage::IrrigationPage(IrrigationParts parts, QWidget *tab, QWidget *spyTab, QWidget *dialogParent)
    : QObject(dialogParent), parts_(parts), dialogParent_(dialogParent), toWindow_(parts.clock, this)
{
    setObjectName(QStringLiteral("IrrigationPage"));
    chooseConfigFile = [this] {
        FileRequest request;
        request.save = false;
        request.title = QStringLiteral("Open");
        request.directory = QStringLiteral("..");
        request.filter = QStringLiteral("CSV file (*.csv);; All files ( *.*)");
        request.objectName = QStringLiteral("OpenDialog1");
        return askForFile(dialogParent_, request);
    };

    auto *lay = new QVBoxLayout(tab);
    auto *top = new QGridLayout;
    loadConfigButton = named(new QPushButton(QStringLiteral("Load configuration"), tab), QStringLiteral("loadConfigButton"));
    programmeFileCaption = named(new QLabel(QStringLiteral("Configuration file:"), tab), QStringLiteral("programmeFileCaption"));
    programmeFileLabel = named(new QLabel(QStringLiteral("N/A"), tab), QStringLiteral("programmeFileLabel"));
    objectCountCaption = named(new QLabel(QStringLiteral("Number of objects:"), tab), QStringLiteral("objectCountCaption"));
    objectCountLabel = named(new QLabel(QStringLiteral("0"), tab), QStringLiteral("objectCountLabel"));
    cycleCountCaption = named(new QLabel(QStringLiteral("Number of cycles:"), tab), QStringLiteral("cycleCountCaption"));
    cycleCountLabel = named(new QLabel(QStringLiteral("0"), tab), QStringLiteral("cycleCountLabel"));
    dosageIntervalCaption = named(new QLabel(QStringLiteral("Dosage interval in min.:"), tab), QStringLiteral("dosageIntervalCaption"));
    dosageIntervalField = named(new WholeField(QStringLiteral("Dosage interval in min."), tab), QStringLiteral("dosageIntervalField"));
    // The programme file's range: the field shows the interval in force, and Modify applies it.
    dosageIntervalField->setRange(irrigation::MinDosageInterval, irrigation::MaxDosageInterval);
    dosageIntervalField->setValue(10);
    dosageIntervalField->setToolTip(QStringLiteral("Manual change of the dosage interval is possible only when the program is paused."));
    dosageIntervalField->setReadOnly(true);
    modifyIntervalButton = named(new QPushButton(QStringLiteral("Modify"), tab), QStringLiteral("modifyIntervalButton"));
    startButton = named(new QPushButton(QStringLiteral("START"), tab), QStringLiteral("startButton"));
    pauseButton = named(new QPushButton(QStringLiteral("PAUSE"), tab), QStringLiteral("pauseButton"));
    stopButton = named(new QPushButton(QStringLiteral("STOP"), tab), QStringLiteral("stopButton"));
    const QString whileRunning = QStringLiteral("Not while the irrigation programme runs: STOP it first.");
    setGreyedReason(loadConfigButton, whileRunning);
    // START is greyed by showRunning() and by clearProgramme(). The second also hides it, so the
    // reason only has to fit a running programme.
    setGreyedReason(startButton, QStringLiteral("The programme is running: PAUSE it to resume later, or STOP it."));
    setGreyedReason(pauseButton, QStringLiteral("The programme is not running."));
    setGreyedReason(stopButton, QStringLiteral("The programme is not running."));
    top->addWidget(loadConfigButton, 0, 0);
    top->addWidget(programmeFileCaption, 0, 1);
    top->addWidget(programmeFileLabel, 0, 2, 1, 3);
    top->addWidget(objectCountCaption, 1, 1);
    top->addWidget(objectCountLabel, 1, 2);
    top->addWidget(cycleCountCaption, 1, 3);
    top->addWidget(cycleCountLabel, 1, 4);
    top->addWidget(dosageIntervalCaption, 2, 1);
    top->addWidget(dosageIntervalField, 2, 2);
    top->addWidget(modifyIntervalButton, 2, 3);
    auto *run = new QHBoxLayout;
    run->addWidget(startButton);
    run->addWidget(pauseButton);
    run->addWidget(stopButton);
    run->addStretch();
    lay->addLayout(top);
    lay->addLayout(run);
    cycleGrid = grid(QStringLiteral("cycleGrid"),
                     {QStringLiteral("Current Cycle No."), QStringLiteral("Duration"), QStringLiteral("Time Remaining"),
                      QStringLiteral("Next Dosage In")},
                     1, tab);
    cycleGrid->setMaximumHeight(70);
    // Starts with no rows; loadProgrammePath() sets one row for each object of the programme.
    objectGrid = grid(QStringLiteral("objectGrid"),
                   {QStringLiteral("Object Label"), QStringLiteral("Target Value"), QStringLiteral("Measured Value"),
                    QStringLiteral("Active Probes No.")},
                   0, tab);
    cycleGrid->setAccessibleName(QStringLiteral("Irrigation cycle"));
    objectGrid->setAccessibleName(QStringLiteral("Irrigation objects"));
    lay->addWidget(cycleGrid);
    lay->addWidget(objectGrid, 1);

    auto *manual = new QGroupBox(tab);
    auto *ml = new QHBoxLayout(manual);
    relayDeviceField = named(new WholeField(QStringLiteral("Dev.No."), manual), QStringLiteral("relayDeviceField"));
    relayDeviceField->setRange(0, 15);
    relayDeviceField->setValue(1);
    relayChannelField = named(new WholeField(QStringLiteral("channel"), manual), QStringLiteral("relayChannelField"));
    relayChannelField->setRange(1, 8);
    relayChannelField->setValue(1);
    manualDoseField = named(new DecimalField(QStringLiteral("dose [ml]"), manual), QStringLiteral("manualDoseField"));
    manualDoseField->setRange(0, 100);
    manualDoseField->setDecimals(1);
    manualDoseField->setSingleStep(1);
    manualDoseField->setValue(0);
    // Zero is a real setting and not merely the lower end: it selects dosing by flow-meter pulses.
    // The start value of 60 ml/min equals 1 ml a second.
    manualFlowField = named(new DecimalField(QStringLiteral("flow [ml/min]"), manual), QStringLiteral("manualFlowField"));
    manualFlowField->setRange(0, 500);
    manualFlowField->setDecimals(1);
    manualFlowField->setSingleStep(0.1);
    manualFlowField->setValue(60);
    manualIrrigationButton = named(new QPushButton(QStringLiteral("Manual irrigation"), manual), QStringLiteral("manualIrrigationButton"));
    setGreyedReason(manualIrrigationButton, whileRunning);
    // The order here is the order on screen, left to right. The captions are plain Latin-1 text,
    // as fromLatin1() below expects.
    const std::pair<const char *, QWidget *> settings[] = {
        {"Dev.No.", relayDeviceField}, {"channel", relayChannelField}, {"dose [ml]", manualDoseField}, {"flow [ml/min]", manualFlowField}};
    for (const auto &[caption, w] : settings) {
        auto *l = new QLabel(QString::fromLatin1(caption), manual);
        // The buddy link ties the caption to its field, also for accessibility tools.
        l->setBuddy(w);
        ml->addWidget(l);
        ml->addWidget(w);
    }
    ml->addWidget(manualIrrigationButton);
    manualOutcomeLabel = named(new QLabel(manual), QStringLiteral("manualOutcomeLabel"));
    manualOutcomeLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ml->addWidget(manualOutcomeLabel, 1);
    relayDeviceField->setToolTip(QStringLiteral("Number of the relay controller on the RS-485 bus (0-15)"));
    relayChannelField->setToolTip(QStringLiteral("Valve channel of that relay controller (1-8)"));
    manualFlowField->setToolTip(QStringLiteral("Flow through the valve; 0 doses by flow-meter pulses instead of time"));
    manualIrrigationButton->setToolTip(QStringLiteral("Opens the chosen valve once for the dose (only while no programme runs)"));
    lay->addWidget(manual);

    auto *slay = new QVBoxLayout(spyTab);
    auto *sbuttons = new QHBoxLayout;
    forceDoseButton = named(new QPushButton(QStringLiteral("force dose"), spyTab), QStringLiteral("forceDoseButton"));
    spyRefreshButton = named(new QPushButton(QStringLiteral("Spy refresh"), spyTab), QStringLiteral("spyRefreshButton"));
    spyDoseButton = named(new QPushButton(QStringLiteral("spy wdose"), spyTab), QStringLiteral("spyDoseButton"));
    spyRefreshButton->setToolTip(QStringLiteral("Shows the logger's latest results, by code slot and module"));
    spyDoseButton->setToolTip(QStringLiteral("Shows the dose table in ml, by relay channel and controller"));
    forceDoseButton->setToolTip(QStringLiteral("Doses the current dose table once more"));
    for (QPushButton *b : {spyRefreshButton, spyDoseButton, forceDoseButton})
        sbuttons->addWidget(b);
    sbuttons->addStretch();
    slay->addLayout(sbuttons);
    QStringList spyHeadings;
    // The headings count from 0, so a heading equals the first index of the tables shown here. The
    // 16 columns and 15 rows must match the loops in showLoggerResults() and showDoseTable(),
    // because setCell() drops anything beyond them without a word.
    for (int c = 0; c < 16; ++c)
        spyHeadings << QString::number(c);
    spyGrid = grid(QStringLiteral("spyGrid"), spyHeadings, 15, spyTab);
    // Sixteen columns stretched to the tab's width would be too narrow to read, so this grid gives
    // up the stretching set by grid() and lets the operator size them.
    spyGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    spyGrid->setAccessibleName(QStringLiteral("Spy logger table"));
    slay->addWidget(spyGrid, 1);

    connect(loadConfigButton, &QPushButton::clicked, this, &IrrigationPage::onLoadConfigClicked);
    connect(startButton, &QPushButton::clicked, this, &IrrigationPage::startOrResumeProgramme);
    connect(pauseButton, &QPushButton::clicked, this, &IrrigationPage::pauseProgramme);
    connect(stopButton, &QPushButton::clicked, this, &IrrigationPage::stopProgramme);
    connect(modifyIntervalButton, &QPushButton::clicked, this, &IrrigationPage::modifyDosageInterval);
    connect(manualIrrigationButton, &QPushButton::clicked, this, &IrrigationPage::irrigateManually);
    connect(forceDoseButton, &QPushButton::clicked, this, &IrrigationPage::forceDose);
    connect(spyRefreshButton, &QPushButton::clicked, this, &IrrigationPage::showLoggerResults);
    connect(spyDoseButton, &QPushButton::clicked, this, &IrrigationPage::showDoseTable);
    // The flow is read by the dosing thread at every command, so it stays editable.
    parts_.state.flow.store(manualFlowField->value());
    connect(manualFlowField, &QDoubleSpinBox::valueChanged, this, [this](double v) { parts_.state.flow.store(v); });
    // A typed number outside a field's range is told as every other error of the page.
    showRefusals({dosageIntervalField, relayDeviceField, relayChannelField, manualDoseField, manualFlowField}, this,
                 [this](const QString &text) { message(text); });
    // A file that cannot be written is told once, from whichever thread found it.
    parts_.logs.setReporter([this](const QString &text) {
        // message() creates a widget, which Qt allows only on the window's thread, hence the
        // detour for a report that may come from another one.
        toWindow_.post([this, text] { message(text); });
    });

    // Comes last because it touches nearly every control made above. It puts the page in its state
    // without a programme: grids, run buttons and interval hidden, the shared flags cleared.
    clearProgramme();
}

// The controller's hooks and the log reporter both capture this page. The thread is ended first,
// while toWindow_ still exists for a late hook, and then the reporter is taken out of the logs,
// which outlive the page.
IrrigationPage::~IrrigationPage()
{
    shutdown();
    parts_.logs.setReporter({});
}

// May be called repeatedly: an empty thread_ means there is no controller to end. It leaves
// ProgramRunning, the buttons and the relay's dosing as they are; stopProgramme() is the one that
// also resets those.
void IrrigationPage::shutdown()
{
    if (thread_) {
        thread_->stop();
        thread_.reset();
    }
}

// The box does not block: the call returns at once, the programme's displays keep arriving, and
// several boxes can be open together, as when a failed load gives several messages. Each box
// deletes itself when closed.
void IrrigationPage::message(const QString &text)
{
    auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("PLIV system control"), text, QMessageBox::Ok,
                                dialogParent_);
    box->setObjectName(QStringLiteral("IrrigationMessage"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
    emit messageShown(text);
}

// Gives lines such as "<timestamp> => Program paused." in the control log, with the time taken
// from the shared clock.
void IrrigationPage::log(const QString &event) { parts_.logs.control(parts_.clock.timestamp() + QStringLiteral(" => ") + event); }

// Cells are cycle number, duration, time remaining and next dosage, in that order. A shorter list
// leaves the remaining columns as they were; a longer one is cut at four.
void IrrigationPage::setCycleRow(const QStringList &cells)
{
    for (int c = 0; c < 4 && c < cells.size(); ++c)
        setCell(cycleGrid, 0, c, cells[c]);
}

void IrrigationPage::onLoadConfigClicked() { chooseProgramme(); }

// The operator's way to load: messages of a failed load appear as boxes. Cancelling the file
// dialog keeps the programme loaded before, since the page is cleared only once a path is known.
void IrrigationPage::chooseProgramme()
{
    if (parts_.state.ProgramRunning.load())
        return; // the programme is never changed under its running threads
    loadConfigButton->setText(QStringLiteral("Loading..."));
    // Greyed before the dialog opens, so that a second click cannot start another load while the
    // first is still choosing its file.
    loadConfigButton->setEnabled(false);
    // An unset chooser counts as a cancelled dialog; calling an empty std::function would throw.
    const QString path = chooseConfigFile ? chooseConfigFile() : QString();
    if (!path.isEmpty()) {
        for (const QString &m : loadProgrammePath(path))
            message(m);
    }
    // clearProgramme() left START greyed, and loadProgrammePath() only makes it visible, so it is
    // enabled here. After a failed load it stays hidden, and startOrResumeProgramme() would return
    // anyway for want of a programme.
    startButton->setEnabled(true);
    // Needed for the cancelled dialog: on that path clearProgramme() has not run, and the button
    // would keep its "Loading..." caption and stay greyed.
    loadConfigButton->setText(QStringLiteral("Load configuration"));
    loadConfigButton->setEnabled(true);
    parts_.state.ProgramRunning.store(false);
}

// Clears the page first, so a failed load leaves no programme at all rather than the previous one.
// The callers must make sure that nothing is running, and must enable START afterwards.
QStringList IrrigationPage::loadProgrammePath(const QString &path)
{
    clearProgramme();
    const irrigation::ProgrammeLoad load = irrigation::loadProgramme(path);
    if (!load.ok) {
        clearProgramme();
        return load.messages;
    }
    config_ = load.config;
    // front() needs at least one cycle, and further down at least one target value for each
    // object. Both rest on loadProgramme() reporting ok only for such a programme, as nothing here
    // checks them.
    const irrigation::IrrigationCycle &first = config_.cycles.front();
    programmeFileLabel->setText(config_.fileName);
    objectCountLabel->setText(QString::number(config_.ObjectCount()));
    cycleCountLabel->setText(QString::number(config_.CycleCount()));
    // The shared value is the interval in force; the field next to it only displays it. Both take
    // the first cycle's interval, so page and run state agree before START.
    parts_.state.DosageInterval.store(first.interval);
    dosageIntervalField->setValue(first.interval);
    cycleGrid->setVisible(true);
    // As the running programme shows a cycle's start: one format before and after START.
    const QString duration = irrigation::cycleDurationText(first.duration);
    // The duration stands in two columns because at the start of cycle 1 the time remaining is
    // still the whole duration.
    setCycleRow({QStringLiteral("1"), duration, duration, irrigation::dosageIntervalText(first.interval)});
    for (QWidget *w : {static_cast<QWidget *>(startButton), static_cast<QWidget *>(stopButton), static_cast<QWidget *>(pauseButton),
                       static_cast<QWidget *>(dosageIntervalField), static_cast<QWidget *>(dosageIntervalCaption),
                       static_cast<QWidget *>(objectGrid)})
        w->setVisible(true);
    // A programme with fewer objects than the last one drops the surplus rows; one with more gets
    // rows without items, which setCell() fills below.
    objectGrid->setRowCount(config_.ObjectCount());
    for (int i = 0; i < config_.ObjectCount(); ++i) {
        const irrigation::IrrigationObject &o = config_.objects[i];
        // Until the controller sends its first display, the row shows the object's address, its
        // first target and "N/A" for the reading. show() then overwrites all four columns.
        setCell(objectGrid, i, 0, o.address);
        setCell(objectGrid, i, 1, irrigation::generalNumber(o.target.front()));
        setCell(objectGrid, i, 2, QStringLiteral("N/A"));
        setCell(objectGrid, i, 3, QString());
    }
    parts_.state.CurrentCycle.store(0);
    return {};
}

// The unattended counterpart of chooseProgramme(): the same load, but the reasons come back as one
// text instead of boxes. Two messages "A" and "B" give "Irrigation programme <path> not loaded: A
// B".
QString IrrigationPage::loadProgrammeFile(const QString &path)
{
    if (parts_.state.ProgramRunning.load())
        return QStringLiteral("Irrigation programme %1 not loaded: a programme is running.").arg(path);
    const QStringList messages = loadProgrammePath(path);
    startButton->setEnabled(true);
    parts_.state.ProgramRunning.store(false);
    if (messages.isEmpty())
        return {};
    return QStringLiteral("Irrigation programme %1 not loaded: %2").arg(path, messages.join(QLatin1Char(' ')));
}

// Stricter than the START button: without a running logger it refuses, whereas
// startOrResumeProgramme() warns and starts all the same. With nobody there to read a box, the
// reason is returned instead.
QString IrrigationPage::startLoadedProgramme()
{
    if (!config_.loaded())
        return QStringLiteral("No irrigation programme is loaded: START not pressed.");
    // A paused programme still counts as running, so it is reported as success and is not resumed.
    if (parts_.state.ProgramRunning.load())
        return {};
    // If no loggerRunning function was given, the logger's state is not asked and the start goes
    // ahead.
    if (parts_.loggerRunning && !parts_.loggerRunning())
        return QStringLiteral("Irrigation programme %1 not started: the logger is not running, so no readings "
                              "would arrive.").arg(config_.fileName);
    startOrResumeProgramme();
    return {};
}

// Resets flags and doses but ends no thread, so it must not run while a controller is active. The
// constructor uses it for the first state and loadProgrammePath() before every load.
void IrrigationPage::clearProgramme()
{
    programmeFileLabel->setText(QStringLiteral("N/A"));
    config_ = {};
    parts_.state.CurrentCycle.store(0);
    objectCountLabel->setText(QStringLiteral("0"));
    cycleCountLabel->setText(QStringLiteral("0"));
    dosageIntervalField->setValue(dosageIntervalField->minimum());
    loadConfigButton->setText(QStringLiteral("Load configuration"));
    loadConfigButton->setEnabled(true);
    objectGrid->setVisible(false);
    cycleGrid->setVisible(false);
    setCycleRow({QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0")});
    // Hidden and greyed together. A successful load shows the three again but enables none of
    // them: START is enabled by the load's caller, PAUSE and STOP by showRunning().
    for (QPushButton *b : {startButton, stopButton, pauseButton}) {
        b->setVisible(false);
        b->setEnabled(false);
    }
    dosageIntervalField->setVisible(false);
    dosageIntervalCaption->setVisible(false);
    dosageIntervalField->setReadOnly(true);
    // Doses left from the previous programme, and a forced dose still waiting, must not reach the
    // valves under the next one.
    parts_.doses.reset(); // every entry 0 and DosePending cleared
    parts_.state.ProgramRunning.store(false);
    parts_.state.paused.store(false);
    modifyIntervalButton->setVisible(false);
}

// One button serves both cases. Not running: a new controller starts from config_. Running and
// paused: only the flag is cleared, and the same controller goes on. Running and not paused:
// nothing happens.
void IrrigationPage::startOrResumeProgramme()
{
    if (!config_.loaded())
        return;
    // The shared paused flag decides; the caption "RESUME" only shows it.
    const bool resume = parts_.state.ProgramRunning.load() && parts_.state.paused.load();
    if (!parts_.state.ProgramRunning.load()) {
        if (parts_.loggerRunning && !parts_.loggerRunning())
            message(QStringLiteral("The logger is not running, so no readings arrive: the objects show \"N/A\" and "
                                   "get no water until the logger is started on the \"Logger control\" tab."));
        // Both flags are set before the controller's thread and the dosing start, so neither can
        // meet the state of an earlier run.
        parts_.state.ProgramRunning.store(true);
        parts_.state.paused.store(false);
        showRunning();
        loadConfigButton->setEnabled(false);
        irrigation::IrrigController::Hooks hooks;
        // The controller's thread hands everything on to the window's.
        // What the grids show is a state: only the latest waiting reaches the window.
        hooks.show = [this](const irrigation::IrrigController::Display &d) {
            // The address of this static is the key under which a newer display replaces one still
            // waiting. The interval hook has a static of its own, hence another address, so the
            // two kinds never replace each other. The display is captured by value, as it is shown
            // after the hook has returned.
            static const char kind = 0;
            toWindow_.postLatest(&kind, [this, d] { show(d); });
        };
        hooks.interval = [this](int minutes) {
            static const char kind = 0;
            toWindow_.postLatest(&kind, [this, minutes] { dosageIntervalField->setValue(minutes); });
        };
        // Completion is an event, not a state, so it goes through post() and is not replaced by a
        // later one. The flags stay as they are: the programme counts as running until STOP is
        // pressed.
        hooks.completed = [this] {
            toWindow_.post([this] { message(QStringLiteral("All programmed cycles completed.")); });
        };
        shutdown(); // a controller that ended by itself is joined before the next
        thread_ = std::make_unique<irrigation::IrrigationThread>(
            std::make_unique<irrigation::IrrigController>(config_, parts_.state, parts_.doses, parts_.results, parts_.logs,
                                                          parts_.clock, hooks),
            parts_.clock, parts_.logs);
        thread_->start();
        parts_.relay.startDosing();
        emit programmeStarted();
    } else if (resume) {
        log(QStringLiteral("Program resumed."));
        startButton->setText(QStringLiteral("START"));
        parts_.state.paused.store(false);
        showRunning();
    }
}

// Shared by START and RESUME so that both leave the same controls. The interval is locked again
// and "Modify" hidden, because changing it by hand is allowed only during a pause.
void IrrigationPage::showRunning()
{
    startButton->setEnabled(false);
    pauseButton->setEnabled(true);
    modifyIntervalButton->setVisible(false);
    manualIrrigationButton->setEnabled(false);
    dosageIntervalField->setReadOnly(true);
    stopButton->setEnabled(true);
}

// The controller's thread is kept and only sees the flag. ProgramRunning stays set, which is how
// startOrResumeProgramme() tells RESUME from a fresh START, and why loading and manual irrigation
// stay barred.
void IrrigationPage::pauseProgramme()
{
    if (!parts_.state.ProgramRunning.load())
        return;
    startButton->setText(QStringLiteral("RESUME"));
    parts_.state.paused.store(true);
    pauseButton->setEnabled(false);
    stopButton->setEnabled(true);
    startButton->setEnabled(true);
    modifyIntervalButton->setVisible(true);
    dosageIntervalField->setReadOnly(false);
    log(QStringLiteral("Program paused."));
}

// Writes only the shared interval; config_ keeps the value from the file. The programme stays
// paused until RESUME.
void IrrigationPage::modifyDosageInterval()
{
    if (!dosageIntervalField->accept())
        return; // refused, and told: the interval in force stays, and nothing is logged
    const int minutes = int(std::nearbyint(double(dosageIntervalField->value())));
    parts_.state.DosageInterval.store(minutes);
    log(QStringLiteral("Dosage frequency modified to %1 min.").arg(minutes));
}

// Works from the running and the paused state alike. config_ is kept, so START can run the same
// programme again from its first cycle without a new load.
void IrrigationPage::stopProgramme()
{
    if (!parts_.state.ProgramRunning.load())
        return;
    shutdown();                   // the controller ends after the step under way
    parts_.relay.stopDosing();    // the pass under way commands no further valve
    stopButton->setEnabled(false);
    pauseButton->setEnabled(false);
    startButton->setEnabled(true);
    modifyIntervalButton->setVisible(false);
    manualIrrigationButton->setEnabled(true);
    loadConfigButton->setEnabled(true);
    dosageIntervalField->setReadOnly(true);
    startButton->setText(QStringLiteral("START"));
    parts_.state.paused.store(false);
    // Cleared only after the controller's thread has ended. Earlier, a new load could change the
    // programme while that thread was still at work.
    parts_.state.ProgramRunning.store(false);
    log(QStringLiteral("Program stopped."));
    parts_.state.CurrentCycle.store(0);
    emit programmeStopped();
}

// Runs on the window's thread, called from the posted display. The row check covers a display
// whose number of objects differs from the grid's: surplus rows are left out.
void IrrigationPage::show(const irrigation::IrrigController::Display &d)
{
    setCycleRow({d.cycle, d.duration, d.remaining, d.next});
    for (int i = 0; i < d.rows.size() && i < objectGrid->rowCount(); ++i) {
        const auto &r = d.rows[i];
        setCell(objectGrid, i, 0, r.label);
        setCell(objectGrid, i, 1, r.target);
        setCell(objectGrid, i, 2, r.measured);
        setCell(objectGrid, i, 3, r.active);
    }
}

// Sends one valve command outside any programme and returns before the outcome is known. The label
// goes from "Sending..." to "Not sent." or to the command with its acknowledgement.
void IrrigationPage::irrigateManually()
{
    if (parts_.state.ProgramRunning.load())
        return;
    // Checks all four fields before anything is sent; one refused entry stops the whole command.
    if (!acceptTyped({relayDeviceField, relayChannelField, manualDoseField, manualFlowField}))
        return;
    // The settings are read here; the command goes out on the relay link's own thread.
    const int device = relayDeviceField->value(), channel = relayChannelField->value();
    manualOutcomeLabel->setText(QStringLiteral("Sending..."));
    // Device and channel are captured by value, so the outcome names the valve that was commanded
    // even if the operator has changed the fields meanwhile.
    parts_.relay.manual(device, channel, manualDoseField->value(), manualFlowField->value(),
                        [this, device, channel](const irrigation::RelayThread::ManualOutcome &outcome) {
                            toWindow_.post([this, device, channel, outcome] {
                                if (!outcome.error.isEmpty()) {
                                    manualOutcomeLabel->setText(QStringLiteral("Not sent."));
                                    message(outcome.error);
                                } else {
                                    manualOutcomeLabel->setText(
                                        QStringLiteral("Sent %1 to device %2, channel %3: %4")
                                            .arg(QString::fromLatin1(outcome.command))
                                            .arg(device)
                                            .arg(channel)
                                            .arg(outcome.acknowledged
                                                     ? QStringLiteral("acknowledged by the relay controller.")
                                                     : QStringLiteral("no acknowledgement from the relay controller.")));
                                }
                                // Emitted for success and failure alike; an empty text means that
                                // the command was sent, acknowledged or not.
                                emit manualDone(outcome.error);
                            });
                        });
}

// Marks the table as pending and does no dosing itself. clearProgramme() resets that mark, so a
// request not yet taken up is lost when another programme is loaded.
void IrrigationPage::forceDose() { parts_.doses.markPending(); }

// Works on one snapshot, so the grid shows a single moment although the logger may go on writing.
// The first index becomes the column: cells[3][7] is written to row index 7 under heading 3.
void IrrigationPage::showLoggerResults()
{
    const logging::LoggerResultTable::Cells cells = parts_.results.snapshot();
    for (int c = 0; c < 16; ++c)
        for (int d = 0; d < 15; ++d)
            setCell(spyGrid, d, c, cells[c][d]);
}

// Uses the same grid as showLoggerResults(), so each of the two replaces what the other showed.
// Only columns 0 to 7 carry doses: cells[2][5] holding 59.2 shows "59.2" at row index 5 under
// heading 2, while columns 8 to 15 are emptied.
void IrrigationPage::showDoseTable()
{
    const irrigation::DoseTable::Cells cells = parts_.doses.snapshot();
    // A dose is held in single precision: shown with the digits it holds ("59.2", not
    // "59.2000007629395"). The columns of no relay channel keep nothing of an earlier table.
    for (int c = 0; c < 16; ++c)
        for (int d = 0; d < 15; ++d)
            setCell(spyGrid, d, c, c < 8 ? irrigation::generalNumber(irrigation::asSinglePrecisionShows(cells[c][d])) : QString());
}

} // namespace pliv::ui
