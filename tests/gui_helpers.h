// Helpers for driving real windows offscreen while the link thread works in virtual time.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QThread>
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

} // namespace pliv::testing
