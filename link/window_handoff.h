// Hands steps from worker threads to the window's thread without ever flooding it. Steps wait
// in one queue; the window runs all that wait in one go, from a single posted event, so the
// window's own event queue holds at most one event of each hand-off however fast a worker
// goes. A step that only shows a state (a progress position, what a grid shows) replaces the
// one of the same kind still waiting. A producer that could outrun the window looks at
// waiting(): on the link's thread it hands its next piece of work over as a step of its own
// (it never waits on the window while it holds the link); elsewhere it may wait for room.
#pragma once

#include "link/clock.h"

#include <QObject>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace pliv {

class WindowHandoff : public QObject {
public:
    // Lives on the thread that creates it: the window's.
    explicit WindowHandoff(Clock &clock, QObject *parent = nullptr);
    ~WindowHandoff() override;

    // Queues a step for the window's thread; safe from any thread. Steps run in order.
    void post(std::function<void()> step);
    // Queues a step that replaces a waiting step of the same kind (the key); it runs after
    // the steps queued before it.
    void postLatest(const void *kind, std::function<void()> step);
    // Steps waiting for the window.
    std::size_t waiting() const;
    // Waits (off the link's thread) until at most `room` steps wait, or `giveUp` says so;
    // false when given up.
    bool waitForRoom(std::size_t room, const std::function<bool()> &giveUp);
    // Runs every waiting step on the window's thread (the posted event does this).
    void drain();
    // Drops every waiting step (the program is ending).
    void discard();

protected:
    bool event(QEvent *e) override;

private:
    struct Step {
        const void *kind;
        std::function<void()> fn;
    };
    void queue(Step step);

    Clock &clock_;
    mutable std::mutex mutex_;
    std::condition_variable taken_;
    std::deque<Step> steps_;
    bool eventPosted_ = false;
};

} // namespace pliv
