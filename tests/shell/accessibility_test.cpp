// The window for keyboard and screen-reader users, through the real main window: Tab walks the
// alarms' controls, every control has a name a listener understands, blank result cells read
// as empty, and a screen reader walking the window finds every control and asks for no cell
// that is not there.
#include "desk.h"
#include "ui/emergency_page.h"
#include "ui/meter_pages.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QKeySequence>
#include <QPushButton>
#include <QSet>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest/QTest>
#include <gtest/gtest.h>

using namespace pliv;
using namespace pliv::testing;

namespace {

// Shows the window with every page's tab, as the operator can reach them.
void showEveryPage(Desk &d)
{
    MainWindow &w = *d.mainWindow;
    w.show();
    w.loggerAction->trigger();
    w.serviceAction->trigger();
    d.settle();
}

// Makes page (and, within it, tab number `tab` of its inner tabs) the one shown.
void showPage(Desk &d, QWidget *page, QTabWidget *inner, int tab)
{
    d.mainWindow->pageTabs->setCurrentWidget(page);
    if (inner)
        inner->setCurrentIndex(tab);
    d.settle();
}

// A widget that belongs to one of Qt's composite controls (a spin box's edit, a grid's
// viewport) is named through its owner.
bool partOfAnotherControl(const QWidget *w)
{
    for (const QWidget *p = w->parentWidget(); p; p = p->parentWidget())
        if (qobject_cast<const QAbstractSpinBox *>(p) || qobject_cast<const QComboBox *>(p) ||
            qobject_cast<const QAbstractScrollArea *>(p))
            return true;
    // A tab widget's own bar, a grid's corner button.
    return (qobject_cast<const QTabBar *>(w) && qobject_cast<const QTabWidget *>(w->parentWidget())) ||
           w->inherits("QTableCornerButton");
}

bool isControl(const QWidget *w)
{
    return qobject_cast<const QAbstractButton *>(w) || qobject_cast<const QAbstractItemView *>(w) ||
           qobject_cast<const QLineEdit *>(w) || qobject_cast<const QAbstractSpinBox *>(w) ||
           qobject_cast<const QComboBox *>(w) || qobject_cast<const QPlainTextEdit *>(w) ||
           (w->focusPolicy() & Qt::TabFocus);
}

// What a screen reader does: it walks the whole tree, every interface's children, and finds
// the controls there (`reached`).
void walk(QAccessibleInterface *iface, QSet<const QObject *> &reached, int depth = 0)
{
    if (!iface || depth > 40)
        return;
    reached.insert(iface->object());
    const int n = iface->childCount();
    for (int i = 0; i < n; ++i)
        walk(iface->child(i), reached, depth + 1);
    iface->focusChild();
}

// The buttons, check boxes and fields shown on page that a walk did not reach (the edit of a
// spin box or a combo box, a grid's corner button are read as parts of their owner).
std::string unreached(const QWidget *page, const QSet<const QObject *> &reached)
{
    QStringList missed;
    for (const QWidget *c : page->findChildren<QWidget *>()) {
        if (!c->isVisible() || !(qobject_cast<const QAbstractButton *>(c) || qobject_cast<const QLineEdit *>(c)) ||
            c->inherits("QTableCornerButton"))
            continue;
        bool part = false;
        for (const QWidget *p = c->parentWidget(); p && !part; p = p->parentWidget())
            part = qobject_cast<const QAbstractSpinBox *>(p) || qobject_cast<const QComboBox *>(p);
        if (!part && !reached.contains(c))
            missed << c->objectName() + " (" + c->metaObject()->className() + ")";
    }
    return missed.join(", ").toStdString();
}

QStringList *recorded = nullptr;
void record(QtMsgType, const QMessageLogContext &, const QString &text) { recorded->append(text); }

} // namespace

TEST(Accessibility, TabWalksTheAlarmControlsOnToSendTestEmail)
{
    Desk d;
    d.addMeter();
    d.start();
    showEveryPage(d);
    MainWindow &w = *d.mainWindow;
    ui::EmergencyPage &p = *w.emergency;
    showPage(d, w.loggerPage, w.loggerTabs, w.loggerTabs->indexOf(p.sendingConditionsGroup->parentWidget()));
    QApplication::setActiveWindow(&w);
    QStringList expected;
    for (int row = 1; row <= 3; ++row)
        expected << QStringLiteral("AlarmClear%1").arg(row) << QStringLiteral("AlarmEmailActivity%1").arg(row)
                 << QStringLiteral("AlarmActive%1").arg(row);
    // From the last control above the group, through each alarm's button and boxes, row by row.
    p.dailyWaterLimitField->setFocus();
    QStringList passed;
    for (int i = 0; i < 12 && QApplication::focusWidget() != p.testEmailButton; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        passed << QApplication::focusWidget()->objectName();
    }
    EXPECT_EQ(passed, expected + QStringList{"testEmailButton"});
    // Shift+Tab goes back the same way.
    passed.clear();
    for (int i = 0; i < 9; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        passed.prepend(QApplication::focusWidget()->objectName());
    }
    EXPECT_EQ(passed, expected);
}

TEST(Accessibility, EveryControlOnEveryPageHasANameAListenerUnderstands)
{
    Desk d;
    d.addMeter();
    d.start();
    showEveryPage(d);
    MainWindow &w = *d.mainWindow;
    const QStringList cryptic{"Wt 1", "Rwt 2", "Mb",        "Mt",       "Mp",           "Memo 1",     "Memo 2",
                              "Reflect 1", "Spin edit 1", "Res grid", "Result 1wire", "Spy grid", "Cycle grid"};
    struct Page {
        const char *name;
        QWidget *page;
        QTabWidget *inner; // its tabs, each walked in turn (none: the page alone)
    };
    const Page pages[] = {
        {"NORA/8", w.multiplexedPage, w.pages->multiplexedTabs},
        {"ORVA/hh Handheld", w.handheldPage, w.pages->handheldTabs},
        {"NORA/8 logger", w.multiplexedLoggerPage, nullptr},
        {"KOLT2 GPRS logger", w.gprsLoggerPage, nullptr},
        {"Service", w.servicePage, w.serviceTabs},
        {"Logger", w.loggerPage, w.loggerTabs},
        {"Info", w.infoPage, nullptr},
    };
    for (const Page &p : pages) {
        const int tabs = p.inner ? p.inner->count() : 1;
        for (int t = 0; t < tabs; ++t) {
            showPage(d, p.page, p.inner, t);
            const QString where = QString::fromLatin1(p.name) + (p.inner ? ", " + p.inner->tabText(t) : QString());
            int seen = 0;
            QStringList letters; // the page's mnemonics, each once and none of the menu bar's
            for (QWidget *c : p.page->findChildren<QWidget *>()) {
                if (!c->isVisible() || !isControl(c) || partOfAnotherControl(c))
                    continue;
                ++seen;
                QString name = c->accessibleName();
                if (auto *b = qobject_cast<QAbstractButton *>(c)) {
                    const QKeySequence key = QKeySequence::mnemonic(b->text());
                    if (!key.isEmpty())
                        letters << key.toString();
                    if (name.isEmpty())
                        name = b->text().remove('&');
                }
                const QString what = where + ": " + c->objectName() + " (" + c->metaObject()->className() + ")";
                EXPECT_FALSE(name.trimmed().isEmpty()) << what.toStdString();
                EXPECT_FALSE(cryptic.contains(name)) << what.toStdString() << " is named " << name.toStdString();
            }
            EXPECT_GT(seen, 0) << where.toStdString();
            letters << "Alt+F" << "Alt+M" << "Alt+V" << "Alt+H";
            EXPECT_EQ(QSet<QString>(letters.begin(), letters.end()).size(), letters.size())
                << where.toStdString() << ": " << letters.join(' ').toStdString();
        }
    }
}

TEST(Accessibility, BlankResultCellsReadAsEmptyAndKeepTheirBlankForTheFile)
{
    Desk d;
    d.addMeter();
    d.start();
    ui::MeterPages &p = *d.mainWindow->pages;
    QAccessibleTableInterface *grid = QAccessible::queryAccessibleInterface(p.multiplexedResultGrid)->tableInterface();
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(p.cell(p.multiplexedResultGrid, 0, 1), "   "); // as the results file writes it
    EXPECT_EQ(grid->cellAt(0, 1)->text(QAccessible::Name), "");
    QTest::mouseClick(p.multiplexedMeasureButton, Qt::LeftButton);
    d.settle();
    const QString moisture = p.cell(p.multiplexedResultGrid, 0, 1);
    EXPECT_FALSE(moisture.trimmed().isEmpty());
    EXPECT_EQ(grid->cellAt(0, 1)->text(QAccessible::Name), moisture);
}

TEST(Accessibility, AScreenReaderWalkingThePagesFindsEveryControlAndAsksForNoCellThatIsNotThere)
{
    QStringList messages;
    recorded = &messages;
    QAccessible::setActive(true);
    const QtMessageHandler previous = qInstallMessageHandler(record);
    {
        Desk d;
        d.addMeter();
        d.start();
        showEveryPage(d);
        MainWindow &w = *d.mainWindow;
        for (int i = 0; i < w.pageTabs->count(); ++i) {
            w.pageTabs->setCurrentIndex(i);
            for (QTabWidget *inner : {w.serviceTabs, w.loggerTabs, w.pages->multiplexedTabs})
                for (int t = 0; t < inner->count(); ++t) {
                    inner->setCurrentIndex(t);
                    d.settle();
                    QSet<const QObject *> reached;
                    walk(QAccessible::queryAccessibleInterface(&w), reached);
                    // Every button, check box and field shown is in the tree, from the window down.
                    const QString where = w.pageTabs->tabText(i) + ", " + inner->tabText(t);
                    EXPECT_EQ(unreached(w.pageTabs->currentWidget(), reached), "") << where.toStdString();
                }
        }
        showPage(d, w.multiplexedPage, w.pages->multiplexedTabs, 0);
        QTest::mouseClick(w.pages->multiplexedMeasureButton, Qt::LeftButton);
        d.settle();
        QSet<const QObject *> reached;
        walk(QAccessible::queryAccessibleInterface(&w), reached);
    }
    qInstallMessageHandler(previous);
    QAccessible::setActive(false);
    EXPECT_EQ(messages.filter("QAccessibleTable::child: Invalid index"), QStringList());
}
