#pragma once

#include "app/KestroApp.h"
#include "EngineDouble.h"
#include "QueueWorld.h"
#include "TestEnvironment.h"
#include "TestHttpServer.h"

#include <gtest/gtest.h>

#include <memory>

// The shell in this process, over a queue on the engine double with its own settings and
// history. The main window is not shown unless a test shows it.
class ShellFixture : public ::testing::Test, protected QueueWorld
{
protected:
    void SetUp() override;
    void TearDown() override;

    QString bundle;
    QString output;
    TestHttpServer server;
    std::unique_ptr<KestroApp> shell;
};
