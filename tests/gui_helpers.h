// Helpers for driving real windows offscreen while the link thread works in virtual time.
#pragma once

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <QtTest/QTest>
#include <functional>

namespace pliv::testing {

// Runs the window's events until `pred` holds (or a generous real-time limit passes).
inline bool waitFor(const std::function<bool()> &pred, int limitMs = 10000)
{
    QElapsedTimer t;
    t.start();
    while (!pred()) {
        if (t.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    return true;
}

// Message boxes currently open, optionally by object name.
inline QList<QMessageBox *> openMessageBoxes(const QString &name = {})
{
    QList<QMessageBox *> boxes;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *b = qobject_cast<QMessageBox *>(w); b && b->isVisible() && (name.isEmpty() || b->objectName() == name))
            boxes << b;
    return boxes;
}

inline void closeMessageBoxes()
{
    for (QMessageBox *b : openMessageBoxes())
        b->done(QMessageBox::Ok);
    QCoreApplication::processEvents();
}

// An operator in front of the window's pop-ups: picks the menu item of the given object name
// from a pop-up menu that opens, types a file name into the file dialog and presses its Save or
// Open button, and notes every question box that comes up. A question is answered "No" (the
// operator wanted to add to the file, not replace it); a dialog still open after that is
// cancelled.
class DialogOperator : public QObject {
public:
    explicit DialogOperator(const QString &fileName, const QString &menuItem = {})
        : fileName_(fileName), menuItem_(menuItem)
    {
        next();
    }

    QStringList questions;
    bool typed = false;
    bool picked = false;

private:
    // Each step runs from its own timer, and the next one is set before anything that blocks,
    // so the steps go on inside the dialogs' event loops; the timers end with the operator.
    void next() { QTimer::singleShot(20, this, [this] { step(); }); }
    void step()
    {
        if (auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget()); menu && !picked) {
            QAction *item = nullptr;
            for (QAction *a : menu->actions())
                if (a->objectName() == menuItem_)
                    item = a;
            picked = item != nullptr;
            next();
            if (item) {
                menu->setActiveAction(item);
                QTest::keyClick(menu, Qt::Key_Return);
            } else {
                menu->close();
            }
            return;
        }
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            questions << box->text();
            next();
            if (QAbstractButton *no = box->button(QMessageBox::No))
                no->click();
            else
                box->reject();
        } else if (auto *dialog = qobject_cast<QFileDialog *>(modal); dialog && !attempted_) {
            attempted_ = true;
            auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
            QPushButton *accept = nullptr;
            if (buttons)
                accept = buttons->button(dialog->acceptMode() == QFileDialog::AcceptSave ? QDialogButtonBox::Save
                                                                                          : QDialogButtonBox::Open);
            // Typing goes to the focused name box (while it has no focus, the dialog fills it in
            // from its own file list).
            dialog->activateWindow();
            if (name && accept && waitFor([dialog] { return QApplication::activeWindow() == dialog; })) {
                name->setFocus();
                name->clear();
                QTest::keyClicks(name, fileName_);
                typed = name->text() == fileName_;
            }
            next();
            if (typed)
                accept->click();
            else
                dialog->reject();
        } else {
            if (dialog) // still open after its question was answered
                dialog->reject();
            next();
        }
    }

    QString fileName_;
    QString menuItem_;
    bool attempted_ = false;
};

} // namespace pliv::testing
