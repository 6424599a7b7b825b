#include "ui/irrigation_page.h"

#include "ui/file_dialogs.h"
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

QTableWidget *grid(const QString &name, const QStringList &headings, int rows, QWidget *parent)
{
    auto *g = named(new QTableWidget(rows, int(headings.size()), parent), name);
    g->setHorizontalHeaderLabels(headings);
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < g->columnCount(); ++c)
            g->setItem(r, c, new QTableWidgetItem);
    return g;
}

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
    FButton1 = named(new QPushButton(QStringLiteral("Load configuration"), tab), QStringLiteral("FButton1"));
    FLabel1 = named(new QLabel(QStringLiteral("Configuration file:"), tab), QStringLiteral("FLabel1"));
    FLabel2 = named(new QLabel(QStringLiteral("N/A"), tab), QStringLiteral("FLabel2"));
    FLabel4 = named(new QLabel(QStringLiteral("Number of objects:"), tab), QStringLiteral("FLabel4"));
    FLabel5 = named(new QLabel(QStringLiteral("0"), tab), QStringLiteral("FLabel5"));
    FLabel6 = named(new QLabel(QStringLiteral("Number of cycles:"), tab), QStringLiteral("FLabel6"));
    FLabel7 = named(new QLabel(QStringLiteral("0"), tab), QStringLiteral("FLabel7"));
    FLabel3 = named(new QLabel(QStringLiteral("Dosage interval in min.:"), tab), QStringLiteral("FLabel3"));
    FSpinEdit1 = named(new WholeField(QStringLiteral("Dosage interval in min."), tab), QStringLiteral("FSpinEdit1"));
    FSpinEdit1->setRange(5, 10000);
    FSpinEdit1->setValue(10);
    FSpinEdit1->setToolTip(QStringLiteral("Manual change of the dosage interval is possible only when the program is paused."));
    FSpinEdit1->setReadOnly(true);
    FButton2 = named(new QPushButton(QStringLiteral("Modify"), tab), QStringLiteral("FButton2"));
    FSTART = named(new QPushButton(QStringLiteral("START"), tab), QStringLiteral("FSTART"));
    FPAUSE = named(new QPushButton(QStringLiteral("PAUSE"), tab), QStringLiteral("FPAUSE"));
    FSTOP = named(new QPushButton(QStringLiteral("STOP"), tab), QStringLiteral("FSTOP"));
    top->addWidget(FButton1, 0, 0);
    top->addWidget(FLabel1, 0, 1);
    top->addWidget(FLabel2, 0, 2, 1, 3);
    top->addWidget(FLabel4, 1, 1);
    top->addWidget(FLabel5, 1, 2);
    top->addWidget(FLabel6, 1, 3);
    top->addWidget(FLabel7, 1, 4);
    top->addWidget(FLabel3, 2, 1);
    top->addWidget(FSpinEdit1, 2, 2);
    top->addWidget(FButton2, 2, 3);
    auto *run = new QHBoxLayout;
    run->addWidget(FSTART);
    run->addWidget(FPAUSE);
    run->addWidget(FSTOP);
    run->addStretch();
    lay->addLayout(top);
    lay->addLayout(run);
    CycleGrid = grid(QStringLiteral("CycleGrid"),
                     {QStringLiteral("Current Cycle No."), QStringLiteral("Duration"), QStringLiteral("Time Remaining"),
                      QStringLiteral("Next Dosage In")},
                     1, tab);
    CycleGrid->setMaximumHeight(70);
    ResGrid = grid(QStringLiteral("ResGrid"),
                   {QStringLiteral("Object Label"), QStringLiteral("Target Value"), QStringLiteral("Measured Value"),
                    QStringLiteral("Active Probes No.")},
                   0, tab);
    lay->addWidget(CycleGrid);
    lay->addWidget(ResGrid, 1);

    auto *manual = new QGroupBox(tab);
    auto *ml = new QHBoxLayout(manual);
    SpinEdit_device = named(new WholeField(QStringLiteral("Dev.No."), manual), QStringLiteral("SpinEdit_device"));
    SpinEdit_device->setRange(0, 15);
    SpinEdit_device->setValue(1);
    SpinEdit_canal = named(new WholeField(QStringLiteral("channel"), manual), QStringLiteral("SpinEdit_canal"));
    SpinEdit_canal->setRange(1, 8);
    SpinEdit_canal->setValue(1);
    FloatSpinEdit_dosage = named(new DecimalField(QStringLiteral("dose [ml]"), manual), QStringLiteral("FloatSpinEdit_dosage"));
    FloatSpinEdit_dosage->setRange(0, 100);
    FloatSpinEdit_dosage->setDecimals(1);
    FloatSpinEdit_dosage->setSingleStep(1);
    FloatSpinEdit_dosage->setValue(0);
    FloatSpinEdit_flow = named(new DecimalField(QStringLiteral("flow [ml/min]"), manual), QStringLiteral("FloatSpinEdit_flow"));
    FloatSpinEdit_flow->setRange(0, 500);
    FloatSpinEdit_flow->setDecimals(1);
    FloatSpinEdit_flow->setSingleStep(0.1);
    FloatSpinEdit_flow->setValue(60);
    Manual_Irr = named(new QPushButton(QStringLiteral("Manual irrigation"), manual), QStringLiteral("Manual_Irr"));
    const std::pair<const char *, QWidget *> settings[] = {
        {"Dev.No.", SpinEdit_device}, {"channel", SpinEdit_canal}, {"dose [ml]", FloatSpinEdit_dosage}, {"flow [ml/min]", FloatSpinEdit_flow}};
    for (const auto &[caption, w] : settings) {
        auto *l = new QLabel(QString::fromLatin1(caption), manual);
        l->setBuddy(w);
        ml->addWidget(l);
        ml->addWidget(w);
    }
    ml->addWidget(Manual_Irr);
    manualOutcomeLabel = named(new QLabel(manual), QStringLiteral("manualOutcomeLabel"));
    manualOutcomeLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ml->addWidget(manualOutcomeLabel, 1);
    SpinEdit_device->setToolTip(QStringLiteral("Number of the relay controller on the RS-485 bus (0-15)"));
    SpinEdit_canal->setToolTip(QStringLiteral("Valve channel of that relay controller (1-8)"));
    FloatSpinEdit_flow->setToolTip(QStringLiteral("Flow through the valve; 0 doses by flow-meter pulses instead of time"));
    Manual_Irr->setToolTip(QStringLiteral("Opens the chosen valve once for the dose (only while no programme runs)"));
    lay->addWidget(manual);

    auto *slay = new QVBoxLayout(spyTab);
    auto *sbuttons = new QHBoxLayout;
    Button7 = named(new QPushButton(QStringLiteral("force dose"), spyTab), QStringLiteral("Button7"));
    Spy_refresh = named(new QPushButton(QStringLiteral("Spy refresh"), spyTab), QStringLiteral("Spy_refresh"));
    spy_wdose = named(new QPushButton(QStringLiteral("spy wdose"), spyTab), QStringLiteral("spy_wdose"));
    Spy_refresh->setToolTip(QStringLiteral("Shows the logger's latest results, by code slot and module"));
    spy_wdose->setToolTip(QStringLiteral("Shows the dose table in ml, by relay channel and controller"));
    Button7->setToolTip(QStringLiteral("Doses the current dose table once more"));
    for (QPushButton *b : {Spy_refresh, spy_wdose, Button7})
        sbuttons->addWidget(b);
    sbuttons->addStretch();
    slay->addLayout(sbuttons);
    QStringList spyHeadings;
    for (int c = 0; c < 16; ++c)
        spyHeadings << QString::number(c);
    LoggerSpyGrid = grid(QStringLiteral("LoggerSpyGrid"), spyHeadings, 15, spyTab);
    LoggerSpyGrid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    LoggerSpyGrid->setAccessibleName(QStringLiteral("Spy grid"));
    slay->addWidget(LoggerSpyGrid, 1);

    connect(FButton1, &QPushButton::clicked, this, &IrrigationPage::FButton1Click);
    connect(FSTART, &QPushButton::clicked, this, &IrrigationPage::FSTARTClick);
    connect(FPAUSE, &QPushButton::clicked, this, &IrrigationPage::FPAUSEClick);
    connect(FSTOP, &QPushButton::clicked, this, &IrrigationPage::FSTOPClick);
    connect(FButton2, &QPushButton::clicked, this, &IrrigationPage::FButton2Click);
    connect(Manual_Irr, &QPushButton::clicked, this, &IrrigationPage::Manual_IrrClick);
    connect(Button7, &QPushButton::clicked, this, &IrrigationPage::Button7Click);
    connect(Spy_refresh, &QPushButton::clicked, this, &IrrigationPage::Spy_refreshClick);
    connect(spy_wdose, &QPushButton::clicked, this, &IrrigationPage::spy_wdoseClick);
    // The flow is read by the dosing thread at every command, so it stays editable.
    parts_.state.flow.store(FloatSpinEdit_flow->value());
    connect(FloatSpinEdit_flow, &QDoubleSpinBox::valueChanged, this, [this](double v) { parts_.state.flow.store(v); });
    // A typed number outside a field's range is told as every other error of the page.
    showRefusals({FSpinEdit1, SpinEdit_device, SpinEdit_canal, FloatSpinEdit_dosage, FloatSpinEdit_flow}, this,
                 [this](const QString &text) { message(text); });
    // A file that cannot be written is told once, from whichever thread found it.
    parts_.logs.setReporter([this](const QString &text) {
        toWindow_.post([this, text] { message(text); });
    });

    Freset_config_params();
}

IrrigationPage::~IrrigationPage()
{
    shutdown();
    parts_.logs.setReporter({});
}

void IrrigationPage::shutdown()
{
    if (thread_) {
        thread_->stop();
        thread_.reset();
    }
}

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

void IrrigationPage::log(const QString &event) { parts_.logs.control(parts_.clock.timestamp() + QStringLiteral(" => ") + event); }

void IrrigationPage::setCycleRow(const QStringList &cells)
{
    for (int c = 0; c < 4 && c < cells.size(); ++c)
        setCell(CycleGrid, 0, c, cells[c]);
}

void IrrigationPage::FButton1Click() { Fload_config(); }

void IrrigationPage::Fload_config()
{
    if (parts_.state.ProgramRunning.load())
        return; // the programme is never changed under its running threads
    FButton1->setText(QStringLiteral("Loading..."));
    FButton1->setEnabled(false);
    const QString path = chooseConfigFile ? chooseConfigFile() : QString();
    if (!path.isEmpty()) {
        Freset_config_params();
        const irrigation::ProgrammeLoad load = irrigation::loadProgramme(path);
        if (!load.ok) {
            for (const QString &m : load.messages)
                message(m);
            Freset_config_params();
        } else {
            config_ = load.config;
            const irrigation::IrrigationCycle &first = config_.cycles.front();
            FLabel2->setText(config_.fileName);
            FLabel5->setText(QString::number(config_.ObjectCount()));
            FLabel7->setText(QString::number(config_.CycleCount()));
            parts_.state.DosageInterval.store(first.interval);
            FSpinEdit1->setValue(first.interval);
            CycleGrid->setVisible(true);
            const QString duration = irrigation::loadedDuration(first.duration);
            setCycleRow({QStringLiteral("1"), duration, duration, QString::number(first.interval)});
            for (QWidget *w : {static_cast<QWidget *>(FSTART), static_cast<QWidget *>(FSTOP), static_cast<QWidget *>(FPAUSE),
                               static_cast<QWidget *>(FSpinEdit1), static_cast<QWidget *>(FLabel3),
                               static_cast<QWidget *>(ResGrid)})
                w->setVisible(true);
            ResGrid->setRowCount(config_.ObjectCount());
            for (int i = 0; i < config_.ObjectCount(); ++i) {
                const irrigation::IrrigationObject &o = config_.objects[i];
                setCell(ResGrid, i, 0, o.address);
                setCell(ResGrid, i, 1, irrigation::generalNumber(o.target.front()));
                setCell(ResGrid, i, 2, QStringLiteral("N/A"));
                setCell(ResGrid, i, 3, QString());
            }
            parts_.state.CurrentCycle.store(0);
        }
    }
    FSTART->setEnabled(true);
    FButton1->setText(QStringLiteral("Load configuration"));
    FButton1->setEnabled(true);
    parts_.state.ProgramRunning.store(false);
}

void IrrigationPage::Freset_config_params()
{
    FLabel2->setText(QStringLiteral("N/A"));
    config_ = {};
    parts_.state.CurrentCycle.store(0);
    FLabel5->setText(QStringLiteral("0"));
    FLabel7->setText(QStringLiteral("0"));
    FSpinEdit1->setValue(FSpinEdit1->minimum());
    FButton1->setText(QStringLiteral("Load configuration"));
    FButton1->setEnabled(true);
    ResGrid->setVisible(false);
    CycleGrid->setVisible(false);
    setCycleRow({QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("0")});
    for (QPushButton *b : {FSTART, FSTOP, FPAUSE}) {
        b->setVisible(false);
        b->setEnabled(false);
    }
    FSpinEdit1->setVisible(false);
    FLabel3->setVisible(false);
    FSpinEdit1->setReadOnly(true);
    parts_.doses.reset(); // every entry 0 and DosePending cleared
    parts_.state.ProgramRunning.store(false);
    parts_.state.paused.store(false);
    FButton2->setVisible(false);
}

void IrrigationPage::FSTARTClick()
{
    if (!config_.loaded())
        return;
    // The shared paused flag decides; the caption "RESUME" only shows it.
    const bool resume = parts_.state.ProgramRunning.load() && parts_.state.paused.load();
    if (!parts_.state.ProgramRunning.load()) {
        if (parts_.loggerRunning && !parts_.loggerRunning())
            message(QStringLiteral("The logger is not running, so no readings arrive: the objects show \"N/A\" and "
                                   "get no water until the logger is started on the \"Logger control\" tab."));
        parts_.state.ProgramRunning.store(true);
        parts_.state.paused.store(false);
        showRunning();
        FButton1->setEnabled(false);
        irrigation::IrrigController::Hooks hooks;
        // The controller's thread hands everything on to the window's.
        // What the grids show is a state: only the latest waiting reaches the window.
        hooks.show = [this](const irrigation::IrrigController::Display &d) {
            static const char kind = 0;
            toWindow_.postLatest(&kind, [this, d] { show(d); });
        };
        hooks.interval = [this](int minutes) {
            static const char kind = 0;
            toWindow_.postLatest(&kind, [this, minutes] { FSpinEdit1->setValue(minutes); });
        };
        hooks.completed = [this] {
            toWindow_.post([this] { message(QStringLiteral("All programmed cycles completed.")); });
        };
        shutdown(); // a controller that ended by itself is joined before the next
        thread_ = std::make_unique<irrigation::TIrrigThread>(
            std::make_unique<irrigation::IrrigController>(config_, parts_.state, parts_.doses, parts_.results, parts_.logs,
                                                          parts_.clock, hooks),
            parts_.clock, parts_.logs);
        thread_->start();
        parts_.relay.startDosing();
    } else if (resume) {
        log(QStringLiteral("Program resumed."));
        FSTART->setText(QStringLiteral("START"));
        parts_.state.paused.store(false);
        showRunning();
    }
}

void IrrigationPage::showRunning()
{
    FSTART->setEnabled(false);
    FPAUSE->setEnabled(true);
    FButton2->setVisible(false);
    Manual_Irr->setEnabled(false);
    FSpinEdit1->setReadOnly(true);
    FSTOP->setEnabled(true);
}

void IrrigationPage::FPAUSEClick()
{
    if (!parts_.state.ProgramRunning.load())
        return;
    FSTART->setText(QStringLiteral("RESUME"));
    parts_.state.paused.store(true);
    FPAUSE->setEnabled(false);
    FSTOP->setEnabled(true);
    FSTART->setEnabled(true);
    FButton2->setVisible(true);
    FSpinEdit1->setReadOnly(false);
    log(QStringLiteral("Program paused."));
}

void IrrigationPage::FButton2Click()
{
    if (!FSpinEdit1->accept())
        return; // refused, and told: the interval in force stays, and nothing is logged
    const int minutes = int(std::nearbyint(double(FSpinEdit1->value())));
    parts_.state.DosageInterval.store(minutes);
    log(QStringLiteral("Dosage frequency modified to %1 min.").arg(minutes));
}

void IrrigationPage::FSTOPClick()
{
    if (!parts_.state.ProgramRunning.load())
        return;
    shutdown();                   // the controller ends after the step under way
    parts_.relay.stopDosing();    // the pass under way goes on with its waits cut short
    FSTOP->setEnabled(false);
    FPAUSE->setEnabled(false);
    FSTART->setEnabled(true);
    FButton2->setVisible(false);
    Manual_Irr->setEnabled(true);
    FButton1->setEnabled(true);
    FSpinEdit1->setReadOnly(true);
    FSTART->setText(QStringLiteral("START"));
    parts_.state.paused.store(false);
    parts_.state.ProgramRunning.store(false);
    log(QStringLiteral("Program stopped."));
    parts_.state.CurrentCycle.store(0);
}

void IrrigationPage::show(const irrigation::IrrigController::Display &d)
{
    setCycleRow({d.cycle, d.duration, d.remaining, d.next});
    for (int i = 0; i < d.rows.size() && i < ResGrid->rowCount(); ++i) {
        const auto &r = d.rows[i];
        setCell(ResGrid, i, 0, r.label);
        setCell(ResGrid, i, 1, r.target);
        setCell(ResGrid, i, 2, r.measured);
        setCell(ResGrid, i, 3, r.active);
    }
}

void IrrigationPage::Manual_IrrClick()
{
    if (parts_.state.ProgramRunning.load())
        return;
    if (!acceptTyped({SpinEdit_device, SpinEdit_canal, FloatSpinEdit_dosage, FloatSpinEdit_flow}))
        return;
    // The settings are read here; the command goes out on the relay link's own thread.
    const int device = SpinEdit_device->value(), channel = SpinEdit_canal->value();
    manualOutcomeLabel->setText(QStringLiteral("Sending..."));
    parts_.relay.manual(device, channel, FloatSpinEdit_dosage->value(), FloatSpinEdit_flow->value(),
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
                                emit manualDone(outcome.error);
                            });
                        });
}

void IrrigationPage::Button7Click() { parts_.doses.markPending(); }

void IrrigationPage::Spy_refreshClick()
{
    const logging::LoggerResultTable::Cells cells = parts_.results.snapshot();
    for (int c = 0; c < 16; ++c)
        for (int d = 0; d < 15; ++d)
            setCell(LoggerSpyGrid, d, c, cells[c][d]);
}

void IrrigationPage::spy_wdoseClick()
{
    const irrigation::DoseTable::Cells cells = parts_.doses.snapshot();
    for (int c = 0; c < 8; ++c)
        for (int d = 0; d < 15; ++d)
            setCell(LoggerSpyGrid, d, c, irrigation::generalNumber(double(cells[c][d])));
}

} // namespace pliv::ui
