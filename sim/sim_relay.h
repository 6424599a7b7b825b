// The simulated RS-485 relay controller: up to 16 controller devices of 8 valves each behind
// one USB bridge. A valve command ("T" or "P", device hex digit, channel "1".."8", argument
// of at least four upper-case hex digits) opens the valve for its dose: the controller
// acknowledges with two bytes at once and, when the dose is over by the clock, sends the
// final status as four hex digits ("0000": delivered). Anything else gets no answer.
// Faults make it silent, slow to acknowledge or to report, report an error code or a report that
// is no status.
#pragma once

#include "sim/sim_backend.h"

#include <QList>
#include <mutex>

namespace pliv::sim {

class SimRelay final : public SimDevice {
public:
    static constexpr int PulsesPerMl = 138; // flow meter pulses of a counted dose
    static constexpr int TimedUnitMs = 50;  // a timed dose counts twentieths of a second

    explicit SimRelay(Clock &clock);
    static QByteArray defaultDescription() { return QByteArrayLiteral("USB <-> RS485 relay controller"); }
    QByteArray description() const override;
    void setDescription(const QByteArray &d);

    // Flow through an open valve, which sets how long a counted ("P") dose takes.
    void setFlowMlPerMin(double flow);

    std::vector<Reply> receive(const QByteArray &bytes, int64_t nowMs) override;
    // Each valve's acknowledgement and final report come when they are due, among those of
    // the other valves.
    bool answersInterleave() const override { return true; }

    // The valve commands accepted, in order: every one while recording (for tests; off until
    // turned on), else only the doses not yet over, so the demo mode keeps no history.
    void setRecording(bool on);
    struct Dose {
        char kind = 'T';
        int device = 0;
        int channel = 1;
        uint32_t argument = 0;
        int64_t startMs = 0, endMs = 0;
        uint16_t status = 0; // the final status reported (or due)
    };
    QList<Dose> doses() const;
    // Whether the valve's dose is still running, by the clock.
    bool valveOpen(int device, int channel) const;

    // Faults for tests (times < 0: every dose until cleared).
    // The next doses end with this final status (non-zero: an error code of the controller).
    void failDose(uint16_t status, int times = 1);
    // The next doses are acknowledged but never report their end.
    void dropFinalReport(int times = 1);
    // The next commands get no answer at all (the dose still runs).
    void beSilent(int times = 1);
    // The final reports come this much later than the end of the dose (a slow controller).
    void setReportDelayMs(int ms);
    // The next commands are taken late (a controller busy or under load): their
    // acknowledgement, and the dose with it, come `acknowledgementMs` later than usual, and
    // their final report a further `reportMs` after the end of the dose.
    void answerLate(int acknowledgementMs, int reportMs, int times = 1);
    // The next final reports are this text instead of the status digits.
    void garbleFinalReport(const QByteArray &text, int times = 1);
    void clearFaults();

private:
    Clock &clock_;
    mutable std::mutex mutex_;
    QByteArray description_ = defaultDescription();
    double flowMlPerMin_ = 60.0;
    bool recording_ = false;
    QList<Dose> doses_;
    uint16_t faultStatus_ = 0;
    int faultStatusTimes_ = 0;
    int dropTimes_ = 0;
    int silentTimes_ = 0;
    int reportDelayMs_ = 0;
    int lateAcknowledgementMs_ = 0;
    int lateReportMs_ = 0;
    int lateTimes_ = 0;
    QByteArray garbleText_;
    int garbleTimes_ = 0;
};

} // namespace pliv::sim
