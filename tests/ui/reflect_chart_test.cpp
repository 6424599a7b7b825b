// The reflectogram view frees all it makes.
#include "ui/reflect_chart.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QTemporaryDir>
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
        delete new ReflectChart(QStringLiteral("reflectogram"), {"l", "m1", "m2", "ml", "mm1", "mm2"},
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

namespace {
QString firstLine(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readLine()).trimmed() : QStringLiteral("<unreadable>");
}
} // namespace

TEST(ReflectChart, SavedDataHoldsEveryDrawnPointByItsX)
{
    QTemporaryDir dir;
    ReflectChart chart(QStringLiteral("reflectogram"), {"measuredLine", "measuredMarker1", "measuredMarker2", "loadedLine",
                                                        "loadedMarker1", "loadedMarker2"},
                       ReflectChart::LabelSide::Above, 100);
    pliv::measurement::Reflectogram r;
    for (int i = 0; i < pliv::measurement::SampleCount; ++i)
        r.v[i] = 1000 + i;
    r.m1 = 4567; // sample 457
    r.m2 = 2;    // sample 0
    chart.showMeasured(pliv::measurement::plotReflectogram(r, Qt::red));
    const QString path = dir.filePath("graph.csv");
    QString error;
    ASSERT_TRUE(pliv::ui::saveReflectCsv(chart, path, &error)) << error.toStdString();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromLatin1(f.readAll()).split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1 + pliv::measurement::SampleCount);
    EXPECT_EQ(lines[0], "sample,live,live marker 1,live marker 2");
    EXPECT_EQ(lines[1], "0,1000,,1000");
    EXPECT_EQ(lines[458], "457,1457,1457,");
    EXPECT_EQ(lines[1024], "1023,2023,,");

    // A loaded waveform is named by its file; without a name it is "loaded".
    chart.clearMeasured();
    chart.showLoaded(pliv::measurement::plotReflectogram(r, Qt::blue), QStringLiteral("probe 3, wet.grf"));
    ASSERT_TRUE(pliv::ui::saveReflectCsv(chart, path, &error)) << error.toStdString();
    EXPECT_EQ(firstLine(path), "sample,\"probe 3, wet.grf\",\"probe 3, wet.grf marker 1\",\"probe 3, wet.grf marker 2\"");
    chart.showLoaded(pliv::measurement::plotReflectogram(r, Qt::blue));
    ASSERT_TRUE(pliv::ui::saveReflectCsv(chart, path, &error)) << error.toStdString();
    EXPECT_EQ(firstLine(path), "sample,loaded,loaded marker 1,loaded marker 2");

    // The image as SVG, the markers' raw values as text.
    chart.resize(600, 400);
    chart.showMeasured(pliv::measurement::plotReflectogram(r, Qt::red));
    const QString svgPath = dir.filePath("graph.svg");
    ASSERT_TRUE(pliv::ui::saveReflectSvg(chart, svgPath, &error)) << error.toStdString();
    QFile svg(svgPath);
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
    const QByteArray drawing = svg.readAll();
    EXPECT_TRUE(drawing.contains("<svg"));
    EXPECT_TRUE(drawing.contains(">4567<")) << "marker 1's label is missing";
    EXPECT_FALSE(pliv::ui::saveReflectSvg(chart, dir.filePath("no/such/folder/graph.svg"), &error));
    EXPECT_FALSE(pliv::ui::saveReflectCsv(chart, dir.filePath("no/such/folder/graph.csv"), &error));
    EXPECT_FALSE(error.isEmpty());
}
