/*
 * Runs the serving mode. It applies the option overrides, starts the agent bridge loop, and prints
 * progress lines to the given error stream: each item once when it is queued, and each item again
 * when it concludes. stop() pauses all work, and done(0) follows once no job is running.
 */
#include "ServeRun.h"

#include "agents/AgentBridgeLoop.h"
#include "queue/DownloadItem.h"
#include "queue/DownloadManager.h"
#include "shared/AgentWire.h"

using namespace Qt::StringLiterals;

ServeRun::ServeRun(DownloadManager &manager, const CommandLineOptions &options, std::FILE *err, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
    , m_options(options)
    , m_err(err)
{
    connect(&m_manager, &DownloadManager::jobEnded, this, &ServeRun::check);
    // Every list change rescans all items; m_reported ensures each id is printed only once.
    connect(&m_manager, &DownloadManager::itemsChanged, this, &ServeRun::reportNewItems);
    connect(&m_manager, &DownloadManager::itemConcluded, this, &ServeRun::reportOutcome);
}

void ServeRun::start()
{
    m_manager.setOverrides({m_options.quality, m_options.audioFormat, m_options.outputDir});
    AgentBridgeLoop::startOnce(m_manager);
    print(u"answering agent requests in "_s + AgentWire::directory());
}

void ServeRun::print(const QString &line)
{
    const QByteArray bytes = (u"kestro-dl: "_s + line + u'\n').toUtf8();
    // The flush makes each line appear immediately even when the stream is a pipe.
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), m_err);
    std::fflush(m_err);
}

void ServeRun::reportNewItems()
{
    for (const DownloadItem *item : m_manager.items()) {
        if (!m_reported.contains(item->id())) {
            m_reported.insert(item->id());
            print(u"queued "_s + item->id().toString(QUuid::WithoutBraces).toUpper() + u' ' + item->url());
        }
    }
}

void ServeRun::reportOutcome(DownloadItem *item)
{
    const QString id = item->id().toString(QUuid::WithoutBraces).toUpper();
    // Any concluded status other than finished is reported as failed.
    if (item->status() == DownloadStatus::finished)
        print(u"finished "_s + id + u' ' + item->outputFile().value_or(QString()));
    else
        print(u"failed "_s + id + u' ' + item->errorMessage().value_or(QString()));
}

void ServeRun::stop()
{
    if (m_stopping)
        return;
    m_stopping = true;
    m_manager.pauseAll();
    check();
}

void ServeRun::check()
{
    // Nothing happens before stop(); after it, each jobEnded re-checks until the running count
    // reaches zero.
    if (!m_stopping || m_ended || m_manager.runningJobs() > 0)
        return;
    m_ended = true;
    Q_EMIT done(0);
}
