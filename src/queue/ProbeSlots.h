#pragma once

#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>

// Bounds how many metadata probes run at once: a long list of links must not start a long
// list of engines. Whoever asks waits in line until a slot is free. Main thread only.
class ProbeSlots
{
public:
    // The bound is read at every grant, so a changed setting takes effect with the next one.
    explicit ProbeSlots(std::function<int()> limit);

    // Queues a request; `granted` runs (perhaps at once) when a slot is the asker's. The asker
    // then holds the slot until it calls release(). A request dies with its asker.
    void request(QObject *asker, std::function<void()> granted);
    // Takes a request that has not been granted out of the line.
    void withdraw(QObject *asker);
    void release();

    int limit() const { return m_limit(); }
    int running() const { return m_running; }
    int waiting() const;

private:
    struct Request
    {
        QPointer<QObject> asker;
        std::function<void()> granted;
    };
    void grant();

    std::function<int()> m_limit;
    std::deque<Request> m_line;
    int m_running = 0;
    bool m_granting = false;
};
