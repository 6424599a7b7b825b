#include "ui/meter_pages.h"

#include "ui/file_dialogs.h"
#include "ui/named.h"
#include "ui/number_fields.h"
#include "channels/channel_config.h"
#include "measurement/results_file.h"
#include "measurement/waveform_file.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace pliv::ui {

using namespace pliv::measurement;

namespace {

QPushButton *button(const QString &name, const QString &caption, QWidget *parent)
{
    return named(new QPushButton(caption, parent), name);
}

QPlainTextEdit *memo(const QString &name, QWidget *parent, bool visible)
{
    auto *m = named(new QPlainTextEdit(parent), name);
    m->setReadOnly(true);
    m->setVisible(visible);
    return m;
}

QComboBox *sensorList(const QString &name, QWidget *parent)
{
    auto *c = named(new QComboBox(parent), name);
    c->addItem(QStringLiteral("None"));
    c->setCurrentIndex(0);
    c->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return c;
}

const QColor kMeasured(Qt::red);
const QColor kLoaded(Qt::blue);

// The window's side of a measurement: every result is handed to the pages on their thread.
class PostingSink final : public MeasurementSink {
public:
    PostingSink(MeterPages *pages, int kind, int channel, std::function<void(std::function<void()>)> post)
        : pages_(pages), kind_(kind), channel_(channel), post_(std::move(post))
    {
    }
    void channelConfigReply(int kind, const QByteArray &reply) override
    {
        post_([p = pages_, kind, reply] { p->applyChannelConfig(kind, reply); });
    }
    void queueBytes(uint32_t n) override
    {
        post_([p = pages_, n] {
            if (p->showQueueBytes)
                p->showQueueBytes(n);
        });
    }
    void reading(Row row, const QString &text, const QString &time) override
    {
        post_([p = pages_, k = kind_, ch = channel_, row, text, time] {
            QTableWidget *g = k == 1 ? p->MeasRes : p->MeasResM;
            g->item(row, 1)->setText(text);
            g->viewport()->repaint();
            if (k == 1) {
                p->HandheldMeasTime = time;
            } else {
                p->MultiplexerMeasTime = time;
                p->MultiplexerMeasChannel = QString::number(ch);
            }
        });
    }
    void reflectogram(const Reflectogram &r) override
    {
        post_([p = pages_, k = kind_, r] {
            p->setWaveformStore(storeLines(r));
            (k == 1 ? p->Reflect : p->Reflect1)->showMeasured(plotReflectogram(r, kMeasured));
        });
    }
    void graphError() override
    {
        post_([p = pages_] { p->showMessage(QStringLiteral("Error while retrieving graph.")); });
    }
    void wireReading(WireRow row, const QString &text, const QString &time) override
    {
        post_([p = pages_, row, text, time] {
            p->MeasResW->item(row, 1)->setText(text);
            p->MultiplexerMeasTime = time;
        });
    }

private:
    MeterPages *pages_;
    int kind_;
    int channel_;
    std::function<void(std::function<void()>)> post_;
};

} // namespace

MeterPages::MeterPages(MeterWorker &worker, MeterSession &session, QWidget *noraBody, QWidget *handheldBody,
                       QWidget *dialogParent)
    : QObject(dialogParent), worker_(worker), ex_(worker.exchange()), session_(session), dialogParent_(dialogParent)
{
    setObjectName(QStringLiteral("MeterPages"));
    chooseFile = [this](const FileChoice &c) { return chooseFileDefault(c); };
    buildHandheld(handheldBody);
    buildMultiplexed(noraBody);
    setWaveformStore(placeholderLines());
}

QList<QWidget *> MeterPages::busyGuarded() const
{
    // While the meter is busy, no control on these pages can start a second operation; each
    // control keeps its own state and gets it back when the job ends.
    return {TabSheet15, TabSheet16, TabSheet17, TabSheet18, TabSheet19, TabSheet20};
}

// ---------------------------------------------------------------- construction

QTableWidget *MeterPages::resultGrid(const QString &name, const QStringList &captions)
{
    auto *g = named(new QTableWidget(int(captions.size()), 2), name);
    g->horizontalHeader()->hide();
    g->verticalHeader()->hide();
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->setSelectionMode(QAbstractItemView::NoSelection);
    g->setFocusPolicy(Qt::NoFocus);
    for (int r = 0; r < captions.size(); ++r) {
        g->setItem(r, 0, new QTableWidgetItem(captions[r]));
        g->setItem(r, 1, new QTableWidgetItem(QStringLiteral("   ")));
    }
    g->setColumnWidth(0, 150);
    g->setColumnWidth(1, 110);
    g->setFixedHeight(g->rowHeight(0) * int(captions.size()) + 4);
    g->setFixedWidth(266);
    return g;
}

void MeterPages::setCell(QTableWidget *g, int row, int col, const QString &text) { g->item(row, col)->setText(text); }

QString MeterPages::cell(QTableWidget *g, int row, int col) const { return g->item(row, col)->text(); }

QWidget *MeterPages::buildBasic(bool hh)
{
    auto *p = new QWidget;
    p->setObjectName(hh ? QStringLiteral("TabSheet15") : QStringLiteral("TabSheet18"));
    auto *lay = new QVBoxLayout(p);
    const QString s = hh ? QString() : QStringLiteral("1");

    auto *measure = button(hh ? QStringLiteral("Button9") : QStringLiteral("Button10"), QStringLiteral("Measure"), p);
    auto *chan = named(new WholeField(hh ? QStringLiteral("Select virtual channel") : QStringLiteral("Chan"), p),
                       QStringLiteral("FChanB") + s);
    showRefusals({chan}, this, [this](const QString &text) { showMessage(text); });
    chan->setRange(1, 8);
    chan->setValue(1);
    auto *row1 = new QHBoxLayout;
    row1->addWidget(measure);
    row1->addWidget(new QLabel(hh ? QStringLiteral("Select virtual channel:") : QStringLiteral("Chan:"), p));
    row1->addWidget(chan);
    row1->addStretch();
    lay->addLayout(row1);

    lay->addWidget(new QLabel(QStringLiteral("Check quantities to measure:"), p));
    auto *cm = named(new QCheckBox(QStringLiteral("Moisture"), p), QStringLiteral("CheckM") + s);
    auto *cs = named(new QCheckBox(QStringLiteral("Salinity"), p), QStringLiteral("CheckS") + s);
    auto *ct = named(new QCheckBox(QStringLiteral("Temperature"), p), QStringLiteral("CheckT") + s);
    auto *row2 = new QHBoxLayout;
    for (QCheckBox *c : {cm, cs, ct}) {
        c->setChecked(true);
        row2->addWidget(c);
    }
    row2->addStretch();
    lay->addLayout(row2);
    auto *permit = named(new QCheckBox(QStringLiteral("Read permittivity instead of moisture"), p), QStringLiteral("Permit") + s);
    lay->addWidget(permit);

    const QStringList captions = {QStringLiteral("Moisture  [V/V %]"), QStringLiteral("Salinity  [S/m]"),
                                  QStringLiteral("Temperature  [°C]")};
    auto *grid = resultGrid(hh ? QStringLiteral("MeasRes") : QStringLiteral("MeasResM"), captions);
    grid->setAccessibleName(QStringLiteral("Measurement results"));
    lay->addWidget(grid);

    if (!hh) {
        lay->addWidget(new QLabel(QStringLiteral("1-Wire sensors (AUX):"), p));
        auto *wrow = new QHBoxLayout;
        wt = sensorList(QStringLiteral("wt"), p);
        pt = sensorList(QStringLiteral("pt"), p);
        wt->setAccessibleName(QStringLiteral("Temperature sensor"));
        pt->setAccessibleName(QStringLiteral("Pressure sensor"));
        wrow->addWidget(wt);
        wrow->addWidget(pt);
        wrow->addStretch();
        lay->addLayout(wrow);
        MeasResW = resultGrid(QStringLiteral("MeasResW"), {QStringLiteral("Temperature  [°C]"), QStringLiteral("Pressure  [mbar]")});
        MeasResW->setAccessibleName(QStringLiteral("1-Wire sensor results"));
        lay->addWidget(MeasResW);
    }

    auto *ex = button(QStringLiteral("OrvEx") + s, QStringLiteral("Save results"), p);
    auto *exg = button(QStringLiteral("OrvExG") + s, QStringLiteral("Save waveform"), p);
    auto *load = button(QStringLiteral("OrvGLoad") + s, QStringLiteral("Load waveform"), p);
    auto *clear = button(QStringLiteral("OrvClear") + s, QStringLiteral("Clear all"), p);
    auto *row3 = new QGridLayout;
    row3->addWidget(ex, 0, 0);
    row3->addWidget(exg, 0, 1);
    row3->addWidget(clear, 1, 0);
    row3->addWidget(load, 1, 1);
    lay->addLayout(row3);
    lay->addStretch();

    if (hh) {
        Button9 = measure; FChanB = chan; CheckM = cm; CheckS = cs; CheckT = ct; Permit = permit; MeasRes = grid;
        OrvEx = ex; OrvExG = exg; OrvGLoad = load; OrvClear = clear;
        OrvEx->setEnabled(false);
        OrvExG->setEnabled(false);
        // The waveform store and the loaded file, kept as hidden line stores.
        Memo1 = memo(QStringLiteral("Memo1"), p, false);
        Memo2 = memo(QStringLiteral("Memo2"), p, false);
    } else {
        Button10 = measure; FChanB1 = chan; CheckM1 = cm; CheckS1 = cs; CheckT1 = ct; Permit1 = permit; MeasResM = grid;
        OrvEx1 = ex; OrvExG1 = exg; OrvGLoad1 = load; OrvClear1 = clear;
    }

    connect(measure, &QPushButton::clicked, this, &MeterPages::Button9Click);
    connect(permit, &QCheckBox::clicked, this, [this, permit] { PermitClick(permit); });
    connect(ex, &QPushButton::clicked, this, &MeterPages::OrvExClick);
    connect(exg, &QPushButton::clicked, this, &MeterPages::OrvExGClick);
    connect(load, &QPushButton::clicked, this, &MeterPages::OrvGLoadClick);
    connect(clear, &QPushButton::clicked, this, &MeterPages::OrvClearClick);
    if (hh)
        connect(chan, &QSpinBox::valueChanged, this, &MeterPages::FChanBChange);
    return p;
}

QWidget *MeterPages::buildAdvanced(bool hh)
{
    auto *p = new QWidget;
    p->setObjectName(hh ? QStringLiteral("TabSheet16") : QStringLiteral("TabSheet19"));
    auto *lay = new QVBoxLayout(p);
    auto *buttons = new QHBoxLayout;
    auto *read = button(hh ? QStringLiteral("ReadChanCfg") : QStringLiteral("ReadChanCfgM"),
                        QStringLiteral("Read Channel Configuration"), p);
    auto *save = button(hh ? QStringLiteral("SaveChanCfg") : QStringLiteral("SaveChanCfg1"),
                        QStringLiteral("Save Channel Configuration"), p);
    buttons->addWidget(read);
    buttons->addWidget(save);
    buttons->addStretch();
    lay->addLayout(buttons);

    auto *groups = new QGridLayout;
    auto *typeA = named(new QLabel(QStringLiteral("VK/a"), p), hh ? QStringLiteral("Label27") : QStringLiteral("Label32"));
    auto *typeB = named(new QLabel(QStringLiteral("VK/b"), p), hh ? QStringLiteral("Label28") : QStringLiteral("Label33"));
    typeA->setToolTip(QStringLiteral("Probe type a: the channel's probe is of type a (written to the meter as \"0\")"));
    typeB->setToolTip(QStringLiteral("Probe type b: the channel's probe is of type b (written to the meter as \"1\")"));
    groups->addWidget(typeA, 0, 0);
    groups->addWidget(typeB, 1, 0);
    const QString prefix = hh ? QStringLiteral("R") : QStringLiteral("MR");
    for (int n = 1; n <= 8; ++n) {
        auto *g = named(new QGroupBox(QStringLiteral(" %1").arg(n), p), prefix + QString::number(n));
        auto *gl = new QVBoxLayout(g);
        auto *a = named(new QRadioButton(g), prefix + QString::number(n) + QStringLiteral("a"));
        auto *b = named(new QRadioButton(g), prefix + QString::number(n) + QStringLiteral("b"));
        a->setAccessibleName(QStringLiteral("Channel %1, probe VK/a").arg(n));
        b->setAccessibleName(QStringLiteral("Channel %1, probe VK/b").arg(n));
        gl->addWidget(a);
        gl->addWidget(b);
        groups->addWidget(g, 0, n, 2, 1);
        (hh ? R : MR)[n - 1] = g;
        (hh ? Ra : MRa)[n - 1] = a;
        (hh ? Rb : MRb)[n - 1] = b;
        if (hh)
            a->setChecked(true); // all channels of the handheld meter start as type a
    }
    groups->setColumnStretch(9, 1);
    lay->addLayout(groups);

    if (hh) {
        ReadChanCfg = read;
        SaveChanCfg = save;
        OrvRMem = button(QStringLiteral("OrvRMem"), QStringLiteral("Read memory"), p);
        OrvRMem->setVisible(false);
        MB = named(new WholeField(QStringLiteral("Memory bank no."), p), QStringLiteral("MB"));
        showRefusals({MB}, this, [this](const QString &text) { showMessage(text); });
        MB->setRange(1, 3);
        MB->setValue(1);
        MB->setVisible(false);
        auto *l29 = named(new QLabel(QStringLiteral("Memory bank no."), p), QStringLiteral("Label29"));
        l29->setVisible(false);
        Memo3 = memo(QStringLiteral("Memo3"), p, false);
        Memo3->setPlainText(QStringLiteral("***Console output***"));
        Memo3->setAccessibleName(QStringLiteral("Console output"));
        ConsoleClear = button(QStringLiteral("ConsoleClear"), QStringLiteral("Clear"), p);
        ConsoleClear->setVisible(false);
        connect(ConsoleClear, &QPushButton::clicked, this, &MeterPages::ConsoleClearClick);
        connect(OrvRMem, &QPushButton::clicked, this, &MeterPages::OrvRMemClick);
    } else {
        ReadChanCfgM = read;
        SaveChanCfg1 = save;
        Search1Wire = button(QStringLiteral("Search1Wire"), QStringLiteral("Search 1-Wire sensors"), p);
        auto *srow = new QHBoxLayout;
        srow->addWidget(Search1Wire);
        srow->addStretch();
        lay->addLayout(srow);
        Memo6 = memo(QStringLiteral("Memo6"), p, true);
        Memo6->setMaximumHeight(120);
        Memo6->setAccessibleName(QStringLiteral("1-Wire search results"));
        lay->addWidget(Memo6);
        mt = memo(QStringLiteral("mt"), p, false);
        mp = memo(QStringLiteral("mp"), p, false);
        connect(Search1Wire, &QPushButton::clicked, this, &MeterPages::Search1WireClick);
    }
    lay->addStretch();
    connect(read, &QPushButton::clicked, this, &MeterPages::ReadChanCfgClick);
    connect(save, &QPushButton::clicked, this, &MeterPages::SaveChanCfgClick);
    return p;
}

void MeterPages::buildHandheld(QWidget *body)
{
    auto *lay = new QHBoxLayout(body);
    lay->setContentsMargins(0, 0, 0, 0);
    PageControl4 = named(new QTabWidget(body), QStringLiteral("PageControl4"));
    TabSheet15 = buildBasic(true);
    TabSheet16 = buildAdvanced(true);
    TabSheet17 = named(new QWidget, QStringLiteral("TabSheet17"));
    wt1 = sensorList(QStringLiteral("wt1"), TabSheet17);
    wt1->setVisible(false);
    PageControl4->addTab(TabSheet15, QStringLiteral("Basic"));
    PageControl4->addTab(TabSheet16, QStringLiteral("Advanced"));
    PageControl4->addTab(TabSheet17, QStringLiteral("Calibration"));
    PageControl4->setMaximumWidth(430);
    lay->addWidget(PageControl4);
    Reflect = new ReflectChart(QStringLiteral("Reflect"),
                               {QStringLiteral("ReflectLineSeries1"), QStringLiteral("ReflectMarks1"), QStringLiteral("ReflectMarks2"),
                                QStringLiteral("MemLineSeries1"), QStringLiteral("MemMarks1"), QStringLiteral("MemMarks2")},
                               ReflectChart::LabelSide::Below, 0, body);
    Reflect->setAccessibleName(QStringLiteral("Reflectogram"));
    lay->addWidget(Reflect, 1);
    connect(wt1, &QComboBox::currentIndexChanged, this, &MeterPages::wt2Change);
}

void MeterPages::buildMultiplexed(QWidget *body)
{
    auto *lay = new QHBoxLayout(body);
    lay->setContentsMargins(0, 0, 0, 0);
    PageControl5 = named(new QTabWidget(body), QStringLiteral("PageControl5"));
    TabSheet18 = buildBasic(false);
    TabSheet19 = buildAdvanced(false);
    TabSheet20 = named(new QWidget, QStringLiteral("TabSheet20"));
    wt2 = sensorList(QStringLiteral("wt2"), TabSheet20);
    wt2->setVisible(false);
    rwt1 = named(new QRadioButton(TabSheet20), QStringLiteral("rwt1"));
    rwt2 = named(new QRadioButton(TabSheet20), QStringLiteral("rwt2"));
    rwt2->setChecked(true);
    rwt1->setEnabled(false);
    rwt1->setVisible(false);
    rwt2->setVisible(false);
    Labelwt2 = named(new QLabel(QStringLiteral("..."), TabSheet20), QStringLiteral("Labelwt2"));
    Labelwt2->setVisible(false);
    PageControl5->addTab(TabSheet18, QStringLiteral("Basic"));
    PageControl5->addTab(TabSheet19, QStringLiteral("Advanced"));
    PageControl5->addTab(TabSheet20, QStringLiteral("Calibration"));
    PageControl5->setMaximumWidth(430);
    lay->addWidget(PageControl5);
    Reflect1 = new ReflectChart(QStringLiteral("Reflect1"),
                                {QStringLiteral("ReflectLineSeries2"), QStringLiteral("ReflectMarks3"), QStringLiteral("ReflectMarks4"),
                                 QStringLiteral("MemLineSeries2"), QStringLiteral("MemMarks3"), QStringLiteral("MemMarks4")},
                                ReflectChart::LabelSide::Above, 100, body);
    lay->addWidget(Reflect1, 1);
    connect(pt, &QComboBox::currentIndexChanged, this, &MeterPages::ptChange);
    connect(wt, &QComboBox::currentIndexChanged, this, &MeterPages::wt2Change);
    connect(wt2, &QComboBox::currentIndexChanged, this, &MeterPages::wt2Change);
}

// ---------------------------------------------------------------- helpers

void MeterPages::showMessage(const QString &text) { showBox(QMessageBox::Information, text); }

void MeterPages::showWarning(const QString &text) { showBox(QMessageBox::Warning, text); }

void MeterPages::showBox(QMessageBox::Icon icon, const QString &text)
{
    auto *box = new QMessageBox(icon, QStringLiteral("PLIV system control"), text,
                                QMessageBox::Ok, dialogParent_);
    box->setObjectName(QStringLiteral("MessageBox"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Not modal: a message never keeps the main window from closing.
    box->setWindowModality(Qt::NonModal);
    box->show();
}

QString MeterPages::chooseFileDefault(const FileChoice &c)
{
    FileRequest request;
    request.save = c.save;
    request.title = c.title;
    request.filter = c.filter;
    request.defaultSuffix = c.defaultSuffix;
    // It asks nothing about an existing file: "Save results" adds to it and "Save waveform"
    // replaces it, both by design.
    request.askBeforeReplace = false;
    return askForFile(dialogParent_, request);
}

void MeterPages::setWaveformStore(const QStringList &lines)
{
    store_ = lines;
    Memo1->setPlainText(lines.join(QLatin1Char('\n')));
}

QString MeterPages::selectedText(QComboBox *c) const { return c->currentIndex() < 0 ? QString() : c->currentText(); }

std::optional<QString> MeterPages::selectedSensor(QComboBox *list, QPlainTextEdit *lines) const
{
    QStringList entries;
    for (int i = 0; i < list->count(); ++i)
        entries << list->itemText(i);
    const QString text = lines->toPlainText();
    return channels::selectedSensor(entries, list->currentIndex(),
                                    text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n')));
}

// ---------------------------------------------------------------- measurement

void MeterPages::freeze_during_meas(bool on)
{
    auto enable = [](QWidget *w, bool e) {
        if (w)
            w->setEnabled(e);
    };
    if (on) {
        for (QWidget *w : {static_cast<QWidget *>(OrvEx), static_cast<QWidget *>(FChanB), static_cast<QWidget *>(Button9)})
            enable(w, false);
        if (freezeHook)
            freezeHook(true); // the handheld calibration's channel, length button and check box
        Button9->setText(QStringLiteral("Measurement in progress..."));
        for (QWidget *w : {static_cast<QWidget *>(OrvExG), static_cast<QWidget *>(Permit), static_cast<QWidget *>(OrvClear),
                           static_cast<QWidget *>(OrvGLoad), static_cast<QWidget *>(OrvEx1), static_cast<QWidget *>(Button10),
                           static_cast<QWidget *>(FChanB1)})
            enable(w, false);
        Button10->setText(QStringLiteral("Measurement in progress..."));
        for (QWidget *w : {static_cast<QWidget *>(OrvExG1), static_cast<QWidget *>(Permit1),
                           static_cast<QWidget *>(OrvClear1), static_cast<QWidget *>(OrvGLoad1)})
            enable(w, false);
    } else {
        Button9->setText(QStringLiteral("Measure"));
        enable(FChanB, true);
        if (freezeHook)
            freezeHook(false);
        for (QWidget *w : {static_cast<QWidget *>(Button9), static_cast<QWidget *>(Permit)})
            enable(w, true);
        Permit->setVisible(true);
        for (QWidget *w : {static_cast<QWidget *>(OrvEx), static_cast<QWidget *>(OrvClear), static_cast<QWidget *>(OrvExG),
                           static_cast<QWidget *>(OrvGLoad)})
            enable(w, true);
        Button10->setText(QStringLiteral("Measure"));
        for (QWidget *w : {static_cast<QWidget *>(Button10), static_cast<QWidget *>(FChanB1), static_cast<QWidget *>(Permit1)})
            enable(w, true);
        Permit1->setVisible(true);
        for (QWidget *w : {static_cast<QWidget *>(OrvEx1), static_cast<QWidget *>(OrvClear1), static_cast<QWidget *>(OrvExG1),
                           static_cast<QWidget *>(OrvGLoad1)})
            enable(w, true);
    }
}

void MeterPages::Button9Click()
{
    const int kind = session_.DeviceKind;
    MeasurementRequest req;
    req.kind = kind;
    if (kind == 1) {
        if (!Button9->isEnabled() || !acceptTyped({FChanB}))
            return;
        for (int r = 0; r < 3; ++r)
            setCell(MeasRes, r, 1, QStringLiteral("   "));
        HandheldMeasTime = QStringLiteral("NaN");
        req.channel = FChanB->value();
        req.moisture = CheckM->isChecked();
        req.salinity = CheckS->isChecked();
        req.temperature = CheckT->isChecked();
        req.permittivity = Permit->isChecked();
        freeze_during_meas(true);
        Reflect->clearMeasured();
        OrvEx->setEnabled(false);
    } else if (kind == 2) {
        if (!Button10->isEnabled() || !acceptTyped({FChanB1}))
            return;
        for (int r = 0; r < 3; ++r)
            setCell(MeasResM, r, 1, QStringLiteral("   "));
        setCell(MeasResW, 0, 1, QStringLiteral("   "));
        setCell(MeasResW, 1, 1, QStringLiteral("   "));
        MultiplexerMeasTime = QStringLiteral("NaN");
        req.channel = FChanB1->value();
        req.moisture = CheckM1->isChecked();
        req.salinity = CheckS1->isChecked();
        req.temperature = CheckT1->isChecked();
        req.permittivity = Permit1->isChecked();
        req.temperatureSensor = selectedSensor(wt, mt);
        req.pressureSensor = selectedSensor(pt, mp);
        freeze_during_meas(true);
        Reflect1->clearMeasured();
        OrvEx1->setEnabled(false);
    } else {
        // No meter module chosen: nothing is sent.
        freeze_during_meas(false);
        emit measurementFinished();
        return;
    }
    CommandExchange *ex = &ex_;
    worker_.submit(QStringLiteral("measure"), [this, ex, req] {
        PostingSink sink(this, req.kind, req.channel, [this](std::function<void()> f) { post(std::move(f)); });
        try {
            runMeasurement(*ex, req, sink);
        } catch (...) {
            post([this] {
                freeze_during_meas(false);
                emit measurementFinished();
            });
            throw;
        }
        post([this] {
            freeze_during_meas(false);
            emit measurementFinished();
        });
    });
}

void MeterPages::PermitClick(QObject *sender)
{
    // Each page's grid names what its first row holds.
    if (sender == Permit1) {
        setCell(MeasResM, 0, 0, Permit1->isChecked() ? QStringLiteral("Permittivity") : QStringLiteral("Moisture  [V/V %]"));
        setCell(MeasResM, 0, 1, QStringLiteral("  "));
        return;
    }
    setCell(MeasRes, 0, 0, Permit->isChecked() ? QStringLiteral("Permittivity") : QStringLiteral("Moisture  [V/V %]"));
    setCell(MeasRes, 0, 1, QStringLiteral("  "));
}

void MeterPages::FChanBChange()
{
    if (FChan)
        FChan->setValue(FChanB->value());
}

void MeterPages::ptChange() { setCell(MeasResW, 1, 1, QStringLiteral("  ")); }

void MeterPages::wt2Change()
{
    if (waterSensorChanged)
        waterSensorChanged();
    else
        Labelwt2->setText(QStringLiteral("..."));
}

void MeterPages::ConsoleClearClick() { Memo3->clear(); }

void MeterPages::OrvRMemClick()
{
    // The two characters backslash and "r" end the bank command, as the meter expects them.
    if (!acceptTyped({MB}))
        return;
    const QByteArray bank = "HRB" + QByteArray::number(MB->value()) + "\\r";
    worker_.submit(QStringLiteral("read memory"), [this, bank] {
        auto show = [this](const QByteArray &text) {
            post([this, text] { Memo3->appendPlainText(QString::fromLatin1(text)); });
        };
        ex_.SendCommand(false, "HRS", {}, {}, 100);
        show(ex_.readWaitingText());
        ex_.pause(100);
        ex_.SendCommand(false, bank, {}, {}, 5000);
        show(ex_.readWaitingText());
    });
}

void MeterPages::OrvClearClick()
{
    clearMeasurement();
    if (session_.DeviceKind == 1) {
        Reflect->clearMemory();
        OrvGLoad->setText(QStringLiteral("Load waveform"));
    } else if (session_.DeviceKind == 2) {
        Reflect1->clearMemory();
        OrvGLoad1->setText(QStringLiteral("Load waveform"));
    }
}

void MeterPages::clearMeasurement()
{
    setWaveformStore({});
    if (session_.DeviceKind == 1) {
        OrvEx->setEnabled(false);
        OrvExG->setEnabled(false);
        setCell(MeasRes, 0, 1, QStringLiteral("  "));
        setCell(MeasRes, 1, 1, QStringLiteral("  "));
        setCell(MeasRes, 2, 1, QStringLiteral(" "));
        HandheldMeasTime = QStringLiteral("NaN");
        Reflect->clearMeasured();
    } else if (session_.DeviceKind == 2) {
        setCell(MeasResM, 0, 1, QStringLiteral("  "));
        setCell(MeasResM, 1, 1, QStringLiteral("  "));
        setCell(MeasResM, 2, 1, QStringLiteral(" "));
        MultiplexerMeasTime = QStringLiteral("NaN");
        Reflect1->clearMeasured();
    }
}

void MeterPages::OrvExClick()
{
    const QString path = chooseFile({true, QStringLiteral("Save file as"),
                                     QStringLiteral("Text files (*.txt *.dat);;All files (*.*)"), QStringLiteral("txt")});
    if (path.isEmpty())
        return;
    QStringList lines;
    if (session_.DeviceKind == 1) {
        lines = handheldBlock({HandheldMeasTime, session_.ModuleId, cell(MeasRes, 0, 0), cell(MeasRes, 0, 1),
                               cell(MeasRes, 1, 0), cell(MeasRes, 1, 1), cell(MeasRes, 2, 1)});
    } else if (session_.DeviceKind == 2) {
        lines = multiplexedBlock({MultiplexerMeasTime, session_.ModuleId, MultiplexerMeasChannel, cell(MeasResM, 0, 0),
                                  cell(MeasResM, 0, 1), cell(MeasResM, 1, 0), cell(MeasResM, 1, 1), cell(MeasResM, 2, 1),
                                  selectedText(wt), cell(MeasResW, 0, 1), selectedText(pt), cell(MeasResW, 1, 1)});
    }
    // With no meter kind the file is only created (or left as it is).
    const QString error = writeLinesCrLf(path, lines, true);
    if (!error.isEmpty())
        showMessage(error);
    else
        noteFileWritten(QStringLiteral("Results"), path);
}

void MeterPages::OrvExGClick()
{
    const QString path = chooseFile({true, QStringLiteral("Save waveform as"), QStringLiteral("Waveform data (*.grf)"),
                                     QStringLiteral("grf")});
    if (path.isEmpty())
        return;
    const QString error = writeLinesCrLf(path, store_, false);
    if (!error.isEmpty())
        showMessage(error);
    else
        noteFileWritten(QStringLiteral("Waveform"), path);
}

void MeterPages::OrvGLoadClick()
{
    const int kind = session_.DeviceKind;
    if (kind != 1 && kind != 2)
        return;
    QPushButton *btn = kind == 1 ? OrvGLoad : OrvGLoad1;
    ReflectChart *chart = kind == 1 ? Reflect : Reflect1;
    if (btn->text() != QLatin1String("Load waveform")) {
        chart->clearMemory();
        btn->setText(QStringLiteral("Load waveform"));
        return;
    }
    const QString path = chooseFile({false, QStringLiteral("Open waveform"), QStringLiteral("Waveform data (*.grf)"),
                                     QStringLiteral("grf")});
    if (path.isEmpty())
        return;
    const WaveformLoad load = readWaveformFile(path);
    if (load.status != WaveformLoad::FileError)
        Memo2->setPlainText(load.lines.join(QLatin1Char('\n')));
    if (load.status != WaveformLoad::Ok) {
        showMessage(load.message);
        return;
    }
    chart->showMemory(plotReflectogram(load.reflectogram, kLoaded), QFileInfo(path).fileName());
    btn->setText(QStringLiteral("Clear waveform"));
}

// ---------------------------------------------------------------- channels

void MeterPages::applyChannelConfig(int kind, const QByteArray &reply)
{
    if (kind != 1 && kind != 2) {
        showMessage(QStringLiteral("Device error."));
        return;
    }
    const std::optional<QString> config = channels::parseChannelConfigReply(reply);
    if (!config) {
        showMessage(QStringLiteral("The channel configuration could not be read: the meter answered \"%1\", "
                                   "which is not a two-digit hexadecimal number.")
                        .arg(QString::fromLatin1(reply.left(16))));
        return;
    }
    (kind == 1 ? HandheldChannelConfig : MultiplexerChannelConfig) = *config;
    for (int n = 1; n <= 8; ++n) {
        const bool typeB = channels::channelIsTypeB(*config, n);
        QRadioButton *b = kind == 1 ? (typeB ? Rb : Ra)[n - 1] : (typeB ? MRb : MRa)[n - 1];
        b->setChecked(true);
    }
}

bool MeterPages::readChanCfgOnLink(int kind)
{
    ex_.SendCommand(true, "RH", {}, {}, 100);
    const uint32_t n = ex_.link().RxQueueCount;
    const QByteArray reply = ex_.readWaitingText();
    post([this, kind, n, reply] {
        if (showQueueBytes)
            showQueueBytes(n);
        applyChannelConfig(kind, reply);
    });
    return (kind == 1 || kind == 2) && channels::parseChannelConfigReply(reply).has_value();
}

void MeterPages::ReadChanCfgClick()
{
    const int kind = session_.DeviceKind;
    worker_.submit(QStringLiteral("read channel configuration"), [this, kind] { readChanCfgOnLink(kind); });
}

void MeterPages::SaveChanCfgClick()
{
    const int kind = session_.DeviceKind;
    if (kind != 1 && kind != 2) {
        showMessage(QStringLiteral("Device error."));
        return;
    }
    std::array<bool, 8> rowA{};
    for (int n = 0; n < 8; ++n)
        rowA[n] = (kind == 1 ? Ra : MRa)[n]->isChecked();
    const QByteArray command = channels::channelConfigCommand(channels::channelConfigFromRowA(rowA));
    Memo3->appendPlainText(QString::fromLatin1(command));
    worker_.submit(QStringLiteral("save channel configuration"), [this, kind, command] {
        ex_.SendCommand(true, command, {}, {}, 20);
        readChanCfgOnLink(kind);
    });
}

void MeterPages::searchOnLink()
{
    ex_.SendCommand(true, "1WFFFFFFFFFFFFFFFF", {}, {}, 200);
    channels::OneWireSearch search;
    bool more = true;
    while (more) {
        ex_.SendCommand(true, "1S", {}, {}, 130);
        more = search.feed(ex_.readWaitingText());
    }
    post([this, lists = search.lists()] { applySearch(lists); });
}

void MeterPages::Search1WireClick()
{
    worker_.submit(QStringLiteral("1-Wire search"), [this] { searchOnLink(); });
}

void MeterPages::applySearch(const channels::SensorLists &lists)
{
    for (QComboBox *c : {wt, wt1, wt2}) {
        const QSignalBlocker block(c);
        c->clear();
        c->addItems(lists.wt);
        c->setMaxVisibleItems(std::max(1, int(lists.wt.size())));
    }
    {
        const QSignalBlocker block(pt);
        pt->clear();
        pt->addItems(lists.pt);
        pt->setMaxVisibleItems(std::max(1, int(lists.pt.size())));
    }
    // Filling the lists is not a choice of the operator: no change handler runs.
    for (QComboBox *c : {wt, pt, wt1, wt2}) {
        const QSignalBlocker block(c);
        c->setCurrentIndex(c == wt || c == pt ? 0 : -1);
    }
    mt->setPlainText(lists.mt.join(QLatin1Char('\n')));
    mp->setPlainText(lists.mp.join(QLatin1Char('\n')));
    Memo6->setPlainText(lists.memo6.join(QLatin1Char('\n')));
    // The water temperature of a calibration is typed in again.
    if (waterSourceReset) {
        waterSourceReset();
    } else {
        rwt2->setChecked(true);
        rwt1->setEnabled(false);
    }
}

} // namespace pliv::ui
