/*
 * Runs the real queue on the engine double to check scheduling end to end: how many downloads run
 * for each limit, that a missing helper holds every start until the engine is reloaded, that a
 * global pause holds new items, that analyses and their bounded probe slots never hold back a
 * download, the manager's derived values, and the merging of item changes into one updated batch.
 * slowLinks serves large throttled files so that downloads stay running while a test counts them.
 */
#include "QueueFixture.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Links whose probe answers at once and whose download runs until stopped.
QStringList slowLinks(TestHttpServer &server, int count)
{
    QStringList links;
    for (int i = 0; i < count; ++i) {
        const QString path = u"/media/slow-%1.mp4"_s.arg(i);
        // A large generated file under a throttle keeps its download in the downloading state
        // while the test looks at the counts.
        server.addGenerated(path, 50'000'000);
        server.setThrottle(path, 20'000);
        links.append(server.url(path));
    }
    return links;
}

} // namespace

TEST_F(QueueFixture, ConcurrencyLimits)
{
    // Each pair is a limit and the downloads expected to run, and a limit of 0 still runs one.
    const std::pair<int, int> cases[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}};
    for (const auto &[limit, running] : cases) {
        SCOPED_TRACE(limit);
        // Stops the previous round's queue before the new limit is set, so each round gets a fresh
        // manager.
        TearDown();
        settings->setMaxConcurrent(limit);
        startManager();
        const QStringList links = slowLinks(server, 5);
        manager->add(links);
        ASSERT_TRUE(waitForAnalyses());
        ASSERT_TRUE(TestEnvironment::waitFor([&] { return countWithStatus(DownloadStatus::downloading) == running; }));
        // The second check after the wait shows that the count stays at the limit and does not
        // just pass through it.
        QTest::qWait(300);
        EXPECT_EQ(countWithStatus(DownloadStatus::downloading), running);
        // For example, limit 2 gives 2 downloading and 5 - 2 = 3 pending.
        EXPECT_EQ(countWithStatus(DownloadStatus::pending), 5 - running);

        // When one ends, the next pending item from the top starts. (Which ran first is up to
        // the analyses: a download starts as soon as its item is analysed.)
        const auto top = std::find_if(manager->items().cbegin(), manager->items().cend(),
                                      [](const DownloadItem *item) { return item->status() == DownloadStatus::pending; });
        ASSERT_NE(top, manager->items().cend());
        // The top pending item is taken before the cancel, because it is the item the queue must
        // start when a slot frees.
        DownloadItem *next = *top;
        const auto runningItem = std::find_if(manager->items().cbegin(), manager->items().cend(),
                                              [](const DownloadItem *item) { return item->status() == DownloadStatus::downloading; });
        // Cancelling frees one slot, so the count returns to the limit only if the queue starts
        // another item.
        manager->cancel(*runningItem);
        ASSERT_TRUE(TestEnvironment::waitFor([&] { return next->status() == DownloadStatus::downloading; }));
        EXPECT_EQ(countWithStatus(DownloadStatus::downloading), running);
    }
}

TEST_F(QueueFixture, NothingStartsWithoutAnEngineUntilItIsReloaded)
{
    const QString ffprobe = bundle + u"/Contents/Helpers/ffprobe"_s;
    // With the helper renamed away the engine check fails, so the manager starts not ready and
    // reports which component is missing.
    ASSERT_TRUE(QFile::rename(ffprobe, ffprobe + u".away"_s));
    settings->setMaxConcurrent(1);
    startManager(false);
    EXPECT_EQ(manager->engineError(), u"内置组件 ffprobe 缺失，请重新安装完整的 Brisvane Download。"_s);
    manager->add(slowLinks(server, 2));
    ASSERT_TRUE(waitForAnalyses());
    QTest::qWait(200);
    // Analyses still end without a ready engine, but nothing downloads, so both items stay
    // pending.
    EXPECT_EQ(countWithStatus(DownloadStatus::pending), 2);

    ASSERT_TRUE(QFile::rename(ffprobe + u".away"_s, ffprobe));
    // Putting the file back is not enough on its own: reloadEngine runs the check again, and only
    // then do pending items start.
    manager->reloadEngine();
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return manager->engineReady(); }));
    EXPECT_FALSE(manager->engineError());
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return countWithStatus(DownloadStatus::downloading) == 1; }));
    // With limit 1 exactly one item starts, and it is the top of the list.
    EXPECT_EQ(manager->items().first()->status(), DownloadStatus::downloading);
}

TEST_F(QueueFixture, GlobalPauseHoldsNewItemsUntilResumeAll)
{
    startManager();
    manager->add(slowLinks(server, 1));
    DownloadItem *running = manager->items().first();
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return running->status() == DownloadStatus::downloading; }));

    // pauseAll pauses the running download at once and sets the queue-wide paused state.
    manager->pauseAll();
    EXPECT_TRUE(manager->isPaused());
    EXPECT_EQ(running->status(), DownloadStatus::paused);
    server.addGenerated(u"/media/new.mp4"_s, 1000);
    manager->add({server.url(u"/media/new.mp4"_s)});
    ASSERT_TRUE(waitForAnalyses());
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return manager->runningJobs() == 0; }));
    // The item added during the pause is analysed but held pending at the top, with no job
    // running.
    EXPECT_EQ(manager->items().first()->status(), DownloadStatus::pending);

    manager->resumeAll();
    EXPECT_FALSE(manager->isPaused());
    // After resumeAll the small new file finishes, and the earlier download is no longer paused.
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return manager->items().first()->status() == DownloadStatus::finished; }));
    EXPECT_NE(running->status(), DownloadStatus::paused);
}

TEST_F(QueueFixture, AnalysesNeverHoldBackADownload)
{
    settings->setMaxConcurrent(1);
    startManager();
    // Six probes that never answer: four take every probe slot, two wait for one.
    QStringList hanging;
    for (int i = 0; i < 6; ++i)
        hanging.append(server.url(u"/hang/%1"_s.arg(i)));
    manager->add(hanging);
    // Six probes hang while four slots are open, so exactly four run and two wait.
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return manager->runningProbes() == 4; }));
    const QStringList slow = slowLinks(server, 2);
    manager->add({slow[0]});
    // A newly added item goes to the top, so items().first() is the new item.
    DownloadItem *ready = manager->items().first();
    EXPECT_TRUE(ready->waitingForAnalysis());
    // Its probe waits behind the hanging ones. Once the two waiting before it are paused and
    // one probing is, it runs, and its download starts while three others still analyse.
    manager->pause(manager->items()[1]);
    manager->pause(manager->items()[2]);
    manager->pause(manager->items().last());
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return ready->status() == DownloadStatus::downloading; }));
    EXPECT_FALSE(ready->waitingForAnalysis());
    // Three analysing: the hanging probes that still run after one of them was paused.
    EXPECT_EQ(countWithStatus(DownloadStatus::analyzing), 3);

    // The download limit still holds: a second analysed item waits for the first download.
    manager->add({slow[1]});
    DownloadItem *second = manager->items().first();
    // The new item is again at the top, and it reaches pending, so the download limit holds it
    // back, not the probes.
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return second->status() == DownloadStatus::pending; }));
    QTest::qWait(300);
    EXPECT_EQ(second->status(), DownloadStatus::pending);
    EXPECT_EQ(countWithStatus(DownloadStatus::downloading), 1);
    // Cancelling the only running download frees the single slot for the waiting item.
    manager->cancel(ready);
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return second->status() == DownloadStatus::downloading; }));
}

TEST_F(QueueFixture, ProbesAreBoundedAndWaitingItemsKeepAnalysing)
{
    settings->setMaxConcurrent(1);
    startManager();
    // Engine starts made before any link is added belong to the engine check, so the counts below
    // are relative to this value.
    const qsizetype checks = engineStarts().size();
    QStringList links;
    for (int i = 0; i < 7; ++i)
        links.append(server.url(u"/hang/%1"_s.arg(i)));
    manager->add(links);
    EXPECT_EQ(manager->probeLimit(), 4);
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return engineStarts().size() == checks + 4; }));
    QTest::qWait(300);
    EXPECT_EQ(engineStarts().size(), checks + 4);
    EXPECT_EQ(manager->runningProbes(), 4);
    // runningJobs counts waiting analyses too: 4 probing plus 3 waiting makes 7.
    EXPECT_EQ(manager->runningJobs(), 7);
    EXPECT_EQ(countWithStatus(DownloadStatus::analyzing), 7);
    // The three newest wait for a slot and say so; the probing ones say they analyse.
    for (int i = 0; i < 7; ++i) {
        const DownloadItem *item = manager->items()[i];
        EXPECT_EQ(item->waitingForAnalysis(), i < 3) << i;
        EXPECT_EQ(item->statusLine(), i < 3 ? u"等待解析"_s : u"正在解析…"_s) << i;
    }

    // Pausing a waiting item never probes it; pausing a probing one lets a waiting one in.
    DownloadItem *waiting = manager->items().first(); // the last link was added last, so it waits
    manager->pause(waiting);
    DownloadItem *probing = manager->items().last();
    manager->pause(probing);
    // Pausing the waiting item frees no slot. Pausing a probing item frees one, which gives
    // exactly one more engine start, checks + 5.
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return engineStarts().size() == checks + 5; }));
    QTest::qWait(300);
    EXPECT_EQ(engineStarts().size(), checks + 5);
    EXPECT_EQ(manager->runningProbes(), 4);
    // 7 items minus 2 paused leaves 5 analysing: 4 probing and 1 still waiting.
    EXPECT_EQ(countWithStatus(DownloadStatus::analyzing), 5);
    // No engine start ever had the paused waiting item's link as its last argument.
    for (const QJsonObject &start : engineStarts())
        EXPECT_NE(EngineDouble::arguments(start).last(), waiting->url());

    settings->setMaxConcurrent(6);
    // The probe bound follows the download limit: it was 4 at limit 1 and becomes 6 at limit 6.
    EXPECT_EQ(manager->probeLimit(), 6);
}

TEST_F(QueueFixture, DerivedValues)
{
    EXPECT_EQ(DownloadManager::siteName(u"https://www.example.com/watch"_s), u"example.com"_s);
    EXPECT_EQ(DownloadManager::siteName(u"https://m.example.org/"_s), u"m.example.org"_s);
    EXPECT_EQ(DownloadManager::siteName(u"not a link"_s), u"not a link"_s);

    startManager();
    manager->pauseAll();
    manager->add({server.url(u"/fail/a"_s), server.url(u"/fail/b"_s)});
    // The queue is paused and the paths fail, so no job runs and the statuses below can be set by
    // hand.
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return manager->runningJobs() == 0; }));
    DownloadItem *first = manager->items()[0];
    DownloadItem *second = manager->items()[1];
    first->setStatus(DownloadStatus::downloading);
    first->setProgress(0.5);
    second->setStatus(DownloadStatus::analyzing);
    // Progress averages the active items: (0.5 + 0) / 2 = 0.25, with the analysing item counting
    // as 0.
    EXPECT_DOUBLE_EQ(manager->overallProgress(), 0.25);
    second->setStatus(DownloadStatus::paused);
    // A paused item leaves the average, giving 0.5 / 1 = 0.5, but it stays among the active items.
    EXPECT_DOUBLE_EQ(manager->overallProgress(), 0.5);
    EXPECT_EQ(manager->activeItems().size(), 2);
    first->setStatus(DownloadStatus::finished);
    // With nothing downloading any more, overall progress is 0.0.
    EXPECT_EQ(manager->overallProgress(), 0.0);
    EXPECT_EQ(manager->activeItems(), QList<DownloadItem *>{second});
}

TEST_F(QueueFixture, ItemChangesReachViewsInOneBatch)
{
    startManager();
    manager->pauseAll();
    manager->add({server.url(u"/fail/a"_s), server.url(u"/fail/b"_s), server.url(u"/fail/c"_s)});
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return manager->runningJobs() == 0; }));
    QSignalSpy batches(manager.get(), &DownloadManager::updated);
    QTest::qWait(300);
    // Earlier batches are dropped after a settling wait, so only the changes below are counted.
    batches.clear();

    DownloadItem *c = manager->items()[0];
    DownloadItem *b = manager->items()[1];
    DownloadItem *a = manager->items()[2];
    // 300 progress changes across three items must arrive as a single updated batch.
    for (int i = 1; i <= 100; ++i) {
        b->setProgress(i / 100.0);
        a->setProgress(i / 100.0);
        c->setProgress(i / 100.0);
    }
    // A removed item is told by itemsChanged(), not in the batch.
    manager->remove(c);
    ASSERT_TRUE(batches.wait());
    QTest::qWait(300);
    ASSERT_EQ(batches.size(), 1);
    // Exactly one batch arrives, even after a further wait. It lists b then a, in the order they
    // first changed, and leaves out the removed c.
    EXPECT_EQ(batches.first().first().value<QList<DownloadItem *>>(), (QList<DownloadItem *>{b, a}));

    // The manager's own state comes as a batch without items.
    manager->reloadEngine();
    ASSERT_TRUE(batches.wait());
    // reloadEngine changes only the manager's own state, so its batch carries an empty item list.
    EXPECT_TRUE(batches.last().first().value<QList<DownloadItem *>>().isEmpty());
}
