// The meter pages' layout: the "Basic" and "Advanced" pages of both meter kinds, their grids,
// buttons and sensor lists, each named after what it is.
#include "ui/meter_pages.h"

#include "ui/greyed_reasons.h"
#include "ui/named.h"
#include "ui/number_fields.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace pliv::ui {

namespace {

// The parent owns the button, so nothing here has to delete it. The caption is what the operator
// reads, while the name identifies the object; the two change independently.
QPushButton *button(const QString &name, const QString &caption, QWidget *parent)
{
    return named(new QPushButton(caption, parent), name);
}

// A read-only text box that takes its lines from code: setReadOnly stops typing, not setPlainText.
// The hidden ones serve as line stores. They have a parent but no place in a layout, so without
// the explicit setVisible(false) they would appear at the page's top left corner together with the
// page.
QPlainTextEdit *memo(const QString &name, QWidget *parent, bool visible)
{
    auto *m = named(new QPlainTextEdit(parent), name);
    m->setReadOnly(true);
    m->setVisible(visible);
    return m;
}

// A sensor choice that starts with "None" as entry 0, so there is a valid selection before any
// search has run. The change handlers are connected later, in buildHandheld and buildMultiplexed,
// so filling the list here calls none of them.
QComboBox *sensorList(const QString &name, QWidget *parent)
{
    auto *c = named(new QComboBox(parent), name);
    c->addItem(QStringLiteral("None"));
    c->setCurrentIndex(0);
    c->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return c;
}

} // namespace

// A two-column table with a caption on the left and a value on the right, one row per caption. It
// is made without a parent; the caller's layout takes it over in addWidget. At least one caption
// is expected, because the height is worked out from row 0.
QTableWidget *MeterPages::resultGrid(const QString &name, const QStringList &captions)
{
    auto *g = named(new QTableWidget(int(captions.size()), 2), name);
    g->horizontalHeader()->hide();
    g->verticalHeader()->hide();
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Without this the table would keep the Tab key for itself, and a keyboard user would have to
    // step through its cells to reach the next control.
    g->setTabKeyNavigation(false); // arrows move between cells, Tab on to the next control
    g->setSelectionMode(QAbstractItemView::NoSelection);
    for (int r = 0; r < captions.size(); ++r) {
        g->setItem(r, 0, new QTableWidgetItem(captions[r]));
        // The value item has to exist before setCell is called: item() returns null for a cell
        // that never got one, and setCell and cell use the result unchecked. The table owns the
        // item from here on.
        g->setItem(r, 1, new QTableWidgetItem);
        setCell(g, r, 1, QStringLiteral("   "));
    }
    g->setColumnWidth(0, 150);
    g->setColumnWidth(1, 110);
    // The table is as high as its rows plus 4 pixels for the frame: three rows of 30 pixels give
    // 94. The width follows the same way, 150 + 110 for the columns plus 6, which is 266. A change
    // to a column width needs the fixed width changed with it.
    g->setFixedHeight(g->rowHeight(0) * int(captions.size()) + 4);
    g->setFixedWidth(266);
    return g;
}

namespace {
// Where a blank result cell keeps the blank it stands for.
constexpr int BlankTextRole = Qt::UserRole + 1;
} // namespace

// Splits a blank text from its display. "   " leaves the item's text empty and goes into
// BlankTextRole; "12.5" becomes the text and the role is emptied. An empty string does not count
// as blank: it is stored as plain text and cell returns it as such.
void MeterPages::setCell(QTableWidget *g, int row, int col, const QString &text)
{
    QTableWidgetItem *item = g->item(row, col);
    const bool blank = !text.isEmpty() && text.trimmed().isEmpty();
    item->setText(blank ? QString() : text);
    // The role has to be emptied for a real value too. cell prefers the role to the text, so a
    // blank left over from before would hide the new value from it. For the same reason values
    // should be written through setCell and not with the item's own setText.
    item->setData(BlankTextRole, blank ? QVariant(text) : QVariant());
}

// Undoes setCell: a valid role means the cell stands for a blank, and that blank is returned with
// its exact number of spaces. Otherwise the shown text is the value. The item must exist, as in
// setCell.
QString MeterPages::cell(QTableWidget *g, int row, int col) const
{
    const QTableWidgetItem *item = g->item(row, col);
    const QVariant blank = item->data(BlankTextRole);
    return blank.isValid() ? blank.toString() : item->text();
}

// Builds the page from local pointers and stores them in the members of one meter kind near the
// end, so the layout is written once for both. Some members are set in one run only: the 1-Wire
// lists and their grid with hh false, the two waveform line stores with hh true. Both runs are
// needed before code may use the whole set.
QWidget *MeterPages::buildBasic(bool hh)
{
    auto *p = new QWidget;
    p->setObjectName(hh ? QStringLiteral("handheldBasicPage") : QStringLiteral("multiplexedBasicPage"));
    auto *lay = new QVBoxLayout(p);
    // Twin controls share their names but for the meter kind in front.
    const QString kindPrefix = hh ? QStringLiteral("handheld") : QStringLiteral("multiplexed");
    // Makes an object name from the kind and the role: "ChannelSpin" becomes "handheldChannelSpin"
    // or "multiplexedChannelSpin". It holds kindPrefix by reference, so it must not be kept in a
    // connection that outlives this call.
    auto twin = [&kindPrefix](const char *role) { return kindPrefix + QLatin1String(role); };

    auto *measureButton = button(twin("MeasureButton"), QStringLiteral("Measure"), p);
    auto *channel = named(new WholeField(hh ? QStringLiteral("Select virtual channel") : QStringLiteral("Chan"), p),
                       twin("ChannelSpin"));
    showRefusals({channel}, this, [this](const QString &text) { showMessage(text); });
    // Channels count from 1 here and in the group captions, while the probe arrays count from 0:
    // channel 8 is index 7. The range has to stay in step with the eight entries of those arrays.
    channel->setRange(1, 8);
    channel->setValue(1);
    auto *row1 = new QHBoxLayout;
    row1->addWidget(measureButton);
    row1->addWidget(new QLabel(hh ? QStringLiteral("Select virtual channel:") : QStringLiteral("Chan:"), p));
    row1->addWidget(channel);
    row1->addStretch();
    lay->addLayout(row1);

    lay->addWidget(new QLabel(QStringLiteral("Check quantities to measure:"), p));
    auto *moisture = named(new QCheckBox(QStringLiteral("Moisture"), p), twin("MoistureCheck"));
    auto *salinity = named(new QCheckBox(QStringLiteral("Salinity"), p), twin("SalinityCheck"));
    auto *temperature = named(new QCheckBox(QStringLiteral("Temperature"), p), twin("TemperatureCheck"));
    auto *row2 = new QHBoxLayout;
    for (QCheckBox *c : {moisture, salinity, temperature}) {
        // The three quantities start ticked and the permittivity box below does not, so a fresh
        // page is set to measure moisture, salinity and temperature.
        c->setChecked(true);
        row2->addWidget(c);
    }
    row2->addStretch();
    lay->addLayout(row2);
    auto *permittivity =
        named(new QCheckBox(QStringLiteral("Read permittivity instead of moisture"), p), twin("PermittivityCheck"));
    lay->addWidget(permittivity);

    // Cells are addressed by row number, so this order is a contract: row 0 is moisture, row 1
    // salinity, row 2 temperature. Moving a caption means moving the row its value is written to
    // and read from.
    const QStringList captions = {QStringLiteral("Moisture  [V/V %]"), QStringLiteral("Salinity  [S/m]"),
                                  QStringLiteral("Temperature  [°C]")};
    auto *grid = resultGrid(twin("ResultGrid"), captions);
    grid->setAccessibleName(QStringLiteral("Measurement results"));
    lay->addWidget(grid);

    if (!hh) {
        lay->addWidget(new QLabel(QStringLiteral("1-Wire sensors (AUX):"), p));
        auto *sensorRow = new QHBoxLayout;
        temperatureSensorList = sensorList(QStringLiteral("temperatureSensorList"), p);
        pressureSensorList = sensorList(QStringLiteral("pressureSensorList"), p);
        temperatureSensorList->setAccessibleName(QStringLiteral("Temperature sensor"));
        pressureSensorList->setAccessibleName(QStringLiteral("Pressure sensor"));
        sensorRow->addWidget(temperatureSensorList);
        sensorRow->addWidget(pressureSensorList);
        sensorRow->addStretch();
        lay->addLayout(sensorRow);
        // Same contract as the grid above: row 0 holds the temperature and row 1 the pressure.
        sensorResultGrid = resultGrid(QStringLiteral("sensorResultGrid"),
                                      {QStringLiteral("Temperature  [°C]"), QStringLiteral("Pressure  [mbar]")});
        sensorResultGrid->setAccessibleName(QStringLiteral("1-Wire sensor results"));
        lay->addWidget(sensorResultGrid);
    }

    auto *saveResultsButton = button(twin("SaveResultsButton"), QStringLiteral("Save results"), p);
    auto *saveWaveformButton = button(twin("SaveWaveformButton"), QStringLiteral("Save waveform"), p);
    auto *loadButton = button(twin("LoadWaveformButton"), QStringLiteral("Load waveform"), p);
    auto *clearButton = button(twin("ClearAllButton"), QStringLiteral("Clear all"), p);
    setGreyedReason(saveResultsButton, QStringLiteral("No results to save: measure first."));
    setGreyedReason(saveWaveformButton, hh ? QStringLiteral("No waveform to save: measure or calibrate first.")
                                           : QStringLiteral("No waveform to save: measure first."));
    auto *row3 = new QGridLayout;
    row3->addWidget(saveResultsButton, 0, 0);
    row3->addWidget(saveWaveformButton, 0, 1);
    row3->addWidget(clearButton, 1, 0);
    row3->addWidget(loadButton, 1, 1);
    lay->addLayout(row3);
    lay->addStretch();

    // The members are filled before the connections below are made, so no slot of this page can
    // run from its buttons while a pointer is still unset.
    if (hh) {
        handheldMeasureButton = measureButton;
        handheldChannelSpin = channel;
        handheldMoistureCheck = moisture;
        handheldSalinityCheck = salinity;
        handheldTemperatureCheck = temperature;
        handheldPermittivityCheck = permittivity;
        handheldResultGrid = grid;
        handheldSaveResultsButton = saveResultsButton;
        handheldSaveWaveformButton = saveWaveformButton;
        handheldLoadWaveformButton = loadButton;
        handheldClearAllButton = clearButton;
        // Nothing has been measured yet, so both save buttons start greyed, with the reasons given
        // above.
        handheldSaveResultsButton->setEnabled(false);
        handheldSaveWaveformButton->setEnabled(false);
        // The waveform store and the loaded file, kept as hidden line stores.
        waveformStoreLines = memo(QStringLiteral("waveformStoreLines"), p, false);
        loadedWaveformLines = memo(QStringLiteral("loadedWaveformLines"), p, false);
    } else {
        multiplexedMeasureButton = measureButton;
        multiplexedChannelSpin = channel;
        multiplexedMoistureCheck = moisture;
        multiplexedSalinityCheck = salinity;
        multiplexedTemperatureCheck = temperature;
        multiplexedPermittivityCheck = permittivity;
        multiplexedResultGrid = grid;
        multiplexedSaveResultsButton = saveResultsButton;
        multiplexedSaveWaveformButton = saveWaveformButton;
        multiplexedLoadWaveformButton = loadButton;
        multiplexedClearAllButton = clearButton;
    }

    connect(measureButton, &QPushButton::clicked, this, &MeterPages::measure);
    // clicked comes from the operator's action and not from setChecked, so code can set the box
    // without running the handler. The box itself is passed along because the slot serves the
    // boxes of both pages.
    connect(permittivity, &QCheckBox::clicked, this, [this, permittivity] { onPermittivityClicked(permittivity); });
    connect(saveResultsButton, &QPushButton::clicked, this, &MeterPages::saveResults);
    connect(saveWaveformButton, &QPushButton::clicked, this, &MeterPages::saveWaveform);
    connect(loadButton, &QPushButton::clicked, this, &MeterPages::onLoadWaveformClicked);
    connect(clearButton, &QPushButton::clicked, this, &MeterPages::clearAll);
    // Connected after setValue(1), so building the page does not run the handler. At that point
    // handheldCalibrationChannel, which follows this field, is still null.
    if (hh)
        connect(channel, &QSpinBox::valueChanged, this, &MeterPages::onHandheldChannelChanged);
    return p;
}

// Builds the probe-type page for one meter kind. The handheld run also makes the hidden memory and
// console controls; the multiplexed run makes the 1-Wire search and the id stores behind the
// sensor lists of the "Basic" page.
QWidget *MeterPages::buildAdvanced(bool hh)
{
    auto *p = new QWidget;
    p->setObjectName(hh ? QStringLiteral("handheldAdvancedPage") : QStringLiteral("multiplexedAdvancedPage"));
    auto *lay = new QVBoxLayout(p);
    auto *buttons = new QHBoxLayout;
    auto *read = button(hh ? QStringLiteral("handheldReadConfigButton") : QStringLiteral("multiplexedReadConfigButton"),
                        QStringLiteral("Read Channel Configuration"), p);
    auto *save = button(hh ? QStringLiteral("handheldSaveConfigButton") : QStringLiteral("multiplexedSaveConfigButton"),
                        QStringLiteral("Save Channel Configuration"), p);
    buttons->addWidget(read);
    buttons->addWidget(save);
    buttons->addStretch();
    lay->addLayout(buttons);

    auto *groups = new QGridLayout;
    auto *typeA = named(new QLabel(QStringLiteral("VK/a"), p),
                        hh ? QStringLiteral("handheldTypeALabel") : QStringLiteral("multiplexedTypeALabel"));
    auto *typeB = named(new QLabel(QStringLiteral("VK/b"), p),
                        hh ? QStringLiteral("handheldTypeBLabel") : QStringLiteral("multiplexedTypeBLabel"));
    typeA->setToolTip(QStringLiteral("Probe type a: the channel's probe is of type a (written to the meter as \"0\")"));
    typeB->setToolTip(QStringLiteral("Probe type b: the channel's probe is of type b (written to the meter as \"1\")"));
    groups->addWidget(typeA, 0, 0);
    groups->addWidget(typeB, 1, 0);
    // e.g. "handheldProbeChannel3", "handheldProbeChannel3TypeA", "handheldProbeChannel3TypeB"
    const QString prefix = hh ? QStringLiteral("handheldProbeChannel") : QStringLiteral("multiplexedProbeChannel");
    // Channel n sits in grid column n, since column 0 holds the row labels, and at array index n -
    // 1. Channel 3, for example, is column 3 and index 2. The configuration text runs the other
    // way, with channel 1 as its last character, so "00000001" means type b on channel 1 alone.
    for (int n = 1; n <= 8; ++n) {
        auto *g = named(new QGroupBox(QStringLiteral(" %1").arg(n), p), prefix + QString::number(n));
        auto *gl = new QVBoxLayout(g);
        // The group box must be the parent of both radio buttons. Qt makes radio buttons with the
        // same parent exclude each other, so with the page as parent only one of the sixteen could
        // be checked at a time.
        auto *a = named(new QRadioButton(g), prefix + QString::number(n) + QStringLiteral("TypeA"));
        auto *b = named(new QRadioButton(g), prefix + QString::number(n) + QStringLiteral("TypeB"));
        // The buttons carry no text of their own, the labels at the left being shared by the whole
        // row. The accessible name tells a screen reader both the channel and the probe type.
        a->setAccessibleName(QStringLiteral("Channel %1, probe VK/a").arg(n));
        b->setAccessibleName(QStringLiteral("Channel %1, probe VK/b").arg(n));
        gl->addWidget(a);
        gl->addWidget(b);
        groups->addWidget(g, 0, n, 2, 1);
        (hh ? handheldProbeGroups : multiplexedProbeGroups)[n - 1] = g;
        (hh ? handheldTypeARadios : multiplexedTypeARadios)[n - 1] = a;
        (hh ? handheldTypeBRadios : multiplexedTypeBRadios)[n - 1] = b;
        // This agrees with the starting value "00000000" of HandheldChannelConfig. On the
        // multiplexed page neither button of a pair is checked here, so code that reads the pairs
        // must expect a channel with no type chosen.
        if (hh)
            a->setChecked(true); // all channels of the handheld meter start as type a
    }
    // Column 9 is empty, after the labels in column 0 and the boxes in 1 to 8. It takes up the
    // spare width, so the boxes stay together at the left.
    groups->setColumnStretch(9, 1);
    lay->addLayout(groups);

    if (hh) {
        handheldReadConfigButton = read;
        handheldSaveConfigButton = save;
        readMemoryButton = button(QStringLiteral("readMemoryButton"), QStringLiteral("Read memory"), p);
        // The hidden controls of this branch are in no layout. Showing them takes more than
        // setVisible(true): without a layout they would lie on top of one another in the page's
        // corner.
        readMemoryButton->setVisible(false);
        memoryBankSpin = named(new WholeField(QStringLiteral("Memory bank no."), p), QStringLiteral("memoryBankSpin"));
        showRefusals({memoryBankSpin}, this, [this](const QString &text) { showMessage(text); });
        memoryBankSpin->setRange(1, 3);
        memoryBankSpin->setValue(1);
        memoryBankSpin->setVisible(false);
        auto *bankLabel = named(new QLabel(QStringLiteral("Memory bank no."), p), QStringLiteral("memoryBankLabel"));
        bankLabel->setVisible(false);
        consoleLog = memo(QStringLiteral("consoleLog"), p, false);
        consoleLog->setPlainText(QStringLiteral("***Console output***"));
        consoleLog->setAccessibleName(QStringLiteral("Console output"));
        clearConsoleButton = button(QStringLiteral("clearConsoleButton"), QStringLiteral("Clear"), p);
        clearConsoleButton->setVisible(false);
        connect(clearConsoleButton, &QPushButton::clicked, this, &MeterPages::clearConsole);
        connect(readMemoryButton, &QPushButton::clicked, this, &MeterPages::readMemory);
    } else {
        multiplexedReadConfigButton = read;
        multiplexedSaveConfigButton = save;
        searchOneWireButton = button(QStringLiteral("searchOneWireButton"), QStringLiteral("Search 1-Wire sensors"), p);
        auto *srow = new QHBoxLayout;
        srow->addWidget(searchOneWireButton);
        srow->addStretch();
        lay->addLayout(srow);
        oneWireSearchLog = memo(QStringLiteral("oneWireSearchLog"), p, true);
        oneWireSearchLog->setMaximumHeight(120);
        oneWireSearchLog->setAccessibleName(QStringLiteral("1-Wire search results"));
        lay->addWidget(oneWireSearchLog);
        // The sensor lists show entries and these stores hold the matching ROM ids, paired by
        // position alone. Whatever fills or clears a list has to do the same to its store, or a
        // choice would point to another sensor's id.
        temperatureSensorIds = memo(QStringLiteral("temperatureSensorIds"), p, false);
        pressureSensorIds = memo(QStringLiteral("pressureSensorIds"), p, false);
        connect(searchOneWireButton, &QPushButton::clicked, this, &MeterPages::searchOneWire);
    }
    lay->addStretch();
    connect(read, &QPushButton::clicked, this, &MeterPages::readChannelConfig);
    connect(save, &QPushButton::clicked, this, &MeterPages::saveChannelConfig);
    return p;
}

// Puts the tabs at the left and the chart at the right. The pages are made without a parent and
// belong to the tab widget once addTab has taken them.
void MeterPages::buildHandheld(QWidget *body)
{
    auto *lay = new QHBoxLayout(body);
    lay->setContentsMargins(0, 0, 0, 0);
    handheldTabs = named(new QTabWidget(body), QStringLiteral("handheldTabs"));
    handheldTabs->setAccessibleName(QStringLiteral("Handheld meter pages"));
    handheldBasicPage = buildBasic(true);
    handheldAdvancedPage = buildAdvanced(true);
    handheldCalibrationPage = named(new QWidget, QStringLiteral("handheldCalibrationPage"));
    handheldWaterSensorList = sensorList(QStringLiteral("handheldWaterSensorList"), handheldCalibrationPage);
    handheldWaterSensorList->setVisible(false);
    handheldTabs->addTab(handheldBasicPage, QStringLiteral("Basic"));
    handheldTabs->addTab(handheldAdvancedPage, QStringLiteral("Advanced"));
    handheldTabs->addTab(handheldCalibrationPage, QStringLiteral("Calibration"));
    // With the tabs held to 430 pixels and the chart added with stretch 1, extra window width goes
    // to the chart.
    handheldTabs->setMaximumWidth(430);
    lay->addWidget(handheldTabs);
    handheldReflectogram =
        new ReflectChart(QStringLiteral("handheldReflectogram"), ReflectChart::LabelSide::Below, 0, body);
    // The argument true loads the file beside the waveforms already on the chart instead of
    // replacing them.
    connect(handheldReflectogram, &ReflectChart::addWaveformRequested, this, [this] { loadWaveform(true); });
    connect(handheldReflectogram, &ReflectChart::clearLoadedRequested, this, &MeterPages::clearLoadedWaveforms);
    handheldReflectogram->setAccessibleName(QStringLiteral("Reflectogram"));
    lay->addWidget(handheldReflectogram, 1);
    connect(handheldWaterSensorList, &QComboBox::currentIndexChanged, this, &MeterPages::onTemperatureSensorChanged);
}

// The multiplexed counterpart of buildHandheld. buildBasic(false) has to come before the
// connections at the end, because it creates the temperature and pressure lists, whose pointers
// are not set until then.
void MeterPages::buildMultiplexed(QWidget *body)
{
    auto *lay = new QHBoxLayout(body);
    lay->setContentsMargins(0, 0, 0, 0);
    multiplexedTabs = named(new QTabWidget(body), QStringLiteral("multiplexedTabs"));
    multiplexedTabs->setAccessibleName(QStringLiteral("Multiplexed meter pages"));
    multiplexedBasicPage = buildBasic(false);
    multiplexedAdvancedPage = buildAdvanced(false);
    multiplexedCalibrationPage = named(new QWidget, QStringLiteral("multiplexedCalibrationPage"));
    multiplexedWaterSensorList = sensorList(QStringLiteral("multiplexedWaterSensorList"), multiplexedCalibrationPage);
    multiplexedWaterSensorList->setVisible(false);
    sensorTemperatureRadio =
        named(new QRadioButton(multiplexedCalibrationPage), QStringLiteral("sensorTemperatureRadio"));
    typedTemperatureRadio =
        named(new QRadioButton(multiplexedCalibrationPage), QStringLiteral("typedTemperatureRadio"));
    // Both radio buttons have the calibration page as parent, so they exclude each other and one
    // source is in force at a time. The typed value is the starting one; the sensor choice is
    // disabled while the list offers nothing but "None".
    typedTemperatureRadio->setChecked(true);
    sensorTemperatureRadio->setEnabled(false);
    sensorTemperatureRadio->setVisible(false);
    typedTemperatureRadio->setVisible(false);
    waterSensorReading =
        named(new QLabel(QStringLiteral("..."), multiplexedCalibrationPage), QStringLiteral("waterSensorReading"));
    waterSensorReading->setVisible(false);
    multiplexedTabs->addTab(multiplexedBasicPage, QStringLiteral("Basic"));
    multiplexedTabs->addTab(multiplexedAdvancedPage, QStringLiteral("Advanced"));
    multiplexedTabs->addTab(multiplexedCalibrationPage, QStringLiteral("Calibration"));
    multiplexedTabs->setMaximumWidth(430);
    lay->addWidget(multiplexedTabs);
    multiplexedReflectogram =
        new ReflectChart(QStringLiteral("multiplexedReflectogram"), ReflectChart::LabelSide::Above, 100, body);
    connect(multiplexedReflectogram, &ReflectChart::addWaveformRequested, this, [this] { loadWaveform(true); });
    connect(multiplexedReflectogram, &ReflectChart::clearLoadedRequested, this,
            &MeterPages::clearLoadedWaveforms);
    lay->addWidget(multiplexedReflectogram, 1);
    // currentIndexChanged also fires when code changes the list. Refilling one with clear() and
    // addItem() reports index -1 and then 0, so the handlers must cope with no selection. The two
    // temperature lists share a slot that is not told which of them changed.
    connect(pressureSensorList, &QComboBox::currentIndexChanged, this, &MeterPages::onPressureSensorChanged);
    connect(temperatureSensorList, &QComboBox::currentIndexChanged, this, &MeterPages::onTemperatureSensorChanged);
    connect(multiplexedWaterSensorList, &QComboBox::currentIndexChanged, this, &MeterPages::onTemperatureSensorChanged);
}

} // namespace pliv::ui
