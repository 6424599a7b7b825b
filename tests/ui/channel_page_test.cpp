// Channel configuration and the 1-Wire search through the "Advanced" pages.
#include "desk.h"
#include "ui/meter_pages.h"

#include <QSignalSpy>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <gtest/gtest.h>

using namespace pliv;
using namespace pliv::testing;

namespace {
// Builds one character per channel from two parallel button arrays, index 0 being channel 1. Type
// a is tested first, so a 'b' also tells that the a button is off, and '-' that neither is on.
QString radios(const std::array<QRadioButton *, 8> &a, const std::array<QRadioButton *, 8> &b)
{
    QString s; // channel 1 first: a, b or - per channel
    for (int i = 0; i < 8; ++i)
        s += a[i]->isChecked() ? 'a' : b[i]->isChecked() ? 'b' : '-';
    return s;
}
QStringList items(QComboBox *c)
{
    QStringList s;
    for (int i = 0; i < c->count(); ++i)
        s << c->itemText(i);
    return s;
}
} // namespace

TEST(ChannelPage, ReadAtSelectionAndSaveThenReadBack)
{
    Desk d;
    auto meter = d.addMeter();
    // 0xA5 is 1010 0101. The page's string shows it highest bit first, "10100101", while radios()
    // runs from channel 1, the lowest bit, and gives "babaabab": a set bit means type b.
    meter->setChannelConfig(0xF1, 0xA5);
    d.build();
    ui::MeterPages &p = *d.mainWindow->pages;
    EXPECT_EQ(radios(p.multiplexedTypeARadios, p.multiplexedTypeBRadios),
              "--------"); // nothing selected before the first read
    EXPECT_EQ(radios(p.handheldTypeARadios, p.handheldTypeBRadios), "aaaaaaaa");
    d.start();
    EXPECT_EQ(p.MultiplexerChannelConfig, "10100101");
    EXPECT_EQ(radios(p.multiplexedTypeARadios, p.multiplexedTypeBRadios), "babaabab");
    // Only the first three commands are compared; the 1-Wire search that starts with the third may
    // go on after them.
    EXPECT_EQ(d.commands().mid(0, 3), (QList<QByteArray>{"B", "RH", "1WFFFFFFFFFFFFFFFF"}));

    // The operator makes channel 8 type b only; the buttons then show the meter's answer.
    for (int i = 0; i < 7; ++i)
        p.multiplexedTypeARadios[i]->setChecked(true);
    // Channel 8 is bit 7, so the seven a's and this one b make 0x80: the "80" in "SP8000", the
    // "10000000" below and the final 'b' of "aaaaaaab".
    p.multiplexedTypeBRadios[7]->setChecked(true);
    // Drops the commands of the start, so that the list compared below holds only what the save
    // sends: the write, then the "RH" that reads it back.
    d.meterBackend->clearRecords();
    QSignalSpy told(&p, &ui::MeterPages::jobDone);
    p.multiplexedSaveConfigButton->click();
    d.settle();
    EXPECT_EQ(d.commands(), (QList<QByteArray>{"SP8000", "RH"}));
    ASSERT_EQ(told.count(), 1);
    EXPECT_TRUE(told[0][0].toString().startsWith("Channel configuration \"SP8000\" saved to module "));
    EXPECT_TRUE(told[0][0].toString().endsWith("; the meter read it back.")) << told[0][0].toString().toStdString();
    EXPECT_TRUE(p.consoleLog->toPlainText().endsWith("\nSP8000"));
    EXPECT_EQ(meter->channelConfig(0xF1), 0x80);
    EXPECT_EQ(radios(p.multiplexedTypeARadios, p.multiplexedTypeBRadios), "aaaaaaab");
    EXPECT_EQ(p.MultiplexerChannelConfig, "10000000");
}

TEST(ChannelPage, BadRepliesAndNoModule)
{
    Desk d;
    d.addMeter(sim::SimMeter::defaultDescription(), {"G00001F3"});
    d.start();
    ui::MeterPages &p = *d.mainWindow->pages;
    // Choosing a logger module with no meter kind known reads no channel configuration.
    EXPECT_EQ(d.commands(), (QList<QByteArray>{"B", "W"}));
    EXPECT_TRUE(openMessageBoxes().isEmpty());
    // No meter kind: the read sends "RH" and says "Device error."; the save sends nothing.
    d.meterBackend->clearRecords();
    p.multiplexedReadConfigButton->click();
    d.settle();
    EXPECT_EQ(d.commands(), QList<QByteArray>{"RH"});
    // Must stop the test when no box is open, as the next line indexes the first one.
    ASSERT_EQ(openMessageBoxes().size(), 1);
    EXPECT_EQ(openMessageBoxes()[0]->text(), "Device error.");
    closeMessageBoxes();
    d.meterBackend->clearRecords();
    p.handheldSaveConfigButton->click();
    d.settle();
    EXPECT_TRUE(d.commands().isEmpty());
    EXPECT_EQ(openMessageBoxes().size(), 1);
    // openMessageBoxes() takes no desk, so a box left open here would be counted with those of the
    // second desk below.
    closeMessageBoxes();

    // A garbled reply: a clear message, nothing stored or changed.
    Desk g;
    g.addMeter();
    g.start();
    ui::MeterPages &q = *g.mainWindow->pages;
    const QString before = radios(q.multiplexedTypeARadios, q.multiplexedTypeBRadios);
    // Set only after the start, so that the buttons already hold the result of an ordinary read,
    // kept in `before`, when the garbled one arrives.
    g.meterBackend->setReplyFault(sim::SimMeter::defaultDescription(), sim::ReplyFault::Garble);
    q.multiplexedReadConfigButton->click();
    g.settle();
    ASSERT_EQ(openMessageBoxes().size(), 1);
    EXPECT_TRUE(openMessageBoxes()[0]->text().contains("??"));
    EXPECT_EQ(radios(q.multiplexedTypeARadios, q.multiplexedTypeBRadios), before);
    EXPECT_EQ(q.MultiplexerChannelConfig, "00000000");
}

TEST(ChannelPage, SearchFillsTheListsAndResetsTheWaterSource)
{
    Desk d;
    d.addMeter();
    d.start();
    ui::MeterPages &p = *d.mainWindow->pages;
    const QStringList temperatureSensorIds = p.temperatureSensorIds->toPlainText().split('\n');
    const QStringList pressureSensorIds = p.pressureSensorIds->toPlainText().split('\n');
    // Both sizes are asserted first because the lines below index the first id of each list.
    ASSERT_EQ(temperatureSensorIds.size(), 2);
    ASSERT_EQ(pressureSensorIds.size(), 8);
    EXPECT_EQ(items(p.temperatureSensorList).size(), 3);
    EXPECT_EQ(items(p.temperatureSensorList)[0], "None");
    // A list entry is a letter and the six characters after the id's first two: an id beginning
    // "AB123456" would be shown as "t123456". Pressure sensors get "p" in the same way.
    EXPECT_EQ(items(p.temperatureSensorList)[1], "t" + temperatureSensorIds[0].mid(2, 6));
    EXPECT_EQ(items(p.multiplexedWaterSensorList), items(p.temperatureSensorList));
    EXPECT_EQ(items(p.handheldWaterSensorList), items(p.temperatureSensorList));
    EXPECT_EQ(items(p.pressureSensorList)[1], "p" + pressureSensorIds[0].mid(2, 6));
    EXPECT_EQ(p.temperatureSensorList->currentIndex(), 0);
    EXPECT_EQ(p.multiplexedWaterSensorList->currentIndex(), -1);
    // One log line for each sensor found: 2 temperature and 8 pressure ids.
    EXPECT_EQ(p.oneWireSearchLog->toPlainText().split('\n').size(), 10);

    // The operator picks the sensor source, then searches again: back to typed entry.
    p.sensorTemperatureRadio->setEnabled(true);
    p.sensorTemperatureRadio->setChecked(true);
    // Entry 1 is a real sensor, not "None"; the return to index 0 below is therefore a visible
    // change.
    p.temperatureSensorList->setCurrentIndex(1);
    p.searchOneWireButton->click();
    d.settle();
    EXPECT_TRUE(p.typedTemperatureRadio->isChecked());
    EXPECT_FALSE(p.sensorTemperatureRadio->isChecked());
    EXPECT_FALSE(p.sensorTemperatureRadio->isEnabled());
    EXPECT_EQ(p.temperatureSensorList->currentIndex(), 0);
}

TEST(ChannelPage, SilentBusEndsTheSearch)
{
    Desk d;
    auto meter = d.addMeter();
    d.start();
    ui::MeterPages &p = *d.mainWindow->pages;
    d.meterBackend->clearRecords();
    d.meterBackend->setReplyFault(sim::SimMeter::defaultDescription(), sim::ReplyFault::Silence, -1);
    p.searchOneWireButton->click();
    d.settle();
    // With no answer to the first search command the page sends a single "1S" and stops, rather
    // than repeating the search.
    EXPECT_EQ(d.commands(), (QList<QByteArray>{"1WFFFFFFFFFFFFFFFF", "1S"}));
    EXPECT_FALSE(p.oneWireSearchLog->toPlainText().isEmpty());
    // The search at the start had filled this list, so a lone "None" shows that the old sensors
    // are removed even when the new search finds nothing.
    EXPECT_EQ(items(p.temperatureSensorList), QStringList{"None"});
}
