#include "irrigation/dose_shared.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace pliv::irrigation;

TEST(HourlyDose, RingKeepsTheLast24HoursOfElapsedTimeAndEmptiesEveryHourItPasses)
{
    HourlyDose ring;
    ring.add(5); // hour 0
    ring.advanceTo(13);
    ring.add(7);
    ring.add(8);
    EXPECT_EQ(ring.total(), 20);
    EXPECT_EQ(ring.HourSlot(), 13);

    ring.advanceTo(13); // the same hour: the slot keeps its water
    ring.advanceTo(12); // and an hour gone by changes nothing
    EXPECT_EQ(ring.snapshot()[13], 15);
    EXPECT_EQ(ring.HourSlot(), 13);

    ring.advanceTo(24); // a day after hour 0: its water leaves the total
    EXPECT_EQ(ring.total(), 15);
    EXPECT_EQ(ring.HourSlot(), 0);
    ring.add(3);
    ring.advanceTo(24 + 13 + 2); // hours skipped are emptied too: hour 13's water is over a day old
    EXPECT_EQ(ring.total(), 3);
    ring.advanceTo(24 * 5); // days later: nothing is left
    EXPECT_EQ(ring.total(), 0);
    EXPECT_EQ(ring.HourSlot(), 0);

    ring.add(9);
    ring.clear();
    EXPECT_EQ(ring.total(), 0);
    EXPECT_EQ(ring.HourSlot(), 0);
}

TEST(HourlyDose, AddsFromManyThreadsAreNeverLost)
{
    HourlyDose ring;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i)
                ring.add(1);
        });
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(ring.total(), 40000);
}

TEST(StuckAlarm, TakeReadsAndClearsInOneStep)
{
    StuckAlarm alarm;
    EXPECT_FALSE(alarm.take());
    alarm.raise();
    alarm.raise();
    EXPECT_TRUE(alarm.raised());
    EXPECT_TRUE(alarm.take());
    EXPECT_FALSE(alarm.take());
}
