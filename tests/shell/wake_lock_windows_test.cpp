// The Windows wake lock through the thread's real execution state: while held the thread asks
// for the system (ES_SYSTEM_REQUIRED, continuously); once let go it asks for nothing more.
#include "shell/wake_lock.h"

#include <gtest/gtest.h>

#include <windows.h>

using namespace pliv;

namespace {

// The thread's execution state, set again to `state` to read it (Windows returns the earlier one).
EXECUTION_STATE stateReplacedBy(EXECUTION_STATE state) { return SetThreadExecutionState(state); }

} // namespace

TEST(WindowsWakeLock, TheThreadRequiresTheSystemUntilLetGo)
{
    std::unique_ptr<WakeLock> lock = WakeLock::forThisSystem();
    ASSERT_EQ(lock->acquire("the logger is measuring"), "");
    const EXECUTION_STATE held = stateReplacedBy(ES_CONTINUOUS | ES_SYSTEM_REQUIRED);
    EXPECT_EQ(held & (ES_CONTINUOUS | ES_SYSTEM_REQUIRED), EXECUTION_STATE(ES_CONTINUOUS | ES_SYSTEM_REQUIRED));
    EXPECT_EQ(held & ES_DISPLAY_REQUIRED, 0u) << "the display may sleep";

    lock->release();
    const EXECUTION_STATE letGo = stateReplacedBy(ES_CONTINUOUS);
    EXPECT_EQ(letGo & ES_SYSTEM_REQUIRED, 0u);
}
