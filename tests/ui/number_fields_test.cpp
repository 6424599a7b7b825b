// Numbers as the operator types them, through the real fields of the pages: "," and "." in
// any language, and a number outside a field's range refused with a message that names the
// field and its range, the text left for correcting and nothing done with it.
#include "desk.h"
#include "file_contents.h"
#include "ui/emergency_page.h"
#include "ui/irrigation_page.h"
#include "ui/number_fields.h"

#include <QApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QLocale>
#include <QPalette>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QtTest/QTest>
#include <gtest/gtest.h>

using namespace pliv;
using namespace pliv::testing;

namespace {

// Replaces the field's text as the operator does: select all, type, then Enter.
void type(QAbstractSpinBox *field, const QString &text, bool enter = true)
{
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
    if (enter)
        QTest::keyClick(field, Qt::Key_Return);
}

QLineEdit *edit(QAbstractSpinBox *field) { return field->findChild<QLineEdit *>(); }

} // namespace

TEST(TypedNumber, CommaOrPointNoThousandsSeparators)
{
    const QList<std::pair<QString, std::optional<double>>> cases = {
        {"0,05", 0.05},  {"0.05", 0.05},     {" 12 ", 12},         {"-1,5", -1.5},       {",5", 0.5},
        {"5,", 5},       {"1,000", 1.0},     {"1,000.5", std::nullopt}, {"1.000,5", std::nullopt},
        {"1 000", std::nullopt}, {"1e3", std::nullopt}, {"", std::nullopt}, {",", std::nullopt},
        {"abc", std::nullopt},   {"5 l", std::nullopt},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(ui::parseTypedNumber(text), expected) << text.toStdString();
}

// "0,05" once became 5 (the C locale took "," for a thousands separator): a limit 100 times
// the one typed.
TEST(TypedNumber, DiurnalLimitReadsCommaAndPointInEveryLanguage)
{
    Desk d;
    d.addMeter();
    d.start();
    ui::EmergencyPage &p = *d.mainWindow->emergency;
    p.alarmTimer->stop();
    d.mainWindow->loggerAction->trigger();
    d.mainWindow->loggerTabs->setCurrentIndex(4);
    QStringList messages;
    QObject::connect(&p, &ui::EmergencyPage::messageShown, [&](const QString &m) { messages << m; });
    for (const QLocale &locale : {QLocale::c(), QLocale(QLocale::Polish, QLocale::Poland), QLocale(QLocale::English, QLocale::UnitedStates)}) {
        for (const QString &typed : {QStringLiteral("0,05"), QStringLiteral("0.05"), QStringLiteral(" 0.05 ")}) {
            SCOPED_TRACE((locale.name() + " " + typed).toStdString());
            p.dailyWaterLimitField->setLocale(locale);
            p.dailyWaterLimitField->setValue(10);
            type(p.dailyWaterLimitField, typed);
            EXPECT_DOUBLE_EQ(p.dailyWaterLimitField->value(), 0.05);
            p.checkAlarms();
            EXPECT_DOUBLE_EQ(p.monitor().limitLitres(), 0.05);
        }
    }
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();

    // Outside the range: refused and told; the field keeps the text, the alarms the old limit.
    p.dailyWaterLimitField->setLocale(QLocale::c());
    p.dailyWaterLimitField->setValue(10);
    type(p.dailyWaterLimitField, "400,5");
    EXPECT_EQ(messages, QStringList{"diurnal water limit [litre/24h]: \"400,5\" is refused; enter a number from 0 to 300."});
    EXPECT_EQ(p.dailyWaterLimitField->text(), "400,5");
    p.checkAlarms();
    EXPECT_DOUBLE_EQ(p.monitor().limitLitres(), 10);
    // Corrected, it is taken.
    type(p.dailyWaterLimitField, "250,5");
    EXPECT_DOUBLE_EQ(p.dailyWaterLimitField->value(), 250.5);
    EXPECT_EQ(messages.size(), 1);
    closeMessageBoxes();
}

// An interval outside 1 ... 10000 once reverted silently, and "Modify" logged the old interval
// as the new one.
TEST(TypedNumber, OutOfRangeDosageIntervalIsRefusedAndModifyLogsNothing)
{
    QTemporaryDir dir;
    Desk d;
    d.addMeter();
    d.start();
    d.ctx->IrrigationLogs.setFolder(dir.path());
    MainWindow &w = *d.mainWindow;
    w.loggerAction->trigger();
    ui::IrrigationPage &p = *w.irrigation;
    w.loggerTabs->setCurrentWidget(p.loadConfigButton->parentWidget());
    QStringList messages;
    QObject::connect(&p, &ui::IrrigationPage::messageShown, [&](const QString &m) { messages << m; });
    p.chooseConfigFile = [] { return QStringLiteral(PLIV_SOURCE_DIR "/examples/irrigation_example.csv"); };
    QTest::mouseClick(p.loadConfigButton, Qt::LeftButton);
    QTest::mouseClick(p.startButton, Qt::LeftButton);
    QTest::mouseClick(p.pauseButton, Qt::LeftButton);
    ASSERT_FALSE(p.dosageIntervalField->isReadOnly());
    const int before = d.ctx->IrrigationRun.DosageInterval.load();
    const QString logPath = d.ctx->IrrigationLogs.path(irrigation::IrrigLogs::ControlLog);

    struct Case {
        const char *typed;
        QString message;
    };
    const Case refused[] = {
        {"0", "Dosage interval in min.: \"0\" is refused; enter a whole number from 1 to 10000."},
        {"10001", "Dosage interval in min.: \"10001\" is refused; enter a whole number from 1 to 10000."},
        {"", "Dosage interval in min.: the field is empty; enter a whole number from 1 to 10000."},
        // The decimal mark is kept, not dropped: "1,5" once became 15 and was taken.
        {"1,5", "Dosage interval in min.: \"1,5\" is refused; enter a whole number from 1 to 10000."},
        {"10.5", "Dosage interval in min.: \"10.5\" is refused; enter a whole number from 1 to 10000."},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.typed);
        messages.clear();
        type(p.dosageIntervalField, QString::fromLatin1(c.typed), false);
        // Pressing "Modify" first takes the focus from the field (sent here: offscreen, the
        // window is not active), then clicks: told once.
        QFocusEvent leave(QEvent::FocusOut, Qt::MouseFocusReason);
        QApplication::sendEvent(p.dosageIntervalField, &leave);
        QTest::mouseClick(p.modifyIntervalButton, Qt::LeftButton);
        EXPECT_EQ(messages, QStringList{c.message});
        EXPECT_EQ(p.dosageIntervalField->text(), QString::fromLatin1(c.typed)) << "kept for correcting";
        // Pressed again, it says so again.
        QTest::mouseClick(p.modifyIntervalButton, Qt::LeftButton);
        EXPECT_EQ(messages, (QStringList{c.message, c.message}));
        EXPECT_EQ(p.dosageIntervalField->text(), QString::fromLatin1(c.typed));
        EXPECT_EQ(d.ctx->IrrigationRun.DosageInterval.load(), before);
        EXPECT_FALSE(contents(logPath).contains("Dosage frequency modified"));
    }

    // Corrected: taken and logged once.
    messages.clear();
    type(p.dosageIntervalField, "7", false);
    QTest::mouseClick(p.modifyIntervalButton, Qt::LeftButton);
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
    EXPECT_EQ(d.ctx->IrrigationRun.DosageInterval.load(), 7);
    EXPECT_EQ(contents(logPath).count("Dosage frequency modified to 7 min."), 1);
    QTest::mouseClick(p.stopButton, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !d.ctx->relayThread->dosing(); }));
    closeMessageBoxes();
}

// Every whole-number field of the window keeps a typed decimal mark and refuses the text with
// its range ("1,2" in "Dev.No." once became 12); until a good value is taken the field is
// marked as not in effect, naming the value that is.
TEST(TypedNumber, WholeFieldsRefuseADecimalMarkWithTheirRange)
{
    Desk d;
    d.addMeter();
    d.start();
    QStringList names;
    for (ui::WholeField *f : d.mainWindow->findChildren<ui::WholeField *>()) {
        names << f->fieldName();
        SCOPED_TRACE(f->objectName().toStdString());
        // What the pages allow (a paused programme, a chosen meter kind) is not the point here.
        f->setReadOnly(false);
        for (QWidget *w = f; w; w = w->parentWidget())
            w->setEnabled(true);
        const int before = f->value();
        for (const QString &typed : {QStringLiteral("1,5"), QStringLiteral("1,2"), QStringLiteral("0.5")}) {
            QStringList messages;
            const auto told = QObject::connect(f, &ui::WholeField::refused, [&](const QString &m) { messages << m; });
            type(f, typed);
            QObject::disconnect(told);
            EXPECT_EQ(messages, QStringList{QStringLiteral("%1: \"%2\" is refused; enter a whole number from %3 to %4.")
                                                .arg(f->fieldName(), typed)
                                                .arg(f->minimum())
                                                .arg(f->maximum())});
            EXPECT_EQ(f->text(), typed) << "kept for correcting";
            EXPECT_EQ(f->value(), before);
            EXPECT_TRUE(f->pending());
            EXPECT_TRUE(edit(f)->toolTip().contains(QStringLiteral("In effect: %1.").arg(before)))
                << edit(f)->toolTip().toStdString();
        }
        type(f, QString::number(f->maximum()));
        EXPECT_EQ(f->value(), f->maximum());
        EXPECT_FALSE(f->pending());
        EXPECT_EQ(edit(f)->toolTip(), "");
    }
    for (const char *name : {"Dosage interval in min.", "Dev.No.", "channel", "interval [s]", "weighing on com", "Chan",
                             "Select channel", "Select virtual channel", "Memory bank no."})
        EXPECT_TRUE(names.contains(QLatin1String(name))) << name;
    closeMessageBoxes();
}

// A typed value is marked as not in effect until Enter or leaving the field takes it: the
// leak limit once read 0.05 while the alarms still used 10 l.
TEST(TypedNumber, ATypedValueIsMarkedUntilItTakesEffect)
{
    Desk d;
    d.addMeter();
    d.start();
    ui::EmergencyPage &p = *d.mainWindow->emergency;
    p.alarmTimer->stop();
    d.mainWindow->loggerAction->trigger();
    d.mainWindow->loggerTabs->setCurrentIndex(4);
    ui::DecimalField *f = p.dailyWaterLimitField;
    f->setValue(10);
    EXPECT_FALSE(f->pending());
    type(f, "0,05", false);
    EXPECT_TRUE(f->pending());
    EXPECT_NE(edit(f)->palette().color(QPalette::Base), f->palette().color(QPalette::Base)) << "marked";
    EXPECT_TRUE(edit(f)->toolTip().contains("In effect: 10")) << edit(f)->toolTip().toStdString();
    p.checkAlarms();
    EXPECT_DOUBLE_EQ(p.monitor().limitLitres(), 10);

    QFocusEvent leave(QEvent::FocusOut, Qt::MouseFocusReason);
    QApplication::sendEvent(f, &leave);
    EXPECT_FALSE(f->pending());
    EXPECT_EQ(edit(f)->palette().color(QPalette::Base), f->palette().color(QPalette::Base));
    EXPECT_EQ(edit(f)->toolTip(), "");
    p.checkAlarms();
    EXPECT_DOUBLE_EQ(p.monitor().limitLitres(), 0.05);

    // Typed back to the value in effect: nothing is pending.
    type(f, "0.050", false);
    EXPECT_FALSE(f->pending());
    closeMessageBoxes();
}
