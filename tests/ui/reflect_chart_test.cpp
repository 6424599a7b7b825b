// The reflectogram view frees all it makes.
#include "ui/reflect_chart.h"

#include <QCoreApplication>
#include <QEvent>
#include <gtest/gtest.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

using pliv::ui::ReflectChart;

TEST(ReflectChart, FreesEverythingItMade)
{
#ifndef __GLIBC__
    GTEST_SKIP() << "the heap figures come from the GNU C library";
#else
    auto heapInUse = [] {
        const struct mallinfo2 m = mallinfo2();
        return qint64(m.uordblks + m.hblkhd);
    };
    auto makeAndFree = [] {
        delete new ReflectChart(QStringLiteral("Reflect"), {"l", "m1", "m2", "ml", "mm1", "mm2"},
                                ReflectChart::LabelSide::Above, 100);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    // Qt fills its caches while the first views are made; after that, views that free all they
    // made leave the heap as they found it. A chart left behind is some 30 KB.
    for (int i = 0; i < 100; ++i)
        makeAndFree();
    const qint64 before = heapInUse();
    constexpr int views = 50;
    for (int i = 0; i < views; ++i)
        makeAndFree();
    EXPECT_LT((heapInUse() - before) / views, 4096) << "bytes left behind by each view";
#endif
}
