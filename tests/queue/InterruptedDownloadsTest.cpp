#include "QueueFixture.h"

#include "queue/PartialFolders.h"
#include "shared/L10n.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>

#include <csignal>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 clipSize = 2'000'000;
const QString clipPath = u"/media/big.mp4"_s;

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Another version of the clip: the same length, other bytes.
QByteArray otherVersion(qint64 size)
{
    QByteArray bytes = TestHttpServer::generatedContent(0, size);
    for (char &byte : bytes)
        byte = static_cast<char>(~byte);
    return bytes;
}

// How the earlier run of the program ends.
enum class Ending { killed, quitWhileRunning, quitWhilePaused };

const char *endingName(Ending ending)
{
    switch (ending) {
    case Ending::killed: return "killed";
    case Ending::quitWhileRunning: return "quitWhileRunning";
    case Ending::quitWhilePaused: return "quitWhilePaused";
    }
    return "";
}

class InterruptedDownloadsTest : public QueueFixture
{
protected:
    void SetUp() override
    {
        // The earlier run uses the default settings, and so must this one, whatever tests ran
        // before in this process; the same goes for the download folder and the history.
        QSettings stored(QSettings::IniFormat, QSettings::UserScope, u"Kestro"_s, u"Kestro"_s);
        stored.clear();
        stored.sync();
        QueueFixture::SetUp();
        ASSERT_TRUE(QDir(output).removeRecursively() && QDir().mkpath(output));
        clearHistory();
    }

    QStringList partialFolders() const
    {
        return QDir(output + u"/.kestro-partials"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }

    qint64 partialBytes() const
    {
        return TestEnvironment::bytesBelow(output + u"/.kestro-partials"_s, u"*.part"_s);
    }

    // Runs the queue of another program (this test binary in the child mode below) on url and
    // ends it as told, after it has fetched part of the file. Returns once it and every engine
    // it started are gone. With whileRunning, called before a killed run is killed.
    void earlierRun(const QString &url, Ending ending, const std::function<void()> &whileRunning = {})
    {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"KESTRO_CHILD_BUNDLE"_s, bundle);
        environment.insert(u"KESTRO_CHILD_OUTPUT"_s, output);
        environment.insert(u"KESTRO_CHILD_URL"_s, url);
        environment.insert(u"KESTRO_CHILD_END"_s, QString::fromLatin1(endingName(ending)));
        // A program that quits leaves what its running jobs held; that is not what is tested.
        const QString asan = environment.value(u"ASAN_OPTIONS"_s);
        environment.insert(u"ASAN_OPTIONS"_s, asan.isEmpty() ? u"detect_leaks=0"_s : asan + u":detect_leaks=0"_s);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {u"--gtest_also_run_disabled_tests"_s, u"--gtest_filter=InterruptedRunChild.DISABLED_Downloads"_s});
        ASSERT_TRUE(child.waitForStarted());
        if (ending == Ending::killed) {
            ASSERT_TRUE(TestEnvironment::waitFor([&] { return partialBytes() > 100'000; }, 60000));
            if (whileRunning)
                whileRunning();
            ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
        }
        ASSERT_TRUE(TestEnvironment::waitFor([&] { return child.state() == QProcess::NotRunning; }, 60000));
        if (ending != Ending::killed) {
            ASSERT_EQ(child.exitStatus(), QProcess::NormalExit);
            ASSERT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
        }
        for (const QJsonObject &start : engineStarts()) {
            const auto pid = static_cast<pid_t>(start.value(u"pid"_s).toInteger());
            ASSERT_TRUE(TestEnvironment::waitFor([pid] { return ::kill(pid, 0) != 0; }));
        }
    }

    // Lists the interrupted downloads of the download folder and waits until they are in.
    void restore()
    {
        QSignalSpy restored(manager.get(), &DownloadManager::interruptedRestored);
        manager->restoreInterrupted();
        ASSERT_TRUE(restored.wait(20000));
    }
};

void PrintTo(Ending ending, std::ostream *out)
{
    *out << endingName(ending);
}

class EndingTest : public InterruptedDownloadsTest, public ::testing::WithParamInterface<Ending>
{
};

} // namespace

// The earlier program in the tests above: not run on its own.
TEST(InterruptedRunChild, DISABLED_Downloads)
{
    const QString end = qEnvironmentVariable("KESTRO_CHILD_END");
    QueueWorld world;
    world.openWorld(qEnvironmentVariable("KESTRO_CHILD_BUNDLE"), qEnvironmentVariable("KESTRO_CHILD_OUTPUT"),
                    TestEnvironment::root() + u"/history.json"_s);
    world.makeQueue();
    ASSERT_TRUE(world.waitForEngineCheck());
    world.manager->add({qEnvironmentVariable("KESTRO_CHILD_URL")});
    DownloadItem *item = world.manager->items().first();
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return item->downloadedBytes() > 100'000; }, 60000));
    if (end == u"killed"_s) {
        TestEnvironment::waitFor([] { return false; }, 60000);
        FAIL() << "was not killed";
    }
    if (end == u"quitWhilePaused"_s) {
        world.manager->pause(item);
        ASSERT_TRUE(TestEnvironment::waitFor([&] { return world.manager->runningJobs() == 0; }));
    }
    // As the application quits: the queue goes, whatever still runs.
    world.manager.reset();
}

TEST_P(EndingTest, UnfinishedDownloadComesBackPausedAndContinues)
{
    server.addGenerated(clipPath, clipSize);
    server.setThrottle(clipPath, 300'000);
    const QString url = server.url(clipPath);
    startManager();
    earlierRun(url, GetParam(), [&] {
        // A folder whose owner still runs is not listed.
        restore();
        EXPECT_TRUE(manager->items().isEmpty());
    });
    ASSERT_EQ(partialFolders().size(), 1);

    restore();
    ASSERT_EQ(manager->items().size(), 1);
    DownloadItem *item = manager->items().first();
    EXPECT_EQ(item->url(), url);
    EXPECT_EQ(item->status(), DownloadStatus::paused);
    EXPECT_TRUE(item->interrupted());
    EXPECT_EQ(item->title(), u"big"_s);
    EXPECT_EQ(item->site(), u"Generic"_s);
    EXPECT_EQ(item->temporaryDirectory(), output + u"/.kestro-partials/"_s + partialFolders().first());
    EXPECT_EQ(item->downloadedBytes(), partialBytes());
    EXPECT_EQ(item->totalBytes(), clipSize);
    ASSERT_TRUE(item->progressKnown());
    EXPECT_EQ(item->statusLine(),
              L10n::tr(u"上次运行时中断，已暂停 – %ld%%"_s, qint64(item->progress() * 100)));
    // Listed once, however often the folder is looked at.
    restore();
    EXPECT_EQ(manager->items().size(), 1);
    EXPECT_FALSE(manager->hasJob(item->id()));

    server.setThrottle(clipPath, 0);
    manager->resume(item);
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return item->status() == DownloadStatus::finished; }))
        << item->statusLine().toStdString();
    EXPECT_EQ(contentOf(output + u"/big.mp4"_s), TestHttpServer::generatedContent(0, clipSize));
    const QByteArray range = server.requests(clipPath).last().header("range");
    EXPECT_TRUE(range.startsWith("bytes=") && range != "bytes=0-") << range.toStdString();
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return !manager->hasJob(item->id()); }));
    EXPECT_TRUE(partialFolders().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Endings, EndingTest,
                         ::testing::Values(Ending::killed, Ending::quitWhileRunning, Ending::quitWhilePaused),
                         [](const auto &info) { return std::string(endingName(info.param)); });

TEST_F(InterruptedDownloadsTest, RemovingAnInterruptedItemRemovesItsFolder)
{
    server.addGenerated(clipPath, clipSize);
    server.setThrottle(clipPath, 300'000);
    startManager();
    earlierRun(server.url(clipPath), Ending::killed);
    restore();
    ASSERT_EQ(manager->items().size(), 1);
    manager->remove(manager->items().first());
    EXPECT_TRUE(manager->items().isEmpty());
    EXPECT_TRUE(partialFolders().isEmpty());
}

namespace {

// How the clip changes between the interrupted run and the next one.
struct Change
{
    const char *name;
    bool lastModified; // the server names when the file changed
    bool size;         // the new version has another length
    bool restored;     // continued through the restored item, or by adding the link again
};

void PrintTo(const Change &change, std::ostream *out)
{
    *out << change.name;
}

class ChangedResourceTest : public InterruptedDownloadsTest, public ::testing::WithParamInterface<Change>
{
};

} // namespace

TEST_P(ChangedResourceTest, StartsAfreshAndTheFileIsTheNewOne)
{
    const Change change = GetParam();
    server.addGenerated(clipPath, clipSize);
    server.setThrottle(clipPath, 300'000);
    if (change.lastModified)
        server.setResponseHeaders(clipPath, {{"Last-Modified", "Wed, 02 Dec 2026 10:00:00 GMT"}});
    const QString url = server.url(clipPath);
    startManager();
    earlierRun(url, Ending::killed);
    ASSERT_EQ(partialFolders().size(), 1);

    const QByteArray newVersion = otherVersion(change.size ? clipSize + 12'345 : clipSize);
    server.addFile(clipPath, newVersion);
    server.setThrottle(clipPath, 0);
    if (change.lastModified)
        server.setResponseHeaders(clipPath, {{"Last-Modified", "Sat, 12 Dec 2026 10:00:00 GMT"}});
    DownloadItem *item = nullptr;
    if (change.restored) {
        restore();
        ASSERT_EQ(manager->items().size(), 1);
        item = manager->items().first();
        manager->resume(item);
    } else {
        manager->add({url});
        item = manager->items().first();
    }
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return item->status() == DownloadStatus::finished; }))
        << item->statusLine().toStdString();
    EXPECT_EQ(contentOf(output + u"/big.mp4"_s), newVersion);
    EXPECT_TRUE(server.requests(clipPath).last().header("range").isEmpty());
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return manager->runningJobs() == 0; }));
    // The stale folder is gone too.
    EXPECT_TRUE(partialFolders().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Changes, ChangedResourceTest,
                         ::testing::Values(Change{"modifiedRestored", true, false, true},
                                           Change{"modifiedAddedAgain", true, false, false},
                                           Change{"resizedRestored", false, true, true},
                                           Change{"resizedAddedAgain", false, true, false}),
                         [](const auto &info) { return std::string(info.param.name); });
