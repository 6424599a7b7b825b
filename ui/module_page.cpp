/*
 * Builds the frame that module pages share: a captioned row of tabs, a firmware row where wanted,
 * and a body that takes the height left over. The tab bar starts empty; addModuleTab fills it
 * later, one record at a time, with a tool tip worded from the page number that modulePage gives
 * the record. Nothing here reacts to a change of tab.
 */
#include "ui/module_page.h"

#include "link/device_discovery.h"
#include "ui/named.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTabBar>
#include <QVBoxLayout>

namespace pliv::ui {

namespace {

// What a module record stands for, for the tab's tool tip.
QString moduleDescription(const QString &record)
{
    // Page 1 has no case of its own and gets the neutral "Module" wording.
    switch (modulePage(record)) {
    case 0: return QStringLiteral("Multiplexed meter module %1").arg(record);
    case 2: return QStringLiteral("GPRS logger module %1").arg(record);
    case 3: return QStringLiteral("Handheld meter %1").arg(record);
    default: return QStringLiteral("Module %1").arg(record);
    }
}

} // namespace

QHBoxLayout *moduleRow(QTabBar *tabs, QWidget *parent)
{
    tabs->setExpanding(false);
    tabs->setDrawBase(false);
    auto *row = new QHBoxLayout;
    // The tabs must already have their object name here, as the constructor sees to:
    // "ReadModuleTabs" gives "ReadModuleTabsCaption".
    auto *caption = named(new QLabel(QStringLiteral("Module:"), parent), tabs->objectName() + QStringLiteral("Caption"));
    caption->setBuddy(tabs);
    row->addWidget(caption);
    row->addWidget(tabs);
    row->addStretch(1);
    return row;
}

void addModuleTab(QTabBar *tabs, const QString &record)
{
    // addTab returns the new tab's index, which the tool tip needs.
    tabs->setTabToolTip(tabs->addTab(record), moduleDescription(record));
}

ModulePage::ModulePage(const QString &stem, bool showsFirmware, QWidget *parent) : QWidget(parent)
{
    setObjectName(stem + QStringLiteral("Page"));
    auto *lay = new QVBoxLayout(this);
    moduleTabs = named(new QTabBar(this), stem + QStringLiteral("ModuleTabs"));
    lay->addLayout(moduleRow(moduleTabs, this));
    if (showsFirmware) {
        auto *row = new QHBoxLayout;
        row->addWidget(named(new QLabel(QStringLiteral("Firmware version:"), this), stem + QStringLiteral("FirmwareCaption")));
        firmwareLabel = named(new QLabel(this), stem + QStringLiteral("FirmwareLabel"));
        firmwareLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
        row->addWidget(firmwareLabel, 1);
        lay->addLayout(row);
    }
    body = named(new QWidget(this), stem + QStringLiteral("PageBody"));
    lay->addWidget(body, 1);
}

} // namespace pliv::ui
