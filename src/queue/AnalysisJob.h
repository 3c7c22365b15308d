#pragma once

#include "engine/MetadataProbe.h"
#include "engine/VideoMetadata.h"
#include "queue/QueueJob.h"

#include <QPointer>

#include <memory>

class EngineContinuation;
class ProbeSlots;
class YtDlpService;

// Asks the engine what the item's link is; what it learns goes out through metadataReady.
// It waits for a probe slot first, so a flood of links never starts a flood of engines.
class AnalysisJob : public QueueJob
{
    Q_OBJECT

public:
    enum class State { created, waitingForProbeSlot, probing, done };

    AnalysisJob(DownloadItem *item, YtDlpService &service, ProbeSlots &slots, MetadataProbe::Query query,
                QObject *parent = nullptr);

    State state() const { return m_state; }
    void start() override;
    void cancel() override;

Q_SIGNALS:
    // The probe answered while the item was still being analysed; document: the engine's JSON
    // of a single video (see MetadataProbe::document), empty otherwise; continuation: the
    // engine that made it, waiting a moment to download it (may be null).
    void metadataReady(DownloadItem *item, const VideoMetadata &metadata, const QByteArray &document,
                       const std::shared_ptr<EngineContinuation> &continuation);
    // The engine ran past a limit while the item was still being analysed; the item fails.
    void analysisFailed(DownloadItem *item, const QString &reason);

private:
    void beginProbe();
    void concludeProbe();
    void end();

    YtDlpService &m_service;
    ProbeSlots &m_slots;
    MetadataProbe::Query m_query;
    State m_state = State::created;
    QPointer<MetadataProbe> m_probe;
};
