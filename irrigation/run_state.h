// The run state of the irrigation programme that the window, the controller and the dosing
// thread share. Each piece guards itself: single values are atomics, the dose table and its
// pending flag sit under one mutex, and the dosing pass works on a copy.
#pragma once

#include "link/clock.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace pliv::irrigation {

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
    template <class Entries> bool publish(const Entries &entries)
    {
        {
            std::lock_guard hold(mutex_);
            if (pending_)
                return false;
            for (const Entry &e : entries)
                if (inside(e.channel, e.device))
                    cells_[e.channel - 1][e.device] = e.dose;
            pending_ = true;
            ++generation_;
        }
        wakeUp();
        return true;
    }
    // "force dose": the table as it stands is carried out once more.
    void markPending();
    bool pending() const;

    // The dosing pass takes the table with the mark of the publication it carries out, and
    // clears DosePending afterwards only if nothing was published meanwhile.
    struct Copy {
        Cells cells;
        uint64_t generation;
    };
    Copy take() const;
    void done(uint64_t generation);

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
    WakeSignal *wake_ = nullptr;
};

} // namespace pliv::irrigation
