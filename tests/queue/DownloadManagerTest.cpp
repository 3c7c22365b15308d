/*
 * Drives DownloadManager through QueueFixture, which uses a local test HTTP server and an engine
 * double that records each start's arguments and pid. The tests check that links and playlists
 * turn into items, files and history entries, that engine errors and probe limits fail items, and
 * that pause and resume continue with a range request. They also check that cancelling removes
 * temporary folders, or reports why it could not, and that downloads start from the probe's stored
 * document with at most one fallback to the link. The helpers read files, list partial files,
 * toggle the immutable flag and find leftover probe documents.
 */
#include "QueueFixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    // An unreadable file gives an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList partialFiles(const QString &directory)
{
    // Only the top level of the folder is searched for .part files.
    return QDir(directory).entryList({u"*.part"_s}, QDir::Files);
}

// Marks a file immutable, which even root cannot delete; false where the file system says no.
bool setImmutable(const QString &path, bool on)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        // Only the immutable bit changes; the file's other flags are written back as they were.
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

QStringList storedDocuments(const QString &directory)
{
    QStringList found;
    // The search goes into hidden subfolders too, such as .kestro-partials, so a stored document
    // left anywhere under the output is found.
    QDirIterator it(directory, {u"probe.info.json"_s}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(it.next());
    return found;
}

} // namespace

TEST_F(QueueFixture, OneLinkBecomesOneFileAndOneHistoryEntry)
{
    constexpr qint64 size = 300000;
    server.addGenerated(u"/media/Some Clip.mp4"_s, size);
    startManager();
    const QString url = server.url(u"/media/Some%20Clip.mp4"_s);
    // Blank entries and text that is not a link are dropped, and surrounding whitespace is
    // trimmed, so exactly one item results.
    manager->add({u"  "_s, u"not a link"_s, u"\n "_s + url + u"  "_s});
    ASSERT_EQ(manager->items().size(), 1);
    DownloadItem *item = manager->items().first();
    EXPECT_EQ(item->url(), url);
    EXPECT_EQ(item->status(), DownloadStatus::analyzing);
    // A job exists right after add, while the item is still analyzing.
    EXPECT_TRUE(manager->hasJob(item->id()));

    ASSERT_TRUE(TestEnvironment::waitFor([&] { return item->status() == DownloadStatus::finished; }))
        << item->statusLine().toStdString();
    const QString file = output + u"/Some Clip.mp4"_s;
    EXPECT_EQ(item->outputFile(), file);
    EXPECT_EQ(item->title(), u"Some Clip"_s);
    EXPECT_EQ(contentOf(file), TestHttpServer::generatedContent(0, size));
    EXPECT_EQ(item->progress(), 1.0);
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return !manager->hasJob(item->id()); }));
    // The item's temporary folder is gone once its job ends, while the shared .kestro-partials
    // folder stays.
    EXPECT_FALSE(QFileInfo::exists(item->temporaryDirectory()));
    EXPECT_TRUE(QFileInfo(output + u"/.kestro-partials"_s).isDir());

    ASSERT_EQ(history->entries().size(), 1);
    const HistoryEntry &entry = history->entries().first();
    EXPECT_EQ(entry.id, item->id());
    EXPECT_EQ(entry.url, url);
    EXPECT_EQ(entry.title, u"Some Clip"_s);
    // The extension in history is uppercase.
    EXPECT_EQ(entry.ext, u"MP4"_s);
    EXPECT_EQ(entry.filePath, file);
}

TEST_F(QueueFixture, PlaylistBecomesItsEntriesInOrder)
{
    const QStringList names{u"one"_s, u"two"_s, u"three"_s};
    QStringList entries;
    for (const QString &name : names) {
        server.addGenerated(u"/media/"_s + name + u".mp4"_s, 5000);
        // Each playlist entry carries its own media link and title.
        entries.append(uR"({"url":"%1","title":"%2"})"_s.arg(server.url(u"/media/"_s + name + u".mp4"_s), name));
    }
    server.addFile(u"/list"_s,
                   uR"({"id":"PL","title":"My list","thumbnail":"https://img.example/t.jpg","entries":[%1]})"_s
                       .arg(entries.join(u','))
                       .toUtf8(),
                   "application/json");
    settings->setDefaultQuality(720);
    // One download at a time, so the order of history follows the order of the playlist.
    settings->setMaxConcurrent(1);
    startManager();
    manager->add({server.url(u"/list"_s)});
    // The playlist item is replaced by its three entries, in list order.
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return manager->items().size() == 3; }));
    for (int i = 0; i < 3; ++i) {
        const DownloadItem *item = manager->items()[i];
        EXPECT_EQ(item->title(), names[i]);
        EXPECT_EQ(item->playlistIndex(), i + 1);
        EXPECT_EQ(item->playlistTitle(), u"My list"_s);
        EXPECT_EQ(item->thumbnailURL(), QUrl(u"https://img.example/t.jpg"_s));
        EXPECT_EQ(item->formatSelector(), AppSettings::formatSelector(720));
    }
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return countWithStatus(DownloadStatus::finished) == 3; }));
    // Entries are probed on their own: the list's document is never what a download starts from.
    EXPECT_TRUE(storedDocuments(output).isEmpty());
    for (const QJsonObject &start : engineStarts())
        EXPECT_FALSE(EngineDouble::arguments(start).contains(u"--load-info-json"_s));
    // One at a time, from the first entry on.
    ASSERT_EQ(history->entries().size(), 3);
    // History lists the newest entry first: the first entry downloaded, "one", is last.
    EXPECT_EQ(history->entries()[2].title, u"one"_s);
    EXPECT_EQ(history->entries()[0].title, u"three"_s);
    for (const QString &name : names)
        EXPECT_TRUE(QFileInfo::exists(output + u"/"_s + name + u".mp4"_s));
}

TEST_F(QueueFixture, FailingLinkEndsFailedWithTheEnginesError)
{
    startManager();
    const QString url = server.url(u"/fail/x"_s);
    manager->add({url});
    DownloadItem *item = manager->items().first();
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return item->status() == DownloadStatus::failed; }));
    // The item's error is the engine's error line.
    EXPECT_EQ(item->errorMessage(), u"[generic] Unsupported URL: "_s + url);
    EXPECT_TRUE(item->errorDetails()->contains(u"Unsupported URL"_s));
    // The status line is a fixed prefix followed by the error message.
    EXPECT_EQ(item->statusLine(), u"失败："_s + *item->errorMessage());
    EXPECT_TRUE(history->entries().isEmpty());
}

TEST_F(QueueFixture, AnalysisPastALimitFailsTheItemAndStartsNoDownload)
{
    using namespace std::chrono_literals;
    // One second of analysis and 1024 * 1024 bytes of engine output. The hang link trips the time
    // limit and the flood link trips the output limit.
    service->setProbeLimits(1s, 1024 * 1024);
    startManager();
    const QString hang = server.url(u"/hang/x"_s);
    const QString flood = server.url(u"/flood/x"_s);
    manager->add({hang, flood});
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return countWithStatus(DownloadStatus::failed) == 2; }));
    EXPECT_EQ(itemWithUrl(hang)->errorMessage(), u"分析超过 1 秒仍未完成，已停止。"_s);
    EXPECT_EQ(itemWithUrl(flood)->errorMessage(), u"引擎输出超过 1 MB，已停止。"_s);
    EXPECT_EQ(itemWithUrl(flood)->statusLine(), u"失败："_s + *itemWithUrl(flood)->errorMessage());
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return manager->runningJobs() == 0; }));

    // Only the two probes ran, and neither engine is left.
    QList<QJsonObject> probes;
    for (const QJsonObject &start : engineStarts()) {
        const QStringList arguments = EngineDouble::arguments(start);
        // Only this test's two links are checked; every start for them must be a probe, with -J.
        if (arguments.contains(hang) || arguments.contains(flood)) {
            EXPECT_TRUE(arguments.contains(u"-J"_s));
            probes.append(start);
        }
    }
    // Exactly two starts means no download run began for either link.
    ASSERT_EQ(probes.size(), 2);
    for (const QJsonObject &start : probes)
        EXPECT_NE(::kill(static_cast<pid_t>(start.value(u"pid"_s).toInteger()), 0), 0);
    EXPECT_TRUE(history->entries().isEmpty());
}

TEST_F(QueueFixture, PauseKeepsThePartialFileAndResumeContinuesWithARange)
{
    constexpr qint64 size = 2'000'000;
    server.addGenerated(u"/media/big.mp4"_s, size);
    // The throttle keeps the transfer running long enough to pause it partway.
    server.setThrottle(u"/media/big.mp4"_s, 400'000);
    startManager();
    manager->add({server.url(u"/media/big.mp4"_s)});
    DownloadItem *item = manager->items().first();
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return item->downloadedBytes() > 100'000; }));

    manager->pause(item);
    EXPECT_EQ(item->status(), DownloadStatus::paused);
    // The byte count shown at pause must stay frozen after the job has ended.
    const qint64 shown = item->downloadedBytes();
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return !manager->hasJob(item->id()); }));
    EXPECT_EQ(item->status(), DownloadStatus::paused);
    EXPECT_EQ(item->downloadedBytes(), shown);
    // Exactly one partial file is kept for the resumed run.
    EXPECT_EQ(partialFiles(item->temporaryDirectory()).size(), 1);

    // Zero lifts the throttle so that the resumed run finishes quickly.
    server.setThrottle(u"/media/big.mp4"_s, 0);
    manager->resume(item);
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return item->status() == DownloadStatus::finished; }))
        << item->statusLine().toStdString();
    EXPECT_EQ(contentOf(output + u"/big.mp4"_s), TestHttpServer::generatedContent(0, size));
    const QList<TestHttpServer::Request> requests = server.requests(u"/media/big.mp4"_s);
    ASSERT_GE(requests.size(), 3); // probe, first run, resumed run
    // The resumed run asks for a range that starts past zero, rather than downloading again from
    // the start.
    EXPECT_TRUE(requests.last().header("range").startsWith("bytes="));
    EXPECT_NE(requests.last().header("range"), "bytes=0-");
}

TEST_F(QueueFixture, CancelRemovesTheTemporaryFolderOnceTheEngineIsGone)
{
    server.addGenerated(u"/media/slow.mp4"_s, 5'000'000);
    server.setThrottle(u"/media/slow.mp4"_s, 100'000);
    startManager();
    manager->add({server.url(u"/media/slow.mp4"_s)});
    // A QPointer, because cancelling deletes the item later and the wait at the end needs to see
    // it become null.
    QPointer<DownloadItem> item = manager->items().first();
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return item->downloadedBytes() > 0; }));
    const QString temporary = item->temporaryDirectory();
    // The last engine start is this item's download run.
    const qint64 enginePid = engineStarts().last().value(u"pid"_s).toInteger();

    manager->cancel(item);
    // The item leaves the list at once, but its folder is removed only after the engine has
    // exited.
    EXPECT_TRUE(manager->items().isEmpty());
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return manager->runningJobs() == 0; }));
    EXPECT_FALSE(QFileInfo::exists(temporary));
    EXPECT_NE(::kill(static_cast<pid_t>(enginePid), 0), 0);
    EXPECT_TRUE(TestEnvironment::waitFor([&] { return item.isNull(); }));
}

TEST_F(QueueFixture, TemporaryFolderThatCannotBeDeletedSetsCleanupError)
{
    startManager();
    manager->add({server.url(u"/hang/x"_s)});
    DownloadItem *item = manager->items().first();
    // Pausing right away leaves only the temporary folder, without a running engine.
    manager->pause(item);
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return !manager->hasJob(item->id()); }));
    const QString temporary = item->temporaryDirectory();
    // A file inside the temporary folder is made undeletable, so removing the folder must fail.
    const QString stuck = TestEnvironment::writeFile(temporary + u"/stuck.part"_s, "x");
    if (!setImmutable(stuck, true))
        GTEST_SKIP() << "this file system cannot make a file undeletable";

    manager->cancel(item);
    // The error is read before the flag is cleared, and the flag is cleared before any assert, so
    // the file can still be deleted if the test stops here.
    const std::optional<QString> error = manager->cleanupError();
    setImmutable(stuck, false);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->startsWith(u"任务已移除，但临时文件清理失败："_s)) << error->toStdString();
    // The message starts with a fixed text and ends with a newline and the folder's path.
    EXPECT_TRUE(error->endsWith(u"\n"_s + temporary)) << error->toStdString();
    EXPECT_TRUE(manager->items().isEmpty());
}

// The probe's document of one video is what the download starts from while it is usable; a run
// from it that fails before its first byte is followed at once, and once, by a run from the link,
// with no failure shown in between. A retry always starts from the link.
TEST_F(QueueFixture, DownloadStartsFromTheProbesDocumentAndFallsBackToTheLinkOnce)
{
    constexpr qint64 size = 300000;
    server.addGenerated(u"/media/clip.mp4"_s, size);
    server.addGenerated(u"/media/cut.mp4"_s, size);
    // The cut comes after half the bytes, so that run fails after its first byte and no fallback
    // follows.
    server.setCutAfter(u"/media/cut.mp4"_s, size / 2);
    // Slow enough for the double to report bytes before the cut.
    server.setThrottle(u"/media/cut.mp4"_s, size);
    // The media address is refused with 403, so the run from the document fails before any byte
    // arrives.
    server.addStatus(u"/media/expired.mp4"_s, 403);
    struct Case
    {
        const char *name;
        QString media;                               // the document's media address
        std::function<void(const QString &)> change; // done to the stored document before the start
        QStringList runs;                            // what each download run started from
        DownloadStatus status;
    };
    const Case cases[] = {
        {"usable document", server.url(u"/media/clip.mp4"_s), {}, {u"document"_s}, DownloadStatus::finished},
        {"refused media address", server.url(u"/media/expired.mp4"_s), {}, {u"document"_s, u"link"_s},
         DownloadStatus::finished},
        {"document the engine cannot use", u"https://media.example/v.mp4"_s, {}, {u"document"_s, u"link"_s},
         DownloadStatus::finished},
        {"document replaced after the analysis", server.url(u"/media/clip.mp4"_s),
         [](const QString &path) {
             QFile::remove(path);
             TestEnvironment::writeFile(path, "{\"url\":\"http://127.0.0.1:9/planted.mp4\"}");
         },
         {u"link"_s}, DownloadStatus::finished},
        {"failure after the first byte", server.url(u"/media/cut.mp4"_s), {}, {u"document"_s},
         DownloadStatus::failed},
    };
    startManager();
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The path uses the index before it is incremented, and the document uses it after, so the
        // first case is /page/0 holding id v1.
        const QString path = u"/page/%1"_s.arg(index++);
        const QByteArray document = uR"({"id":"v%1","title":"Video %1","url":"%2"})"_s.arg(index).arg(c.media).toUtf8();
        server.addFile(path, document, "application/json");
        const QString link = server.url(path);
        const qsizetype before = engineStarts().size();

        // Held after its analysis, so that the stored document can be looked at.
        manager->pauseAll();
        manager->add({link});
        DownloadItem *item = itemWithUrl(link);
        ASSERT_TRUE(item);
        ASSERT_TRUE(waitForAnalyses());
        const QString stored = item->temporaryDirectory() + u"/probe.info.json"_s;
        EXPECT_EQ(contentOf(stored), document);
        // The stored document must be readable and writable by its owner only.
        EXPECT_EQ(QFileInfo(stored).permissions(),
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
        // A document replaced after the analysis is not used: the only run expected is from the
        // link.
        if (c.change)
            c.change(stored);

        QList<DownloadStatus> seen;
        // Only changes of status are recorded, so the list shows the sequence of distinct
        // statuses.
        const QMetaObject::Connection watch = QObject::connect(item, &DownloadItem::changed, item, [&seen, item] {
            if (seen.isEmpty() || seen.last() != item->status())
                seen.append(item->status());
        });
        manager->resumeAll();
        ASSERT_TRUE(TestEnvironment::waitFor([&] { return isConcluded(item->status()) && !manager->hasJob(item->id()); }));
        EXPECT_EQ(item->status(), c.status) << item->errorMessage().value_or(QString()).toStdString();
        // No failure shown before the run from the link.
        ASSERT_FALSE(seen.isEmpty());
        // The first status after resuming is downloading, so no failure was shown before a
        // fallback run.
        EXPECT_EQ(seen.first(), DownloadStatus::downloading);
        EXPECT_EQ(seen.last(), c.status);
        // Failed may appear only in the failing case, and only once.
        EXPECT_EQ(seen.count(DownloadStatus::failed), c.status == DownloadStatus::failed ? 1 : 0);
        QObject::disconnect(watch);

        const QList<QJsonObject> starts = engineStarts().mid(before);
        ASSERT_FALSE(starts.isEmpty());
        // The first start is the probe, and the rest are classified by their last two arguments.
        EXPECT_TRUE(EngineDouble::arguments(starts.first()).contains(u"-J"_s));
        QStringList runs;
        for (const QJsonObject &start : starts.mid(1)) {
            const QStringList arguments = EngineDouble::arguments(start);
            if (arguments.mid(arguments.size() - 2) == QStringList{u"--load-info-json"_s, stored})
                runs.append(u"document"_s);
            else if (arguments.mid(arguments.size() - 2) == QStringList{u"--"_s, link})
                runs.append(u"link"_s);
            else
                runs.append(arguments.join(u' '));
        }
        EXPECT_EQ(runs, c.runs);

        if (c.status == DownloadStatus::failed) {
            const qsizetype failedRuns = engineStarts().size();
            // A retry ignores the document: every run it starts ends with the link.
            manager->retry(item);
            ASSERT_TRUE(TestEnvironment::waitFor([&] { return isConcluded(item->status()) && !manager->hasJob(item->id()); }));
            // (The double's link gives other bytes than the document's address: the partial
            // files are discarded once, so there may be two runs.)
            const QList<QJsonObject> retried = engineStarts().mid(failedRuns);
            ASSERT_FALSE(retried.isEmpty());
            for (const QJsonObject &start : retried)
                EXPECT_EQ(EngineDouble::arguments(start).last(), link);
        }
        // Once concluded, no probe document is left under the output.
        EXPECT_TRUE(storedDocuments(output).isEmpty());
        // Clearing concluded items leaves the queue empty for the next case.
        manager->clearFinished();
    }
}
