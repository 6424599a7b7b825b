// The "Calibration" tabs of both meter pages, bound to the calibration state machine of
// each meter kind. Handlers pick the page by DeviceKind; meter work runs as jobs.
#pragma once

#include "calibration/calibration_page.h"
#include "link/meter_worker.h"
#include "link/session.h"

#include <QObject>

#include <initializer_list>

class QWidget;

namespace pliv::ui {

class MeterPages;

class CalibrationPages : public QObject {
    Q_OBJECT
public:
    CalibrationPages(MeterWorker &worker, MeterSession &session, MeterPages &pages);

    calibration::CalibrationPage &model(int kind) { return kind == 1 ? handheld_ : multiplexed_; }
    // The widget of a control on the page of a meter kind.
    QWidget *widget(calibration::Id id, int kind) const;
    // Shows the state of the model of a meter kind on its widgets.
    void sync(int kind);

    void calibrateCableLength();
    void onLengthConfirmedChanged(int kind, bool checked);
    void onChannelChanged(int kind, int channel);
    void toggleStandardCalibration();
    void toggleNonStandardCalibration();
    void setEpsValues();
    void startFirstStep();
    void startSecondStep();
    void applyCalibration();

signals:
    // A job of the page has ended (tests wait for it).
    void jobFinished();

private:
    template <class F> void post(F &&f) { QMetaObject::invokeMethod(this, std::forward<F>(f), Qt::QueuedConnection); }
    void build(int kind);
    void hook(int kind);
    bool typeB(int kind) const;
    // The typed numbers of these fields are good (taken as their values); else one is told.
    bool typedAccepted(int kind, std::initializer_list<calibration::Id> ids);
    void submitStep(const calibration::StepRequest &req);

    MeterWorker &worker_;
    CommandExchange &ex_;
    MeterSession &session_;
    MeterPages &pages_;
    calibration::CalibrationPage handheld_{1};
    calibration::CalibrationPage multiplexed_{2};
};

} // namespace pliv::ui
