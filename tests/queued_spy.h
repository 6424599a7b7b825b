// A record of a signal that another thread emits. QSignalSpy appends on the emitting thread
// while the test reads it on its own, a data race; a QueuedSpy gets every emission as a queued
// call on the thread that made it (the test's), so it is written and read there alone. The
// test waits for it by running that thread's events (waitFor in gui_helpers.h, or a loop of
// its own). Like QSignalSpy, at(i) holds the arguments of the i-th emission.
#pragma once

#include <QList>
#include <QObject>
#include <QVariant>
#include <type_traits>

namespace pliv::testing {

class QueuedSpy : public QObject {
public:
    template <class Sender, class SignalOwner, class... Args>
    QueuedSpy(const Sender *sender, void (SignalOwner::*signal)(Args...))
    {
        connect(
            sender, signal, this,
            [this](const std::decay_t<Args> &...args) { emissions_.push_back({QVariant::fromValue(args)...}); },
            Qt::QueuedConnection);
    }

    qsizetype count() const { return emissions_.size(); }
    const QList<QVariant> &at(qsizetype i) const { return emissions_.at(i); }

private:
    QList<QList<QVariant>> emissions_;
};

} // namespace pliv::testing
