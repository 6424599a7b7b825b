// An alarm flag shared between threads: raised by the side that finds the fault, taken by the
// alarm monitor. take() reads and clears in one step, so a raise between two looks is never
// lost.
#pragma once

#include <atomic>

namespace pliv {

class AlarmFlag {
public:
    void raise() { flag_.store(true); }
    bool take() { return flag_.exchange(false); }
    bool raised() const { return flag_.load(); }

private:
    std::atomic<bool> flag_{false};
};

} // namespace pliv
