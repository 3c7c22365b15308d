#include "AgentBridgeLoop.h"

#include "agents/AgentBridge.h"
#include "platform/Logging.h"
#include "shared/AgentWire.h"
#include "shared/BrowserBridge.h"
#include "shared/Error.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>

#include <ctime>
#include <sys/stat.h>

namespace {

qint64 wallClockNs()
{
    struct timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::optional<AgentBridge::PassMemory::Stamp> stampOf(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return AgentBridge::PassMemory::Stamp{quint64(info.st_dev), quint64(info.st_ino),
                                          qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec, 0};
}

// Lives as long as the application; a QPointer so a test or shutdown that deletes it is seen.
QPointer<AgentBridgeLoop> runningLoop;

} // namespace

void AgentBridgeLoop::startOnce(DownloadManager &manager)
{
    if (runningLoop)
        return;
    runningLoop = new AgentBridgeLoop(manager, QCoreApplication::instance());
    runningLoop->start();
}

AgentBridgeLoop *AgentBridgeLoop::running()
{
    return runningLoop;
}

AgentBridgeLoop::AgentBridgeLoop(DownloadManager &manager, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
{
    m_tick.setInterval(AgentBridge::passIntervalMs);
    m_tick.setTimerType(Qt::PreciseTimer);
    connect(&m_tick, &QTimer::timeout, this, [this] { tick(); });
    // Several changes in a row (a burst of requests, our own answers) make one pass.
    m_soon.setSingleShot(true);
    m_soon.setInterval(0);
    connect(&m_soon, &QTimer::timeout, this, &AgentBridgeLoop::pass);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, &AgentBridgeLoop::passSoon);
}

void AgentBridgeLoop::start()
{
    try {
        BrowserBridge::privateDirectory(AgentWire::directory());
    } catch (const Error &error) {
        // Passes simply find nothing until the directory exists.
        qCWarning(logAgents) << "exchange folder not made:" << error.description();
    }
    m_tick.start();
    passSoon();
}

void AgentBridgeLoop::passSoon()
{
    if (!m_soon.isActive())
        m_soon.start();
}

void AgentBridgeLoop::tick(qint64 nowNs)
{
    if (nowNs < 0)
        nowNs = wallClockNs();
    const QString directory = AgentWire::directory();
    const bool unchanged = directory == m_listedPath && m_listedStamp && stampOf(directory) == m_listedStamp
                           && m_listedAtNs - m_listedStamp->modifiedNs >= timestampMarginNs;
    if (unchanged && nowNs / 1000000000 < m_memory.nextCheckAt)
        return;
    passAt(nowNs);
}

void AgentBridgeLoop::pass()
{
    passAt(wallClockNs());
}

void AgentBridgeLoop::passAt(qint64 nowNs)
{
    // The directory is read anew for every pass, as the server does.
    const QString directory = AgentWire::directory();
    watch(directory);
    ++m_passes;
    // Taken before the listing: a change during the pass makes the next tick list again.
    m_listedPath = directory;
    m_listedStamp = stampOf(directory);
    m_listedAtNs = wallClockNs();
    const AgentBridge::PassResult result = AgentBridge::processRequests(m_manager, directory, &m_memory, nowNs / 1000000000);
    m_requestsRead += result.answered + result.abandoned;
    if (result.more)
        passSoon();
}

void AgentBridgeLoop::watch(const QString &directory)
{
    if (!AgentWire::watchesFiles())
        return;
    // A directory that was removed drops out of the watcher, so this also re-arms it.
    if (m_watcher.directories().contains(directory))
        return;
    const QStringList old = m_watcher.directories();
    if (!old.isEmpty())
        m_watcher.removePaths(old);
    // Fails while the directory is missing; the next pass tries again.
    m_watcher.addPath(directory);
}

bool AgentBridgeLoop::isWatching() const
{
    return !m_watcher.directories().isEmpty();
}
