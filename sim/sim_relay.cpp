/*
 * Plays the relay controller without hardware: receive() checks one command, works out when its
 * dose starts and ends, and returns the replies with their delays from now rather than waiting.
 * Accepted doses are stored, and valveOpen() later compares them with the clock. The fault setters
 * only store values that the next accepted commands read, so they must be called before the
 * command they should affect. One non-recursive mutex guards this state, so the locking methods
 * must not call each other.
 */
#include "sim/sim_relay.h"

#include <algorithm>
#include <cmath>

namespace pliv::sim {

namespace {
constexpr double kLineBytesPerMs = 57600 / 10.0 / 1000.0;
constexpr int kProcessingMs = 3;
const QByteArray kAck = "OK";

bool isUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }
// Valid only for characters that passed isUpperHex().
int hexValue(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }
} // namespace

SimRelay::SimRelay(Clock &clock) : clock_(clock) {}

QByteArray SimRelay::description() const
{
    std::lock_guard lk(mutex_);
    return description_;
}

void SimRelay::setDescription(const QByteArray &d)
{
    std::lock_guard lk(mutex_);
    description_ = d;
}

void SimRelay::setFlowMlPerMin(double flow)
{
    std::lock_guard lk(mutex_);
    // The lower bound keeps the division by the flow in receive() away from zero.
    flowMlPerMin_ = std::max(0.1, flow);
}

std::vector<Reply> SimRelay::receive(const QByteArray &bytes, int64_t nowMs)
{
    // "T"/"P", device, channel, then at least four upper-case hex digits (at most eight).
    if (bytes.size() < 7 || bytes.size() > 11 || (bytes[0] != 'T' && bytes[0] != 'P') || !isUpperHex(bytes[1]) ||
        bytes[2] < '1' || bytes[2] > '8')
        return {};
    const QByteArray digits = bytes.mid(3);
    if (!std::all_of(digits.begin(), digits.end(), isUpperHex))
        return {};
    // Eight digits at most, so the value fits 32 bits.
    uint32_t argument = 0;
    for (char c : digits)
        argument = argument * 16 + static_cast<uint32_t>(hexValue(c));

    std::lock_guard lk(mutex_);
    Dose d;
    d.kind = bytes[0];
    d.device = hexValue(bytes[1]);
    d.channel = bytes[2] - '0';
    d.argument = argument;
    // At 5.76 bytes per ms a 7-byte command takes 2 ms rounded up, so it is acknowledged after 5
    // ms.
    int ackDelay = static_cast<int>(std::ceil(bytes.size() / kLineBytesPerMs)) + kProcessingMs;
    int reportDelay = reportDelayMs_;
    if (lateTimes_ != 0) {
        // Moves the dose as well, since its start is taken from ackDelay; the report delay comes
        // on top of the later end.
        ackDelay += lateAcknowledgementMs_;
        reportDelay += lateReportMs_;
        if (lateTimes_ > 0)
            --lateTimes_;
    }
    // A timed dose runs for its argument in twentieths of a second; a counted one until the
    // flow meter has counted its pulses.
    const double runMs = d.kind == 'T' ? double(argument) * TimedUnitMs
                                       : double(argument) / PulsesPerMl / flowMlPerMin_ * 60000.0;
    // "T10014" is 20 units, 1000 ms: received at 0, it runs from 5 to 1005. 138 pulses at 60
    // ml/min take as long.
    d.startMs = nowMs + ackDelay;
    d.endMs = d.startMs + static_cast<int64_t>(std::llround(runMs));
    if (faultStatusTimes_ != 0) {
        d.status = faultStatus_;
        if (faultStatusTimes_ > 0)
            --faultStatusTimes_;
    }
    if (!recording_)
        doses_.removeIf([nowMs](const Dose &done) { return done.endMs <= nowMs; });
    // Zero is off, a positive count is used up, a negative one lasts until changed.
    auto counted = [](int &times) {
        if (times == 0)
            return false;
        if (times > 0)
            --times;
        return true;
    };
    // Returns before the drop and garble counts are touched, but late and status faults have
    // already been spent on this command.
    if (counted(silentTimes_)) {
        doses_ << d;
        return {};
    }
    bool report = true;
    if (dropTimes_ != 0) {
        report = false;
        if (dropTimes_ > 0)
            --dropTimes_;
    }
    doses_ << d;

    std::vector<Reply> out{Reply{kAck, ackDelay}};
    if (report) {
        QByteArray status = QByteArray::number(d.status, 16).toUpper().rightJustified(4, '0');
        // Reached only when a report is sent, so a dropped one uses up no garbling.
        if (counted(garbleTimes_))
            status = garbleText_;
        out.push_back(Reply{status, static_cast<int>(d.endMs - nowMs) + reportDelay});
    }
    return out;
}

void SimRelay::setRecording(bool on)
{
    std::lock_guard lk(mutex_);
    recording_ = on;
}

QList<SimRelay::Dose> SimRelay::doses() const
{
    std::lock_guard lk(mutex_);
    return doses_;
}

bool SimRelay::valveOpen(int device, int channel) const
{
    std::lock_guard lk(mutex_);
    const int64_t now = clock_.nowMs();
    // The end is exclusive, matching the removal of finished doses in receive().
    for (const Dose &d : doses_)
        if (d.device == device && d.channel == channel && d.startMs <= now && now < d.endMs)
            return true;
    return false;
}

void SimRelay::failDose(uint16_t status, int times)
{
    std::lock_guard lk(mutex_);
    faultStatus_ = status;
    faultStatusTimes_ = times;
}

void SimRelay::dropFinalReport(int times)
{
    std::lock_guard lk(mutex_);
    dropTimes_ = times;
}

void SimRelay::beSilent(int times)
{
    std::lock_guard lk(mutex_);
    silentTimes_ = times;
}

void SimRelay::setReportDelayMs(int ms)
{
    std::lock_guard lk(mutex_);
    // Has no count: it applies to every report until changed or cleared.
    reportDelayMs_ = std::max(0, ms);
}

void SimRelay::answerLate(int acknowledgementMs, int reportMs, int times)
{
    std::lock_guard lk(mutex_);
    lateAcknowledgementMs_ = std::max(0, acknowledgementMs);
    lateReportMs_ = std::max(0, reportMs);
    lateTimes_ = times;
}

void SimRelay::garbleFinalReport(const QByteArray &text, int times)
{
    std::lock_guard lk(mutex_);
    garbleText_ = text;
    garbleTimes_ = times;
}

void SimRelay::clearFaults()
{
    // Zero counts suffice to disable the stored status, text and late delays; doses, flow and
    // recording stay.
    std::lock_guard lk(mutex_);
    faultStatusTimes_ = 0;
    dropTimes_ = 0;
    silentTimes_ = 0;
    reportDelayMs_ = 0;
    lateTimes_ = 0;
    garbleTimes_ = 0;
}

} // namespace pliv::sim
