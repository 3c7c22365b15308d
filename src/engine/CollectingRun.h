#pragma once

#include "engine/EngineProcess.h"
#include "engine/RunResult.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>

// Runs an engine child to its end and hands over its whole output. Cancelling
// stops the child; a cancelled run never reports a result. A child that parks (see
// EngineProcess::setContinuationToken) completes the run without ending.
class CollectingRun : public QObject
{
    Q_OBJECT

public:
    enum class Outcome { completed, failedToStart, canceled, timedOut, outputTooLarge };

    CollectingRun(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment,
                  bool discardStandardError, QObject *parent = nullptr);

    void start();
    void cancel();
    // Stops the child when it has not ended this long after its start; the run then ends
    // as timedOut. No limit unless set before start().
    void setTimeLimit(std::chrono::milliseconds limit) { m_timeLimit = limit; }
    // Stops the child once its standard output passes this many bytes; the run then ends as
    // outputTooLarge. No limit unless set before start().
    void setOutputLimit(qsizetype bytes) { m_process->setCollecting(m_discardStandardError, bytes); }

    Outcome outcome() const { return m_outcome; }
    QString startError() const { return m_startError; }
    RunResult result() const;
    QByteArray rawStandardOutput() const { return m_process->collectedStandardOutput(); }
    EngineProcess *process() { return m_process.get(); }
    // The parked child, for whoever continues it; nothing when the child is not parked.
    // The run must not be used afterwards.
    std::unique_ptr<EngineProcess> takeParked();

Q_SIGNALS:
    // The child runs; its session files (if any) record it as their owner.
    void started(qint64 pid);
    // Emitted once, after the child and its output are done (or it never started).
    void finished();

private:
    void finish(Outcome outcome);
    void stopFor(Outcome reason);

    QTimer m_timer; // before the process: a process that ends in its destructor still stops it
    std::unique_ptr<EngineProcess> m_process;
    const bool m_discardStandardError;
    std::chrono::milliseconds m_timeLimit{0};
    Outcome m_stopReason = Outcome::canceled;
    Outcome m_outcome = Outcome::canceled;
    QString m_startError;
    bool m_canceled = false;
    bool m_finished = false;
};
