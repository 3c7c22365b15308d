#pragma once

#include "engine/CancelToken.h"
#include "engine/DownloadOptions.h"
#include "engine/EngineProcess.h"
#include "engine/YtDlpProgress.h"
#include "queue/QueueJob.h"

#include <QPointer>

class YtDlpService;

// Runs the engine for one item: turns its progress reports and output lines into item
// updates, publishes the finished file and says how the run ended.
class DownloadJob : public QueueJob
{
    Q_OBJECT

public:
    enum class State { created, starting, running, done };

    // How a run that was not cancelled ended.
    struct Outcome
    {
        bool finished = false;
        QString outputFile; // when finished
        QString summary;    // when failed
        QString details;
    };

    // announced: the sizes the server announced in earlier runs on the same partial files.
    DownloadJob(DownloadItem *item, YtDlpService &service, DownloadOptions options, QList<qint64> announced = {},
                QObject *parent = nullptr);

    State state() const { return m_state; }
    void start() override;
    void cancel() override;
    EngineProcess *process() const override { return m_process.data(); }

    // Applies one progress report or output line of the run to the item.
    void handle(const YtDlpProgress &record);
    void appendLog(const QString &line);
    // The rolling engine log: cut back to its last logKeep characters past logLimit.
    QString log() const { return m_log; }

    static constexpr qsizetype logLimit = 8000;
    static constexpr qsizetype logKeep = 6000;

Q_SIGNALS:
    // The run ended on its own (not cancelled); emitted before finished().
    void concluded(DownloadItem *item, const DownloadJob::Outcome &outcome);

private:
    void started(EngineProcess *process, const QString &error, bool canceled);
    void exited();
    void fail(const QString &summary, const QString &details);
    void end();
    // Notes an announced size; false when it shows that the partial files are of another resource.
    bool checkAnnouncedSize(qint64 total);
    void restartAfresh();
    // A run from the probe's document that ended before its first byte: once, the link itself.
    bool fallBackToLink();

    YtDlpService &m_service;
    DownloadOptions m_options;
    CancelToken m_cancelToken;
    State m_state = State::created;
    QPointer<EngineProcess> m_process;
    QString m_log;
    // A transfer has finished, so a following post-processing report means processing.
    bool m_transferDone = false;
    QList<qint64> m_announced;
    bool m_sizeChecked = false;
    bool m_restarting = false;
    // This run has reported progress: bytes arrived, or a file was complete already.
    bool m_progressed = false;
};
