// 1-Wire sensors: labels, the search fed reply by reply, and the selected-sensor rule.
#include "channels/one_wire.h"
#include "test_printers.h"

#include <gtest/gtest.h>

using namespace pliv::channels;

namespace {

const QStringList NoneOnly{QStringLiteral("None")};

// Feeds replies until the search ends; returns how many replies it took.
int runSearch(OneWireSearch &search, const QList<QByteArray> &replies)
{
    int used = 0;
    for (const QByteArray &r : replies) {
        ++used;
        if (!search.feed(r))
            break;
    }
    return used;
}

} // namespace

TEST(SensorLabel, FamilyLetterAndSerialDigits)
{
    const std::pair<QString, QString> cases[] = {
        {"2812AB340000002E", "t12AB34"},
        {"28A1B2C3D4E5F6AC", "tA1B2C3"},
        {"55123ABC0000007A", "p123ABC"},
        {"5012", "p12"},
        {"1012AB340000002E", ""},
        {"FFFFFFFFFFFFFFFF", ""},
        {"", ""},
    };
    for (const auto &[id, label] : cases)
        EXPECT_EQ(SensorLabel(id), label) << id.toStdString();
}

TEST(OneWireSearch, TemperatureAndPressureSensorsThenEnd)
{
    OneWireSearch search;
    EXPECT_TRUE(search.feed("28A1B2C3D4E5F6AC"));
    EXPECT_TRUE(search.feed("55123ABC0000007A"));
    EXPECT_FALSE(search.feed("FFFFFFFFFFFFFFFF"));
    EXPECT_TRUE(search.finished());

    const SensorLists &l = search.lists();
    EXPECT_EQ(l.mt, QStringList{"28A1B2C3D4E5F6AC"});
    EXPECT_EQ(l.mp, QStringList{"55123ABC0000007A"});
    EXPECT_EQ(l.wt, (QStringList{"None", "tA1B2C3"}));
    EXPECT_EQ(l.pt, (QStringList{"None", "p123ABC"}));
    EXPECT_EQ(l.memo6, (QStringList{"tA1B2C3", "p123ABC"}));
}

TEST(OneWireSearch, EndsAndClosingLines)
{
    struct Case {
        const char *what;
        QList<QByteArray> replies;
        int repliesUsed;
        QStringList memo6;
    };
    const Case cases[] = {
        {"all found at once", {"FFFFFFFFFFFFFFFF", "28A1B2C3D4E5F6AC"}, 1, {}},
        {"search error", {"0000000000000000", "28A1B2C3D4E5F6AC"}, 1, {"Device searching error."}},
        {"no devices", {"000000000000000E", "28A1B2C3D4E5F6AC"}, 1, {"No 1-Wire devices found."}},
        {"E as 16th of a longer reply", {"ABCDEFGHIJKLMNOEXYZ"}, 1, {"No 1-Wire devices found."}},
        {"no reply", {"", "28A1B2C3D4E5F6AC"}, 1,
         {"No reply from the meter: 1-Wire search stopped."}},
        {"sensor then error keeps the sensor", {"28A1B2C3D4E5F6AC", "0000000000000000"}, 2,
         {"tA1B2C3", "Device searching error."}},
        {"16th E on a temperature id is a sensor", {"28A1B2C3D4E5F6AE", "FFFFFFFFFFFFFFFF"}, 2,
         {"tA1B2C3"}},
        {"16th E on a pressure id is a sensor", {"55123ABC0000007E", "FFFFFFFFFFFFFFFF"}, 2,
         {"p123ABC"}},
        {"unknown replies are skipped",
         {"XYZ", "E", "FFFFFFFFFFFFFFF", "10ABCDEF12345678", "28A1B2C3D4E5F6AC", "FFFFFFFFFFFFFFFF"}, 6,
         {"tA1B2C3"}},
        {"text ends at a zero byte", {QByteArray("FFFFFFFFFFFFFFFF\0junk", 21)}, 1, {}},
    };
    for (const Case &c : cases) {
        OneWireSearch search;
        EXPECT_EQ(runSearch(search, c.replies), c.repliesUsed) << c.what;
        EXPECT_TRUE(search.finished()) << c.what;
        EXPECT_EQ(search.lists().memo6, c.memo6) << c.what;
    }
}

TEST(OneWireSearch, FirstReplyEndsWithOnlyNone)
{
    for (const QByteArray &first : {QByteArray("FFFFFFFFFFFFFFFF"), QByteArray("0000000000000000"),
                                    QByteArray("000000000000000E"), QByteArray()}) {
        OneWireSearch search;
        EXPECT_FALSE(search.feed(first));
        EXPECT_EQ(search.lists().wt, NoneOnly);
        EXPECT_EQ(search.lists().pt, NoneOnly);
        EXPECT_TRUE(search.lists().mt.isEmpty());
        EXPECT_TRUE(search.lists().mp.isEmpty());
    }
}

TEST(OneWireSearch, IdIsTheReplyTextUpToAZeroByte)
{
    OneWireSearch search;
    EXPECT_TRUE(search.feed(QByteArray("28A1B2C3D4E5F6AC\0\x01\x02", 19)));
    EXPECT_EQ(search.lists().mt, QStringList{"28A1B2C3D4E5F6AC"});
}

TEST(OneWireSearch, StopsAfterMaxSensors)
{
    OneWireSearch search;
    for (int i = 1; i < OneWireSearch::MaxSensors; ++i) {
        const QByteArray id = (i % 2 ? "28" : "55") + QByteArray::number(i, 16).rightJustified(14, '0');
        ASSERT_TRUE(search.feed(id)) << i;
    }
    EXPECT_FALSE(search.feed("28FFFFFFFFFFFFFF"));
    const SensorLists &l = search.lists();
    EXPECT_EQ(l.mt.size() + l.mp.size(), OneWireSearch::MaxSensors);
    EXPECT_EQ(l.wt.size(), l.mt.size() + 1);
    EXPECT_EQ(l.pt.size(), l.mp.size() + 1);
    EXPECT_EQ(l.memo6.size(), OneWireSearch::MaxSensors + 1);
    EXPECT_EQ(l.memo6.last(), "1-Wire search stopped after 64 sensors.");

    EXPECT_FALSE(search.feed("28A1B2C3D4E5F6AC")) << "replies after the end are ignored";
    EXPECT_EQ(search.lists().memo6.size(), OneWireSearch::MaxSensors + 1);
}

TEST(OneWireSearch, StopsWhenTheMeterNeverSendsAnEndMark)
{
    OneWireSearch search;
    int replies = 0;
    while (search.feed("?") && replies < 10 * OneWireSearch::MaxReplies)
        ++replies;
    EXPECT_EQ(replies + 1, OneWireSearch::MaxReplies);
    EXPECT_EQ(search.lists().memo6, QStringList{"1-Wire search stopped after 256 replies without an end mark."});
}

TEST(SelectedSensor, Rule)
{
    const QStringList mt{"2812AB340000002E", "2812AB34FFFFFF5A", "28A1B2C3D4E5F6AC"};
    const QStringList wt{"None", "t12AB34", "t12AB34", "tA1B2C3"};
    struct Case {
        const char *what;
        QStringList entries;
        int index;
        QStringList memo;
        std::optional<QString> romId;
    };
    const Case cases[] = {
        {"only None", NoneOnly, 0, {}, std::nullopt},
        {"empty list", {}, -1, {}, std::nullopt},
        {"None selected", wt, 0, mt, std::nullopt},
        {"nothing selected", wt, -1, mt, std::nullopt},
        {"index past the list", wt, 4, mt, std::nullopt},
        {"same labels: first by position", wt, 1, mt, mt[0]},
        {"same labels: second by position", wt, 2, mt, mt[1]},
        {"third", wt, 3, mt, mt[2]},
        {"pressure", {"None", "p123ABC"}, 1, {"55123ABC0000007A"}, QStringLiteral("55123ABC0000007A")},
        {"memo line no longer matches", wt, 3, {mt[0], mt[1], "28FFFFFF00000000"}, std::nullopt},
        {"memo shorter than the list", wt, 3, {mt[0]}, std::nullopt},
        {"entry reads None", {"None", "None"}, 1, {"2800000000000000"}, std::nullopt},
        {"memo line of unknown family", {"None", ""}, 1, {"1000000000000000"}, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(selectedSensor(c.entries, c.index, c.memo), c.romId) << c.what;
}

TEST(SelectedSensor, FromASearch)
{
    OneWireSearch search;
    runSearch(search, {"28A1B2C3D4E5F6AC", "55123ABC0000007A", "2812AB340000002E", "FFFFFFFFFFFFFFFF"});
    const SensorLists &l = search.lists();
    EXPECT_EQ(selectedSensor(l.wt, 2, l.mt), QStringLiteral("2812AB340000002E"));
    EXPECT_EQ(selectedSensor(l.pt, 1, l.mp), QStringLiteral("55123ABC0000007A"));
    EXPECT_EQ(selectedSensor(l.pt, 2, l.mp), std::nullopt);
}
