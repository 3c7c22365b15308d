// The queue on the bundle's real engine (not the double), against media made with ffmpeg and
// served from local servers. Skipped only when the bundle has no usable engine.
#include "QueueWorld.h"
#include "TestEnvironment.h"
#include "TestHttpServer.h"

#include <QDir>
#include <QHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString bundleDir = QString::fromUtf8(KESTRO_BUILD_BUNDLE_DIR);

QString helper(const QString &name)
{
    return bundleDir + u"/Contents/Helpers/"_s + name;
}

// Runs a bundled tool to its end; the test fails when it does not exit 0.
QByteArray runTool(const QString &tool, const QStringList &arguments, const QString &folder = {})
{
    QProcess process;
    process.setWorkingDirectory(folder.isEmpty() ? TestEnvironment::root() : folder);
    process.start(helper(tool), arguments);
    const bool finished = process.waitForFinished(120000);
    EXPECT_TRUE(finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0)
        << tool.toStdString() << " " << arguments.join(u' ').toStdString() << "\n"
        << process.readAllStandardError().toStdString();
    return process.readAllStandardOutput();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ffprobe's view of a file: its stream types and its duration in seconds.
struct Probe
{
    QStringList streams;
    double duration = 0;
};

Probe probeFile(const QString &path)
{
    const QJsonObject document = QJsonDocument::fromJson(
        runTool(u"ffprobe"_s, {u"-v"_s, u"error"_s, u"-print_format"_s, u"json"_s, u"-show_streams"_s,
                               u"-show_format"_s, path})).object();
    Probe probe;
    for (const QJsonValue stream : document.value(u"streams"_s).toArray())
        probe.streams.append(stream.toObject().value(u"codec_type"_s).toString());
    probe.streams.sort();
    probe.duration = document.value(u"format"_s).toObject().value(u"duration"_s).toString().toDouble();
    return probe;
}

// Test sources of ffmpeg: `seconds` of a moving picture and a tone.
QStringList lavfiInputs(int seconds, bool video = true, bool audio = true)
{
    QStringList arguments{u"-hide_banner"_s, u"-loglevel"_s, u"error"_s, u"-y"_s};
    if (video)
        arguments << u"-f"_s << u"lavfi"_s << u"-i"_s << u"testsrc=duration=%1:size=160x120:rate=10"_s.arg(seconds);
    if (audio)
        arguments << u"-f"_s << u"lavfi"_s << u"-i"_s << u"sine=duration=%1:frequency=440"_s.arg(seconds);
    return arguments;
}

const QStringList h264{u"-c:v"_s, u"libx264"_s, u"-preset"_s, u"ultrafast"_s, u"-pix_fmt"_s, u"yuv420p"_s};
const QStringList aac{u"-c:a"_s, u"aac"_s, u"-b:a"_s, u"64k"_s};

class RealEngine : public ::testing::Test, protected QueueWorld
{
protected:
    void SetUp() override
    {
        if (!QFileInfo(helper(u"yt-dlp"_s)).isExecutable())
            GTEST_SKIP() << "the bundle has no yt-dlp: scripts/bootstrap could not get an engine";
        ASSERT_TRUE(server.start());
        media = TestEnvironment::makeDirectory(u"media"_s);
        output = TestEnvironment::makeDirectory(u"home/Downloads/Kestro"_s);
        openWorld(bundleDir, output, TestEnvironment::root() + u"/history.json"_s);
        makeQueue();
        ASSERT_TRUE(waitForEngineCheck(120000));
        if (!service->isAvailable())
            GTEST_SKIP() << "the bundle's engine is not usable (scripts/bootstrap could not get a current one): "
                         << service->availabilityError().value_or(QString()).toStdString();
    }

    void TearDown() override
    {
        EXPECT_TRUE(stopQueue(60000));
    }

    // Makes a file with ffmpeg in the media folder, serves it at /name and returns its bytes.
    QByteArray serveMade(const QString &name, const QStringList &arguments, const QByteArray &type)
    {
        runTool(u"ffmpeg"_s, arguments + QStringList{name}, media);
        const QByteArray content = readFile(media + u'/' + name);
        EXPECT_FALSE(content.isEmpty()) << name.toStdString();
        server.addFile(u"/"_s + name, content, type);
        return content;
    }

    // A clip of steady bit rate (so that a throttle paces its whole download), served at /name.
    QByteArray serveSteady(const QString &name, int seconds, const QString &bitRate)
    {
        return serveMade(name,
                         lavfiInputs(seconds) + h264
                             + QStringList{u"-b:v"_s, bitRate, u"-maxrate"_s, bitRate, u"-bufsize"_s, u"1M"_s} + aac
                             + QStringList{u"-shortest"_s},
                         "video/mp4");
    }

    // An HLS rendition below prefix/: index.m3u8 and its segments, served from the same paths.
    void serveHls(const QString &prefix, const QStringList &inputs, const QStringList &codecs)
    {
        const QString folder = TestEnvironment::makeDirectory(u"media/"_s + prefix);
        runTool(u"ffmpeg"_s,
                inputs + codecs
                    + QStringList{u"-f"_s, u"hls"_s, u"-hls_time"_s, u"1"_s, u"-hls_playlist_type"_s, u"vod"_s,
                                  u"-hls_segment_filename"_s, u"seg%d.ts"_s, u"index.m3u8"_s},
                folder);
        for (const QString &name : QDir(folder).entryList(QDir::Files))
            server.addFile(u"/"_s + prefix + u'/' + name, readFile(folder + u'/' + name),
                           name.endsWith(u".m3u8"_s) ? "application/vnd.apple.mpegurl" : "video/mp2t");
    }

    DownloadItem *addOne(const QString &url, const std::optional<BrowserSession> &session = std::nullopt)
    {
        manager->add({url}, std::nullopt, std::nullopt, std::nullopt, session);
        return manager->items().isEmpty() ? nullptr : manager->items().first();
    }

    // The item that continues an interrupted run: listed again at start-up and resumed, or the
    // same link added anew. Null when the listing does not come.
    DownloadItem *continueInterrupted(const QString &url, bool restored)
    {
        if (!restored)
            return addOne(url);
        QSignalSpy listed(manager.get(), &DownloadManager::interruptedRestored);
        manager->restoreInterrupted();
        const bool came = listed.wait(20000);
        EXPECT_TRUE(came);
        EXPECT_EQ(manager->items().size(), 1);
        if (!came || manager->items().size() != 1)
            return nullptr;
        DownloadItem *item = manager->items().first();
        EXPECT_EQ(item->status(), DownloadStatus::paused);
        manager->resume(item);
        return item;
    }

    bool waitForEnd()
    {
        return TestEnvironment::waitFor(
            [this] {
                keepLogs();
                if (manager->items().isEmpty() || manager->runningJobs() > 0)
                    return false;
                for (const DownloadItem *item : manager->items()) {
                    if (item->status() != DownloadStatus::finished && item->status() != DownloadStatus::failed)
                        return false;
                }
                return true;
            },
            180000);
    }

    // The queue drops a run's log when the run ends; keep the last one seen of each item.
    void keepLogs()
    {
        for (const DownloadItem *item : manager->items()) {
            const QString log = manager->logOf(item->id());
            if (!log.isEmpty())
                logs[item->id()] = log;
        }
    }

    QStringList partialEntries() const
    {
        return QDir(output + u"/.kestro-partials"_s).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    // The processes whose command line mentions text (the engine and what it started).
    static QList<qint64> processesMentioning(const QString &text)
    {
        QList<qint64> found;
        for (const QString &pid : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
            bool number = false;
            const qint64 id = pid.toLongLong(&number);
            if (number && id != QCoreApplication::applicationPid()
                && readFile(u"/proc/"_s + pid + u"/cmdline"_s).contains(text.toUtf8()))
                found.append(id);
        }
        return found;
    }

    // The engine processes of a download: its command line names the link (the probe's engine
    // continued into the download), or the item's folder (a run of its own, which may start
    // from the probe's document instead of the link).
    static QList<qint64> enginesOf(const QString &url, const QString &folder)
    {
        return processesMentioning(url) + processesMentioning(folder);
    }

    // Has an earlier program download url on the real engine and kills it once more than
    // atLeast bytes of partial files are there; returns when its engine is gone too.
    void killChildInTheMiddle(const QString &url, qint64 atLeast)
    {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"KESTRO_CHILD_OUTPUT"_s, output);
        environment.insert(u"KESTRO_CHILD_URL"_s, url);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {u"--gtest_also_run_disabled_tests"_s, u"--gtest_filter=RealEngineChild.DISABLED_DownloadsUntilKilled"_s});
        ASSERT_TRUE(child.waitForStarted());
        ASSERT_TRUE(TestEnvironment::waitFor([&] { return partBytes() > atLeast; }, 120000));
        child.kill();
        ASSERT_TRUE(TestEnvironment::waitFor([&] { return child.state() == QProcess::NotRunning; }, 60000));
        ASSERT_TRUE(TestEnvironment::waitFor(
            [&] { return enginesOf(url, output + u"/.kestro-partials"_s).isEmpty(); }, 60000));
        ASSERT_GT(partBytes(), 0);
    }

    // Serves /clip.mp4 (modified at a fixed time) and has an earlier program killed in the
    // middle of its download; returns the clip.
    QByteArray serveInterruptedClip()
    {
        const QByteArray content = serveSteady(u"clip.mp4"_s, 3, u"2M"_s);
        server.setResponseHeaders(u"/clip.mp4"_s, {{"Last-Modified", "Wed, 02 Dec 2026 10:00:00 GMT"}});
        server.setThrottle(u"/clip.mp4"_s, content.size() / 10);
        killChildInTheMiddle(server.url(u"/clip.mp4"_s), content.size() / 5);
        return content;
    }

    qint64 partBytes() const
    {
        return TestEnvironment::bytesBelow(output + u"/.kestro-partials"_s, u"*.part"_s);
    }

    TestHttpServer server;
    QString media;
    QString output;
    QHash<QUuid, QString> logs;
};

} // namespace

// Links that run to an end by themselves: what each serves, and what must hold afterwards.
TEST_F(RealEngine, DownloadsToTheirEnd)
{
    struct Case
    {
        const char *name;
        std::function<QString()> serve; // returns the link
        std::function<void()> prepare;  // before the link is added
        int items;
        DownloadStatus status;
        std::function<void(const QList<DownloadItem *> &)> check;
        QStringList extraArgs = {}; // given to the item before its download starts
    };
    QList<qint64> bytesSeen;
    QStringList filesBefore;
    const Case cases[] = {
        {"plain mp4",
         [&] {
             serveMade(u"clip.mp4"_s, lavfiInputs(2) + h264 + aac + QStringList{u"-shortest"_s}, "video/mp4");
             return server.url(u"/clip.mp4"_s);
         },
         {}, 1, DownloadStatus::finished,
         [&](const QList<DownloadItem *> &items) {
             EXPECT_EQ(items[0]->outputFile(), output + u"/clip.mp4"_s);
             EXPECT_EQ(probeFile(output + u"/clip.mp4"_s).streams, (QStringList{u"audio"_s, u"video"_s}));
             EXPECT_EQ(history->entries().size(), 1);
         }},
        {"HLS with concurrent fragments",
         [&] {
             serveHls(u"hls"_s, lavfiInputs(6), h264 + aac + QStringList{u"-shortest"_s});
             return server.url(u"/hls/index.m3u8"_s);
         },
         [&] {
             settings->setConcurrentFragments(4);
             QObject::connect(manager.get(), &DownloadManager::changed, manager.get(), [&] {
                 if (!manager->items().isEmpty() && manager->items().first()->status() == DownloadStatus::downloading)
                     bytesSeen.append(manager->items().first()->downloadedBytes());
             });
         },
         1, DownloadStatus::finished,
         [&](const QList<DownloadItem *> &items) {
             ASSERT_TRUE(items[0]->outputFile());
             EXPECT_EQ(probeFile(*items[0]->outputFile()).streams, (QStringList{u"audio"_s, u"video"_s}));
             EXPECT_FALSE(bytesSeen.isEmpty());
             for (qsizetype i = 1; i < bytesSeen.size(); ++i)
                 EXPECT_GE(bytesSeen[i], bytesSeen[i - 1]) << "at update " << i;
         }},
        {"master playlist with separate audio, merged",
         [&] {
             serveHls(u"video"_s, lavfiInputs(3, true, false), h264);
             serveHls(u"audio"_s, lavfiInputs(3, false, true), aac);
             server.addFile(u"/master.m3u8"_s,
                            "#EXTM3U\n"
                            "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aud\",NAME=\"en\",DEFAULT=YES,AUTOSELECT=YES,"
                            "URI=\"audio/index.m3u8\"\n"
                            "#EXT-X-STREAM-INF:BANDWIDTH=200000,CODECS=\"avc1.42c00c\",RESOLUTION=160x120,AUDIO=\"aud\"\n"
                            "video/index.m3u8\n",
                            "application/vnd.apple.mpegurl");
             return server.url(u"/master.m3u8"_s);
         },
         {}, 1, DownloadStatus::finished,
         [&](const QList<DownloadItem *> &items) {
             ASSERT_TRUE(items[0]->outputFile());
             EXPECT_EQ(probeFile(*items[0]->outputFile()).streams, (QStringList{u"audio"_s, u"video"_s}));
         }},
        {"audio extracted to mp3",
         [&] {
             serveMade(u"song.mp4"_s, lavfiInputs(2) + h264 + aac + QStringList{u"-shortest"_s}, "video/mp4");
             return server.url(u"/song.mp4"_s);
         },
         [&] { manager->setOverrides({-1, u"mp3"_s, std::nullopt}); }, 1, DownloadStatus::finished,
         [&](const QList<DownloadItem *> &items) {
             ASSERT_TRUE(items[0]->outputFile());
             EXPECT_TRUE(items[0]->outputFile()->endsWith(u".mp3"_s));
             EXPECT_EQ(probeFile(*items[0]->outputFile()).streams, QStringList{u"audio"_s});
         }},
        {"page with two videos",
         [&] {
             serveMade(u"one.mp4"_s, lavfiInputs(1) + h264 + aac + QStringList{u"-shortest"_s}, "video/mp4");
             serveMade(u"two.mp4"_s, lavfiInputs(1) + h264 + aac + QStringList{u"-shortest"_s}, "video/mp4");
             server.addFile(u"/page.html"_s,
                            "<!DOCTYPE html><html><head><title>Two clips</title></head><body>"
                            "<video src=\"/one.mp4\"></video><video src=\"/two.mp4\"></video></body></html>",
                            "text/html; charset=utf-8");
             return server.url(u"/page.html"_s);
         },
         {}, 2, DownloadStatus::finished,
         [&](const QList<DownloadItem *> &items) {
             for (const DownloadItem *item : items)
                 EXPECT_TRUE(item->outputFile() && QFileInfo::exists(*item->outputFile()));
             EXPECT_EQ(history->entries().size(), 2);
         }},
        {"HLS with a segment that answers 404",
         [&] {
             // A key frame every second, so that every segment can be a whole second.
             serveHls(u"gap"_s, lavfiInputs(6), h264 + QStringList{u"-g"_s, u"10"_s} + aac + QStringList{u"-shortest"_s});
             server.addStatus(u"/gap/seg2.ts"_s, 404);
             filesBefore = QDir(output).entryList(QDir::Files);
             return server.url(u"/gap/index.m3u8"_s);
         },
         {}, 1, DownloadStatus::failed,
         [&](const QList<DownloadItem *> &items) {
             // The engine's own words about the missing piece. With fragments fetched in
             // parallel, which of its two error lines comes last varies from run to run.
             const QString message = items[0]->errorMessage().value_or(QString());
             EXPECT_TRUE(message.contains(u"fragment 3 not found"_s) || message.contains(u"HTTP Error 404"_s))
                 << message.toStdString();
             EXPECT_FALSE(items[0]->outputFile());
             EXPECT_FALSE(server.requests(u"/gap/seg2.ts"_s).isEmpty());
             EXPECT_EQ(QDir(output).entryList(QDir::Files), filesBefore);
             EXPECT_TRUE(history->entries().isEmpty());
         },
         // The engine's retries of the missing segment without their pauses.
         {u"--retry-sleep"_s, u"fragment:0"_s}},
        {"missing file",
         [&] { return server.url(u"/missing.mp4"_s); }, {}, 1, DownloadStatus::failed,
         [&](const QList<DownloadItem *> &items) {
             // The engine's own words, not a generic text.
             EXPECT_TRUE(items[0]->errorMessage().value_or(QString()).contains(u"HTTP Error 404"_s))
                 << items[0]->errorMessage().value_or(QString()).toStdString();
             EXPECT_TRUE(history->entries().isEmpty());
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.prepare)
            c.prepare();
        DownloadItem *added = addOne(c.serve());
        ASSERT_TRUE(added);
        added->setExtraArgs(c.extraArgs);
        ASSERT_TRUE(waitForEnd());
        const QList<DownloadItem *> items = manager->items();
        ASSERT_EQ(items.size(), c.items);
        for (const DownloadItem *item : items)
            EXPECT_EQ(item->status(), c.status) << item->errorMessage().value_or(QString()).toStdString() << "\n"
                                                << logs.value(item->id()).toStdString();
        c.check(items);
        if (c.status == DownloadStatus::finished) {
            EXPECT_EQ(partialEntries(), QStringList());
        }

        // A clean queue, settings and history for the next case.
        manager.reset();
        clearHistory();
        settings->setConcurrentFragments(AppSettings().concurrentFragments());
        makeQueue();
        ASSERT_TRUE(TestEnvironment::waitFor([this] { return manager->engineReady(); }, 120000));
    }
}

TEST_F(RealEngine, PausedDownloadResumesFromItsPartialFile)
{
    const QByteArray content = serveSteady(u"long.mp4"_s, 4, u"2M"_s);
    server.setThrottle(u"/long.mp4"_s, content.size() / 8);
    DownloadItem *item = addOne(server.url(u"/long.mp4"_s));
    ASSERT_TRUE(item);
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return item->downloadedBytes() > content.size() / 5; }, 120000));
    keepLogs();
    manager->pause(item);
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return manager->runningJobs() == 0; }, 60000));
    EXPECT_EQ(item->status(), DownloadStatus::paused);

    server.setThrottle(u"/long.mp4"_s, 0);
    manager->resume(item);
    ASSERT_TRUE(waitForEnd());
    ASSERT_EQ(item->status(), DownloadStatus::finished) << logs.value(item->id()).toStdString();
    EXPECT_TRUE(logs.value(item->id()).contains(u"Resuming download at byte"_s)) << logs.value(item->id()).toStdString();
    // Both runs started from the probe's document: no extraction, no request but the media's.
    EXPECT_FALSE(logs.value(item->id()).contains(u"[generic]"_s)) << logs.value(item->id()).toStdString();
    // The second run asked only for the rest.
    const QList<TestHttpServer::Request> requests = server.requests(u"/long.mp4"_s);
    EXPECT_EQ(requests.size(), 3); // the probe, the first run, the resumed run
    ASSERT_FALSE(requests.isEmpty());
    EXPECT_TRUE(requests.last().header("range").startsWith("bytes=")) << requests.last().header("range").toStdString();
    EXPECT_NE(requests.last().header("range"), "bytes=0-");
    ASSERT_TRUE(item->outputFile());
    EXPECT_NEAR(probeFile(*item->outputFile()).duration, 4.0, 0.5);
}

// The earlier program of the test below: downloads one link on the real engine until killed.
TEST(RealEngineChild, DISABLED_DownloadsUntilKilled)
{
    QueueWorld world;
    world.openWorld(bundleDir, qEnvironmentVariable("KESTRO_CHILD_OUTPUT"), TestEnvironment::root() + u"/history.json"_s);
    world.makeQueue();
    ASSERT_TRUE(world.waitForEngineCheck(120000));
    world.manager->add({qEnvironmentVariable("KESTRO_CHILD_URL")});
    TestEnvironment::waitFor([] { return false; }, 300000);
    FAIL() << "was not killed";
}

TEST_F(RealEngine, ChangedResourceAfterAnInterruptedRunStartsAfresh)
{
    for (const bool restored : {true, false}) {
        SCOPED_TRACE(restored ? "resumed after restart" : "added again");
        // An earlier program is killed in the middle of the download.
        serveInterruptedClip();
        ASSERT_FALSE(HasFatalFailure());
        const QString url = server.url(u"/clip.mp4"_s);

        // The server's file changes: another clip, twice as long.
        runTool(u"ffmpeg"_s, lavfiInputs(6) + h264 + aac + QStringList{u"-shortest"_s, u"clip.mp4"_s}, media);
        server.addFile(u"/clip.mp4"_s, readFile(media + u"/clip.mp4"_s), "video/mp4");
        server.setResponseHeaders(u"/clip.mp4"_s, {{"Last-Modified", "Sat, 12 Dec 2026 10:00:00 GMT"}});
        server.setThrottle(u"/clip.mp4"_s, 0);
        DownloadItem *item = continueInterrupted(url, restored);
        ASSERT_TRUE(item);
        ASSERT_TRUE(waitForEnd());
        ASSERT_EQ(item->status(), DownloadStatus::finished) << logs.value(item->id()).toStdString();
        EXPECT_FALSE(logs.value(item->id()).contains(u"Resuming download at byte"_s)) << logs.value(item->id()).toStdString();
        EXPECT_TRUE(server.requests(u"/clip.mp4"_s).last().header("range").isEmpty());
        ASSERT_TRUE(item->outputFile());
        EXPECT_NEAR(probeFile(*item->outputFile()).duration, 6.0, 0.5);
        // Decoding the whole file finds nothing broken.
        QProcess decode;
        decode.start(helper(u"ffmpeg"_s), {u"-v"_s, u"error"_s, u"-i"_s, *item->outputFile(), u"-f"_s, u"null"_s, u"-"_s});
        ASSERT_TRUE(decode.waitForFinished(120000));
        EXPECT_EQ(decode.exitCode(), 0);
        EXPECT_TRUE(decode.readAllStandardError().isEmpty());
        EXPECT_EQ(partialEntries(), QStringList());

        QFile::remove(*item->outputFile());
        manager->clearFinished();
    }
}

TEST_F(RealEngine, CancelLeavesNoProcessAndNoPartialFolder)
{
    const QByteArray content = serveMade(u"slow.mp4"_s, lavfiInputs(3) + h264 + aac + QStringList{u"-shortest"_s},
                                         "video/mp4");
    server.setThrottle(u"/slow.mp4"_s, 4096);
    const QString url = server.url(u"/slow.mp4"_s);
    DownloadItem *item = addOne(url);
    ASSERT_TRUE(item);
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return item->downloadedBytes() > 0; }, 120000));
    const QString partials = item->temporaryDirectory();
    ASSERT_TRUE(QFileInfo::exists(partials));
    EXPECT_FALSE(enginesOf(url, partials).isEmpty());

    manager->cancel(item);
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return manager->runningJobs() == 0; }, 60000));
    EXPECT_TRUE(TestEnvironment::waitFor([&] { return enginesOf(url, partials).isEmpty(); }, 60000));
    EXPECT_TRUE(TestEnvironment::waitFor([&] { return !QFileInfo::exists(partials); }, 60000));
    EXPECT_EQ(partialEntries(), QStringList());
    EXPECT_TRUE(history->entries().isEmpty());
}

TEST_F(RealEngine, BrowserSessionGoesOnlyToItsOrigin)
{
    // The session's page redirects to a file on a second origin (another port).
    TestHttpServer other;
    ASSERT_TRUE(other.start());
    const QByteArray content = serveMade(u"held.mp4"_s, lavfiInputs(1) + h264 + aac + QStringList{u"-shortest"_s},
                                         "video/mp4");
    other.addFile(u"/held.mp4"_s, content, "video/mp4");
    server.addRedirect(u"/moved.mp4"_s, other.url(u"/held.mp4"_s).toUtf8());

    const QString direct = server.url(u"/held.mp4"_s);
    const QString moved = server.url(u"/moved.mp4"_s);
    for (const QString &url : {direct, moved}) {
        SCOPED_TRACE(url.toStdString());
        BrowserSession session;
        session.cookies = {{u"sid"_s, u"cookie-value-42"_s, u"127.0.0.1"_s, u"/"_s, false, true, std::nullopt}};
        session.requests = {{url, {{u"Authorization"_s, u"Bearer auth-token-7"_s}, {u"X-Session"_s, u"kept"_s}}}};
        DownloadItem *item = addOne(url, session);
        ASSERT_TRUE(item);
        ASSERT_TRUE(waitForEnd());
        EXPECT_EQ(item->status(), DownloadStatus::finished)
            << item->errorMessage().value_or(QString()).toStdString() << "\n" << logs.value(item->id()).toStdString();

        const QString path = QUrl(url).path();
        const QList<TestHttpServer::Request> own = server.requests(path);
        ASSERT_FALSE(own.isEmpty());
        for (const TestHttpServer::Request &request : own) {
            EXPECT_EQ(request.header("authorization"), "Bearer auth-token-7");
            EXPECT_EQ(request.header("x-session"), "kept");
            EXPECT_TRUE(request.header("cookie").contains("sid=cookie-value-42")) << request.header("cookie").toStdString();
        }
        for (const TestHttpServer::Request &request : other.requests()) {
            EXPECT_TRUE(request.header("authorization").isEmpty());
            EXPECT_TRUE(request.header("x-session").isEmpty());
        }
        if (url == moved) {
            EXPECT_FALSE(other.requests(u"/held.mp4"_s).isEmpty());
        }
        // The download started from the probe's document, which the session's cookies made.
        EXPECT_FALSE(logs.value(item->id()).contains(u"[generic]"_s)) << logs.value(item->id()).toStdString();
        if (url == direct) {
            EXPECT_EQ(server.requests(path).size(), 2); // the probe and the download
        } else {
            // Only the probe met the redirect: the document leads the download straight to the file.
            EXPECT_EQ(server.requests(path).size(), 1);
        }
        EXPECT_EQ(partialEntries(), QStringList());

        // Neither secret in anything the user or a later run can read.
        EXPECT_FALSE(logs.value(item->id()).isEmpty());
        QByteArray visible = logs.value(item->id()).toUtf8() + item->errorMessage().value_or(QString()).toUtf8()
                             + item->errorDetails().value_or(QString()).toUtf8() + item->statusLine().toUtf8();
        visible += readFile(TestEnvironment::root() + u"/history.json"_s);
        EXPECT_FALSE(visible.contains("cookie-value-42"));
        EXPECT_FALSE(visible.contains("auth-token-7"));
        manager->clearFinished();
    }
}

// A single video downloads from the probe's document: the engine's log of the run shows no
// extraction step, and the site sees no second round of requests for the page.
TEST_F(RealEngine, SingleVideoDownloadsFromTheProbesDocument)
{
    serveMade(u"clip.mp4"_s, lavfiInputs(2) + h264 + aac + QStringList{u"-shortest"_s}, "video/mp4");
    server.addFile(u"/page.html"_s,
                   "<!DOCTYPE html><html><head><title>One clip</title></head><body>"
                   "<video src=\"/clip.mp4\"></video></body></html>",
                   "text/html; charset=utf-8");
    struct Case
    {
        const char *name;
        QString link;
        QHash<QString, qsizetype> requests; // path -> requests of probe and download together
    };
    const Case cases[] = {
        {"direct file", server.url(u"/clip.mp4"_s), {{u"/clip.mp4"_s, 2}}},
        {"page with one video", server.url(u"/page.html"_s), {{u"/page.html"_s, 1}, {u"/clip.mp4"_s, 3}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DownloadItem *item = addOne(c.link);
        ASSERT_TRUE(item);
        ASSERT_TRUE(waitForEnd());
        const QString log = logs.value(item->id());
        ASSERT_EQ(item->status(), DownloadStatus::finished) << log.toStdString();
        EXPECT_TRUE(log.contains(u"[info]"_s)) << log.toStdString();
        EXPECT_FALSE(log.contains(u"Extracting URL"_s)) << log.toStdString();
        EXPECT_FALSE(log.contains(u"[generic]"_s)) << log.toStdString();
        for (auto it = c.requests.cbegin(); it != c.requests.cend(); ++it)
            EXPECT_EQ(server.requests(it.key()).size(), it.value()) << it.key().toStdString();
        ASSERT_TRUE(item->outputFile());
        EXPECT_EQ(probeFile(*item->outputFile()).streams, (QStringList{u"audio"_s, u"video"_s}));
        EXPECT_EQ(partialEntries(), QStringList());
        QFile::remove(*item->outputFile());
        manager->clearFinished();
    }
}

// The download of an analysed video runs in the engine process that analysed it: while it
// downloads, the only engine of the link is the probe's, and no engine of its own starts.
TEST_F(RealEngine, ProbesEngineRunsTheDownload)
{
    const QByteArray content = serveSteady(u"slow.mp4"_s, 3, u"1M"_s);
    server.setThrottle(u"/slow.mp4"_s, content.size() / 4);
    const QString link = server.url(u"/slow.mp4"_s);
    DownloadItem *item = addOne(link);
    ASSERT_TRUE(item);
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return item->downloadedBytes() > 0; }, 120000));
    const QList<qint64> engines = processesMentioning(link);
    ASSERT_EQ(engines.size(), 1);
    const QList<QByteArray> commandLine = readFile(u"/proc/%1/cmdline"_s.arg(engines.first())).split('\0');
    EXPECT_TRUE(commandLine.contains("-J"));
    // No engine started for the download names the item's folder.
    EXPECT_TRUE(processesMentioning(item->temporaryDirectory()).isEmpty());

    ASSERT_TRUE(waitForEnd());
    const QString log = logs.value(item->id());
    ASSERT_EQ(item->status(), DownloadStatus::finished) << log.toStdString();
    EXPECT_TRUE(log.contains(u"[download]"_s)) << log.toStdString();
    EXPECT_FALSE(log.contains(u"Extracting URL"_s)) << log.toStdString();
    EXPECT_EQ(server.requests(u"/slow.mp4"_s).size(), 2); // the probe, the download
    ASSERT_TRUE(item->outputFile());
    EXPECT_NEAR(probeFile(*item->outputFile()).duration, 3.0, 0.5);
    EXPECT_TRUE(processesMentioning(link).isEmpty());
    EXPECT_EQ(partialEntries(), QStringList());
}

// An analysed item that has to wait for a download slot keeps no engine waiting with it; it
// downloads later from the stored document with an engine of its own.
TEST_F(RealEngine, ItemWaitingForASlotKeepsNoEngine)
{
    settings->setMaxConcurrent(1);
    const QByteArray content = serveMade(u"one.mp4"_s, lavfiInputs(2) + h264 + aac + QStringList{u"-shortest"_s},
                                         "video/mp4");
    server.addFile(u"/two.mp4"_s, content, "video/mp4");
    for (const QString &path : {u"/one.mp4"_s, u"/two.mp4"_s})
        server.setThrottle(path, content.size() / 3);
    manager->add({server.url(u"/one.mp4"_s), server.url(u"/two.mp4"_s)});
    ASSERT_EQ(manager->items().size(), 2);
    DownloadItem *waiting = nullptr;
    ASSERT_TRUE(TestEnvironment::waitFor(
        [&] {
            const QList<DownloadItem *> items = manager->items();
            for (int i = 0; i < 2; ++i) {
                if (items[i]->downloadedBytes() > 0 && items[1 - i]->status() == DownloadStatus::pending)
                    waiting = items[1 - i];
            }
            return waiting != nullptr;
        },
        120000));
    EXPECT_FALSE(waiting->takeContinuation());
    EXPECT_TRUE(TestEnvironment::waitFor([&] { return processesMentioning(waiting->url()).isEmpty(); }));

    ASSERT_TRUE(waitForEnd());
    for (const DownloadItem *item : manager->items())
        EXPECT_EQ(item->status(), DownloadStatus::finished) << logs.value(item->id()).toStdString();
    EXPECT_FALSE(logs.value(waiting->id()).contains(u"Extracting URL"_s)) << logs.value(waiting->id()).toStdString();
}

// The media address in the stored document has expired by the time the download starts (the
// server refuses it): the item downloads from its link at once, and only once, without showing
// a failure in between.
TEST_F(RealEngine, RefusedStoredDocumentFallsBackToTheLinkOnce)
{
    const QByteArray clip = serveMade(u"a.mp4"_s, lavfiInputs(2) + h264 + aac + QStringList{u"-shortest"_s}, "video/mp4");
    const auto page = [](const char *media) -> QByteArray {
        return QByteArray("<!DOCTYPE html><html><head><title>One clip</title></head><body><video src=\"/")
               + media + "\"></video></body></html>";
    };
    server.addFile(u"/page.html"_s, page("a.mp4"), "text/html; charset=utf-8");

    // Held after its analysis while the site moves on.
    manager->pauseAll();
    DownloadItem *item = addOne(server.url(u"/page.html"_s));
    ASSERT_TRUE(item);
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return item->status() == DownloadStatus::pending; }, 120000));
    ASSERT_TRUE(QFileInfo::exists(item->temporaryDirectory() + u"/probe.info.json"_s));
    // The probe's engine does not wait for a download that is held: it ends within seconds.
    EXPECT_TRUE(TestEnvironment::waitFor([&] { return processesMentioning(server.url(u"/page.html"_s)).isEmpty(); },
                                         30000));
    server.addStatus(u"/a.mp4"_s, 403);
    server.addFile(u"/b.mp4"_s, clip, "video/mp4");
    server.addFile(u"/page.html"_s, page("b.mp4"), "text/html; charset=utf-8");

    QList<DownloadStatus> seen;
    QObject::connect(item, &DownloadItem::changed, item, [&seen, item] {
        if (seen.isEmpty() || seen.last() != item->status())
            seen.append(item->status());
    });
    manager->resumeAll();
    ASSERT_TRUE(waitForEnd());
    const QString log = logs.value(item->id());
    ASSERT_EQ(item->status(), DownloadStatus::finished) << log.toStdString();
    EXPECT_FALSE(seen.contains(DownloadStatus::failed));
    EXPECT_FALSE(item->errorMessage());
    // One refused request from the document's run, one extraction of the page by the link's run.
    EXPECT_EQ(server.requests(u"/a.mp4"_s).size(), 1);
    EXPECT_EQ(server.requests(u"/page.html"_s).size(), 2);
    EXPECT_EQ(log.count(u"Extracting URL"_s), 1) << log.toStdString();
    EXPECT_FALSE(log.contains(u"403"_s)) << log.toStdString();
    ASSERT_TRUE(item->outputFile());
    EXPECT_EQ(probeFile(*item->outputFile()).streams, (QStringList{u"audio"_s, u"video"_s}));
    EXPECT_EQ(partialEntries(), QStringList());
}

// An earlier program's partial files of the same resource are continued, by a run that starts
// from the new analysis's document, whether the item is listed again after a restart or the
// link is added again.
TEST_F(RealEngine, InterruptedRunContinuesFromTheProbesDocument)
{
    for (const bool restored : {true, false}) {
        SCOPED_TRACE(restored ? "resumed after restart" : "added again");
        const QByteArray content = serveInterruptedClip();
        ASSERT_FALSE(HasFatalFailure());
        const QString url = server.url(u"/clip.mp4"_s);
        server.setThrottle(u"/clip.mp4"_s, 0);
        const qsizetype before = server.requests(u"/clip.mp4"_s).size();

        DownloadItem *item = continueInterrupted(url, restored);
        ASSERT_TRUE(item);
        ASSERT_TRUE(waitForEnd());
        const QString log = logs.value(item->id());
        ASSERT_EQ(item->status(), DownloadStatus::finished) << log.toStdString();
        EXPECT_TRUE(log.contains(u"Resuming download at byte"_s)) << log.toStdString();
        EXPECT_FALSE(log.contains(u"[generic]"_s)) << log.toStdString();
        // The new analysis, then the rest of the file only.
        const QList<TestHttpServer::Request> requests = server.requests(u"/clip.mp4"_s).mid(before);
        ASSERT_EQ(requests.size(), 2);
        EXPECT_TRUE(requests.last().header("range").startsWith("bytes=")) << requests.last().header("range").toStdString();
        EXPECT_NE(requests.last().header("range"), "bytes=0-");
        ASSERT_TRUE(item->outputFile());
        EXPECT_NEAR(probeFile(*item->outputFile()).duration, 3.0, 0.5);
        EXPECT_EQ(partialEntries(), QStringList());

        QFile::remove(*item->outputFile());
        manager->clearFinished();
    }
}
