#pragma once

#include "QueueWorld.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <memory>

// A queue whose engine is missing, so nothing runs by itself: tests put items into the
// states they need and drive the windows offscreen.
class WindowFixture : public ::testing::Test, protected QueueWorld
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Queues one link and puts its item into status once its analysis has given up.
    DownloadItem *addItem(const QString &url, DownloadStatus status, const QString &title = QString());
};
