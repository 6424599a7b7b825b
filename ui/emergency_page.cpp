#include "ui/emergency_page.h"

#include "ui/number_fields.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace pliv::ui {

namespace {

const char *const ClearCaptions[] = {"clear water leakage alarm", "clear lack of water alarm",
                                     "clear tdr probe errors alarm"};

QLineEdit *edit(const QString &name, const QString &text, QWidget *parent)
{
    auto *e = new QLineEdit(text, parent);
    e->setObjectName(name);
    return e;
}

QLabel *label(const QString &text, QWidget *buddy, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setBuddy(buddy);
    return l;
}

} // namespace

EmergencyPage::EmergencyPage(Clock &clock, irrigation::HourlyDose &hourlyDose, irrigation::StuckAlarm &stuck,
                             logging::TdrErrorAlarm &tdrError, const Defaults &defaults, QWidget *tab)
    : QObject(tab), monitor_(clock, hourlyDose, stuck, tdrError), mailer_(new alarms::Mailer(clock, this))
{
    auto *lay = new QHBoxLayout(tab);
    auto *left = new QVBoxLayout;
    auto *form = new QFormLayout;
    EditServer = edit(QStringLiteral("EditServer"), defaults.server, tab);
    EditFrom = edit(QStringLiteral("EditFrom"), defaults.from, tab);
    EditTo = edit(QStringLiteral("EditTo"), defaults.to, tab);
    // The login of the mail server is the sender's address; its password lives only here.
    EditPassword = edit(QStringLiteral("EditPassword"), QString(), tab);
    EditPassword->setEchoMode(QLineEdit::Password);
    PlivEmailUser = edit(QStringLiteral("PlivEmailUser"), QStringLiteral("guest"), tab);
    const QString hint = QStringLiteral("write user name to visible in emergency E-mail subject");
    PlivEmailUser->setToolTip(hint);
    form->addRow(label(QStringLiteral("Sender E-mail server:"), EditServer, tab), EditServer);
    form->addRow(label(QStringLiteral("Sender E-mail:"), EditFrom, tab), EditFrom);
    form->addRow(label(QStringLiteral("Sender E-mail password:"), EditPassword, tab), EditPassword);
    form->addRow(label(QStringLiteral("Receiver E-mail:"), EditTo, tab), EditTo);
    QLabel *userLabel = label(QStringLiteral("User Name:"), PlivEmailUser, tab);
    userLabel->setToolTip(hint);
    form->addRow(userLabel, PlivEmailUser);
    FloatSpinEdit_Dose = new DecimalField(QStringLiteral("diurnal water limit [litre/24h]"), tab);
    FloatSpinEdit_Dose->setObjectName(QStringLiteral("FloatSpinEdit_Dose"));
    FloatSpinEdit_Dose->setRange(0, 300);
    FloatSpinEdit_Dose->setDecimals(3);
    FloatSpinEdit_Dose->setSingleStep(0.1);
    FloatSpinEdit_Dose->setValue(10);
    form->addRow(label(QStringLiteral("diurnal water limit [litre/24h]"), FloatSpinEdit_Dose, tab), FloatSpinEdit_Dose);
    // A limit typed outside the range is refused; the alarms keep the limit in force.
    showRefusals({FloatSpinEdit_Dose}, this, [this](const QString &text) { message(text); });
    Current24dose = new QLabel(QStringLiteral("0.0"), tab);
    Current24dose->setObjectName(QStringLiteral("Current24dose"));
    form->addRow(label(QStringLiteral("current diurnal water dose:"), Current24dose, tab), Current24dose);
    left->addLayout(form);

    LabelTo1 = new QLabel(QStringLiteral("SMS / E-mail sending conditions"), tab);
    LabelTo1->setObjectName(QStringLiteral("LabelTo1"));
    left->addWidget(LabelTo1);
    AlarmStringGrid = new QTableWidget(3, 3, tab);
    AlarmStringGrid->setObjectName(QStringLiteral("AlarmStringGrid"));
    AlarmStringGrid->setHorizontalHeaderLabels(
        {QStringLiteral("Alarm"), QStringLiteral("Set Email activity"), QStringLiteral("Active")});
    AlarmStringGrid->verticalHeader()->setVisible(false);
    AlarmStringGrid->setSelectionMode(QAbstractItemView::NoSelection);
    AlarmStringGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    for (int row = alarms::LeakRow; row <= alarms::TdrErrorRow; ++row) {
        auto *button = new QPushButton(QString::fromLatin1(ClearCaptions[row - 1]), AlarmStringGrid);
        button->setObjectName(QStringLiteral("AlarmClear%1").arg(row));
        connect(button, &QPushButton::clicked, this, [this, row] { AlarmStringGridButtonClick(0, row); });
        AlarmStringGrid->setCellWidget(row - 1, 0, button);
        auto *email = new QTableWidgetItem;
        email->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        email->setCheckState(Qt::Unchecked);
        AlarmStringGrid->setItem(row - 1, 1, email);
        auto *active = new QTableWidgetItem;
        active->setFlags(Qt::ItemIsEnabled); // read-only: set by the alarms, cleared by the button
        active->setCheckState(Qt::Unchecked);
        AlarmStringGrid->setItem(row - 1, 2, active);
    }
    AlarmStringGrid->resizeColumnsToContents();
    AlarmStringGrid->horizontalHeader()->setStretchLastSection(true);
    // Wide enough for its three columns: the "Active" boxes are never scrolled out of sight.
    int tableWidth = 2 * AlarmStringGrid->frameWidth();
    for (int c = 0; c < AlarmStringGrid->columnCount(); ++c)
        tableWidth += AlarmStringGrid->columnWidth(c);
    AlarmStringGrid->setMinimumWidth(tableWidth);
    connect(AlarmStringGrid, &QTableWidget::itemChanged, this, [this](QTableWidgetItem *item) {
        if (item->column() == 1)
            monitor_.setEmailActivity(item->row() + 1, item->checkState() == Qt::Checked);
    });
    left->addWidget(AlarmStringGrid);
    TestEmailButtonSend = new QPushButton(QStringLiteral("Send test email"), tab);
    TestEmailButtonSend->setObjectName(QStringLiteral("TestEmailButtonSend"));
    connect(TestEmailButtonSend, &QPushButton::clicked, this, &EmergencyPage::TestEmailButtonSendClick);
    left->addWidget(TestEmailButtonSend, 0, Qt::AlignLeft);
    left->addStretch();
    lay->addLayout(left);

    auto *right = new QVBoxLayout;
    MemoLogs = new QPlainTextEdit(tab);
    MemoLogs->setObjectName(QStringLiteral("MemoLogs"));
    MemoLogs->setReadOnly(true);
    right->addWidget(label(QStringLiteral("Logs written to emergency_log.txt file"), MemoLogs, tab));
    right->addWidget(MemoLogs, 1);
    lay->addLayout(right, 1);

    connect(mailer_, &alarms::Mailer::started, MemoLogs, &QPlainTextEdit::clear);
    connect(mailer_, &alarms::Mailer::traceLine, MemoLogs, &QPlainTextEdit::appendPlainText);
    connect(mailer_, &alarms::Mailer::finished, this, &EmergencyPage::mailFinished);

    EmailTimer = new QTimer(this);
    EmailTimer->setObjectName(QStringLiteral("EmailTimer"));
    EmailTimer->setInterval(1000);
    connect(EmailTimer, &QTimer::timeout, this, &EmergencyPage::EmailTimerTimer);
    EmailTimer->start();
}

void EmergencyPage::EmailTimerTimer()
{
    monitor_.setLimitLitres(FloatSpinEdit_Dose->value());
    const alarms::AlarmMonitor::Tick t = monitor_.tick(!mailer_->busy());
    Current24dose->setText(alarms::AlarmMonitor::formatLitres(t.litres));
    showActive();
    if (!t.mail)
        return;
    alarms::MailOrder order;
    order.server = EditServer->text();
    order.from = EditFrom->text();
    order.to = EditTo->text();
    order.subject = PlivEmailUser->text() + QStringLiteral(" PLIV emergency message");
    order.body = t.mailText;
    order.password = EditPassword->text();
    mailer_->send(order); // idle: the monitor was told so this very second
}

void EmergencyPage::message(const QString &text)
{
    auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("PLIV system control"), text, QMessageBox::Ok,
                                FloatSpinEdit_Dose->window());
    box->setObjectName(QStringLiteral("EmergencyMessage"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->show();
    emit messageShown(text);
}

void EmergencyPage::AlarmStringGridButtonClick(int column, int row)
{
    monitor_.AlarmStringGridButtonClick(column, row);
    showActive();
}

void EmergencyPage::TestEmailButtonSendClick() { monitor_.TestEmailButtonSendClick(); }

void EmergencyPage::setEmailActivity(int row, bool on)
{
    if (QTableWidgetItem *item = AlarmStringGrid->item(row - 1, 1))
        item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
}

QString EmergencyPage::cell(int column, int row) const
{
    if (row < alarms::LeakRow || row > alarms::TdrErrorRow)
        return {};
    if (column == 0)
        return QString::fromLatin1(ClearCaptions[row - 1]);
    const QTableWidgetItem *item = AlarmStringGrid->item(row - 1, column);
    if (!item)
        return {};
    return item->checkState() == Qt::Checked ? QStringLiteral("1") : QStringLiteral("0");
}

void EmergencyPage::showActive()
{
    static const char *const names[] = {"leak", "stuck valve", "TDR error"};
    QStringList active;
    for (int row = alarms::LeakRow; row <= alarms::TdrErrorRow; ++row) {
        AlarmStringGrid->item(row - 1, 2)->setCheckState(monitor_.active(row) ? Qt::Checked : Qt::Unchecked);
        if (monitor_.active(row))
            active << QString::fromLatin1(names[row - 1]);
    }
    if (active != shownActive_) {
        shownActive_ = active;
        emit activeAlarmsChanged(active);
    }
}

void EmergencyPage::stop()
{
    EmailTimer->stop();
    mailer_->stop();
}

} // namespace pliv::ui
