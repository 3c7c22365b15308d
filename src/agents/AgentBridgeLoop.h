#pragma once

#include "agents/AgentBridge.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>

#include <optional>

class DownloadManager;

// Runs AgentBridge::processRequests at once when the exchange directory changes, so a request
// does not wait for the next tick, and looks every 250 ms as the fallback for file systems that
// report nothing. A look costs one stat(2) of the directory: it is listed again only when it
// changed, or when a file seen there may have become stale. So junk that stays costs nothing
// while nothing changes. Setting KESTRO_AGENT_POLL_ONLY turns the watching off.
class AgentBridgeLoop : public QObject
{
    Q_OBJECT

public:
    explicit AgentBridgeLoop(DownloadManager &manager, QObject *parent = nullptr);

    // Starts the one loop of the process, owned by the application object; later calls do
    // nothing while it runs.
    static void startOnce(DownloadManager &manager);
    // The loop startOnce made, or null.
    static AgentBridgeLoop *running();

    void start();
    bool isWatching() const;
    // Passes that listed the directory, and requests they read.
    int passes() const { return m_passes; }
    qint64 requestsRead() const { return m_requestsRead; }

    // What the timer runs: a pass unless nothing can have changed since the last one. `nowNs`
    // is the wall clock in nanoseconds; a test may run it ahead.
    void tick(qint64 nowNs = -1);
    // One pass now.
    void pass();

    // A change of the directory is seen in its modification time only when the time of the
    // last pass lies beyond the file system's timestamp granularity (2 s on the coarsest).
    static constexpr qint64 timestampMarginNs = 2'000'000'000;

private:
    void passAt(qint64 nowNs);
    void passSoon();
    void watch(const QString &directory);

    DownloadManager &m_manager;
    QTimer m_tick;
    QTimer m_soon;
    QFileSystemWatcher m_watcher;
    int m_passes = 0;
    qint64 m_requestsRead = 0;
    AgentBridge::PassMemory m_memory;
    // The directory as the last pass found it before listing it, and when that pass began.
    QString m_listedPath;
    std::optional<AgentBridge::PassMemory::Stamp> m_listedStamp;
    qint64 m_listedAtNs = 0;
};
