#pragma once

#include "EngineDouble.h"
#include "QueueWorld.h"
#include "TestEnvironment.h"
#include "TestHttpServer.h"

#include <gtest/gtest.h>

#include <memory>

// A queue on the engine double, fetching from a local server, with its own settings and history.
class QueueFixture : public ::testing::Test, protected QueueWorld
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates the manager and waits for its engine check.
    void startManager(bool expectReady = true);
    DownloadItem *itemWithUrl(const QString &url) const;
    int countWithStatus(DownloadStatus status) const;
    // Waits until no item is analysing any more.
    bool waitForAnalyses();
    QList<QJsonObject> engineStarts() const { return EngineDouble::starts(startLog); }

    QString bundle;
    QString output;
    QString startLog;
    TestHttpServer server;
};
