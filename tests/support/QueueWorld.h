#pragma once

#include "engine/YtDlpService.h"
#include "queue/DownloadManager.h"
#include "store/AppSettings.h"
#include "store/HistoryStore.h"
#include "TestEnvironment.h"

#include <QFile>

#include <memory>

// What a queue needs around it in a test: its own settings (downloads into `downloadDir`,
// no notifications), its own history file and an engine service on `bundle`. Fixtures derive
// from it. Header only, so that only the tests that use a queue link one.
class QueueWorld
{
public:
    QueueWorld() = default;
    QueueWorld(const QueueWorld &) = delete;
    QueueWorld &operator=(const QueueWorld &) = delete;
    ~QueueWorld() { stopQueue(); }

    void openWorld(const QString &bundle, const QString &downloadDir, const QString &historyPath)
    {
        historyFile = historyPath;
        settings = std::make_unique<AppSettings>();
        settings->setDownloadDirPath(downloadDir);
        settings->setShowNotifications(false);
        history = std::make_unique<HistoryStore>(historyFile);
        service = std::make_unique<YtDlpService>(bundle);
    }

    // A new queue; it starts checking its engine at once.
    DownloadManager &makeQueue()
    {
        manager = std::make_unique<DownloadManager>(*service, *settings, *history);
        return *manager;
    }

    // Waits until the queue's engine check has ended; true when it ended within the time.
    bool waitForEngineCheck(int timeoutMs = 20000)
    {
        return manager && TestEnvironment::waitFor(
                   [this] { return !service->isChecking() && manager->engineReady() == service->isAvailable(); }, timeoutMs);
    }

    // Stops every engine before the queue goes, so no child outlives the test; false when
    // jobs were still running after the time.
    bool stopQueue(int timeoutMs = 20000)
    {
        if (!manager)
            return true;
        manager->pauseAll();
        const bool stopped = TestEnvironment::waitFor([this] { return manager->runningJobs() == 0; }, timeoutMs);
        manager.reset();
        return stopped;
    }

    // An empty history in the same file.
    void clearHistory()
    {
        history.reset();
        QFile::remove(historyFile);
        history = std::make_unique<HistoryStore>(historyFile);
    }

    QString historyFile;
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<HistoryStore> history;
    std::unique_ptr<YtDlpService> service;
    std::unique_ptr<DownloadManager> manager;
};
