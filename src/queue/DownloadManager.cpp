/*
 * Keeps the list of download items and the jobs working on them, with jobs keyed by item id. A
 * link enters through add or addOne, is listed and gets an AnalysisJob. applyMetadata then either
 * splits a playlist into entries or fills in the item and sets it pending. pump starts a
 * DownloadJob for pending items while the Scheduler finds room. Jobs end through finishJob and
 * completeJob, which clean up, release unlisted items and pump again, while outcomes pass through
 * conclude to itemConcluded and the recorder. Item changes go out in timed batches via updated,
 * and list changes emit itemsChanged, deferred during a batch removal.
 */
#include "DownloadManager.h"

#include "engine/YtDlpService.h"
#include "platform/Notifications.h"
#include "queue/AnalysisJob.h"
#include "queue/ClipboardWatch.h"
#include "queue/ConclusionRecorder.h"
#include "queue/PartialFolders.h"
#include "shared/BrowserDownloadLink.h"
#include "shared/L10n.h"
#include "store/AppSettings.h"
#include "store/HistoryStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QScopeGuard>
#include <QTimer>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <numeric>
#include <utility>
#include <filesystem>

using namespace Qt::StringLiterals;

namespace {

// probeLimit never goes below this: with at most 2 concurrent downloads, 4 probes may still run;
// with 6, the limit is 6.
constexpr int minimumProbeSlots = 4;

std::optional<QUrl> thumbnailFrom(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    // The same tolerant parse that accepted the link itself.
    const QUrl url(*text);
    // Missing, invalid or empty text gives no thumbnail.
    return url.isValid() && !url.isEmpty() ? std::optional(url) : std::nullopt;
}

// Deletes a folder tree without following links; the reason when something stays.
bool removeTree(const QString &path, QString *error)
{
    std::error_code code;
    // The error-code overload reports failure instead of throwing, and remove_all deletes a
    // symbolic link itself rather than what it points to.
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(path).toStdString()), code);
    if (!code)
        return true;
    *error = QString::fromLocal8Bit(code.message());
    return false;
}

} // namespace

DownloadManager::DownloadManager(YtDlpService &service, AppSettings &settings, HistoryStore &history, QObject *parent)
    : QObject(parent)
    , m_service(service)
    , m_settings(settings)
    , m_probeSlots([this] { return probeLimit(); })
    , m_clipboardWatch(new ClipboardWatch(this))
    , m_recorder(new ConclusionRecorder(history, settings, this))
{
    // Each copied text is added as a one-link list, and add drops it unless it is a web link.
    connect(m_clipboardWatch, &ClipboardWatch::copied, this, [this](const QString &text) { add({text}); });
    connect(this, &DownloadManager::itemConcluded, m_recorder, &ConclusionRecorder::concluded);
    m_updateTimer.setSingleShot(true);
    // The timer is single-shot: the first noted change starts it, and everything noted before it
    // fires goes out in one updated() batch.
    m_updateTimer.setInterval(1000 / updatesPerSecond);
    connect(&m_updateTimer, &QTimer::timeout, this, &DownloadManager::flushUpdates);
    // The manager's own fields change rarely; they ride along with the next batch.
    connect(this, &DownloadManager::changed, this, [this] { noteChange(nullptr); });
    Notifications::requestPermission();
    // The engine is located right away; until its callback marks it ready, pump starts nothing.
    bootEngine(false);
}

DownloadManager::~DownloadManager()
{
    // Running engines must not outlive the queue that watches them.
    for (const QueueJob *job : std::as_const(m_jobs)) {
        // Each engine is only asked to stop; nothing here waits for it to exit.
        if (EngineProcess *process = job->process())
            YtDlpService::stop(process);
    }
    // A later program analyses its links again, and a document may hold the page's cookies.
    // A running engine has read its document already.
    for (DownloadItem *item : std::as_const(m_items)) {
        if (item->probeDocument()) {
            item->dropProbeDocument();
            QDir().rmdir(item->temporaryDirectory()); // only a folder that held nothing else
        }
    }
}

DownloadManager &DownloadManager::shared()
{
    // Created on the first call and parented to the application object, which deletes it.
    static DownloadManager *instance = new DownloadManager(YtDlpService::shared(), AppSettings::shared(),
                                                           HistoryStore::shared(), QCoreApplication::instance());
    return *instance;
}

void DownloadManager::setClipboard(ClipboardSource *source)
{
    m_clipboardWatch->setSource(source);
}

void DownloadManager::setClipboardWatch(bool on)
{
    m_clipboardWatch->setEnabled(on);
}

// ---- the list ---------------------------------------------------------------------------

void DownloadManager::insertItem(qsizetype index, DownloadItem *item)
{
    // The manager becomes the parent. Each changed signal is both relayed as the manager's changed
    // and queued for the next batch.
    item->setParent(this);
    connect(item, &DownloadItem::changed, this, &DownloadManager::changed);
    connect(item, &DownloadItem::changed, this, [this, item] { noteChange(item); });
    m_items.insert(index, item);
}

void DownloadManager::removeFromList(DownloadItem *item)
{
    // An item that is not in the list is left alone, so a second removal does nothing.
    if (m_items.removeAll(item) == 0)
        return;
    // Both connections made by insertItem are cut, so later changes from a running job no longer
    // reach the batch.
    disconnect(item, &DownloadItem::changed, this, nullptr);
    // Its removal is announced by itemsChanged(), not by the next batch.
    if (m_changedSet.remove(item))
        m_changedItems.removeAll(item);
    announceList();
    // An item still held by a job stays alive, and completeJob releases it later.
    releaseIfUnlisted(item);
}

void DownloadManager::announceList()
{
    // Inside remove(list), only a flag is set; the outermost call emits once at its end.
    if (m_batching) {
        m_listChangedInBatch = true;
        return;
    }
    Q_EMIT itemsChanged();
    Q_EMIT changed();
}

void DownloadManager::noteChange(DownloadItem *item)
{
    // The set prevents duplicates and the list keeps first-change order, so changes to A, B, A
    // send [A, B].
    if (item && !m_changedSet.contains(item)) {
        m_changedSet.insert(item);
        m_changedItems.append(item);
    }
    m_updatePending = true;
    if (!m_updateTimer.isActive())
        m_updateTimer.start();
}

void DownloadManager::flushUpdates()
{
    m_updateTimer.stop();
    if (!m_updatePending)
        return;
    m_updatePending = false;
    QList<DownloadItem *> items;
    items.reserve(m_changedItems.size());
    // Items deleted since they changed are null through QPointer and are skipped.
    for (const QPointer<DownloadItem> &item : std::as_const(m_changedItems)) {
        if (item)
            items.append(item.data());
    }
    m_changedItems.clear();
    m_changedSet.clear();
    Q_EMIT updated(items);
}

// An item off the list is released once no job refers to it any more.
void DownloadManager::releaseIfUnlisted(DownloadItem *item)
{
    // Jobs are keyed by item id, so any job for the item keeps it alive. deleteLater deletes it
    // once control returns to the event loop.
    if (item && !m_items.contains(item) && !m_jobs.contains(item->id()))
        item->deleteLater();
}

// ---- adding and analysis ------------------------------------------------------------------

void DownloadManager::add(const QStringList &urls, const std::optional<QString> &referer,
                          const std::optional<QString> &userAgent, const std::optional<QString> &title,
                          const std::optional<BrowserSession> &session)
{
    // One look at the list per call, so that pasting thousands of links stays linear.
    QHash<QString, DownloadItem *> queued;
    for (DownloadItem *item : std::as_const(m_items)) {
        // Only unconcluded items block a link, and the earliest listed such item stands for it.
        if (!isConcluded(item->status()) && !queued.contains(item->url()))
            queued.insert(item->url(), item);
    }
    bool added = false;
    DownloadItem *firstQueued = nullptr;
    for (const QString &candidate : urls) {
        const QString url = candidate.trimmed();
        if (!BrowserDownloadLink::webURL(url))
            continue;
        // A link seen earlier in the same call matches the item just made, so the same link given
        // twice adds one item and reports that new item as already queued.
        if (DownloadItem *item = queued.value(url)) {
            firstQueued = firstQueued ? firstQueued : item;
            continue;
        }
        // New items are inserted at the top one after another, so the last link of the call ends
        // up first.
        queued.insert(url, addOne(url, referer, userAgent, title, session));
        added = true;
    }
    if (added) {
        Q_EMIT itemsChanged();
        Q_EMIT changed();
    }
    if (firstQueued)
        Q_EMIT alreadyQueued(firstQueued);
}

DownloadItem *DownloadManager::addAgain(const QString &url)
{
    const QString trimmed = url.trimmed();
    // Unlike add, there is no duplicate check here; a non-web link returns null and changes
    // nothing.
    if (!BrowserDownloadLink::webURL(trimmed))
        return nullptr;
    DownloadItem *item = addOne(trimmed, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    Q_EMIT itemsChanged();
    Q_EMIT changed();
    return item;
}

DownloadItem *DownloadManager::addOne(const QString &url, const std::optional<QString> &referer,
                                      const std::optional<QString> &userAgent, const std::optional<QString> &title,
                                      const std::optional<BrowserSession> &session)
{
    // Values in m_overrides take precedence over the settings for folder, quality and audio
    // format.
    const QString outputDir = m_overrides.outputDir.value_or(m_settings.downloadDir());
    const int quality = m_overrides.quality.value_or(m_settings.defaultQuality());
    auto *item = new DownloadItem(url, outputDir);
    item->setBrowserReferer(referer);
    item->setBrowserUserAgent(userAgent);
    // A browser session is kept only when the settings allow reusing it.
    item->setBrowserSession(m_settings.reuseBrowserSession() ? session : std::nullopt);
    item->setTitle(title.value_or(QString()));
    item->setFormatSelector(AppSettings::formatSelector(quality));
    // Quality -1 means audio only, and also takes the audio format.
    if (quality == -1) {
        item->setAudioOnly(true);
        item->setAudioFormat(m_overrides.audioFormat.value_or(m_settings.audioFormat()));
    }
    insertItem(0, item);
    queueAnalysis(item);
    return item;
}

void DownloadManager::queueAnalysis(DownloadItem *item)
{
    item->setStatus(DownloadStatus::analyzing);
    MetadataProbe::Query query;
    query.url = item->url();
    query.cookiesBrowser = m_settings.cookiesBrowser();
    query.referer = item->browserReferer();
    query.userAgent = item->browserUserAgent();
    query.session = item->browserSession();
    auto *job = new AnalysisJob(item, m_service, m_probeSlots, query, this);
    connect(job, &AnalysisJob::metadataReady, this, &DownloadManager::applyMetadata);
    connect(job, &AnalysisJob::analysisFailed, this, [this](DownloadItem *failed, const QString &reason) {
        // A failed analysis concludes the item as failed, with the reason as both summary and
        // details.
        conclude(failed, {false, QString(), reason, reason});
    });
    connect(job, &QueueJob::finished, this, &DownloadManager::finishJob);
    // Registering the job under the item's id and counting it in m_analysisJobs keeps pump from
    // starting a download for the item or counting it as one.
    m_jobs.insert(item->id(), job);
    ++m_analysisJobs;
    job->start();
}

int DownloadManager::probeLimit() const
{
    return std::max(minimumProbeSlots, m_settings.maxConcurrent());
}

int DownloadManager::runningProbes() const
{
    return m_probeSlots.running();
}

void DownloadManager::applyMetadata(DownloadItem *item, const VideoMetadata &metadata, const QByteArray &document,
                                    const std::shared_ptr<EngineContinuation> &continuation)
{
    // An interrupted download stays the one item its folder belongs to.
    if (metadata.isPlaylist && !metadata.entries.isEmpty() && !m_restored.contains(item->id())) {
        // A playlist's item is replaced by one item per entry. They are inserted at the top in
        // playlist order with 1-based indices, and share its thumbnail and download settings.
        const std::optional<QUrl> thumbnail = thumbnailFrom(metadata.thumbnail);
        // The original item leaves the list, but its analysis job still refers to it, so
        // completeJob releases it later.
        removeFromList(item);
        qsizetype index = 0;
        for (const VideoMetadata::PlaylistEntry &entry : metadata.entries) {
            auto *entryItem = new DownloadItem(entry.url, item->outputDir());
            entryItem->setTitle(entry.title);
            entryItem->setDuration(entry.duration);
            entryItem->setPlaylistTitle(metadata.playlistTitle);
            entryItem->setPlaylistIndex(static_cast<int>(index + 1));
            entryItem->setFormatSelector(item->formatSelector());
            entryItem->setAudioOnly(item->audioOnly());
            entryItem->setAudioFormat(item->audioFormat());
            entryItem->setBrowserReferer(item->browserReferer());
            entryItem->setBrowserUserAgent(item->browserUserAgent());
            entryItem->setBrowserSession(item->browserSession());
            entryItem->setThumbnailURL(thumbnail);
            // Entries start pending with no analysis of their own, so pump can start them
            // directly.
            insertItem(index++, entryItem);
        }
        Q_EMIT itemsChanged();
        Q_EMIT changed();
        return;
    }
    // A title already given, such as one from the browser, is not overwritten.
    if (item->title().isEmpty())
        item->setTitle(metadata.title);
    item->setSite(metadata.site);
    item->setResourceIdentity(metadata.identity);
    item->setThumbnailURL(thumbnailFrom(metadata.thumbnail));
    item->setDuration(metadata.duration);
    // The download starts from what the probe found, unless a retry asked for the link.
    item->dropProbeDocument();
    if (!document.isEmpty() && !item->linkOnly()) {
        // Storing may yield no document; in that case no continuation is kept and the download
        // starts without a document.
        item->setProbeDocument(ProbeDocument::store(item->temporaryDirectory(), document));
        if (item->probeDocument())
            item->setContinuation(continuation);
    }
    // Setting the status to pending makes the item eligible for the next pump.
    item->setStatus(DownloadStatus::pending);
}

// ---- scheduling ---------------------------------------------------------------------------

void DownloadManager::pump()
{
    // Nothing starts while paused, before the engine is ready, or during a batch removal; a batch
    // removal pumps at its end.
    if (!m_engineReady || m_isPaused || m_batching)
        return;
    QElapsedTimer timer;
    timer.start();
    // The time spent in each pump is added to m_pumpNanoseconds, even on an early return.
    const auto account = qScopeGuard([&] { m_pumpNanoseconds += timer.nsecsElapsed(); });
    const Scheduler::Rules rules{m_settings.maxConcurrent(), m_engineReady, m_isPaused};
    Scheduler::Running running;
    running.probing = m_probeSlots.running();
    // For example, 10 analysis jobs with 4 probing give 6 waiting, and with 13 jobs in all, 3
    // downloads.
    running.waitingForProbe = std::max(0, m_analysisJobs - running.probing);
    running.downloads = static_cast<int>(m_jobs.size()) - m_analysisJobs;
    // Full already: no need to walk a long list of items that are still being analysed.
    if (!Scheduler::hasRoom(rules, running))
        return;
    // A snapshot: starting an item never changes the list, but stay safe against re-entry.
    const QList<DownloadItem *> snapshot = m_items;
    // Scheduler::next gets the list size and this predicate: a candidate must be pending and have
    // no job yet, which excludes items under analysis.
    const QList<qsizetype> starts = Scheduler::next(rules, running, snapshot.size(), [&](qsizetype index) {
        const DownloadItem *item = snapshot[index];
        return item->status() == DownloadStatus::pending && !m_jobs.contains(item->id());
    });
    for (qsizetype index : starts)
        start(snapshot[index]);
}

void DownloadManager::start(DownloadItem *item)
{
    // The output folder is created before the engine is given it; the result is not checked.
    QDir().mkpath(item->outputDir());

    DownloadOptions options;
    options.url = item->url();
    options.formatSelector = item->formatSelector();
    options.outputDir = item->outputDir();
    options.filenameTemplate = m_settings.filenameTemplate();
    options.audioOnly = item->audioOnly();
    options.audioFormat = item->audioFormat();
    options.forceMP4 = m_settings.postprocessing() == u"mp4"_s;
    options.subtitles = m_settings.downloadSubtitles();
    options.subtitleLangs = m_settings.subtitleLangs();
    options.embedMetadata = m_settings.embedMetadata();
    options.cookiesBrowser = m_settings.cookiesBrowser();
    options.extraArgs = item->extraArgs();
    options.referer = item->browserReferer();
    options.userAgent = item->browserUserAgent();
    options.session = item->browserSession();
    options.concurrentFragments = m_settings.concurrentFragments();
    // Each item has its own folder named by its id, so two items never share partial files.
    options.temporaryDirectory = item->temporaryDirectory();

    // Partial files an earlier program left for the same link, options and resource are continued.
    PartialFolders::Context context;
    context.title = item->title();
    context.site = item->site();
    context.playlistTitle = item->playlistTitle();
    context.playlistIndex = item->playlistIndex();
    context.identity = item->resourceIdentity().value_or(QJsonObject());
    PartialFolders::prepare(*options.temporaryDirectory, options.url, PartialFolders::fingerprint(options), context);
    // A record left by an earlier run supplies the sizes announced for these files; without one,
    // the job starts with none.
    const std::optional<PartialFolders::Record> record = PartialFolders::readRecord(*options.temporaryDirectory);
    item->setInterrupted(false);
    if (item->probeDocument()) {
        // The document is used only when the item is not link-only and the document is usable. Its
        // continuation is then taken, so the item no longer holds it. In every other case the
        // document is deleted.
        if (!item->linkOnly() && item->probeDocument()->isUsable()) {
            options.infoDocument = item->probeDocument()->path();
            options.continuation = item->takeContinuation();
        } else
            item->dropProbeDocument();
    }

    item->setStatus(DownloadStatus::downloading);
    // Counters and error texts from a previous attempt are cleared before the job reports anew.
    item->setDownloadedBytes(0);
    item->setErrorMessage(std::nullopt);
    item->setErrorDetails(std::nullopt);

    auto *job = new DownloadJob(item, m_service, options, record ? record->sizes : QList<qint64>(), this);
    connect(job, &DownloadJob::concluded, this, &DownloadManager::conclude);
    connect(job, &QueueJob::finished, this, &DownloadManager::finishJob);
    m_jobs.insert(item->id(), job);
    job->start();
}

void DownloadManager::finishJob(const QUuid &id)
{
    QueueJob *job = m_jobs.value(id);
    EngineProcess *process = job ? job->process() : nullptr;
    // Only a cancelled job that has a process waits; every other job completes at once.
    if (job && job->isCanceled() && process) {
        // A stopped engine may still write into the temporary folder: wait for its whole group.
        YtDlpService::waitForExit(process, true, this, [this, id] { completeJob(id); });
        return;
    }
    completeJob(id);
}

void DownloadManager::completeJob(const QUuid &id)
{
    QueueJob *job = m_jobs.take(id);
    // The analysis count falls only when the ending job is an AnalysisJob.
    if (qobject_cast<AnalysisJob *>(job))
        --m_analysisJobs;
    EngineProcess *process = job ? job->process() : nullptr;
    DownloadItem *item = job ? job->item() : nullptr;
    // Failed and paused items keep their partial files, so a later run can continue them.
    if (item && (item->status() == DownloadStatus::canceled || item->status() == DownloadStatus::finished))
        cleanTemporaryFiles(item);
    if (process)
        process->deleteLater();
    if (job)
        job->deleteLater();
    releaseIfUnlisted(item);
    // The freed slot is refilled before the continuation is dropped, so an item started in this
    // pump has already taken its continuation.
    pump();
    // An analysed item that found no free download slot lets its probe's engine go now: a long
    // list would otherwise keep one waiting engine per analysed item.
    if (item && !m_jobs.contains(item->id()))
        item->setContinuation(nullptr);
    Q_EMIT jobEnded(id);
}

// ---- engine readiness -----------------------------------------------------------------------

void DownloadManager::bootEngine(bool forceCheck)
{
    // The callback runs once the service has looked for its binaries, and the queue is pumped
    // then.
    m_service.locateBinaries(m_settings.customYtdlpPath(), forceCheck, this, [this] {
        setEngineState(m_service.isAvailable(), m_service.version(), m_service.availabilityError());
        pump();
    });
}

void DownloadManager::reloadEngine()
{
    // The engine is marked not ready, keeping its version but clearing its error, so pump waits
    // until the forced check reports.
    setEngineState(false, m_engineVersion, std::nullopt);
    bootEngine(true);
}

void DownloadManager::setEngineState(bool ready, const QString &version, const std::optional<QString> &error)
{
    // When all three values are the same, nothing changes and nothing is emitted.
    if (m_engineReady == ready && m_engineVersion == version && m_engineError == error)
        return;
    m_engineReady = ready;
    m_engineVersion = version;
    m_engineError = error;
    Q_EMIT changed();
}

// ---- derived values -------------------------------------------------------------------------

double DownloadManager::overallProgress() const
{
    double sum = 0;
    int count = 0;
    for (const DownloadItem *item : m_items) {
        if (isActive(item->status())) {
            sum += item->progress();
            ++count;
        }
    }
    // This is the mean over active items only, with unknown progress counting as 0. For example,
    // 0.5 and 1.0 give 0.75, and no active item gives 0.
    return count == 0 ? 0 : sum / count;
}

QList<DownloadItem *> DownloadManager::activeItems() const
{
    QList<DownloadItem *> active;
    for (DownloadItem *item : m_items) {
        const DownloadStatus status = item->status();
        // Pending and paused items count here too, unlike in overallProgress.
        if (isActive(status) || status == DownloadStatus::pending || status == DownloadStatus::paused)
            active.append(item);
    }
    return active;
}

QString DownloadManager::siteName(const QString &text)
{
    return DownloadItem::siteName(text);
}

QString DownloadManager::logOf(const QUuid &id) const
{
    const auto *job = qobject_cast<const DownloadJob *>(m_jobs.value(id));
    // Only download jobs have a log; an analysis job or no job gives empty text.
    return job ? job->log() : QString();
}

// ---- conclusion -----------------------------------------------------------------------------

void DownloadManager::conclude(DownloadItem *item, const DownloadJob::Outcome &outcome)
{
    if (!outcome.finished) {
        // The texts first: whoever reacts to the new status reads them at once.
        item->setErrorMessage(outcome.summary);
        item->setErrorDetails(outcome.details);
        item->setStatus(DownloadStatus::failed);
    } else {
        // A finished item's browser session is dropped.
        item->setBrowserSession(std::nullopt);
        item->setStatus(DownloadStatus::finished);
        item->setProgress(1);
        item->setFinishedAt(QDateTime::currentDateTimeUtc());
        item->setOutputFile(outcome.outputFile);
    }
    // Sent for both outcomes; the recorder ignores anything but finished.
    Q_EMIT itemConcluded(item);
}

// ---- user control ---------------------------------------------------------------------------

void DownloadManager::stopWork(DownloadItem *item)
{
    // Cancelling the job only requests the stop; the job's finished signal later runs finishJob.
    if (QueueJob *job = m_jobs.value(item->id()))
        job->cancel();
}

void DownloadManager::pause(DownloadItem *item)
{
    if (!isActive(item->status()))
        return;
    // The status changes before the stop, so the job's checks of the item's status already see it
    // paused.
    item->setStatus(DownloadStatus::paused);
    stopWork(item);
}

void DownloadManager::resume(DownloadItem *item)
{
    if (item->status() != DownloadStatus::paused && item->status() != DownloadStatus::failed)
        return;
    // Paused and failed items both go through wake, but only a failed one drops its document
    // first.
    if (item->status() == DownloadStatus::failed)
        startFromLink(item);
    wake(item);
    pump();
}

void DownloadManager::startFromLink(DownloadItem *item)
{
    // What failed once may have failed for the document's sake: its addresses, its formats.
    item->setLinkOnly(true);
    item->dropProbeDocument();
}

void DownloadManager::wake(DownloadItem *item)
{
    // A restored item whose resource has not been identified in this run is analysed again before
    // downloading; any other item simply becomes pending.
    if (m_restored.contains(item->id()) && !item->resourceIdentity()) {
        item->setInterrupted(false);
        queueAnalysis(item);
        return;
    }
    item->setStatus(DownloadStatus::pending);
}

void DownloadManager::retry(DownloadItem *item)
{
    if (item->status() != DownloadStatus::failed && item->status() != DownloadStatus::canceled)
        return;
    // An item that has left the list is not revived.
    if (!m_items.contains(item))
        return;
    item->setProgress(0);
    item->setDownloadedBytes(0);
    item->setErrorMessage(std::nullopt);
    startFromLink(item);
    wake(item);
    pump();
}

void DownloadManager::cancel(DownloadItem *item)
{
    // Keeps the item alive until this call is done, whatever the list does.
    const QPointer<DownloadItem> guard(item);
    item->setStatus(DownloadStatus::canceled);
    item->setBrowserSession(std::nullopt);
    // Whether a job exists is read before stopWork. When there is a job, completeJob cleans the
    // folder once it ends, because the status is canceled by then.
    const bool hasJob = m_jobs.contains(item->id());
    stopWork(item);
    if (!hasJob)
        cleanTemporaryFiles(item);
    removeFromList(item);
    pump();
}

void DownloadManager::remove(DownloadItem *item)
{
    // Anything not finished is cancelled, which also stops its job and takes it off the list.
    if (item->status() != DownloadStatus::finished) {
        cancel(item);
        return;
    }
    // A finished item's leftover temporary folder is deleted before the item leaves the list.
    cleanTemporaryFiles(item);
    removeFromList(item);
}

void DownloadManager::remove(const QList<DownloadItem *> &items)
{
    // Items may go while others are removed (a cancel ends a job); only listed ones are taken.
    const QList<QPointer<DownloadItem>> targets(items.cbegin(), items.cend());
    // The list is captured once, so an item that left it meanwhile is skipped; QPointer skips one
    // that was deleted.
    const QSet<DownloadItem *> listed(m_items.cbegin(), m_items.cend());
    // Only the outermost call ends the batch, announces the list and pumps.
    const bool outer = !m_batching;
    m_batching = true;
    for (const QPointer<DownloadItem> &item : targets) {
        if (item && listed.contains(item.data()))
            remove(item.data());
    }
    if (!outer)
        return;
    m_batching = false;
    if (std::exchange(m_listChangedInBatch, false)) {
        Q_EMIT itemsChanged();
        Q_EMIT changed();
    }
    pump();
}

void DownloadManager::removeAllIdle()
{
    QList<DownloadItem *> idle;
    for (DownloadItem *item : std::as_const(m_items)) {
        // Idle means not active and not held by any job.
        if (!isActive(item->status()) && !m_jobs.contains(item->id()))
            idle.append(item);
    }
    remove(idle);
}

void DownloadManager::pauseAll()
{
    // The flag stops pump, and the snapshot lets items leave the list while their jobs are
    // stopped.
    m_isPaused = true;
    Q_EMIT changed();
    const QList<DownloadItem *> snapshot = m_items;
    for (DownloadItem *item : snapshot) {
        if (isActive(item->status())) {
            item->setStatus(DownloadStatus::paused);
            stopWork(item);
        }
    }
}

void DownloadManager::killEngines()
{
    // Kills the engine of every job at once, without waiting for exits.
    for (const QueueJob *job : std::as_const(m_jobs)) {
        if (EngineProcess *process = job->process())
            EngineProcess::killNow(process);
    }
}

void DownloadManager::resumeAll()
{
    m_isPaused = false;
    Q_EMIT changed();
    for (DownloadItem *item : std::as_const(m_items)) {
        // Paused items become pending, or are analysed again, through wake; a single pump then
        // fills the slots.
        if (item->status() == DownloadStatus::paused)
            wake(item);
    }
    pump();
}

void DownloadManager::clearFinished()
{
    QList<DownloadItem *> concluded;
    for (DownloadItem *item : std::as_const(m_items)) {
        // Every status that isConcluded accepts is cleared through the batch removal.
        if (isConcluded(item->status()))
            concluded.append(item);
    }
    remove(concluded);
}

void DownloadManager::restoreInterrupted()
{
    const QString outputDir = m_overrides.outputDir.value_or(m_settings.downloadDir());
    // The folders are claimed on a worker thread, and the watcher hands the result back to the
    // manager's thread. The download folder is taken as it was at the time of the call.
    auto *watcher = new QFutureWatcher<QList<PartialFolders::Interrupted>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, outputDir] {
        appendInterrupted(outputDir, watcher->result());
        watcher->deleteLater();
        // interruptedRestored is emitted even when nothing was found.
        Q_EMIT interruptedRestored();
    });
    watcher->setFuture(QtConcurrent::run([outputDir] { return PartialFolders::claimInterrupted(outputDir); }));
}

void DownloadManager::appendInterrupted(const QString &outputDir, const QList<PartialFolders::Interrupted> &found)
{
    bool added = false;
    for (const PartialFolders::Interrupted &entry : found) {
        // An id already in the list is skipped, so no folder is listed twice.
        const bool listed = std::any_of(m_items.cbegin(), m_items.cend(),
                                        [&](const DownloadItem *item) { return item->id() == entry.id; });
        if (listed)
            continue;
        const PartialFolders::Record &record = entry.record;
        auto *item = new DownloadItem(entry.id, record.url, outputDir);
        item->setTitle(record.context.title);
        // Without a stored site, the host of the link is used instead.
        item->setSite(record.context.site.isEmpty() ? DownloadItem::siteName(record.url) : record.context.site);
        item->setPlaylistTitle(record.context.playlistTitle);
        item->setPlaylistIndex(record.context.playlistIndex);
        // The options that shape the files come back, so the same run can continue them.
        const QJsonObject &options = record.fingerprint;
        if (options.value(u"format"_s).isString())
            item->setFormatSelector(options.value(u"format"_s).toString());
        item->setAudioOnly(options.value(u"audioOnly"_s).toBool());
        if (options.value(u"audioFormat"_s).isString())
            item->setAudioFormat(options.value(u"audioFormat"_s).toString());
        QStringList extraArgs;
        for (const QJsonValue &value : options.value(u"extraArgs"_s).toArray()) {
            if (value.isString())
                extraArgs.append(value.toString());
        }
        item->setExtraArgs(extraArgs);
        item->setDownloadedBytes(entry.downloadedBytes);
        // The total is the sum of the recorded sizes: sizes 300 and 200 with 250 bytes downloaded
        // give 500 and progress 0.5, capped at 1.
        const qint64 total = std::accumulate(record.sizes.cbegin(), record.sizes.cend(), qint64(0));
        if (total > 0) {
            item->setTotalBytes(total);
            item->setProgress(std::min(1.0, double(entry.downloadedBytes) / double(total)));
            item->setProgressKnown(true);
        }
        item->setStatus(DownloadStatus::paused);
        item->setInterrupted(true);
        // m_restored marks the item, so wake can analyse it first and applyMetadata never splits
        // it as a playlist.
        m_restored.insert(item->id());
        // After everything of this run: these are older.
        insertItem(m_items.size(), item);
        added = true;
    }
    if (added) {
        Q_EMIT itemsChanged();
        Q_EMIT changed();
    }
}

void DownloadManager::dismissCleanupError()
{
    if (!m_cleanupError)
        return;
    m_cleanupError.reset();
    Q_EMIT changed();
}

void DownloadManager::cleanTemporaryFiles(DownloadItem *item)
{
    const QString directory = item->temporaryDirectory();
    const QFileInfo info(directory);
    // A dangling link does not exist by this check but is still a link, so it is removed too.
    if (!info.exists() && !info.isSymLink())
        return;
    QString error;
    if (!removeTree(directory, &error)) {
        // The error stays until dismissCleanupError clears it, and changed() lets views show it.
        m_cleanupError = L10n::tr(u"任务已移除，但临时文件清理失败：%@\n%@"_s, error, directory);
        Q_EMIT changed();
    }
}
