// The reflectogram view frees all it makes.
#include "ui/reflect_chart.h"
#include "ui/trend_store.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

using pliv::measurement::plotReflectogram;
using pliv::ui::ReflectChart;
using pliv::ui::ReflectView;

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
        delete new ReflectChart(QStringLiteral("reflectogram"), ReflectChart::LabelSide::Above, 100);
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
    ReflectChart chart(QStringLiteral("reflectogram"), ReflectChart::LabelSide::Above, 100);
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
    f.close(); // Windows replaces no file that is open
    ASSERT_EQ(lines.size(), 1 + pliv::measurement::SampleCount);
    // A marker's column holds its position in samples, on the line of its nearest sample.
    EXPECT_EQ(lines[0], "sample,live,live marker 1 [samples],live marker 2 [samples]");
    EXPECT_EQ(lines[1], "0,1000,,0.2");
    EXPECT_EQ(lines[458], "457,1457,456.7,");
    EXPECT_EQ(lines[1024], "1023,2023,,");

    // A loaded waveform is named by its file; without a name it is "loaded".
    chart.clearMeasured();
    chart.showLoaded(pliv::measurement::plotReflectogram(r, Qt::blue), QStringLiteral("probe 3, wet.grf"));
    ASSERT_TRUE(pliv::ui::saveReflectCsv(chart, path, &error)) << error.toStdString();
    EXPECT_EQ(firstLine(path),
              "sample,\"probe 3, wet.grf\",\"probe 3, wet.grf marker 1 [samples]\",\"probe 3, wet.grf marker 2 [samples]\"");
    chart.showLoaded(pliv::measurement::plotReflectogram(r, Qt::blue));
    ASSERT_TRUE(pliv::ui::saveReflectCsv(chart, path, &error)) << error.toStdString();
    EXPECT_EQ(firstLine(path), "sample,loaded,loaded marker 1 [samples],loaded marker 2 [samples]");

    // The image as SVG, the markers' positions as text (labels of markers in view only).
    chart.resize(600, 400);
    for (int i = 0; i < pliv::measurement::SampleCount; ++i)
        r.v[i] = 32000 + i % 500;
    chart.showMeasured(pliv::measurement::plotReflectogram(r, Qt::red));
    const QString svgPath = dir.filePath("graph.svg");
    ASSERT_TRUE(pliv::ui::saveReflectSvg(chart, svgPath, &error)) << error.toStdString();
    QFile svg(svgPath);
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
    const QByteArray drawing = svg.readAll();
    EXPECT_TRUE(drawing.contains("<svg"));
    EXPECT_TRUE(drawing.contains(">456.7<")) << "marker 1's label is missing";
    EXPECT_FALSE(pliv::ui::saveReflectSvg(chart, dir.filePath("no/such/folder/graph.svg"), &error));
    EXPECT_FALSE(pliv::ui::saveReflectCsv(chart, dir.filePath("no/such/folder/graph.csv"), &error));
    EXPECT_FALSE(error.isEmpty());
}

namespace {

// A trace inside the starting view (counts 32000 … 33000): a saw of 200 samples from `base`.
pliv::measurement::Reflectogram saw(int base, int m1, int m2)
{
    pliv::measurement::Reflectogram r;
    for (int i = 0; i < pliv::measurement::SampleCount; ++i)
        r.v[size_t(i)] = base + i % 200;
    r.m1 = m1;
    r.m2 = m2;
    return r;
}

// The live trace and two loaded files whose markers 1 stand on the same sample.
struct ThreeTraces {
    ReflectChart chart{QStringLiteral("reflectogram"), ReflectChart::LabelSide::Above, 100};
    ThreeTraces()
    {
        chart.resize(700, 420);
        chart.showMeasured(plotReflectogram(saw(32100, 2571, 6012), Qt::red));
        chart.addLoaded(plotReflectogram(saw(32300, 2571, 6100), Qt::blue), QStringLiteral("dry.grf"));
        chart.addLoaded(plotReflectogram(saw(32500, 2574, 6200), Qt::blue), QStringLiteral("wet.grf"));
    }
};

struct SvgContents {
    QString error;
    int polylines = 0;
    QStringList strokes; // of the polylines, in order
    QStringList texts;
    QString title;
};

SvgContents readSvg(const QString &path)
{
    SvgContents out;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        out.error = f.errorString();
        return out;
    }
    QXmlStreamReader xml(&f);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == QLatin1String("polyline")) {
            ++out.polylines;
            out.strokes << xml.attributes().value(QLatin1String("stroke")).toString();
        } else if (xml.name() == QLatin1String("text")) {
            out.texts << xml.readElementText();
        } else if (xml.name() == QLatin1String("title")) {
            out.title = xml.readElementText();
        }
    }
    if (xml.hasError())
        out.error = xml.errorString();
    return out;
}

} // namespace

TEST(ReflectChart, AxesAndLegendSayWhatTheyShow)
{
    ThreeTraces t;
    EXPECT_EQ(t.chart.xAxisTitle(), "Position [samples]");
    EXPECT_EQ(t.chart.yAxisTitle(), "Signal [raw counts]");
    EXPECT_EQ(t.chart.legendEntries(), QStringList({"live", "dry.grf", "wet.grf"}));
    // Each loaded file in its own colour of the series palette, the first in the blue of the
    // single loaded waveform, none in the red of the live trace.
    EXPECT_EQ(t.chart.loadedColour(0), ReflectChart::loadedPaletteColour(0));
    EXPECT_NEAR(t.chart.loadedColour(0).hsvHue(), 210, 20);
    EXPECT_NE(t.chart.loadedColour(1), t.chart.loadedColour(0));
    for (int i = 0; i < 2 * pliv::ui::SeriesPaletteSize; ++i) {
        const int hue = ReflectChart::loadedPaletteColour(i).hsvHue();
        EXPECT_TRUE(hue < 0 || (hue > 30 && hue < 330)) << "loaded waveform " << i << " reddish, hue " << hue;
    }
    EXPECT_EQ(t.chart.loadedPoints(1, ReflectChart::LoadedLine).value(0).colour, t.chart.loadedColour(1));
    // "Loaded…" is the file loaded last.
    EXPECT_EQ(t.chart.columnName(ReflectChart::LoadedLine), "wet.grf");
    EXPECT_EQ(t.chart.markerLabel(ReflectChart::LoadedMarker1), "257.4");

    // A live trace cleared leaves the files; showLoaded replaces them all.
    t.chart.clearMeasured();
    EXPECT_EQ(t.chart.legendEntries(), QStringList({"dry.grf", "wet.grf"}));
    t.chart.showLoaded(plotReflectogram(saw(32000, 0, 0), Qt::blue), QStringLiteral("new.grf"));
    EXPECT_EQ(t.chart.legendEntries(), QStringList({"new.grf"}));
    t.chart.clearLoaded();
    EXPECT_TRUE(t.chart.legendEntries().isEmpty());
}

// The meter gives a marker in tenths of a sample; it stands on its nearest sample and its label
// gives the position in samples.
TEST(ReflectChart, MarkerLabelsGiveThePositionInSamples)
{
    struct Case {
        int raw;
        double sample; // where the marker stands
        const char *label;
    };
    const Case cases[] = {
        {2571, 257, "257.1"}, {4565, 456, "456.5"}, {4575, 458, "457.5"},
        {0, 0, "0.0"},        {-5, 0, "-0.5"},      {10234, 1023, "1023.4"},
    };
    ReflectChart chart(QStringLiteral("reflectogram"), ReflectChart::LabelSide::Below, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.raw);
        chart.showMeasured(plotReflectogram(saw(32100, c.raw, 5000), Qt::red));
        ASSERT_EQ(chart.points(ReflectChart::MeasuredMarker1).size(), 1);
        EXPECT_EQ(chart.points(ReflectChart::MeasuredMarker1)[0].x, c.sample);
        EXPECT_EQ(chart.markerLabel(ReflectChart::MeasuredMarker1), c.label);
    }
}

TEST(ReflectChart, LabelsOfMarkersOnOneSampleAreMovedApart)
{
    ThreeTraces t;
    // The live trace saved and loaded again: its markers' labels would fall on the live ones.
    t.chart.addLoaded(plotReflectogram(saw(32100, 2571, 6012), Qt::blue), QStringLiteral("same.grf"));
    const std::vector<ReflectChart::PlacedLabel> labels = t.chart.markerLabels();
    QStringList texts;
    for (const auto &l : labels)
        texts << l.text;
    EXPECT_EQ(texts, QStringList({"257.1", "601.2", "257.1", "610.0", "257.4", "620.0", "257.1", "601.2"}));
    for (size_t i = 0; i < labels.size(); ++i)
        for (size_t j = i + 1; j < labels.size(); ++j)
            EXPECT_FALSE(labels[i].rect.intersects(labels[j].rect)) << labels[i].text.toStdString() << " and "
                                                                    << labels[j].text.toStdString();
    // Marker 1's labels above their markers, marker 2's below, each in its trace's colour.
    const auto &m1 = t.chart.points(ReflectChart::MeasuredMarker1)[0];
    const auto &m2 = t.chart.points(ReflectChart::MeasuredMarker2)[0];
    EXPECT_LT(labels[0].rect.bottom(), t.chart.toWidget(QPointF(m1.x, m1.y)).y());
    EXPECT_GT(labels[1].rect.top(), t.chart.toWidget(QPointF(m2.x, m2.y)).y());
    EXPECT_EQ(labels[0].colour, QColor(Qt::red));
    EXPECT_EQ(labels[2].colour, ReflectChart::loadedPaletteColour(0));
    // The loaded copy's labels moved on outwards: marker 1's above the live one's, marker 2's below.
    EXPECT_LT(labels[6].rect.bottom(), labels[0].rect.top());
    EXPECT_GT(labels[7].rect.top(), labels[1].rect.bottom());
    EXPECT_EQ(labels[6].rect.center().x(), labels[0].rect.center().x());
}

TEST(ReflectChart, ReadOutDragZoomAndDoubleClickReset)
{
    ThreeTraces t;
    t.chart.resize(1600, 600); // more pixels than samples: every sample can be pointed at
    t.chart.show();
    const ReflectView start = t.chart.view();
    EXPECT_EQ(start, ReflectView({0, 1000, 32000, 33000}));
    // The live trace at sample 300 is 32100 + 100.
    QTest::mouseMove(&t.chart, t.chart.toWidget(QPointF(300, 32200)).toPoint());
    EXPECT_EQ(t.chart.readout(), "live  sample 300  value 32200");
    EXPECT_EQ(t.chart.readoutAt(t.chart.toWidget(QPointF(450, 32550)).toPoint()), "wet.grf  sample 450  value 32550");
    EXPECT_EQ(t.chart.readoutAt(QPoint(2, 2)), QString()) << "outside the plot";

    const QPoint a = t.chart.toWidget(QPointF(200, 32800)).toPoint();
    const QPoint b = t.chart.toWidget(QPointF(400, 32200)).toPoint();
    QTest::mousePress(&t.chart, Qt::LeftButton, {}, a);
    QTest::mouseMove(&t.chart, b);
    QTest::mouseRelease(&t.chart, Qt::LeftButton, {}, b);
    const ReflectView zoomed = t.chart.view();
    EXPECT_NEAR(zoomed.xMin, 200, 2);
    EXPECT_NEAR(zoomed.xMax, 400, 2);
    EXPECT_NEAR(zoomed.yMin, 32200, 3);
    EXPECT_NEAR(zoomed.yMax, 32800, 3);
    // Ticks on round samples inside the view, at most 100 pixels apart.
    const std::vector<double> ticks = t.chart.xTicks();
    ASSERT_GE(ticks.size(), 2u);
    EXPECT_GE(ticks.front(), zoomed.xMin);
    EXPECT_LE(ticks.back(), zoomed.xMax);
    EXPECT_LE(t.chart.toWidget(QPointF(ticks[1], 0)).x() - t.chart.toWidget(QPointF(ticks[0], 0)).x(), 100.0);

    QTest::mouseDClick(&t.chart, Qt::LeftButton, {}, a);
    EXPECT_EQ(t.chart.view(), start);
}

TEST(ReflectChart, SavedImagesCarryTheCaptionAndTheSvgOnePolylinePerTrace)
{
    ThreeTraces t;
    t.chart.setMeasurement(QStringLiteral("123456AA"), 3);
    t.chart.setMeasurementTime(QStringLiteral("2026-12-16 10:20:30"));
    EXPECT_EQ(t.chart.caption(),
              "Reflectogram — module 123456AA, channel 3, 2026-12-16 10:20:30; loaded: dry.grf, wet.grf");
    QTemporaryDir dir;
    QString error;
    const QString svgPath = dir.filePath("three.svg");
    ASSERT_TRUE(pliv::ui::saveReflectSvg(t.chart, svgPath, &error)) << error.toStdString();
    const SvgContents svg = readSvg(svgPath);
    ASSERT_EQ(svg.error, QString());
    EXPECT_EQ(svg.polylines, 3);
    EXPECT_EQ(svg.strokes, QStringList({"#ff0000", t.chart.loadedColour(0).name(), t.chart.loadedColour(1).name()}));
    EXPECT_EQ(svg.title, t.chart.caption());
    for (const QString &text : {t.chart.caption(), t.chart.xAxisTitle(), t.chart.yAxisTitle(), QStringLiteral("live"),
                                QStringLiteral("dry.grf"), QStringLiteral("wet.grf"), QStringLiteral("257.1"),
                                QStringLiteral("33000"), QStringLiteral("600")})
        EXPECT_TRUE(svg.texts.contains(text)) << text.toStdString() << " in " << svg.texts.join('|').toStdString();

    // The PNG: the chart under a caption strip.
    const QString pngPath = dir.filePath("three.png");
    ASSERT_TRUE(pliv::ui::saveReflectImage(t.chart, pngPath, &error)) << error.toStdString();
    const QImage png(pngPath);
    EXPECT_EQ(png.width(), t.chart.width());
    EXPECT_GT(png.height(), t.chart.height());

    // Markup in a file's name is text in the file, which still reads as XML.
    const QString odd = QStringLiteral("probe <3> & \"wet\".grf");
    t.chart.addLoaded(plotReflectogram(saw(32700, 100, 200), Qt::blue), odd);
    ASSERT_TRUE(pliv::ui::saveReflectSvg(t.chart, svgPath, &error)) << error.toStdString();
    const SvgContents withOdd = readSvg(svgPath);
    ASSERT_EQ(withOdd.error, QString());
    EXPECT_EQ(withOdd.polylines, 4);
    EXPECT_TRUE(withOdd.texts.contains(odd));

    // Cleared, the live trace takes what was known of it along.
    t.chart.clearMeasured();
    EXPECT_EQ(t.chart.caption(), "Reflectogram; loaded: dry.grf, wet.grf, " + odd);
}

TEST(ReflectChart, CsvMarkerColumnsHoldPositionsForEveryTrace)
{
    ThreeTraces t;
    QTemporaryDir dir;
    const QString path = dir.filePath("three.csv");
    QString error;
    ASSERT_TRUE(pliv::ui::saveReflectCsv(t.chart, path, &error)) << error.toStdString();
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1 + pliv::measurement::SampleCount);
    EXPECT_EQ(lines[0], "sample,live,live marker 1 [samples],live marker 2 [samples],dry.grf,"
                        "dry.grf marker 1 [samples],dry.grf marker 2 [samples],wet.grf,"
                        "wet.grf marker 1 [samples],wet.grf marker 2 [samples]");
    EXPECT_EQ(lines[1 + 257], "257,32157,257.1,,32357,257.1,,32557,257.4,");
    EXPECT_EQ(lines[1 + 601], "601,32101,,601.2,32301,,,32501,,");
    EXPECT_EQ(lines[1 + 620], "620,32120,,,32320,,,32520,,620.0");
}
