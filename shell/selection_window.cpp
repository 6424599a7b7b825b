#include "shell/selection_window.h"

#include "shell/app_context.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace pliv {

TForm1::TForm1(AppContext &ctx, QWidget *parent) : QWidget(parent), ctx_(ctx)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("USB selection"));
    resize(253, 139);
    auto *lay = new QVBoxLayout(this);
    Label1 = new QLabel(QStringLiteral("Found USB devices, please select one"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    USBselectBox = new QComboBox(this);
    USBselectBox->setObjectName(QStringLiteral("USBselectBox"));
    Button1 = new QPushButton(QStringLiteral("Select"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    lay->addWidget(Label1);
    lay->addWidget(USBselectBox);
    lay->addWidget(Button1);
    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
}

void TForm1::FormCreate()
{
    ctx_.session.DeviceListCount = 0;
    ctx_.session.DeviceIndexList.clear();
    ctx_.session.SelectedDeviceIndex = 0;
    QPointer<TForm1> self(this);
    UsbLink *link = &ctx_.MeterLink;
    ctx_.worker.submit(QStringLiteral("enumerate"), [self, link] {
        QList<ListedDevice> listed = enumerateDevices(*link);
        QMetaObject::invokeMethod(self, [self, listed] {
            if (self)
                self->applyEnumeration(listed);
        }, Qt::QueuedConnection);
    });
}

void TForm1::applyEnumeration(const QList<ListedDevice> &listed)
{
    MeterSession &s = ctx_.session;
    s.DeviceListCount = 0;
    s.DeviceIndexList.clear();
    USBselectBox->clear();
    for (const ListedDevice &d : listed) {
        s.DeviceIndexList.push_back(d.index);
        ++s.DeviceListCount;
        // Devices of one description are told apart by their port and serial number.
        USBselectBox->addItem(selectionText(d), d.description);
    }
    if (s.DeviceListCount > 0) {
        USBselectBox->setCurrentIndex(0);
        Label1->setText(QStringLiteral("Found %1 USB devices, please select one").arg(s.DeviceListCount));
    }
    emit enumerated();
}

void TForm1::Button1Click()
{
    const int i = USBselectBox->currentIndex();
    if (i < 0 || i >= ctx_.session.DeviceIndexList.size())
        return; // nothing chosen
    ctx_.session.SelectedDeviceIndex = ctx_.session.DeviceIndexList[i];
    chosen_ = true;
    hide();
    emit selected();
}

void TForm1::closeEvent(QCloseEvent *e)
{
    e->accept();
    if (!chosen_)
        emit programEnd();
}

} // namespace pliv
