/*
 * Sets up each queue test on an engine-double bundle whose starts are logged, a running local
 * server, an output folder and a history file, all opened as one world, and TearDown expects the
 * queue to stop. startManager must run before the item helpers, because they read the manager it
 * creates.
 */
#include "QueueFixture.h"

using namespace Qt::StringLiterals;

void QueueFixture::SetUp()
{
    bundle = TestEnvironment::root() + u"/Brisvane Download"_s;
    EngineDouble::makeBundle(bundle);
    startLog = EngineDouble::enableStartLog();
    ASSERT_TRUE(server.start());
    output = TestEnvironment::makeDirectory(u"home/Downloads/Kestro out"_s);
    openWorld(bundle, output, TestEnvironment::root() + u"/history.json"_s);
}

void QueueFixture::TearDown()
{
    EXPECT_TRUE(stopQueue());
}

void QueueFixture::startManager(bool expectReady)
{
    makeQueue();
    ASSERT_TRUE(waitForEngineCheck());
    ASSERT_EQ(manager->engineReady(), expectReady);
}

DownloadItem *QueueFixture::itemWithUrl(const QString &url) const
{
    for (DownloadItem *item : manager->items()) {
        if (item->url() == url)
            return item;
    }
    return nullptr;
}

int QueueFixture::countWithStatus(DownloadStatus status) const
{
    return static_cast<int>(std::count_if(manager->items().cbegin(), manager->items().cend(),
                                          [status](const DownloadItem *item) { return item->status() == status; }));
}

bool QueueFixture::waitForAnalyses()
{
    // The condition holds at once when the list is empty.
    return TestEnvironment::waitFor([this] { return countWithStatus(DownloadStatus::analyzing) == 0; });
}
