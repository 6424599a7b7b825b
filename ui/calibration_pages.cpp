/*
 * Builds the calibration page of each meter kind with one routine and ties it to that kind's model
 * and to the jobs that talk to the meter. Operator input goes to the model first, and sync then
 * copies the model's state onto the widgets. What the meter answers comes back either through
 * PostingSink while a job runs or through the job's end callback, and a change to the model is
 * followed by sync there too. Widgets are found by object name, so a page has to be built before
 * it is hooked or synced.
 */
#include "ui/calibration_pages.h"

#include "ui/greyed_reasons.h"
#include "ui/named.h"
#include "ui/number_fields.h"

#include "calibration/calibration_steps.h"
#include "channels/channel_config.h"
#include "ui/meter_pages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>

#include <memory>

namespace pliv::ui {

using calibration::CalibrationPage;
using calibration::Id;
using calibration::Step;

namespace {

// Carries results out of a running job. Each call copies what it needs into a lambda and queues it
// on pages_, so the model and the widgets are touched from that object's event loop and not from
// inside the job. The lambdas capture the members and never the sink itself: it is a local
// variable of the job and can be gone before they run.
class PostingSink final : public calibration::CalibrationSink {
public:
    // The step tells the model which step a verdict or a graph belongs to. Jobs that are not a
    // step, the length calibration and the apply, pass Step::First.
    PostingSink(CalibrationPages *pages, int kind, Step step, MeterPages *meter)
        : pages_(pages), kind_(kind), step_(step), meter_(meter)
    {
    }
    void queueBytes(uint32_t n) override
    {
        // This one goes straight to the meter pages and not through the model, so no sync follows.
        // The callback can be unset, which is tested when the lambda runs and not when it is
        // queued.
        QMetaObject::invokeMethod(pages_, [m = meter_, n] {
            if (m->showQueueBytes)
                m->showQueueBytes(n);
        }, Qt::QueuedConnection);
    }
    void verdict(const QByteArray &text) override
    {
        QMetaObject::invokeMethod(pages_, [p = pages_, k = kind_, s = step_, text] {
            p->model(k).stepVerdict(s, text);
            p->sync(k);
        }, Qt::QueuedConnection);
    }
    void waterReading(const QByteArray &text) override
    {
        QMetaObject::invokeMethod(pages_, [p = pages_, k = kind_, text] {
            p->model(k).stepWaterReading(text);
            p->sync(k);
        }, Qt::QueuedConnection);
    }
    void graph(const std::optional<measurement::Reflectogram> &r) override
    {
        // The optional is copied and handed on even when it is empty; the model decides what that
        // means.
        QMetaObject::invokeMethod(pages_, [p = pages_, k = kind_, s = step_, r] {
            p->model(k).stepGraph(s, r);
            p->sync(k);
        }, Qt::QueuedConnection);
    }

private:
    CalibrationPages *pages_;
    int kind_;
    Step step_;
    MeterPages *meter_;
};

} // namespace

// The meter pages are the parent, so this object is deleted with them, and calls still queued on
// it are then dropped by Qt.
CalibrationPages::CalibrationPages(MeterWorker &worker, MeterSession &session, MeterPages &pages)
    : QObject(&pages), worker_(worker), ex_(worker.exchange()), session_(session), pages_(pages)
{
    setObjectName(QStringLiteral("CalibrationPages"));
    build(1);
    build(2);
    // For the handheld kind this looks up the channel box by name and stores the pointer; before
    // build it would store null.
    hook(1);
    hook(2);
    sync(1);
    sync(2);
}

// Searches the whole page, nested widgets included, and returns null when the page has no widget
// of that name. Any kind but 1 means the multiplexed page, the same rule as in model().
QWidget *CalibrationPages::widget(Id id, int kind) const
{
    QWidget *page = kind == 1 ? pages_.handheldCalibrationPage : pages_.multiplexedCalibrationPage;
    return page->findChild<QWidget *>(calibration::controlName(id, kind));
}

// Rows 0 to 7 are laid out alike for both kinds; from row 8 on they differ and a running counter
// places the rest. The signals are connected last, when the widgets exist and have their ranges.
void CalibrationPages::build(int kind)
{
    const bool hh = kind == 1;
    QWidget *page = hh ? pages_.handheldCalibrationPage : pages_.multiplexedCalibrationPage;
    auto name = [kind](Id id) { return calibration::controlName(id, kind); };
    auto *g = new QGridLayout(page);
    // Buttons and labels are made without text: their captions come from the model with the first
    // sync.
    auto button = [&](Id id) { return named(new QPushButton(page), name(id)); };
    auto label = [&](Id id) { return named(new QLabel(page), name(id)); };

    auto *channel =
        named(new WholeField(hh ? QStringLiteral("Select virtual channel") : QStringLiteral("Select channel"), page),
              name(Id::Channel));
    // A new spin box stands at 0, so this range moves it to 1. The change signal is not connected
    // yet, so the move does not reach the model as an operator's choice.
    channel->setRange(1, 8);
    g->addWidget(
        named(new QLabel(hh ? QStringLiteral("Select virtual channel:") : QStringLiteral("Select channel:"), page),
              hh ? QStringLiteral("handheldCalibrationChannelLabel")
                 : QStringLiteral("multiplexedCalibrationChannelLabel")),
        0, 0);
    g->addWidget(channel, 0, 1);
    g->addWidget(button(Id::CableLength), 1, 0);
    g->addWidget(label(Id::CableLengthResult), 1, 1, 1, 3);
    g->addWidget(named(new QCheckBox(page), name(Id::LengthConfirmed)), 2, 0);
    g->addWidget(button(Id::StandardCalibration), 3, 0);
    g->addWidget(button(Id::NonStandardCalibration), 3, 1);

    // One maker for the three decimal fields. The field name is chosen by id, and for the water
    // temperature by the meter kind as well.
    auto spin = [&](Id id, double lo, double hi) {
        const QString field = id == Id::EpsLow    ? QStringLiteral("Eps_low")
                              : id == Id::EpsHigh ? QStringLiteral("Eps_hi")
                              : hh             ? QStringLiteral("Water temperatue [\u00b0C]")
                                               : QStringLiteral("Insert manually [\u00b0C]");
        auto *s = named(new DecimalField(field, page), name(id));
        s->setRange(lo, hi);
        s->setDecimals(1);
        s->setSingleStep(1);
        return s;
    };
    g->addWidget(label(Id::EpsLowLabel), 4, 0);
    g->addWidget(spin(Id::EpsLow, 1, 80), 4, 1);
    g->addWidget(label(Id::EpsHighLabel), 5, 0);
    g->addWidget(spin(Id::EpsHigh, 1, 99), 5, 1);
    g->addWidget(button(Id::SetEpsValues), 5, 2);
    g->addWidget(button(Id::FirstStep), 6, 0);
    g->addWidget(label(Id::FirstStepDone), 6, 1);
    g->addWidget(label(Id::FirstStepStatus), 6, 2);
    g->addWidget(button(Id::SecondStep), 7, 0);
    g->addWidget(label(Id::SecondStepDone), 7, 1);
    g->addWidget(label(Id::SecondStepStatus), 7, 2);
    // For kind 1 the temperature lands in row 8, "apply" in row 9 and the sensor list in row 10.
    // For kind 2 the source label is in row 8, the sensor in row 9, the typed temperature in row
    // 10 and "apply" in row 11.
    int row = 8;
    if (!hh) {
        g->addWidget(label(Id::WaterSourceLabel), row++, 0);
        g->addWidget(pages_.sensorTemperatureRadio, row, 0, Qt::AlignRight);
        g->addWidget(label(Id::SensorSourceLabel), row, 1);
        g->addWidget(pages_.multiplexedWaterSensorList, row, 2);
        g->addWidget(pages_.waterSensorReading, row++, 3);
        // The counter is not advanced here, so the temperature label and its field join this radio
        // button in the same row.
        g->addWidget(pages_.typedTemperatureRadio, row, 0, Qt::AlignRight);
    }
    g->addWidget(label(Id::WaterTemperatureLabel), row, 1);
    g->addWidget(spin(Id::WaterTemperature, 0, 99), row++, 2);
    g->addWidget(button(Id::Apply), row++, 0);
    if (hh)
        g->addWidget(pages_.handheldWaterSensorList, row++, 0);
    // The first unused row and column take the spare room, which keeps the controls together at
    // the top left.
    g->setRowStretch(row, 1);
    g->setColumnStretch(4, 1);

    // The operator's inputs go to the page's state first; a refused one is told.
    CalibrationPage &m = model(kind);
    showRefusals({channel, qobject_cast<QAbstractSpinBox *>(widget(Id::WaterTemperature, kind)),
                  qobject_cast<QAbstractSpinBox *>(widget(Id::EpsLow, kind)),
                  qobject_cast<QAbstractSpinBox *>(widget(Id::EpsHigh, kind))},
                 this, [this](const QString &text) { pages_.showMessage(text); });
    connect(channel, &QSpinBox::valueChanged, this, [this, kind](int v) { onChannelChanged(kind, v); });
    connect(qobject_cast<QCheckBox *>(widget(Id::LengthConfirmed, kind)), &QCheckBox::toggled, this,
            [this, kind](bool on) { onLengthConfirmedChanged(kind, on); });
    // The value goes straight into the model without a sync, as the field already shows it. The
    // reference to the model stays good because the model is a member of this object, which is
    // also the context of the connection.
    for (Id id : {Id::WaterTemperature, Id::EpsLow, Id::EpsHigh})
        connect(qobject_cast<QDoubleSpinBox *>(widget(id, kind)), &QDoubleSpinBox::valueChanged, this,
                [&m, id](double v) { m[id].value = v; });
    auto onClicked = [&](Id id, void (CalibrationPages::*handler)()) {
        connect(qobject_cast<QPushButton *>(widget(id, kind)), &QPushButton::clicked, this, handler);
    };
    onClicked(Id::CableLength, &CalibrationPages::calibrateCableLength);
    onClicked(Id::StandardCalibration, &CalibrationPages::toggleStandardCalibration);
    onClicked(Id::NonStandardCalibration, &CalibrationPages::toggleNonStandardCalibration);
    onClicked(Id::SetEpsValues, &CalibrationPages::setEpsValues);
    onClicked(Id::FirstStep, &CalibrationPages::startFirstStep);
    onClicked(Id::SecondStep, &CalibrationPages::startSecondStep);
    onClicked(Id::Apply, &CalibrationPages::applyCalibration);
    // Changing over emits two signals, one button going off and the other on, and the model is
    // told of both. Only the multiplexed page has this choice of source.
    if (!hh) {
        connect(pages_.sensorTemperatureRadio, &QRadioButton::toggled, this, [this](bool on) {
            multiplexed_.onSensorTemperatureToggled(on);
            sync(2);
        });
        connect(pages_.typedTemperatureRadio, &QRadioButton::toggled, this, [this](bool on) {
            multiplexed_.onTypedTemperatureToggled(on);
            sync(2);
        });
    }
}

// Fills in the callbacks through which a model reaches the measurement pages and, the other way
// round, the hooks through which those pages reach the model. Those hooks end in a sync, since
// changing the model alone shows nothing.
void CalibrationPages::hook(int kind)
{
    CalibrationPage &m = model(kind);
    ReflectChart *chart = kind == 1 ? pages_.handheldReflectogram : pages_.multiplexedReflectogram;
    // The length calibration and its confirmation clear the measurement, not a waveform
    // loaded for comparison.
    m.clearMeasurementPage = [this] { pages_.clearMeasurement(); };
    m.clearReflectogram = [chart] { chart->clearMeasured(); };
    m.emptyWaveformStore = [this] { pages_.setWaveformStore({}); };
    m.setSaveWaveformEnabled = [this](bool on) { pages_.handheldSaveWaveformButton->setEnabled(on); };
    // The same reflectogram is stored as lines and drawn as a curve. The module id and the channel
    // are read when the callback runs, so the chart is marked with what is selected then and not
    // with what was selected at start-up.
    m.showReflectogram = [this, chart, kind](const measurement::Reflectogram &r) {
        pages_.setWaveformStore(measurement::storeLines(r));
        chart->showMeasured(measurement::plotReflectogram(r, QColor(Qt::red)));
        chart->setMeasurement(session_.ModuleId, model(kind).channel());
    };
    m.message = [this](const QString &t) { pages_.showMessage(t); };
    m.failure = [this](const QString &t) { pages_.showWarning(t); };
    if (kind == 1) {
        // The two handheld channel boxes set each other. This comes to rest because setValue emits
        // nothing when the value is already shown.
        m.channelChanged = [this](int ch) { pages_.handheldChannelSpin->setValue(ch); };
        pages_.handheldCalibrationChannel = qobject_cast<QSpinBox *>(widget(Id::Channel, 1));
        // While the handheld meter measures, its calibration page is told to freeze, and told
        // again when that is over.
        pages_.freezeHook = [this](bool on) {
            handheld_.measurementFreeze(on);
            sync(1);
        };
    } else {
        pages_.waterSensorChanged = [this] {
            multiplexed_.waterSensorChanged();
            sync(2);
        };
        pages_.waterSourceReset = [this] {
            multiplexed_.waterSourceReset();
            sync(2);
        };
    }
}

// Can be called at any time and as often as wanted: it only copies state from the model to the
// page and submits no job.
void CalibrationPages::sync(int kind)
{
    const CalibrationPage &m = model(kind);
    // Goes through all ids for both kinds. Controls the model marks as not existing, and those
    // without a widget on the page, are skipped.
    for (int i = 0; i < calibration::IdCount; ++i) {
        const Id id = static_cast<Id>(i);
        const calibration::Control &c = m[id];
        QWidget *w = c.exists ? widget(id, kind) : nullptr;
        if (!w)
            continue;
        // Without this, setting the channel here would come back through onChannelChanged as if
        // the operator had done it, and that calls sync again. The block lasts for one turn of the
        // loop.
        const QSignalBlocker block(w);
        w->setVisible(c.visible);
        setGreyedReason(w, m.whyDisabled(id));
        w->setEnabled(c.enabled);
        if (auto *cb = qobject_cast<QCheckBox *>(w)) {
            cb->setText(c.caption);
            cb->setChecked(c.checked);
        } else if (auto *rb = qobject_cast<QRadioButton *>(w)) {
            // Only the ticked button is set. Qt unticks the other one of an exclusive group by
            // itself and ignores an attempt to untick the ticked one.
            if (c.checked)
                rb->setChecked(true);
        } else if (auto *pb = qobject_cast<QPushButton *>(w)) {
            pb->setText(c.caption);
        } else if (auto *l = qobject_cast<QLabel *>(w)) {
            l->setText(c.caption);
        } else if (auto *ds = qobject_cast<QDoubleSpinBox *>(w)) {
            if (ds->value() != c.value) // an unchanged value leaves a refused text for correcting
                ds->setValue(c.value);
        } else if (auto *s = qobject_cast<QSpinBox *>(w)) {
            // The model holds numbers as double, the channel too, so it is cut to a whole number
            // here: 3.0 shows as 3. An equal value is not set again, for the same reason as above.
            if (s->value() != static_cast<int>(c.value))
                s->setValue(static_cast<int>(c.value));
        }
    }
    // The handheld measurement page's channel sets this page's channel: it is locked with it,
    // so that it cannot reset a running calibration either.
    if (kind == 1) {
        setGreyedReason(pages_.handheldChannelSpin, m.whyDisabled(Id::Channel));
        pages_.handheldChannelSpin->setEnabled(m[Id::Channel].enabled);
    }
}

bool CalibrationPages::typedAccepted(int kind, std::initializer_list<Id> ids)
{
    // Stops at the first refused field, so the fields after it are not looked at in this call.
    for (Id id : ids)
        if (!acceptTyped({qobject_cast<QAbstractSpinBox *>(widget(id, kind))}))
            return false;
    return true;
}

// Looks up the selected channel in the configuration kept by the meter pages, so the answer is as
// fresh as that configuration. The model is picked by hand because model() is not const.
bool CalibrationPages::typeB(int kind) const
{
    const CalibrationPage &m = kind == 1 ? handheld_ : multiplexed_;
    return channels::channelIsTypeB(kind == 1 ? pages_.HandheldChannelConfig : pages_.MultiplexerChannelConfig,
                                    m.channel());
}

void CalibrationPages::onLengthConfirmedChanged(int kind, bool checked)
{
    model(kind).setLengthOk(checked);
    sync(kind);
}

void CalibrationPages::onChannelChanged(int kind, int channel)
{
    model(kind).onChannelChanged(channel);
    sync(kind);
}

// Clears the old measurement, puts the page into its running state and then submits one job that
// reads the channel configuration before it calibrates. jobFinished follows for a submitted job
// whatever its result, but not when a typed channel is refused.
void CalibrationPages::calibrateCableLength()
{
    // The kind is copied once and captured by the job, so the result goes to the page it was
    // started from even if DeviceKind changes meanwhile. The other handlers that submit jobs do
    // the same.
    const int kind = session_.DeviceKind;
    // Checked before anything is cleared: a refused channel leaves the measurement and the page as
    // they were.
    if ((kind == 1 || kind == 2) && !typedAccepted(kind, {Id::Channel}))
        return;
    pages_.clearMeasurement();
    if (kind != 1 && kind != 2) {
        // The channel configuration read answers "Device error."; nothing else happens.
        worker_.submit(
            QStringLiteral("read channel configuration"), [this, kind] { pages_.readChannelConfigOnLink(kind); },
            this, [this](const JobEnd &) { emit jobFinished(); });
        return;
    }
    // The model changes state and gives the channel to use. The job gets it as a copy, so a later
    // change of the channel box cannot redirect it.
    const int ch = model(kind).startLength();
    sync(kind);
    // The length found, when the meter was asked for it.
    auto reply = std::make_shared<std::optional<QByteArray>>();
    // The work and the end callback are separate lambdas, so they share the result through a
    // shared pointer. The work fills it and the end callback reads it.
    worker_.submit(
        QStringLiteral("cable length calibration"),
        [this, kind, ch, reply] {
            // The procedure is chosen by the probe types just read: without them nothing is sent.
            if (!pages_.readChannelConfigOnLink(kind))
                return;
            PostingSink sink(this, kind, Step::First, &pages_);
            *reply = calibration::runLengthCalibration(ex_, kind, ch, sink);
        },
        this, [this, kind, reply](const JobEnd &end) {
            // A job that did not end leaves the length not calibrated, to be asked again.
            if (end.done() && *reply) {
                // Two stars: one for the shared pointer, one for the optional tested just above.
                // When the configuration could not be read, the job can be done and the optional
                // still empty, and then the model gets no reply.
                model(kind).lengthReply(**reply);
                sync(kind);
            }
            emit jobFinished();
        });
}

// Changes only the state of the page. No job is submitted, so no jobFinished follows; the same
// holds for the non-standard toggle.
void CalibrationPages::toggleStandardCalibration()
{
    const int kind = session_.DeviceKind;
    if (kind != 1 && kind != 2)
        return;
    // The model cannot see the list, so it is told whether more than one entry is in it.
    model(kind).toggleStandardCalibration(typeB(kind), pages_.multiplexedWaterSensorList->count() > 1);
    sync(kind);
}

void CalibrationPages::toggleNonStandardCalibration()
{
    const int kind = session_.DeviceKind;
    if (kind != 1 && kind != 2)
        return;
    model(kind).toggleNonStandardCalibration();
    sync(kind);
}

void CalibrationPages::setEpsValues()
{
    const int kind = session_.DeviceKind;
    if (kind != 1 && kind != 2)
        return;
    if (!typedAccepted(kind, {Id::Channel, Id::EpsLow, Id::EpsHigh}))
        return; // nothing is sent with values the operator did not give
    // An empty result means that the model has nothing to send. The sync comes before that test,
    // so whatever the model changed is shown in both cases.
    const std::optional<QByteArray> command = model(kind).setEpsValues();
    sync(kind);
    if (!command)
        return;
    worker_.submit(
        QStringLiteral("set eps values"), [this, command] { ex_.SendCommand(true, *command, {}, {}, 200); }, this,
        [this, kind](const JobEnd &end) {
            // The steps are unlocked only by values that reached the meter.
            model(kind).epsValuesEnded(end.done());
            sync(kind);
            emit jobFinished();
        });
}

// Runs either step as a job. The kind is taken from the request and not from the session, so the
// sink and the end callback address the page that made the request.
void CalibrationPages::submitStep(const calibration::StepRequest &req)
{
    const Step step = req.first ? Step::First : Step::Second;
    worker_.submit(
        QStringLiteral("calibration step"),
        [this, req, step] {
            PostingSink sink(this, req.kind, step, &pages_);
            calibration::runStep(ex_, req, sink);
        },
        this, [this, kind = req.kind, step](const JobEnd &end) {
            // A step that ended with its results has released the page through them; any other
            // end releases it here, so the step can be repeated or the calibration aborted.
            if (!end.done()) {
                model(kind).stepAborted(step);
                sync(kind);
            }
            emit jobFinished();
        });
}

void CalibrationPages::startFirstStep()
{
    const int kind = session_.DeviceKind;
    if (kind != 1 && kind != 2)
        return;
    if (!typedAccepted(kind, {Id::Channel}))
        return;
    // The model can decline by returning nothing; then the page is refreshed and no job starts.
    const std::optional<calibration::StepRequest> req = model(kind).startFirstStep();
    sync(kind);
    if (req)
        submitStep(*req);
}

void CalibrationPages::startSecondStep()
{
    const int kind = session_.DeviceKind;
    if (kind != 1 && kind != 2)
        return;
    if (!typedAccepted(kind, {Id::Channel, Id::WaterTemperature}))
        return;
    // The list's entries and the typed ids are read here and passed to the model as plain text, so
    // that it needs no widget.
    QStringList entries;
    for (int i = 0; i < pages_.multiplexedWaterSensorList->count(); ++i)
        entries << pages_.multiplexedWaterSensorList->itemText(i);
    const QString sensorIds = pages_.temperatureSensorIds->toPlainText();
    // An empty text is turned into an empty list by hand, because splitting it would give a list
    // with one empty id. "a\nb" gives the two ids "a" and "b". The current index is -1 when
    // nothing is selected.
    const std::optional<calibration::StepRequest> req =
        model(kind).startSecondStep(typeB(kind), entries, pages_.multiplexedWaterSensorList->currentIndex(),
                                    sensorIds.isEmpty() ? QStringList() : sensorIds.split(QLatin1Char('\n')));
    sync(kind);
    if (req)
        submitStep(*req);
}

void CalibrationPages::applyCalibration()
{
    const int kind = session_.DeviceKind;
    if (kind != 1 && kind != 2)
        return;
    if (!typedAccepted(kind, {Id::Channel}))
        return;
    const int ch = model(kind).applyCalibration();
    sync(kind);
    // Starts empty and is read only when the job is done, so an empty text left by a job that
    // broke off never reaches the model as a verdict.
    auto verdict = std::make_shared<QByteArray>();
    worker_.submit(
        QStringLiteral("apply calibration"),
        [this, kind, ch, verdict] {
            PostingSink sink(this, kind, Step::First, &pages_);
            *verdict = calibration::runApply(ex_, ch, sink);
        },
        this, [this, kind, verdict](const JobEnd &end) {
            // Without the meter's verdict the calibration is still under way: "Apply calibration"
            // and "Abort cal" stay as they were.
            if (end.done()) {
                model(kind).applyVerdict(*verdict);
                sync(kind);
            }
            emit jobFinished();
        });
}

} // namespace pliv::ui
