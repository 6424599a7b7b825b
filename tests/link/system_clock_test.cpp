// The system clock: its elapsed time runs on while the computer is suspended, on a clock other
// than the one the system's waits use, so every wait is checked against the elapsed time it was
// asked for: however the machine is loaded, no wait ends before its deadline.
#include "link/clock.h"

#include <gtest/gtest.h>

using namespace pliv;

TEST(SystemClock, NoWaitEndsBeforeItsDeadline)
{
    SystemClock clock;
    WakeSignal wake;
    for (const int64_t ms : {0, 1, 7, 25}) {
        SCOPED_TRACE(ms);
        int64_t deadline = clock.nowMs() + ms;
        clock.sleepFor(ms);
        EXPECT_GE(clock.nowMs(), deadline);
        deadline = clock.nowMs() + ms;
        clock.sleepUntil(deadline);
        EXPECT_GE(clock.nowMs(), deadline);
        deadline = clock.nowMs() + ms;
        EXPECT_FALSE(clock.sleepUntil(deadline, wake));
        EXPECT_GE(clock.nowMs(), deadline);
    }
    // A raised signal ends the wait at once and stays raised for the caller.
    wake.notify();
    EXPECT_TRUE(clock.sleepUntil(clock.nowMs() + 60 * 60 * 1000, wake));
    EXPECT_TRUE(wake.take());
    // A deadline passed already: no wait, and the signal's state is the answer.
    EXPECT_FALSE(clock.sleepUntil(clock.nowMs() - 1000, wake));
}
