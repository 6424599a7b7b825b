/*
 * Builds the pages of two logger modules and sends their button commands to the module through the
 * meter worker. Starting the connection or the measurement goes straight to send(); both erase
 * buttons first pass through a question box, whose answer leads to the same send(). Since the
 * module does not reply, success is silent, and only a job that did not run to its end is told,
 * through jobNotDone. The session supplies the module's number and address; it can change while a
 * box is open or a job is waiting, so both are copied beforehand.
 */
#include "ui/logger_module_pages.h"

#include "ui/job_notes.h"
#include "ui/named.h"

#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace pliv::ui {

// worker and session are held by reference and must outlive this object. meterConnected must be a
// set function, because the erase answer calls it without testing it.
LoggerModulePages::LoggerModulePages(MeterWorker &worker, MeterSession &session, std::function<bool()> meterConnected,
                                     QWidget *dialogParent)
    : QObject(dialogParent), worker_(worker), session_(session), meterConnected_(std::move(meterConnected)),
      dialogParent_(dialogParent)
{
    multiplexedLoggerPage = new ModulePage(QStringLiteral("multiplexedLogger"), false);
    {
        QWidget *body = multiplexedLoggerPage->body;
        auto *lay = new QVBoxLayout(body);
        multiplexedLoggerEraseButton = named(new QPushButton(QStringLiteral("Bulk erase memory"), body),
                                             QStringLiteral("multiplexedLoggerEraseButton"));
        multiplexedLoggerEraseButton->setVisible(false);
        lay->addWidget(multiplexedLoggerEraseButton);
        lay->addStretch();
    }
    gprsLoggerPage = new ModulePage(QStringLiteral("gprsLogger"), true);
    {
        QWidget *body = gprsLoggerPage->body;
        auto *lay = new QVBoxLayout(body);
        gprsConnectionButton = named(new QPushButton(QStringLiteral("Start GPRS connection"), body),
                                     QStringLiteral("gprsConnectionButton"));
        gprsLoggerEraseButton = named(new QPushButton(QStringLiteral("Bulk erase memory"), body),
                                      QStringLiteral("gprsLoggerEraseButton"));
        startMeasurementButton = named(new QPushButton(QStringLiteral("Start measurement"), body),
                                       QStringLiteral("startMeasurementButton"));
        for (QPushButton *b : {gprsConnectionButton, gprsLoggerEraseButton, startMeasurementButton}) {
            b->setMaximumWidth(200);
            lay->addWidget(b);
        }
        lay->addStretch();
    }
    // An '&' in a button's text marks its shortcut letter and would look odd in a message: "Start
    // &GPRS connection" is reported as "Start GPRS connection". text() returns a copy, so the
    // button keeps its caption.
    connect(gprsConnectionButton, &QPushButton::clicked, this,
            [this] { send("S2", gprsConnectionButton->text().remove(QLatin1Char('&'))); });
    connect(gprsLoggerEraseButton, &QPushButton::clicked, this, &LoggerModulePages::askBeforeBulkErase);
    connect(multiplexedLoggerEraseButton, &QPushButton::clicked, this, &LoggerModulePages::askBeforeBulkErase);
    connect(startMeasurementButton, &QPushButton::clicked, this,
            [this] { send("S1", startMeasurementButton->text().remove(QLatin1Char('&'))); });
}

// These are the buttons whose click leads to a command for the module, at once or after the erase
// question. A new button of that kind belongs in this list too.
QList<QWidget *> LoggerModulePages::meterControls() const
{
    return {gprsConnectionButton, gprsLoggerEraseButton, startMeasurementButton, multiplexedLoggerEraseButton};
}

// button is used only for the wording of a failure. With "Start measurement", module 12 and a
// cancelled job, the text reads: "Start measurement" may not have reached module 12: cancelled.
void LoggerModulePages::send(const QByteArray &command, const QString &button)
{
    // The job captures the exchange and its own copy of the command instead of this object, so it
    // touches no page state while the worker runs it.
    CommandExchange *ex = &worker_.exchange();
    // Copied now, because by the time the job ends the session may already belong to another
    // module.
    const QString module = session_.ModuleId;
    worker_.submit(
        QString::fromLatin1(command), [ex, command] { ex->SendCommand(true, command, {}, {}, 0); }, this,
        [this, button, module](const JobEnd &end) {
            // The module answers nothing: a command whose job was not done may not have reached it.
            if (!end.done())
                emit jobNotDone(
                    jobNotDoneText(QStringLiteral("\"%1\" may not have reached module %2").arg(button, module), end));
        });
}

// Serves both erase buttons. It only opens the box and returns; the command is sent from the Erase
// button's handler, and Cancel or closing the box sends nothing.
void LoggerModulePages::askBeforeBulkErase()
{
    // Erasing cannot be undone: the records in the module are gone for good.
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("PLIV system control"),
                                QStringLiteral("Erase the whole memory of module %1?").arg(session_.ModuleId),
                                QMessageBox::NoButton, dialogParent_);
    box->setObjectName(QStringLiteral("BulkEraseQuestion"));
    box->setInformativeText(QStringLiteral("Every record the module holds is lost. This cannot be undone."));
    QPushButton *erase = box->addButton(QStringLiteral("Erase"), QMessageBox::DestructiveRole);
    erase->setObjectName(QStringLiteral("EraseButton"));
    box->addButton(QMessageBox::Cancel);
    // Enter therefore cancels instead of erasing. The Cancel button must already have been added,
    // since this call looks it up among the box's buttons.
    box->setDefaultButton(QMessageBox::Cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Fixes the module the question is about. If the box was opened for address 5 and the session
    // has moved on to 9 by the time Erase is clicked, the comparison below fails and nothing is
    // sent.
    const uint8_t address = session_.DeviceAddress;
    connect(erase, &QPushButton::clicked, this, [this, address] {
        // Only to the module the question named, and only while the meter can take it.
        if (session_.DeviceAddress == address && meterConnected_() && !worker_.busy())
            send("DC", QStringLiteral("Bulk erase memory"));
    });
    // open() returns at once, unlike exec(), so the connection and the worker can change state
    // behind the box. That is why the handler checks them again at the click.
    box->open();
}

} // namespace pliv::ui
