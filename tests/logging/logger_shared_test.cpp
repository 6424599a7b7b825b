// The result table and the TDR error alarm as the logger, the irrigation controller and the
// alarm monitor use them from their own threads.
#include "logging/logger_shared.h"
#include "test_printers.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace pliv::logging;

TEST(LoggerResultTable, StartsUnusedKeepsTheLatestAndResets)
{
    LoggerResultTable t;
    // Slots run from 0 to 15 and modules from 0 to 14, so these two reads are opposite corners of
    // the table.
    EXPECT_EQ(t.get(0, 0), "NU");
    EXPECT_EQ(t.get(15, 14), "NU");

    EXPECT_TRUE(t.set(2, 1, "23.4"));
    EXPECT_TRUE(t.set(2, 1, "24.1"));
    EXPECT_TRUE(t.set(15, 14, "-12.5"));
    EXPECT_EQ(t.get(2, 1), "24.1");
    EXPECT_EQ(t.get(1, 2), "NU"); // slot and module are not interchangeable

    const LoggerResultTable::Cells copy = t.snapshot();
    t.set(2, 1, "30.0");
    EXPECT_EQ(copy[2][1], "24.1"); // a copy does not follow later results
    EXPECT_EQ(copy[15][14], "-12.5");

    t.reset();
    EXPECT_EQ(t.get(2, 1), "NU");
    EXPECT_EQ(t.get(15, 14), "NU");
}

TEST(LoggerResultTable, OutsideTheTableNothingChanges)
{
    LoggerResultTable t;
    // Each pair breaks one bound: one below or one past the last slot or module. NotStored passed
    // as a slot must be refused in the same way.
    const std::pair<int, int> outside[] = {{-1, 0}, {16, 0}, {0, -1}, {0, 15}, {NotStored, 3}};
    for (const auto &[slot, module] : outside) {
        EXPECT_FALSE(t.set(slot, module, "1.0")) << slot << "," << module;
        // The empty string tells a place outside the table from an unused cell inside it, which
        // reads "NU".
        EXPECT_EQ(t.get(slot, module), QString()) << slot << "," << module;
    }
    for (const auto &slot : t.snapshot())
        for (const QString &cell : slot)
            EXPECT_EQ(cell, "NU");
}

TEST(LoggerResultTable, WritersAndReadersOnSeveralThreads)
{
    LoggerResultTable t;
    std::vector<std::thread> writers;
    for (int module = 0; module < 4; ++module)
        writers.emplace_back([&t, module] {
            for (int i = 0; i < 2000; ++i)
                t.set(i % ResultSlots, module, QString::number(i));
        });
    std::thread reader([&t] {
        for (int i = 0; i < 500; ++i) {
            const auto copy = t.snapshot();
            // A failed ASSERT here only leaves this lambda, so the joins below still run.
            for (const auto &slot : copy)
                for (const QString &cell : slot)
                    ASSERT_FALSE(cell.isEmpty());
        }
    });
    // The threads hold t by reference, so all of them must end before the cells are checked and t
    // goes away.
    for (auto &w : writers)
        w.join();
    reader.join();
    // Each slot keeps the last i that fell on it. 2000 is a multiple of 16, so slot 0 ends with
    // 1984 and slot 15 with 1999.
    for (int module = 0; module < 4; ++module)
        for (int slot = 0; slot < ResultSlots; ++slot)
            EXPECT_EQ(t.get(slot, module), QString::number(2000 - ResultSlots + slot));
    EXPECT_EQ(t.get(0, 4), "NU");
}

TEST(TdrErrorAlarm, TakeClearsWhatWasRaised)
{
    TdrErrorAlarm a;
    EXPECT_FALSE(a.take());
    a.raise();
    a.raise();
    EXPECT_TRUE(a.raised());
    // Raises are not counted: one take clears both.
    EXPECT_TRUE(a.take());
    EXPECT_FALSE(a.raised());
    EXPECT_FALSE(a.take());
}
