// The run state of the irrigation programme that the window, the controller and the dosing
// thread share. Each piece guards itself: single values are atomics, the dose table and its
// pending flag sit under one mutex, and the dosing pass works on a copy.
#pragma once

#include "link/clock.h"

#include <QList>
#include <QString>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace pliv::irrigation {

// The readings each object was last given water from: per probe, when its reading came. Kept
// from one START to the next, so a programme stopped and started again does not water twice
// from one reading. An object is known by its address and its probes.
class WateredReadings {
public:
    QList<int64_t> get(const QString &object) const
    {
        std::lock_guard hold(mutex_);
        const auto it = readings_.find(object);
        return it == readings_.end() ? QList<int64_t>{} : it->second;
    }
    void set(const QString &object, const QList<int64_t> &readAt)
    {
        std::lock_guard hold(mutex_);
        readings_[object] = readAt;
    }

private:
    mutable std::mutex mutex_;
    std::map<QString, QList<int64_t>> readings_;
};

struct RunState {
    // 1-based number of the running cycle; 0 before START and after STOP.
    std::atomic<int> CurrentCycle{0};
    // Minutes between scheduled dosages now in force.
    std::atomic<int> DosageInterval{0};
    // Started with START and not stopped.
    std::atomic<bool> ProgramRunning{false};
    // Paused with PAUSE, until RESUME or STOP (the START button shows "RESUME" meanwhile).
    std::atomic<bool> paused{false};
    // The flow setting in ml/min, read at every valve command (it stays editable while a
    // programme runs).
    std::atomic<double> flow{60.0};
    WateredReadings watered;
};

// What the controller computed at one scheduled dosage, kept with the table until the pass that
// carries it out is over: "IrrigLog.csv" gets the dosage's row then, with the water that
// really reached each valve.
struct Dosage {
    struct Object {
        QString label; // the object's address
        int device = 0;
        int channel = 1;
        std::optional<double> dose; // ml as computed; none: no reading to dose from ("N/A")
    };
    QString stamp;         // when it was computed
    QList<Object> objects; // in the programme's order; of two on one valve the later one's dose is in the table
};

// Water to dose in millilitres per relay channel 1-8 and relay-controller device 0-15, and
// DosePending: the table holds doses the dosing thread has not yet carried out.
class DoseTable {
public:
    static constexpr int Channels = 8;
    static constexpr int Devices = 16;
    using Cells = std::array<std::array<float, Devices>, Channels>; // [channel - 1][device]

    // Told (from the thread that set the flag) whenever DosePending is set.
    void setWake(WakeSignal *wake);

    // The scheduled dosage: writes the entries and sets DosePending in one step. Refused
    // (false, nothing written) while a table is pending.
    struct Entry {
        int channel; // 1-8
        int device;  // 0-15
        float dose;
    };
    // `dosage` is what was computed, to be recorded once its pass is over. `announce` is called
    // once the table is accepted and before any pass can take it (the control log's lines of
    // the dosage go before anything its pass writes).
    template <class Entries>
    bool publish(const Entries &entries, std::shared_ptr<const Dosage> dosage = {}, const std::function<void()> &announce = {})
    {
        {
            std::lock_guard hold(mutex_);
            if (pending_)
                return false;
            if (announce)
                announce();
            for (const Entry &e : entries)
                if (inside(e.channel, e.device))
                    cells_[e.channel - 1][e.device] = e.dose;
            pending_ = true;
            ++generation_;
            dosage_ = std::move(dosage);
            recordDue_ = dosage_ != nullptr;
        }
        wakeUp();
        return true;
    }
    // "force dose": the table as it stands is carried out once more.
    void markPending();
    bool pending() const;

    // The dosing pass takes the table with the mark of the publication it carries out, and
    // clears DosePending afterwards only if nothing was published meanwhile. With the table
    // goes the dosage it was computed from (the last one published) and, the first time a
    // computed table is taken, the duty to record that dosage (recordDue).
    struct Copy {
        Cells cells;
        uint64_t generation;
        std::shared_ptr<const Dosage> dosage = {};
        bool recordDue = false;
    };
    Copy take();
    // The table if DosePending is set, taken in the same step; none otherwise.
    std::optional<Copy> takePending();
    void done(uint64_t generation);
    // STOP: a pending table that no pass has taken yet is no longer pending, and will not be
    // dosed (nor by a later START). Returns it, with the duty to record its dosage; none when
    // nothing was pending or a pass has taken it already.
    std::optional<Copy> withdraw();

    float get(int channel, int device) const;
    Cells snapshot() const;
    // Every entry to 0 and DosePending cleared.
    void reset();

private:
    static bool inside(int channel, int device) { return channel >= 1 && channel <= Channels && device >= 0 && device < Devices; }
    void wakeUp();

    mutable std::mutex mutex_;
    Cells cells_{};
    bool pending_ = false;
    uint64_t generation_ = 0;
    uint64_t takenGeneration_ = 0; // the publication a pass last took
    std::shared_ptr<const Dosage> dosage_;
    bool recordDue_ = false;
    WakeSignal *wake_ = nullptr;
};

} // namespace pliv::irrigation
