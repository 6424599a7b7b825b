// "USB selection": lists the FTDI devices and lets the operator pick the meter when more than
// one is attached.
#pragma once

#include "link/device_discovery.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;

namespace pliv {

class AppContext;

class SelectionWindow : public QWidget {
    Q_OBJECT
public:
    explicit SelectionWindow(AppContext &ctx, QWidget *parent = nullptr);

    // Enumerates the devices on the link thread; `enumerated` follows on this thread.
    void enumerate();
    // Shows the result of an enumeration (also used directly by tests).
    void applyEnumeration(const QList<ListedDevice> &listed);

    void acceptSelection();
    // The devices of the last enumeration, in list order.
    const QList<ListedDevice> &listed() const { return listed_; }

    QComboBox *deviceCombo;
    QLabel *promptLabel;
    QPushButton *selectButton;

signals:
    void enumerated();
    void selected();   // "Select": SelectedDeviceIndex and SelectedIdentity are set
    void programEnd(); // closed before any device was chosen

protected:
    void closeEvent(QCloseEvent *e) override;

private:
    AppContext &ctx_;
    QList<ListedDevice> listed_;
    bool chosen_ = false;
};

} // namespace pliv
