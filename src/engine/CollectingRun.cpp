/*
 * Wraps one EngineProcess for a single run. start() launches the child and later reports either a
 * start error or the pid. An exit, or a park, finishes the run as completed unless it was
 * cancelled. The time limit, an output overflow and cancel() all go through stopFor(), which
 * records the first reason. finish() fixes the outcome once and queues finished().
 */
#include "CollectingRun.h"

CollectingRun::CollectingRun(const QString &program, const QStringList &arguments,
                             const QProcessEnvironment &environment, bool discardStandardError, QObject *parent)
    : QObject(parent)
    , m_process(std::make_unique<EngineProcess>(program, arguments, environment))
    , m_discardStandardError(discardStandardError)
{
    m_process->setCollecting(discardStandardError);
    // After a stop, the run waits for the child to be gone before finishing with the recorded
    // reason.
    connect(m_process.get(), &EngineProcess::exited, this, [this] {
        if (!m_canceled) {
            finish(Outcome::completed);
            return;
        }
        EngineProcess::waitForExit(m_process.get(), true, this, [this] { finish(m_stopReason); });
    });
    // A park after a stop is ignored; the run then finishes through the exit path instead.
    connect(m_process.get(), &EngineProcess::parked, this, [this] {
        if (!m_canceled)
            finish(Outcome::completed);
    });
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { stopFor(Outcome::timedOut); });
    connect(m_process.get(), &EngineProcess::outputOverflowed, this, [this] { stopFor(Outcome::outputTooLarge); });
}

void CollectingRun::stopFor(Outcome reason)
{
    // The first reason wins: a timeout followed by cancel() still ends as timedOut.
    if (m_canceled || m_finished)
        return;
    m_stopReason = reason;
    m_canceled = true;
    EngineProcess::stop(m_process.get());
}

void CollectingRun::start()
{
    // If cancelled before start(), the child is never launched.
    if (m_canceled) {
        finish(Outcome::canceled);
        return;
    }
    m_process->start(this, [this](const QString &error) {
        if (!error.isEmpty()) {
            m_startError = error;
            // A launch failure after cancel() is reported as canceled, not failedToStart.
            finish(m_canceled ? Outcome::canceled : Outcome::failedToStart);
            return;
        }
        Q_EMIT started(m_process->pid());
        // A cancel that came during the launch stops the child as soon as it runs. The time limit
        // counts from this point, and a limit of 0 means there is none.
        if (m_canceled)
            EngineProcess::stop(m_process.get());
        else if (m_timeLimit.count() > 0)
            m_timer.start(m_timeLimit);
    });
}

std::unique_ptr<EngineProcess> CollectingRun::takeParked()
{
    if (!m_process || !m_process->isParked())
        return nullptr;
    // This disconnects the process, so its later signals no longer reach this run once it is moved
    // out.
    disconnect(m_process.get(), nullptr, this, nullptr);
    return std::move(m_process);
}

void CollectingRun::cancel()
{
    stopFor(Outcome::canceled);
}

RunResult CollectingRun::result() const
{
    return RunResult::fromOutput(m_process->exitCode(), m_process->collectedStandardOutput(),
                                 m_process->collectedStandardError());
}

void CollectingRun::finish(Outcome outcome)
{
    if (m_finished)
        return;
    m_finished = true;
    m_outcome = outcome;
    // This stops the time limit so no timeout fires after the outcome is fixed.
    m_timer.stop();
    // Never inside start() itself: the caller may not have connected yet.
    QMetaObject::invokeMethod(this, &CollectingRun::finished, Qt::QueuedConnection);
}
