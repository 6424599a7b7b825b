// The module pages of the two loggers: "NORA/8 logger" (its module tabs and a "Bulk erase
// memory" kept hidden) and "KOLT2 GPRS logger" ("Start GPRS connection", "Bulk erase memory",
// "Start measurement"). Each button sends its one command to the chosen module as a job of
// the link thread; erasing asks first.
#pragma once

#include "link/meter_worker.h"
#include "link/session.h"
#include "ui/module_page.h"

#include <QObject>
#include <functional>

class QPushButton;

namespace pliv::ui {

class LoggerModulePages : public QObject {
    Q_OBJECT
public:
    // meterConnected: whether the meter is connected and answering now.
    LoggerModulePages(MeterWorker &worker, MeterSession &session, std::function<bool()> meterConnected,
                      QWidget *dialogParent);

    // The buttons, which the window disables while a job runs or the meter is away.
    QList<QWidget *> meterControls() const;

    ModulePage *multiplexedLoggerPage, *gprsLoggerPage;
    QPushButton *multiplexedLoggerEraseButton;
    QPushButton *gprsConnectionButton, *gprsLoggerEraseButton, *startMeasurementButton;

signals:
    // A command's job did not run to its end: which button's command, and why, in one line.
    void jobNotDone(const QString &text);

private:
    // The command as one job; `button` names it to the operator.
    void send(const QByteArray &command, const QString &button);
    void askBeforeBulkErase();

    MeterWorker &worker_;
    MeterSession &session_;
    std::function<bool()> meterConnected_;
    QWidget *dialogParent_;
};

} // namespace pliv::ui
