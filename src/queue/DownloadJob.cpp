/*
 * Drives one engine run for an item. start asks the service to launch the engine, sending progress
 * records to handle and output lines to appendLog. started learns whether a process came up and
 * waits for its exit. exited then either restarts over emptied partial files, retries once from
 * the link, reports a failure parsed from the log, or publishes the finished files. Every path
 * ends in end(), which marks the job done and calls finish(); concluded comes before it, and never
 * for a cancelled run.
 */
#include "DownloadJob.h"

#include "engine/CompletedFiles.h"
#include "engine/YtDlpService.h"
#include "queue/DownloadFailure.h"
#include "queue/DownloadItem.h"
#include "queue/PartialFolders.h"
#include "shared/L10n.h"

using namespace Qt::StringLiterals;

namespace {

// The output line whose path gives an untitled item its title.
const QString destinationPrefix = u"[download] Destination:"_s;

} // namespace

DownloadJob::DownloadJob(DownloadItem *item, YtDlpService &service, DownloadOptions options, QList<qint64> announced,
                         QObject *parent)
    : QueueJob(item, parent)
    , m_service(service)
    , m_options(std::move(options))
    , m_announced(std::move(announced))
{
}

void DownloadJob::start()
{
    // A job cancelled before it started finishes without launching anything.
    if (isCanceled()) {
        end();
        return;
    }
    m_state = State::starting;
    // start runs again after a restart or a fall back to the link, so per-run progress is reset
    // here.
    m_progressed = false;
    // The callbacks check this guard, so reports that arrive after the job is gone are dropped.
    const QPointer<DownloadJob> self(this);
    m_service.startDownload(
        m_options,
        [self](const YtDlpProgress &record) {
            if (self)
                self->handle(record);
        },
        [self](const QString &line) {
            if (self)
                self->appendLog(line);
        },
        this,
        [this](const YtDlpService::DownloadStart &outcome) { started(outcome.process, outcome.error, outcome.canceled); },
        m_cancelToken);
}

void DownloadJob::cancel()
{
    QueueJob::cancel();
    // The token covers a launch still in flight; a process that is already running is stopped
    // directly.
    m_cancelToken.cancel();
    if (m_process)
        YtDlpService::stop(m_process.data());
}

void DownloadJob::handle(const YtDlpProgress &record)
{
    DownloadItem *item = m_item.data();
    // Late reports after a pause or cancel are dropped.
    if (!item || !isActive(item->status()) || m_restarting)
        return;
    if (record.phase == YtDlpProgress::Phase::finished
        || (record.phase == YtDlpProgress::Phase::downloading && record.downloaded > 0))
        m_progressed = true;
    switch (record.phase) {
    case YtDlpProgress::Phase::downloading: {
        // Only exact totals are compared with the announced sizes; estimated totals are never
        // checked.
        if (record.total > 0 && !record.totalIsEstimated && !checkAnnouncedSize(record.total)) {
            restartAfresh();
            return;
        }
        // A new transfer clears the flag, so only a processing report that follows a finished
        // report switches the item to processing.
        m_transferDone = false;
        const std::optional<double> fraction = record.fraction();
        item->setStatus(DownloadStatus::downloading);
        item->setDownloadedBytes(record.downloaded);
        item->setTotalBytes(record.total);
        item->setTotalIsEstimated(record.totalIsEstimated);
        item->setProgressKnown(fraction.has_value());
        item->setProgress(fraction.value_or(0));
        item->setSpeed(record.speed);
        item->setEta(record.eta);
        break;
    }
    case YtDlpProgress::Phase::processing:
        if (m_transferDone)
            item->setStatus(DownloadStatus::processing);
        break;
    case YtDlpProgress::Phase::finished:
        m_transferDone = true;
        item->setProgress(1);
        item->setProgressKnown(true);
        break;
    }
}

void DownloadJob::appendLog(const QString &line)
{
    DownloadItem *item = m_item.data();
    if (!item || !isActive(item->status()))
        return;
    // The log holds the line as the item's browser session redacts it, and the title below is
    // taken from that text.
    const QString text = item->browserSession() ? item->browserSession()->redacting(line) : line;
    m_log += text;
    m_log += u'\n';
    // For example, a log that grows to 8 050 characters keeps only its last 6 000.
    if (m_log.size() > logLimit)
        m_log = m_log.right(logKeep);

    // "[download] Destination: /out/My Clip.mp4" titles the item "My Clip". A name whose only dot
    // comes first, such as ".mp4", is kept whole.
    if (item->title().isEmpty() && text.startsWith(destinationPrefix)) {
        const QString path = text.mid(destinationPrefix.size()).trimmed();
        const QString name = path.section(u'/', -1);
        const qsizetype dot = name.lastIndexOf(u'.');
        item->setTitle(dot > 0 ? name.left(dot) : name);
    }
    if (item->site().isEmpty())
        item->setSite(DownloadItem::siteName(item->url()));
}

bool DownloadJob::checkAnnouncedSize(qint64 total)
{
    // Runs without a temporary folder accept any size.
    if (!m_options.temporaryDirectory)
        return true;
    const bool first = !m_sizeChecked;
    m_sizeChecked = true;
    // With {100, 200} announced, a first size of 300 returns false and forces a restart. With
    // nothing announced, 300 is accepted, appended and handed to PartialFolders::noteSizes.
    if (m_announced.contains(total))
        return true;
    // The first size of a run that continues partial files must be one announced for them;
    // the sizes of further files of the same run are simply noted.
    if (first && !m_announced.isEmpty())
        return false;
    if (m_announced.size() < PartialFolders::announcedLimit) {
        m_announced.append(total);
        PartialFolders::noteSizes(*m_options.temporaryDirectory, m_announced);
    }
    return true;
}

void DownloadJob::restartAfresh()
{
    // While the flag is set, handle ignores further reports; exited sees it and empties the folder
    // instead of judging the exit.
    m_restarting = true;
    appendLog(u"[kestro] The resource changed since its partial files were made; starting afresh."_s);
    if (m_process)
        YtDlpService::stop(m_process.data());
}

bool DownloadJob::fallBackToLink()
{
    DownloadItem *item = m_item.data();
    // Only a run from a document that reported no progress falls back. The document is reset here,
    // so a second failure of the same job is judged normally.
    if (!m_options.infoDocument || m_progressed || !item)
        return false;
    // Expired or refused media addresses, or a document the engine could not use: the link
    // itself still works. The item keeps its status; only the log tells.
    m_options.infoDocument.reset();
    m_options.continuation.reset();
    item->setLinkOnly(true);
    item->dropProbeDocument();
    m_log.clear();
    appendLog(u"[kestro] The stored analysis could not be used; starting from the link."_s);
    // The whole process group must be gone before the same job starts again from the link.
    YtDlpService::waitForExit(m_process.data(), true, this, [this] {
        if (m_process)
            m_process->deleteLater();
        m_process.clear();
        start();
    });
    return true;
}

void DownloadJob::started(EngineProcess *process, const QString &error, bool canceled)
{
    if (!process) {
        // If no process came up, a cancel ends quietly; anything else fails, with the service's
        // error as both summary and details.
        if (canceled || isCanceled())
            end();
        else
            fail(error, error);
        return;
    }
    m_process = process;
    m_state = State::running;
    // A cancel that came while the launch was pending stops the new process at once, and its exit
    // still ends the job.
    if (isCanceled())
        YtDlpService::stop(process);
    YtDlpService::waitForExit(process, false, this, [this] { exited(); });
}

void DownloadJob::exited()
{
    DownloadItem *item = m_item.data();
    if (isCanceled() || !item) {
        end();
        return;
    }
    if (m_restarting) {
        // Only once the whole engine group is gone can its folder be emptied.
        YtDlpService::waitForExit(m_process.data(), true, this, [this] {
            if (m_process)
                m_process->deleteLater();
            m_process.clear();
            // The announced sizes and the first-size check are reset, so the next run's first size
            // is taken as new.
            const bool emptied = PartialFolders::discardPartialFiles(*m_options.temporaryDirectory);
            m_restarting = false;
            m_announced.clear();
            m_sizeChecked = false;
            if (isCanceled() || !emptied)
                fail(L10n::tr(u"临时文件清理失败"_s), m_log);
            else
                start();
        });
        return;
    }
    // A non-zero exit or a crash first tries the link; otherwise the log is turned into a summary
    // and details.
    if (m_process->exitCode() != 0 || m_process->crashed()) {
        if (fallBackToLink())
            return;
        const DownloadFailure failure = DownloadFailure::fromLog(m_log, m_process->exitCode());
        fail(failure.summary, failure.details);
        return;
    }
    QString published;
    try {
        // Publishing can throw Error, whose description becomes both summary and details.
        published = CompletedFiles::publishCompletedFiles(item->temporaryDirectory(), item->outputDir());
    } catch (const Error &error) {
        fail(error.description(), error.description());
        return;
    }
    Outcome outcome;
    outcome.finished = true;
    outcome.outputFile = published;
    Q_EMIT concluded(item, outcome);
    end();
}

void DownloadJob::fail(const QString &summary, const QString &details)
{
    // A cancelled run or a vanished item concludes nothing, but the job still ends.
    if (!isCanceled() && m_item) {
        Outcome outcome;
        outcome.summary = summary;
        outcome.details = details;
        Q_EMIT concluded(m_item.data(), outcome);
    }
    end();
}

void DownloadJob::end()
{
    m_state = State::done;
    finish();
}
