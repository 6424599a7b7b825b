// The weighing logger: at a fixed interval (or once, by hand) one reading of each of the
// eight channels, one temperature and the balance's weight, appended as one line to
// "weighing.txt". A cycle is one job on the meter's link thread; cycles never overlap, and
// timer events that fall due while one runs start at most one more, after it.
//
// A balance whose port cannot be opened (unplugged, or taken by another program) loses no
// reading: the line is written with the meter's readings and " R_ERR" in the weight's place,
// as for a balance that is silent, and the port is told of once (again only when another port
// fails, or after the port could be opened again).
#pragma once

#include "link/meter_worker.h"
#include "link/window_handoff.h"
#include "service/balance.h"

#include <QObject>
#include <QString>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace pliv::service {

// What a cycle reports while it runs (called on the link thread).
class WeighingObserver {
public:
    virtual ~WeighingObserver() = default;
    virtual void channel(int c) = 0;
    virtual void queueBytes(uint32_t n) = 0;
};

// The weight text of a balance reply: characters 9 to 18 (fewer if the reply is shorter,
// none if it has fewer than 9), or " R_ERR" when the balance sent nothing. Line ends are
// left out so that a cycle stays one line.
QString weightText(const QByteArray &reply);

struct CycleOutcome {
    bool written = false;
    QString line;  // without its line end
    QString error; // the file could not be written ("<path>: " and the system's text)
    // The balance's port could not be opened: why, naming the port. The line still goes out.
    QString balanceError;
    // The meter was lost during the cycle: the readings after the loss are empty; the caller
    // throws it on once the outcome is shown.
    std::optional<DeviceLost> lost;
};

// One cycle on the link thread: the meter part, then (balance not null) the weight, then the
// line appended to `path`, whole or not at all. A port that cannot be opened gives " R_ERR" in
// the weight's place and balanceError. A meter lost during the cycle is in the outcome, not
// thrown.
CycleOutcome runWeighingCycle(CommandExchange &ex, Balance *balance, const QString &path, WeighingObserver *obs);

class WeighingLogger : public QObject {
    Q_OBJECT
public:
    explicit WeighingLogger(MeterWorker &worker, QObject *parent = nullptr);
    ~WeighingLogger() override;

    // The balance of the next cycles; null: the weight is not taken.
    void setBalance(std::shared_ptr<Balance> balance);
    void setFilePath(const QString &path);
    QString filePath() const;

    // The timer: the first cycle comes one interval after the start.
    void start(int intervalMs);
    void stop();
    bool running() const { return ticker_.joinable(); }
    // A cycle now, or after the one running (at most one waits). operatorJob: pressed by
    // the operator (the window's meter controls are guarded while it runs).
    void trigger(bool operatorJob);
    // Tests: no cycle runs or waits.
    bool idle() const;

signals:
    void channelShown(int c);
    void queueBytes(uint32_t n);
    void lineWritten(const QString &line);
    void cycleFailed(const QString &error);
    // The balance's port cannot be opened (why, naming the port): told once for a port, again
    // when another port fails or after it could be opened meanwhile.
    void balanceUnreachable(const QString &text);
    // The balance's port could be opened after a port was told unreachable (names the port).
    void balanceReachable(const QString &text);
    void cycleFinished();
    // How a cycle that trigger(true) asked for ended, after its cycleFinished: not done when
    // the meter was lost during it (its line then lacks the readings after the loss).
    void operatorCycleEnded(const pliv::JobEnd &end);
    // The timer started, and stopped (by stop(), on its caller's thread).
    void started();
    void stopped();

private:
    struct Shared;
    static void submitCycle(const std::shared_ptr<Shared> &s, bool operatorJob);
    void tick(int64_t intervalMs);

    // Steps of a few cycles may wait for the window before the timer waits for it.
    static constexpr std::size_t WindowRoom = 16;

    std::shared_ptr<Shared> s_;
    WindowHandoff toWindow_;
    std::thread ticker_;
};

} // namespace pliv::service
