/*
 * Runs downloads and collecting runs of YtDlpService against the engine double in a test bundle,
 * fetching from a local HTTP server. The fixture builds the bundle, turns on the start log, starts
 * the server and creates the service. `start()` turns the service's asynchronous start into a
 * blocking call and keeps each started process so that TearDown can stop it, wait for it and
 * delete it. The tests check session cookie handling and redaction, start failures, progress
 * order, stopping a whole process group, and the cap on over-long output lines.
 */
#include "engine/YtDlpService.h"
#include "EngineDouble.h"
#include "SessionSamples.h"
#include "TestEnvironment.h"
#include "TestHttpServer.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <csignal>
#include <cerrno>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

class EngineRunTest : public ::testing::Test
{
protected:
    // The order matters: the bundle must exist before the service is built on it, and the start
    // log must be on before any engine runs so that every start is counted. A failed server start
    // aborts the test here.
    void SetUp() override
    {
        bundle = TestEnvironment::root() + u"/Brisvane Download"_s;
        EngineDouble::makeBundle(bundle);
        startLog = EngineDouble::enableStartLog();
        ASSERT_TRUE(server.start());
        service = std::make_unique<YtDlpService>(bundle);
    }

    // Each kept process is stopped and awaited with `stopped` set before it is deleted. Stopping a
    // run that already ended does nothing, so finished runs go through the same path. The result
    // of `waitFor` is ignored, so a hung exit only delays teardown.
    void TearDown() override
    {
        for (EngineProcess *process : std::as_const(processes)) {
            YtDlpService::stop(process);
            bool done = false;
            YtDlpService::waitForExit(process, true, &context, [&] { done = true; });
            TestEnvironment::waitFor([&] { return done; });
            delete process;
        }
    }

    // The staging folder sits inside the output folder at .kestro-partials/ITEM.
    // DownloadsThroughTheEngineAfterTheCheck looks there for the 0700 mode, the complete/ file and
    // output.jsonl.
    DownloadOptions options(const QString &path, const QString &outputDir)
    {
        DownloadOptions options;
        options.url = server.url(path);
        options.formatSelector = u"b"_s;
        options.outputDir = outputDir;
        options.filenameTemplate = u"%(title)s.%(ext)s"_s;
        options.temporaryDirectory = outputDir + u"/.kestro-partials/ITEM"_s;
        return options;
    }

    // Starts a run and waits for the outcome of the start.
    YtDlpService::DownloadStart start(const DownloadOptions &options)
    {
        // The optional stays empty until the service calls back. If it never does, `value_or`
        // returns a default DownloadStart with no process, which callers treat as a failed start.
        std::optional<YtDlpService::DownloadStart> outcome;
        service->startDownload(
            options, [this](const YtDlpProgress &p) { progress.append(p); },
            [this](const QString &line) { log.append(line); }, &context,
            [&](const YtDlpService::DownloadStart &start) { outcome = start; });
        EXPECT_TRUE(TestEnvironment::waitFor([&] { return outcome.has_value(); }));
        // Only runs that got a process are kept, since TearDown must stop and delete each one.
        if (outcome && outcome->process)
            processes.append(outcome->process);
        return outcome.value_or(YtDlpService::DownloadStart{});
    }

    // Because ASSERT is inside a void helper, a timeout ends only this helper, not the test. The
    // test then goes on to check the exit code of an unfinished run.
    void waitForExit(EngineProcess *process, bool stopped)
    {
        bool done = false;
        YtDlpService::waitForExit(process, stopped, &context, [&] { done = true; });
        ASSERT_TRUE(TestEnvironment::waitFor([&] { return done; }));
    }

    QString bundle;
    QString startLog;
    TestHttpServer server;
    QObject context;
    std::unique_ptr<YtDlpService> service;
    QList<EngineProcess *> processes;
    QList<YtDlpProgress> progress;
    QStringList log;
};

// Members of a process group that still run; killed orphans may linger as zombies
// until init reaps them, which can take seconds in some sandboxes.
QList<qint64> livingGroupMembers(qint64 group)
{
    QList<qint64> living;
    const QStringList entries = QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        // Entries in /proc that are not processes have no stat file, so the open fails and they
        // are skipped.
        QFile stat(u"/proc/"_s + entry + u"/stat"_s);
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // pid (comm) state ppid pgrp ...
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // Zombies ("Z") are skipped because killed orphans can stay as zombies for a while.
        if (fields.size() > 2 && fields[2].toLongLong() == group && fields[0] != "Z")
            living.append(entry.toLongLong());
    }
    return living;
}


// Session folders are found by name in the temporary directory. The tests expect none once a run
// has ended or failed to start.
QStringList sessionFolders()
{
    return QDir(QDir::tempPath()).entryList({u"kestro-session-*"_s}, QDir::Dirs);
}

} // namespace

TEST_F(EngineRunTest, SessionCookiesReachOnlyTheirHostAndTheFolderGoes)
{
    server.addGenerated(u"/media/s.mp4"_s, 70000);
    service->locateBinaries(QString(), false);
    DownloadOptions download = options(u"/media/s.mp4"_s, TestEnvironment::makeDirectory(u"out"_s));
    download.cookiesBrowser = u"chrome"_s;
    download.session = secretSession(download.url);
    const YtDlpService::DownloadStart started = start(download);
    ASSERT_TRUE(started.process) << started.error.toStdString();
    EXPECT_EQ(sessionFolders().size(), 1);
    waitForExit(started.process, false);
    EXPECT_EQ(started.process->exitCode(), 0) << log.join(u'\n').toStdString();

    const QList<TestHttpServer::Request> requests = server.requests(u"/media/s.mp4"_s);
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.first().header("cookie"), "sid=cookie-value-42");
    const QJsonObject engineStart = EngineDouble::starts(startLog).last();
    EXPECT_TRUE(engineStart.value(u"env_session"_s).toString().endsWith(u"/headers.json"_s));
    EXPECT_FALSE(EngineDouble::arguments(engineStart).contains(u"--cookies-from-browser"_s));
    EXPECT_TRUE(sessionFolders().isEmpty());
}

TEST_F(EngineRunTest, SessionSecretsAreRedactedFromEveryOutputLine)
{
    service->locateBinaries(QString(), false);
    // The percent-encoded query makes the double print the session's cookie value and bearer
    // token. Both must come back replaced by the redaction marker, on standard output and on the
    // ERR:-marked standard error.
    DownloadOptions download = options(u"/echo-stderr/x?text=sid%3Dcookie-value-42%20Bearer%20auth-token-7%20Agent/1"_s,
                                       TestEnvironment::makeDirectory(u"out"_s));
    download.session = secretSession(download.url);
    const YtDlpService::DownloadStart started = start(download);
    ASSERT_TRUE(started.process);
    waitForExit(started.process, false);
    EXPECT_TRUE(log.contains(u"sid=[已隐藏凭据] [已隐藏凭据] Agent/1"_s)) << log.join(u'\n').toStdString();
    EXPECT_TRUE(log.contains(u"ERR: sid=[已隐藏凭据] [已隐藏凭据] Agent/1"_s));
    EXPECT_FALSE(log.join(u'\n').contains(u"cookie-value-42"_s));
    EXPECT_FALSE(log.join(u'\n').contains(u"auth-token-7"_s));
    EXPECT_TRUE(sessionFolders().isEmpty());
}

TEST_F(EngineRunTest, SessionFolderGoesWhenTheStartFails)
{
    service->locateBinaries(QString(), false);
    DownloadOptions download = options(u"/media/x.mp4"_s, TestEnvironment::makeDirectory(u"out"_s));
    download.session = secretSession(download.url);
    // An absolute filename template is refused before any process starts, and the session folder
    // must still be removed.
    download.filenameTemplate = u"/etc/%(title)s"_s;
    EXPECT_FALSE(start(download).process);
    EXPECT_TRUE(sessionFolders().isEmpty());

    // An engine that cannot be executed at all.
    ::chmod(QFile::encodeName(bundle + u"/Contents/Helpers/yt-dlp"_s).constData(), 0755);
    TestEnvironment::writeFile(bundle + u"/Contents/Helpers/yt-dlp"_s, "#!/no/such/interpreter\n");
    download.filenameTemplate = u"%(title)s"_s;
    const YtDlpService::DownloadStart failed = start(download);
    EXPECT_FALSE(failed.process);
    EXPECT_FALSE(failed.error.isEmpty());
    EXPECT_TRUE(sessionFolders().isEmpty());
}

TEST_F(EngineRunTest, DownloadsThroughTheEngineAfterTheCheck)
{
    constexpr qint64 size = 3 * 1024 * 1024 + 17;
    server.addGenerated(u"/media/clip.mp4"_s, size);
    const QString output = TestEnvironment::makeDirectory(u"out dir"_s);

    // Asked while the check runs, the start waits for it instead of failing.
    service->locateBinaries(QString(), false);
    // The check is still running here, so this start proves that a start requested during the
    // check waits for it.
    ASSERT_TRUE(service->isChecking());
    const YtDlpService::DownloadStart started = start(options(u"/media/clip.mp4"_s, output));
    ASSERT_TRUE(started.process) << started.error.toStdString();
    EXPECT_TRUE(service->isAvailable());
    waitForExit(started.process, false);

    EXPECT_EQ(started.process->exitCode(), 0) << log.join(u'\n').toStdString();
    ASSERT_FALSE(progress.isEmpty());
    // Only entries in the downloading phase are compared with the entry before them, so other
    // phases may report smaller byte counts.
    for (qsizetype i = 1; i < progress.size(); ++i) {
        if (progress[i].phase == YtDlpProgress::Phase::downloading) {
            EXPECT_GE(progress[i].downloaded, progress[i - 1].downloaded);
        }
    }
    const auto finished = std::find_if(progress.cbegin(), progress.cend(),
                                       [](const YtDlpProgress &p) { return p.phase == YtDlpProgress::Phase::finished; });
    ASSERT_NE(finished, progress.cend());
    // The finished entry must report the full 3 MiB + 17 bytes, and processing must be the last
    // phase reported.
    EXPECT_EQ(finished->downloaded, size);
    EXPECT_EQ(progress.last().phase, YtDlpProgress::Phase::processing);

    const QString staging = output + u"/.kestro-partials/ITEM"_s;
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(staging).constData(), &status), 0);
    // The mask 07777 drops the file-type bits, leaving the permission, setuid, setgid and sticky
    // bits, which must be exactly 0700.
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    QFile file(staging + u"/complete/clip.mp4"_s);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), TestHttpServer::generatedContent(0, size));
    QFile list(staging + u"/output.jsonl"_s);
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    const QByteArray line = list.readAll();
    ASSERT_TRUE(line.endsWith('\n'));
    // The line is a bare JSON string. Wrapping it in brackets turns it into an array element, so
    // it parses as a document and can be compared with the downloaded file's path.
    EXPECT_EQ(QJsonDocument::fromJson("[" + line + "]").array().first().toString(), file.fileName());

    // The engine check's two queries and the download, nothing else.
    EXPECT_EQ(EngineDouble::starts(startLog).size(), 3);
}

TEST_F(EngineRunTest, StandardErrorLinesAreMarked)
{
    service->locateBinaries(QString(), false);
    const YtDlpService::DownloadStart started =
        start(options(u"/echo-stderr/x?text=hello&exit=3"_s, TestEnvironment::makeDirectory(u"out"_s)));
    ASSERT_TRUE(started.process);
    waitForExit(started.process, false);
    EXPECT_EQ(started.process->exitCode(), 3);
    EXPECT_TRUE(log.contains(u"hello"_s));
    // Both the plain line and the ERR:-prefixed line are expected, and the exit status 3 from the
    // URL must pass through unchanged.
    EXPECT_TRUE(log.contains(u"ERR: hello"_s));
}

TEST_F(EngineRunTest, StopReachesTheWholeGroup)
{
    service->locateBinaries(QString(), false);
    const YtDlpService::DownloadStart started =
        start(options(u"/ignore-term/x"_s, TestEnvironment::makeDirectory(u"out"_s)));
    ASSERT_TRUE(started.process);
    // Wait until the engine's own child runs: it also ignores SIGTERM.
    ASSERT_TRUE(TestEnvironment::waitFor([&] {
        return std::any_of(log.cbegin(), log.cend(), [](const QString &l) { return l.startsWith(u"[debug] helper pid"_s); });
    }));
    const qint64 pid = started.process->pid();
    // The engine leads its own process group, so livingGroupMembers(pid) also covers its child
    // that ignores SIGTERM.
    ASSERT_EQ(::getpgid(static_cast<pid_t>(pid)), pid);

    YtDlpService::stop(started.process);
    YtDlpService::stop(started.process); // a second stop changes nothing
    waitForExit(started.process, true);
    // A group that ignores SIGTERM still ends, and the run reports as crashed.
    EXPECT_TRUE(started.process->crashed());
    EXPECT_EQ(livingGroupMembers(pid), QList<qint64>{});
    YtDlpService::stop(started.process); // stopping an ended run does nothing
}

TEST_F(EngineRunTest, StartFailures)
{
    // Before any check there is no engine.
    YtDlpService::DownloadStart outcome = start(options(u"/media/x.mp4"_s, TestEnvironment::makeDirectory(u"a"_s)));
    EXPECT_FALSE(outcome.process);
    // The user-facing message is compared exactly, so this test must change if the service's
    // wording changes.
    EXPECT_EQ(outcome.error, u"下载引擎不可用，请检查内置组件或自定义引擎路径。"_s);

    service->locateBinaries(QString(), false);
    DownloadOptions escaping = options(u"/media/x.mp4"_s, TestEnvironment::makeDirectory(u"b"_s));
    escaping.filenameTemplate = u"../%(title)s.%(ext)s"_s;
    outcome = start(escaping);
    EXPECT_FALSE(outcome.process);
    EXPECT_EQ(outcome.error, u"文件名模板请使用相对文件名；下载位置请在设置中选择。"_s);
    // A refused template must not leave the staging folder behind.
    EXPECT_FALSE(QFileInfo::exists(*escaping.temporaryDirectory));

    CancelToken cancel;
    // The token is cancelled before the call, so the start reports `canceled` with no process.
    cancel.cancel();
    std::optional<YtDlpService::DownloadStart> canceled;
    service->startDownload(options(u"/media/x.mp4"_s, TestEnvironment::makeDirectory(u"c"_s)), {}, {}, &context,
                           [&](const YtDlpService::DownloadStart &s) { canceled = s; }, cancel);
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return canceled.has_value(); }));
    EXPECT_TRUE(canceled->canceled);
    EXPECT_FALSE(canceled->process);

    // Only the engine check's two queries ever started.
    EXPECT_EQ(EngineDouble::starts(startLog).size(), 2);
}

TEST_F(EngineRunTest, CollectingRunsReportOutputOrNothingWhenCancelled)
{
    const QString engine = bundle + u"/Contents/Helpers/yt-dlp"_s;
    std::unique_ptr<CollectingRun> run(service->runCollecting(
        engine, {u"--"_s, server.url(u"/echo-stderr/x?text=a%0Ab%0Ac%0Ad&exit=5"_s)}, service->processEnvironment()));
    QSignalSpy finished(run.get(), &CollectingRun::finished);
    ASSERT_TRUE(finished.wait(20000));
    EXPECT_EQ(run->outcome(), CollectingRun::Outcome::completed);
    EXPECT_EQ(run->result().exitCode, 5);
    EXPECT_EQ(run->result().standardOutput, u"a\nb\nc\nd\n"_s);
    // In this example the four lines a to d give a tail of "b c d", joined by spaces, while
    // standard output keeps all four lines.
    EXPECT_EQ(run->result().stderrTail, u"b c d"_s);

    std::unique_ptr<CollectingRun> hanging(
        service->runCollecting(engine, {u"--"_s, server.url(u"/hang/x"_s)}, service->processEnvironment()));
    QSignalSpy hangingFinished(hanging.get(), &CollectingRun::finished);
    // Cancelling only after a pid exists makes sure the cancel reaches a running process, not one
    // that is still starting.
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return hanging->process()->pid() > 0; }));
    hanging->cancel();
    ASSERT_TRUE(hangingFinished.wait(20000));
    EXPECT_EQ(hanging->outcome(), CollectingRun::Outcome::canceled);
    EXPECT_EQ(livingGroupMembers(hanging->process()->pid()), QList<qint64>{});

    std::unique_ptr<CollectingRun> missing(
        service->runCollecting(u"/no/such/program"_s, {}, service->processEnvironment()));
    QSignalSpy missingFinished(missing.get(), &CollectingRun::finished);
    ASSERT_TRUE(missingFinished.wait(20000));
    EXPECT_EQ(missing->outcome(), CollectingRun::Outcome::failedToStart);
    EXPECT_FALSE(missing->startError().isEmpty());
}

TEST_F(EngineRunTest, EveryReaderCutsAnOverLongLine)
{
    // A single line of 20 MB, then a short one.
    const QString cut(ProcessLineBuffer::defaultLineCap, u'x');
    service->locateBinaries(QString(), false);
    struct Case
    {
        const char *name;
        QString path;
        QStringList lines;
    };
    const Case cases[] = {
        {"standard output", u"/flood/x?bytes=20000000"_s, {cut, u"[flood] end"_s}},
        {"standard error", u"/flood/x?bytes=20000000&err=1"_s, {u"ERR: "_s + cut, u"ERR: [flood] end"_s}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        const YtDlpService::DownloadStart started = start(options(c.path, TestEnvironment::makeDirectory(u"out"_s)));
        ASSERT_TRUE(started.process);
        waitForExit(started.process, false);
        EXPECT_EQ(started.process->exitCode(), 0);
        // The lists are compared with == so that a failure prints sizes rather than a 20 MB line.
        EXPECT_TRUE(log == c.lines) << log.size() << " lines, the first of " << log.value(0).size() << " characters";
    }

    // A collecting run keeps the same prefix of standard error's lines.
    std::unique_ptr<CollectingRun> run(service->runCollecting(
        bundle + u"/Contents/Helpers/yt-dlp"_s, {u"--"_s, server.url(u"/flood/x?bytes=20000000&err=1"_s)},
        service->processEnvironment()));
    QSignalSpy finished(run.get(), &CollectingRun::finished);
    ASSERT_TRUE(finished.wait(60000));
    ASSERT_EQ(run->outcome(), CollectingRun::Outcome::completed);
    // The collecting run's tail keeps the same cut prefix, followed by the short line, joined by a
    // space.
    EXPECT_TRUE(run->result().stderrTail == cut + u" [flood] end"_s) << run->result().stderrTail.size();
}
