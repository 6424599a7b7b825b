/*
 * Lists the attached devices and records in the session which one is to be used. Enumeration runs
 * as a worker job whose result returns as a queued call, which fills the combo box and then
 * signals that the list is ready. The button writes the chosen row to the session before
 * announcing the selection, whereas closing the window without a choice asks for the program to
 * end.
 */
#include "shell/selection_window.h"

#include "shell/app_context.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace pliv {

SelectionWindow::SelectionWindow(AppContext &ctx, QWidget *parent) : QWidget(parent), ctx_(ctx)
{
    setObjectName(QStringLiteral("SelectionWindow"));
    setWindowTitle(QStringLiteral("USB selection"));
    resize(253, 139);
    auto *lay = new QVBoxLayout(this);
    promptLabel = new QLabel(QStringLiteral("Found USB devices, please select one"), this);
    promptLabel->setObjectName(QStringLiteral("promptLabel"));
    deviceCombo = new QComboBox(this);
    deviceCombo->setObjectName(QStringLiteral("deviceCombo"));
    selectButton = new QPushButton(QStringLiteral("Select"), this);
    selectButton->setObjectName(QStringLiteral("selectButton"));
    lay->addWidget(promptLabel);
    lay->addWidget(deviceCombo);
    lay->addWidget(selectButton);
    connect(selectButton, &QPushButton::clicked, this, &SelectionWindow::acceptSelection);
}

// Empties the session's list first, so no old entries remain while the job runs. The job itself
// touches neither the widgets nor the session.
void SelectionWindow::enumerate()
{
    ctx_.session.DeviceListCount = 0;
    ctx_.session.DeviceIndexList.clear();
    ctx_.session.SelectedDeviceIndex = 0;
    QPointer<SelectionWindow> self(this);
    UsbLink *link = &ctx_.MeterLink;
    ctx_.worker.submit(QStringLiteral("enumerate"), [self, link] {
        QList<ListedDevice> listed = enumerateDevices(*link);
        QMetaObject::invokeMethod(self, [self, listed] {
            if (self)
                self->applyEnumeration(listed);
        }, Qt::QueuedConnection);
    });
}

void SelectionWindow::applyEnumeration(const QList<ListedDevice> &listed)
{
    // The kept list, the session's index list and the combo box are filled in the same order, so
    // one row number addresses all three.
    listed_ = listed;
    MeterSession &s = ctx_.session;
    s.DeviceListCount = 0;
    s.DeviceIndexList.clear();
    deviceCombo->clear();
    for (const ListedDevice &d : listed) {
        s.DeviceIndexList.push_back(d.index);
        ++s.DeviceListCount;
        // Devices of one description are told apart by their port and serial number.
        deviceCombo->addItem(selectionText(d), d.description);
    }
    if (s.DeviceListCount > 0) {
        deviceCombo->setCurrentIndex(0);
        promptLabel->setText(QStringLiteral("Found %1 USB devices, please select one").arg(s.DeviceListCount));
    }
    // Sent for an empty list too, so the receiver also learns that nothing was found.
    emit enumerated();
}

void SelectionWindow::acceptSelection()
{
    const int i = deviceCombo->currentIndex();
    if (i < 0 || i >= ctx_.session.DeviceIndexList.size())
        return; // nothing chosen
    // The row is not the device index: with devices 0 and 2 listed, row 1 selects device 2.
    ctx_.session.SelectedDeviceIndex = ctx_.session.DeviceIndexList[i];
    // The entry chosen, not the first device of its description.
    ctx_.session.SelectedIdentity = i < listed_.size() ? identityOf(listed_[i]) : DeviceIdentity{};
    // Makes a later close of the window leave the program running.
    chosen_ = true;
    hide();
    emit selected();
}

void SelectionWindow::closeEvent(QCloseEvent *e)
{
    e->accept();
    if (!chosen_)
        emit programEnd();
}

} // namespace pliv
