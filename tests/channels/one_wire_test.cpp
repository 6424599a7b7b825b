// 1-Wire sensors: labels, the search fed reply by reply, and the selected-sensor rule.
#include "channels/one_wire.h"
#include "test_printers.h"

#include <gtest/gtest.h>

using namespace pliv::channels;

namespace {

// Sensor lists start with this entry, so the sensor at list position n has its id at position n -
// 1 of the id list.
const QStringList NoneOnly{QStringLiteral("None")};

// Feeds replies until the search ends; returns how many replies it took.
int runSearch(OneWireSearch &search, const QList<QByteArray> &replies)
{
    int used = 0;
    for (const QByteArray &r : replies) {
        // Counted before feeding, so the reply that ends the search is included. If the replies
        // run out first, the count is simply their number, which is why callers also check
        // finished().
        ++used;
        if (!search.feed(r))
            break;
    }
    return used;
}

} // namespace

// The label is a family letter and up to six digits that follow the two family digits:
// 2812AB340000002E gives t and 12AB34. Both 55 and 50 give p, a short id gives a short label, and
// an unknown family gives an empty one.
TEST(SensorLabels, FamilyLetterAndSerialDigits)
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
        EXPECT_EQ(sensorLabel(id), label) << id.toStdString();
}

// feed() returns true while another reply is wanted. Ids and labels are kept apart by sensor kind,
// while the log holds both kinds in the order found. A normal end adds no closing line to it.
TEST(OneWireSearch, TemperatureAndPressureSensorsThenEnd)
{
    OneWireSearch search;
    EXPECT_TRUE(search.feed("28A1B2C3D4E5F6AC"));
    EXPECT_TRUE(search.feed("55123ABC0000007A"));
    EXPECT_FALSE(search.feed("FFFFFFFFFFFFFFFF"));
    EXPECT_TRUE(search.finished());

    const SensorLists &l = search.lists();
    EXPECT_EQ(l.temperatureSensorIds, QStringList{"28A1B2C3D4E5F6AC"});
    EXPECT_EQ(l.pressureSensorIds, QStringList{"55123ABC0000007A"});
    EXPECT_EQ(l.temperatureSensorList, (QStringList{"None", "tA1B2C3"}));
    EXPECT_EQ(l.pressureSensorList, (QStringList{"None", "p123ABC"}));
    EXPECT_EQ(l.searchLog, (QStringList{"tA1B2C3", "p123ABC"}));
}

// Where one reply is to end the search, most rows supply a sensor id after it, so a search that
// ran on would show in both the count and the log.
TEST(OneWireSearch, EndsAndClosingLines)
{
    struct Case {
        const char *what;
        QList<QByteArray> replies;
        int repliesUsed;
        QStringList searchLog;
    };
    // The order of the tests on a reply matters. An E as 16th character means no devices, but a 28
    // or 55 id may end in E as its last digit, so the family has to be recognised first. An empty
    // reply stops the search, whereas an unknown or short one is skipped: fifteen F are no end
    // mark. Sensors found before an error stay in the lists.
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
        EXPECT_EQ(search.lists().searchLog, c.searchLog) << c.what;
    }
}

// A meter that ends its replies with CR LF: the end marks still end the search at once (not
// after MaxReplies), and the ids are kept without the line end.
TEST(OneWireSearch, RepliesEndingInALineEnd)
{
    struct Case {
        const char *what;
        QList<QByteArray> replies;
        int repliesUsed;
        QStringList searchLog, temperatureSensorIds;
    };
    // Only trailing blanks and line ends are dropped. A reply of just CR LF is not the same as no
    // reply: it is skipped and the search goes on. Eight F on either side of a line end must not
    // be joined into the sixteen of an end mark.
    const Case cases[] = {
        {"all found, CR LF", {"FFFFFFFFFFFFFFFF\r\n", "28A1B2C3D4E5F6AC"}, 1, {}, {}},
        {"all found, LF", {"FFFFFFFFFFFFFFFF\n", "28A1B2C3D4E5F6AC"}, 1, {}, {}},
        {"all found, spaces and CR LF", {"FFFFFFFFFFFFFFFF  \r\n", "28A1B2C3D4E5F6AC"}, 1, {}, {}},
        {"search error, CR LF", {"0000000000000000\r\n", "28A1B2C3D4E5F6AC"}, 1, {"Device searching error."}, {}},
        {"sensor then end, both CR LF", {"28A1B2C3D4E5F6AC\r\n", "FFFFFFFFFFFFFFFF\r\n"}, 2, {"tA1B2C3"},
         {"28A1B2C3D4E5F6AC"}},
        {"a bare line end is skipped", {"\r\n", "FFFFFFFFFFFFFFFF\r\n"}, 2, {}, {}},
        {"a line end inside is no end mark", {"FFFFFFFF\r\nFFFFFFFF", "FFFFFFFFFFFFFFFF\r\n"}, 2, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        OneWireSearch search;
        EXPECT_EQ(runSearch(search, c.replies), c.repliesUsed);
        EXPECT_TRUE(search.finished());
        EXPECT_EQ(search.lists().searchLog, c.searchLog);
        EXPECT_EQ(search.lists().temperatureSensorIds, c.temperatureSensorIds);
    }
}

// Whichever way the search ends, by end mark, error, no devices or no reply, the lists still offer
// "None", so a selection list filled from them is not empty.
TEST(OneWireSearch, FirstReplyEndsWithOnlyNone)
{
    for (const QByteArray &first : {QByteArray("FFFFFFFFFFFFFFFF"), QByteArray("0000000000000000"),
                                    QByteArray("000000000000000E"), QByteArray()}) {
        OneWireSearch search;
        EXPECT_FALSE(search.feed(first));
        EXPECT_EQ(search.lists().temperatureSensorList, NoneOnly);
        EXPECT_EQ(search.lists().pressureSensorList, NoneOnly);
        EXPECT_TRUE(search.lists().temperatureSensorIds.isEmpty());
        EXPECT_TRUE(search.lists().pressureSensorIds.isEmpty());
    }
}

TEST(OneWireSearch, IdIsTheReplyTextUpToAZeroByte)
{
    OneWireSearch search;
    // The length of 19 is the 16 digits, the zero byte and two bytes after it that must not reach
    // the id.
    EXPECT_TRUE(search.feed(QByteArray("28A1B2C3D4E5F6AC\0\x01\x02", 19)));
    EXPECT_EQ(search.lists().temperatureSensorIds, QStringList{"28A1B2C3D4E5F6AC"});
}

// The loop feeds 63 sensors, 32 of family 28 and 31 of family 55, and the 64th, fed after it, must
// be stored and also end the search. The log then has 65 lines, 64 labels and the closing line.
TEST(OneWireSearch, StopsAfterMaxSensors)
{
    OneWireSearch search;
    for (int i = 1; i < OneWireSearch::MaxSensors; ++i) {
        // Two family digits and the counter padded to 14 make a full 16-digit id. The counter sits
        // at the end, outside the label, so the labels of a kind are alike and must still each be
        // logged.
        const QByteArray id = (i % 2 ? "28" : "55") + QByteArray::number(i, 16).rightJustified(14, '0');
        ASSERT_TRUE(search.feed(id)) << i;
    }
    // This id has 28 in front of its F digits, so it is a sensor and not the end mark; it is the
    // limit that makes feed() return false.
    EXPECT_FALSE(search.feed("28FFFFFFFFFFFFFF"));
    const SensorLists &l = search.lists();
    EXPECT_EQ(l.temperatureSensorIds.size() + l.pressureSensorIds.size(), OneWireSearch::MaxSensors);
    EXPECT_EQ(l.temperatureSensorList.size(), l.temperatureSensorIds.size() + 1);
    EXPECT_EQ(l.pressureSensorList.size(), l.pressureSensorIds.size() + 1);
    EXPECT_EQ(l.searchLog.size(), OneWireSearch::MaxSensors + 1);
    EXPECT_EQ(l.searchLog.last(), "1-Wire search stopped after 64 sensors.");

    EXPECT_FALSE(search.feed("28A1B2C3D4E5F6AC")) << "replies after the end are ignored";
    EXPECT_EQ(search.lists().searchLog.size(), OneWireSearch::MaxSensors + 1);
}

TEST(OneWireSearch, StopsWhenTheMeterNeverSendsAnEndMark)
{
    OneWireSearch search;
    int replies = 0;
    // The second condition keeps the test from running forever if the search fails to stop by
    // itself.
    while (search.feed("?") && replies < 10 * OneWireSearch::MaxReplies)
        ++replies;
    // The reply that ends the loop is not counted in it, hence the + 1: 255 accepted and one that
    // stops.
    EXPECT_EQ(replies + 1, OneWireSearch::MaxReplies);
    EXPECT_EQ(search.lists().searchLog, QStringList{"1-Wire search stopped after 256 replies without an end mark."});
}

// An id is returned only if the index points past "None" to an entry whose id, one position lower,
// still gives that entry's label. Two sensors may share a label, so the position decides between
// them. In the changed id row 28FFFFFF00000000 would give tFFFFFF, not tA1B2C3, and nothing is
// selected. An empty label is refused even though the id of an unknown family gives an empty label
// as well.
TEST(SelectedSensor, Rule)
{
    const QStringList ids{"2812AB340000002E", "2812AB34FFFFFF5A", "28A1B2C3D4E5F6AC"};
    const QStringList list{"None", "t12AB34", "t12AB34", "tA1B2C3"};
    struct Case {
        const char *what;
        QStringList entries;
        int index;
        QStringList idLines;
        std::optional<QString> romId;
    };
    const Case cases[] = {
        {"only None", NoneOnly, 0, {}, std::nullopt},
        {"empty list", {}, -1, {}, std::nullopt},
        {"None selected", list, 0, ids, std::nullopt},
        {"nothing selected", list, -1, ids, std::nullopt},
        {"index past the list", list, 4, ids, std::nullopt},
        {"same labels: first by position", list, 1, ids, ids[0]},
        {"same labels: second by position", list, 2, ids, ids[1]},
        {"third", list, 3, ids, ids[2]},
        {"pressure", {"None", "p123ABC"}, 1, {"55123ABC0000007A"}, QStringLiteral("55123ABC0000007A")},
        {"id line no longer matches", list, 3, {ids[0], ids[1], "28FFFFFF00000000"}, std::nullopt},
        {"fewer ids than entries", list, 3, {ids[0]}, std::nullopt},
        {"entry reads None", {"None", "None"}, 1, {"2800000000000000"}, std::nullopt},
        {"id of unknown family", {"None", ""}, 1, {"1000000000000000"}, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(selectedSensor(c.entries, c.index, c.idLines), c.romId) << c.what;
}

// Positions count within one kind: 2812AB340000002E is the third reply but the second temperature
// sensor, so it is entry 2. The pressure list holds "None" and one sensor, which puts index 2 past
// its end.
TEST(SelectedSensor, FromASearch)
{
    OneWireSearch search;
    runSearch(search, {"28A1B2C3D4E5F6AC", "55123ABC0000007A", "2812AB340000002E", "FFFFFFFFFFFFFFFF"});
    const SensorLists &l = search.lists();
    EXPECT_EQ(selectedSensor(l.temperatureSensorList, 2, l.temperatureSensorIds), QStringLiteral("2812AB340000002E"));
    EXPECT_EQ(selectedSensor(l.pressureSensorList, 1, l.pressureSensorIds), QStringLiteral("55123ABC0000007A"));
    EXPECT_EQ(selectedSensor(l.pressureSensorList, 2, l.pressureSensorIds), std::nullopt);
}
