#pragma once

#include "engine/VideoMetadata.h"
#include "queue/DownloadItem.h"
#include "queue/DownloadJob.h"
#include "queue/PartialFolders.h"
#include "queue/ProbeSlots.h"
#include "queue/Scheduler.h"
#include "shared/BrowserSession.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUuid>

#include <functional>
#include <optional>

class AppSettings;
class ClipboardSource;
class ClipboardWatch;
class HistoryStore;
class ConclusionRecorder;
class QueueJob;
class YtDlpService;

// The one owner of the download queue: accepts links, analyses them, starts engine
// downloads as slots free up and keeps the bookkeeping of running jobs. Main thread only.
class DownloadManager : public QObject
{
    Q_OBJECT

public:
    // Per-run choices of a front end that must not touch the stored settings.
    struct Overrides
    {
        std::optional<int> quality;
        std::optional<QString> audioFormat;
        std::optional<QString> outputDir;
    };

    DownloadManager(YtDlpService &service, AppSettings &settings, HistoryStore &history, QObject *parent = nullptr);
    ~DownloadManager() override;

    static DownloadManager &shared();

    // Published state.
    const QList<DownloadItem *> &items() const { return m_items; }
    bool engineReady() const { return m_engineReady; }
    QString engineVersion() const { return m_engineVersion; }
    std::optional<QString> engineError() const { return m_engineError; }
    std::optional<QString> cleanupError() const { return m_cleanupError; }
    // The user has seen the clean-up failure.
    void dismissCleanupError();
    bool isPaused() const { return m_isPaused; }
    YtDlpService &service() const { return m_service; }
    AppSettings &settings() const { return m_settings; }

    void setOverrides(const Overrides &overrides) { m_overrides = overrides; }

    // Queues each web link of urls. A link that is already queued and not yet concluded (finished,
    // failed or canceled) adds nothing: alreadyQueued() names the first such item once.
    void add(const QStringList &urls, const std::optional<QString> &referer = std::nullopt,
             const std::optional<QString> &userAgent = std::nullopt, const std::optional<QString> &title = std::nullopt,
             const std::optional<BrowserSession> &session = std::nullopt);
    // Queues the link as a new item even when it is queued already (downloading it again is
    // what the caller asks for). Returns the item, or nothing for a link that is not a web link.
    DownloadItem *addAgain(const QString &url);
    void bootEngine(bool forceCheck);
    void reloadEngine();
    double overallProgress() const;
    QList<DownloadItem *> activeItems() const;
    static QString siteName(const QString &text);

    void pause(DownloadItem *item);
    void resume(DownloadItem *item);
    void retry(DownloadItem *item);
    void cancel(DownloadItem *item);
    void remove(DownloadItem *item);
    // Removes (or cancels) every item given, announcing the changed list once.
    void remove(const QList<DownloadItem *> &items);
    void pauseAll();
    // Kills every running engine group at once, for a front end that exits without waiting.
    void killEngines();
    void resumeAll();
    void clearFinished();
    // Removes every item without a running job (the same clean-up as removing each).
    void removeAllIdle();

    // Lists, in the background, the downloads of the current download folder that an earlier
    // run left unfinished (see PartialFolders::claimInterrupted) and appends each as a paused,
    // interrupted item. Resuming one analyses its link again first, so that its partial files
    // are continued only when the resource is still the same one.
    void restoreInterrupted();
    // Emitted when a listing asked for by restoreInterrupted() has been applied.

    // The clipboard the watch reads (not owned); without one the watch never adds anything.
    void setClipboard(ClipboardSource *source);
    // Adds each link the user copies while on (1.2 s poll); what is on the clipboard already
    // when it is turned on is not taken.
    void setClipboardWatch(bool on);
    ClipboardWatch &clipboardWatch() const { return *m_clipboardWatch; }

    // Bookkeeping visible to tests and front ends.
    int runningJobs() const { return static_cast<int>(m_jobs.size()); }
    int runningProbes() const;
    bool hasJob(const QUuid &id) const { return m_jobs.contains(id); }
    // Total time spent scheduling, for the queue benchmark.
    qint64 pumpNanoseconds() const { return m_pumpNanoseconds; }
    // The engine log of an item's running download.
    QString logOf(const QUuid &id) const;

    // Most metadata probes that run at once; the rest wait, still analysing.
    int probeLimit() const;

    static constexpr int updatesPerSecond = 20;
    // Sends the collected batch of updated() now (for a view that must draw at once).
    void flushUpdates();

Q_SIGNALS:
    // Any published field or any listed item changed.
    void changed();
    // Items were added to or removed from the list.
    void itemsChanged();
    // The one coalescing point for views: at most updatesPerSecond times a second, the listed
    // items that changed since the last batch (empty when only the manager's own state did).
    void updated(const QList<DownloadItem *> &items);
    // A link that was added is already queued as this item.
    void alreadyQueued(DownloadItem *item);
    // An item reached finished or failed (front ends that report outcomes listen here).
    void itemConcluded(DownloadItem *item);
    // A job has ended and its bookkeeping is gone.
    void jobEnded(const QUuid &id);
    void interruptedRestored();

private:
    DownloadItem *addOne(const QString &url, const std::optional<QString> &referer, const std::optional<QString> &userAgent,
                         const std::optional<QString> &title, const std::optional<BrowserSession> &session);
    void insertItem(qsizetype index, DownloadItem *item);
    // Announces a changed list now, or once at the end of a batch of removals.
    void announceList();
    void removeFromList(DownloadItem *item);
    void releaseIfUnlisted(DownloadItem *item);
    void queueAnalysis(DownloadItem *item);
    void pump();
    void start(DownloadItem *item);
    void finishJob(const QUuid &id);
    void completeJob(const QUuid &id);
    void stopWork(DownloadItem *item);
    void cleanTemporaryFiles(DownloadItem *item);
    void appendInterrupted(const QString &outputDir, const QList<PartialFolders::Interrupted> &found);
    // After a failure: never again from a stored document.
    void startFromLink(DownloadItem *item);
    // Back to pending, or first analysed again when its identity is not known in this run.
    void wake(DownloadItem *item);
    void setEngineState(bool ready, const QString &version, const std::optional<QString> &error);
    // Notes a change for the next batch of updated().
    void noteChange(DownloadItem *item);

    // What jobs report.
    void applyMetadata(DownloadItem *item, const VideoMetadata &metadata, const QByteArray &document,
                       const std::shared_ptr<EngineContinuation> &continuation);
    void conclude(DownloadItem *item, const DownloadJob::Outcome &outcome);

    YtDlpService &m_service;
    AppSettings &m_settings;
    Overrides m_overrides;

    QList<DownloadItem *> m_items;
    bool m_engineReady = false;
    QString m_engineVersion;
    std::optional<QString> m_engineError;
    std::optional<QString> m_cleanupError;
    bool m_isPaused = false;
    // Within a batch of removals the list and the scheduler are dealt with once at its end.
    bool m_batching = false;
    bool m_listChangedInBatch = false;

    // The running job of each item that has one.
    QHash<QUuid, QueueJob *> m_jobs;
    int m_analysisJobs = 0;
    // Items that took over an earlier run's folder.
    QSet<QUuid> m_restored;

    ProbeSlots m_probeSlots;
    QTimer m_updateTimer;
    bool m_updatePending = false;
    QList<QPointer<DownloadItem>> m_changedItems;
    QSet<DownloadItem *> m_changedSet;
    qint64 m_pumpNanoseconds = 0;
    ClipboardWatch *m_clipboardWatch = nullptr;
    ConclusionRecorder *m_recorder = nullptr;
};
