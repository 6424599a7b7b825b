// The "USB selection" window through the real windows offscreen, against simulated devices.
#include "desk.h"

#include <QComboBox>
#include <QLabel>
#include <gtest/gtest.h>

using namespace pliv;
using namespace pliv::testing;

// Lists three simulated meters, two sharing a description, and checks that port and, where there
// is one, serial number tell the entries apart while the item data keeps the bare description.
// Accepting the third entry, index 2, must then carry that index into the session and the
// description into the main window's panel, read only after settle() has let the selection take
// effect.
TEST(SelectionWindow, MetersOfOneDescriptionShowTheirPortAndSerialNumber)
{
    Desk d;
    d.addMeter()->setSerialNumber("FT5XK2QA");
    d.addMeter()->setSerialNumber("FT7AB31C");
    d.addMeter("Meter without serial");
    d.start();
    SelectionWindow &s = *d.selectionWindow;
    ASSERT_TRUE(s.isVisible());
    ASSERT_EQ(s.deviceCombo->count(), 3);
    EXPECT_EQ(s.deviceCombo->itemText(0), "USB <-> TDR meter (simulated USB 1, serial FT5XK2QA)");
    EXPECT_EQ(s.deviceCombo->itemText(1), "USB <-> TDR meter (simulated USB 2, serial FT7AB31C)");
    EXPECT_EQ(s.deviceCombo->itemText(2), "Meter without serial (simulated USB 3)");
    // The description itself is kept beside each entry, as listed.
    EXPECT_EQ(s.deviceCombo->itemData(1).toString(), "USB <-> TDR meter");
    EXPECT_EQ(s.promptLabel->text(), "Found 3 USB devices, please select one");

    s.deviceCombo->setCurrentIndex(2);
    s.acceptSelection();
    d.settle();
    EXPECT_EQ(d.ctx->session.SelectedDeviceIndex, 2);
    EXPECT_EQ(d.mainWindow->panelText(0), "Connected to Meter without serial");
}
