/*
 * Runs one metadata probe for a download item, limited by a shared pool of probe slots. start asks
 * the pool for a slot and marks the item as waiting; the granted slot calls beginProbe, which
 * starts the service's probe, and the probe's finished signal leads to concludeProbe. A granted
 * slot is handed back in beginProbe when the job was canceled in the meantime, and otherwise in
 * concludeProbe. Each path ends in end, which clears the waiting mark and finishes the job.
 */
#include "AnalysisJob.h"

#include "engine/YtDlpService.h"
#include "queue/DownloadItem.h"
#include "queue/ProbeSlots.h"

#include <QTimer>

AnalysisJob::AnalysisJob(DownloadItem *item, YtDlpService &service, ProbeSlots &slots, MetadataProbe::Query query,
                         QObject *parent)
    : QueueJob(item, parent)
    , m_service(service)
    , m_slots(slots)
    , m_query(std::move(query))
{
}

void AnalysisJob::start()
{
    if (isCanceled() || !m_item) {
        end();
        return;
    }
    m_state = State::waitingForProbeSlot;
    m_item->setWaitingForAnalysis(true);
    m_slots.request(this, [this] { beginProbe(); });
}

void AnalysisJob::cancel()
{
    QueueJob::cancel();
    // m_state tells cancel what to undo: a slot request still pending, or a probe already running.
    switch (m_state) {
    case State::waitingForProbeSlot:
        m_slots.withdraw(this);
        // Never end inside the caller's pause or cancel: the caller may still be walking the list.
        QTimer::singleShot(0, this, [this] { end(); });
        break;
    case State::probing:
        if (m_probe)
            m_probe->cancel();
        break;
    case State::created:
    case State::done:
        break;
    }
}

void AnalysisJob::beginProbe()
{
    if (m_item)
        m_item->setWaitingForAnalysis(false);
    if (isCanceled() || !m_item) {
        // The slot was granted although the job no longer needs it, so it goes back to the pool
        // before the job ends.
        m_slots.release();
        end();
        return;
    }
    m_state = State::probing;
    m_probe = m_service.fetchMetadata(m_query);
    m_probe->setParent(this);
    connect(m_probe.data(), &MetadataProbe::finished, this, &AnalysisJob::concludeProbe);
}

void AnalysisJob::concludeProbe()
{
    m_slots.release();
    // The results are copied out before deleteLater; a null probe counts as one that failed with
    // no metadata.
    MetadataProbe *probe = m_probe.data();
    const std::optional<VideoMetadata> metadata = probe ? probe->metadata() : std::nullopt;
    const QByteArray document = probe ? probe->document() : QByteArray();
    const std::shared_ptr<EngineContinuation> continuation = probe ? probe->continuation() : nullptr;
    const bool exceededLimit = probe && probe->exceededLimit();
    const QString reason = probe ? probe->error() : QString();
    if (probe)
        probe->deleteLater();

    DownloadItem *item = m_item.data();
    if (!item || isCanceled()) {
        end();
        return;
    }
    if (!metadata) {
        // A failed probe is not shown: the item downloads without metadata. A link whose
        // engine never ended or flooded its output would only do the same again.
        if (item->status() == DownloadStatus::analyzing) {
            if (exceededLimit)
                Q_EMIT analysisFailed(item, reason);
            else
                item->setStatus(DownloadStatus::pending);
        }
        end();
        return;
    }
    // The item's status may have changed while it was probing, and then the metadata is dropped
    // without being emitted.
    if (item->status() != DownloadStatus::analyzing) {
        end();
        return;
    }
    Q_EMIT metadataReady(item, *metadata, document, continuation);
    end();
}

void AnalysisJob::end()
{
    // A withdrawn request leaves no item saying it waits.
    if (m_item)
        m_item->setWaitingForAnalysis(false);
    // With the state done, a later cancel does nothing.
    m_state = State::done;
    finish();
}
