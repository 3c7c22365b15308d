#include "DownloadJob.h"

#include "engine/CompletedFiles.h"
#include "engine/YtDlpService.h"
#include "queue/DownloadFailure.h"
#include "queue/DownloadItem.h"

using namespace Qt::StringLiterals;

namespace {

const QString destinationPrefix = u"[download] Destination:"_s;

} // namespace

DownloadJob::DownloadJob(DownloadItem *item, YtDlpService &service, DownloadOptions options, QObject *parent)
    : QueueJob(item, parent)
    , m_service(service)
    , m_options(std::move(options))
{
}

void DownloadJob::start()
{
    if (isCanceled()) {
        end();
        return;
    }
    m_state = State::starting;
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
    m_cancelToken.cancel();
    if (m_process)
        YtDlpService::stop(m_process.data());
}

void DownloadJob::handle(const YtDlpProgress &record)
{
    DownloadItem *item = m_item.data();
    // Late reports after a pause or cancel are dropped.
    if (!item || !isActive(item->status()))
        return;
    switch (record.phase) {
    case YtDlpProgress::Phase::downloading: {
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
    const QString text = item->browserSession() ? item->browserSession()->redacting(line) : line;
    m_log += text;
    m_log += u'\n';
    if (m_log.size() > logLimit)
        m_log = m_log.right(logKeep);

    if (item->title().isEmpty() && text.startsWith(destinationPrefix)) {
        const QString path = text.mid(destinationPrefix.size()).trimmed();
        const QString name = path.section(u'/', -1);
        const qsizetype dot = name.lastIndexOf(u'.');
        item->setTitle(dot > 0 ? name.left(dot) : name);
    }
    if (item->site().isEmpty())
        item->setSite(DownloadItem::siteName(item->url()));
}

void DownloadJob::started(EngineProcess *process, const QString &error, bool canceled)
{
    if (!process) {
        if (canceled || isCanceled())
            end();
        else
            fail(error, error);
        return;
    }
    m_process = process;
    m_state = State::running;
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
    if (m_process->exitCode() != 0 || m_process->crashed()) {
        const DownloadFailure failure = DownloadFailure::fromLog(m_log, m_process->exitCode());
        fail(failure.summary, failure.details);
        return;
    }
    QString published;
    try {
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
