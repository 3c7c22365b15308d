#include "engine/EngineSignature.h"
#include "platform/Preferences.h"
#include "store/HistoryStore.h"
#include "EngineDouble.h"
#include "TestEnvironment.h"
#include "TestHttpServer.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QStringList itemFolders(const QString &output)
{
    return QDir(output + u"/.kestro-partials"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
}

// kestro-dl finds its bundle from its own path, so it runs from a copy inside a test bundle.
class KestroDlTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        bundle = TestEnvironment::root() + u"/Brisvane Download"_s;
        EngineDouble::makeBundle(bundle);
        EngineDouble::enableStartLog();
        program = bundle + u"/Contents/Helpers/kestro-dl"_s;
        if (::link(KESTRO_DL_PROGRAM, QFile::encodeName(program).constData()) != 0) {
            ASSERT_TRUE(QFile::copy(QStringLiteral(KESTRO_DL_PROGRAM), program));
        }
        ASSERT_TRUE(server.start());
        output = TestEnvironment::root() + u"/out dir"_s;
    }

    // Runs kestro-dl to its end while the test server answers.
    int run(const QStringList &arguments, const std::function<void(QProcess &)> &whileRunning = {})
    {
        QProcess process;
        process.start(program, arguments);
        EXPECT_TRUE(process.waitForStarted());
        if (whileRunning)
            whileRunning(process);
        EXPECT_TRUE(TestEnvironment::waitFor([&] { return process.state() == QProcess::NotRunning; }, 60000));
        out = QString::fromUtf8(process.readAllStandardOutput());
        err = QString::fromUtf8(process.readAllStandardError());
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // The engine starts so far whose arguments contain the text.
    QList<QJsonObject> startsWith(const QString &argument) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject &start : EngineDouble::starts(qEnvironmentVariable("FAKE_YTDLP_START_LOG"))) {
            if (EngineDouble::arguments(start).contains(argument))
                found.append(start);
        }
        return found;
    }

    QString bundle;
    QString program;
    QString output;
    TestHttpServer server;
    QString out;
    QString err;
};

} // namespace

TEST_F(KestroDlTest, DownloadsEveryLinkAndRecordsHistory)
{
    server.addGenerated(u"/media/first.mp4"_s, 120000);
    server.addGenerated(u"/media/second.mp4"_s, 5000);
    const QString settingsBefore = Preferences().fileName();
    const int status = run({u"--dir"_s, output, u"--quality"_s, u"720"_s, server.url(u"/media/first.mp4"_s),
                            u"not a link"_s, u"file:///etc/passwd"_s, u"http://user:secret@127.0.0.1/x"_s,
                            u"http://127.0.0.1/\x1b[2J"_s, server.url(u"/media/second.mp4"_s)});
    // Every link was tried, but not everything asked for was done; each refusal is named.
    ASSERT_EQ(status, 1) << out.toStdString() << err.toStdString();
    EXPECT_TRUE(err.contains(u"refused not a link: not an http or https link\n"_s)) << err.toStdString();
    EXPECT_TRUE(err.contains(u"refused file:///etc/passwd: not an http or https link\n"_s)) << err.toStdString();
    EXPECT_TRUE(err.contains(u"refused http://user@127.0.0.1/x: carries a user name or password\n"_s)) << err.toStdString();
    EXPECT_TRUE(err.contains(u"refused http://127.0.0.1/\\u001b[2J: contains control characters\n"_s)) << err.toStdString();
    EXPECT_FALSE(err.contains(u"secret"_s));
    EXPECT_FALSE(err.contains(u"\x1b"_s));
    EXPECT_TRUE(QFileInfo::exists(output + u"/first.mp4"_s));
    EXPECT_TRUE(QFileInfo::exists(output + u"/second.mp4"_s));
    EXPECT_TRUE(out.contains(output + u"/first.mp4\n"_s)) << out.toStdString();
    EXPECT_TRUE(out.contains(u"first — 已完成"_s)) << out.toStdString();

    HistoryStore history;
    ASSERT_EQ(history.entries().size(), 2);
    QStringList titles{history.entries()[0].title, history.entries()[1].title};
    titles.sort();
    EXPECT_EQ(titles, (QStringList{u"first"_s, u"second"_s}));

    // The run's options changed no stored setting.
    Preferences preferences;
    EXPECT_FALSE(preferences.contains(u"defaultQuality"_s));
    EXPECT_FALSE(preferences.contains(u"downloadDir"_s));
    const QStringList arguments = EngineDouble::arguments(EngineDouble::starts(qEnvironmentVariable("FAKE_YTDLP_START_LOG")).last());
    EXPECT_EQ(arguments[arguments.indexOf(u"-f"_s) + 1], u"bv*[height<=720]+ba/b[height<=720]/b"_s);
}

TEST_F(KestroDlTest, FailuresAndBadArguments)
{
    // First, while no engine check is remembered yet.
    qputenv("FAKE_YTDLP_VERSION", "2023.03.04");
    EXPECT_EQ(run({u"--dir"_s, output, server.url(u"/media/x.mp4"_s)}), 1);
    qunsetenv("FAKE_YTDLP_VERSION");
    EXPECT_TRUE(err.contains(u"下载引擎版本过旧（2023.03.04）"_s)) << err.toStdString();
    // The item's last word is why it failed, not a pause nobody asked for.
    EXPECT_TRUE(out.trimmed().endsWith(u"x.mp4 — 失败：下载引擎版本过旧（2023.03.04），需要 2025.11.12 或更新的 yt-dlp。"_s))
        << out.toStdString();

    // On a pipe the failure line carries the engine's reason.
    EXPECT_EQ(run({u"--dir"_s, output, server.url(u"/fail/x"_s)}), 1);
    EXPECT_TRUE(err.contains(u"failed: "_s + server.url(u"/fail/x"_s) + u": [generic] Unsupported URL"_s))
        << err.toStdString();
    EXPECT_TRUE(out.contains(u" — 失败：[generic] Unsupported URL"_s)) << out.toStdString();
    EXPECT_FALSE(out.contains(u"未知错误"_s)) << out.toStdString();

    // A --dir that cannot be a folder is refused before any engine runs.
    const QString file = TestEnvironment::writeFile(TestEnvironment::root() + u"/a file"_s, "x");
    for (const QString &dir : QStringList{file, file + u"/below"_s}) {
        const qsizetype startsBefore = EngineDouble::starts(qEnvironmentVariable("FAKE_YTDLP_START_LOG")).size();
        EXPECT_EQ(run({u"--dir"_s, dir, server.url(u"/media/x.mp4"_s)}), 2) << dir.toStdString();
        EXPECT_TRUE(err.contains(u"--dir"_s)) << err.toStdString();
        EXPECT_EQ(EngineDouble::starts(qEnvironmentVariable("FAKE_YTDLP_START_LOG")).size(), startsBefore);
    }

    EXPECT_EQ(run({u"--quality"_s, u"tall"_s, u"https://example.com/"_s}), 2);
    EXPECT_TRUE(err.contains(u"usage: kestro-dl"_s));
    EXPECT_EQ(run({u"ftp://example.com/x"_s}), 2);

}

TEST_F(KestroDlTest, EndlessAnalysisOutputFailsTheItemAndStopsTheEngine)
{
    // The engine prints without end; the program's own limit stops it.
    const QString link = server.url(u"/flood/x"_s);
    EXPECT_EQ(run({u"--dir"_s, output, link}), 1) << err.toStdString();
    EXPECT_TRUE(err.contains(u"failed: "_s + link + u": 引擎输出超过 64 MB，已停止。"_s)) << err.toStdString();
    const QList<QJsonObject> starts = startsWith(link);
    ASSERT_EQ(starts.size(), 1);
    EXPECT_TRUE(EngineDouble::arguments(starts.first()).contains(u"-J"_s));
    EXPECT_FALSE(TestEnvironment::isAlive(starts.first().value(u"pid"_s).toInteger()));
    EXPECT_TRUE(HistoryStore().entries().isEmpty());
}

TEST_F(KestroDlTest, InterruptKeepsThePartialFileForTheNextRun)
{
    server.addGenerated(u"/media/long.mp4"_s, 20'000'000);
    server.setThrottle(u"/media/long.mp4"_s, 200'000);
    const int status = run({u"--dir"_s, output, server.url(u"/media/long.mp4"_s)}, [&](QProcess &process) {
        // Interrupt once the engine has written part of the file.
        ASSERT_TRUE(TestEnvironment::waitFor([&] {
            const QStringList folders = itemFolders(output);
            if (server.requests(u"/media/long.mp4"_s).size() < 2 || folders.size() != 1)
                return false;
            const QFileInfoList parts = QDir(output + u"/.kestro-partials/"_s + folders.first()).entryInfoList({u"*.part"_s});
            return !parts.isEmpty() && parts.first().size() > 0;
        }));
        ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    });
    EXPECT_EQ(status, 130) << out.toStdString() << err.toStdString();
    const QStringList items = QDir(output + u"/.kestro-partials"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(items.size(), 1);
    const QStringList parts = QDir(output + u"/.kestro-partials/"_s + items.first()).entryList({u"*.part"_s});
    EXPECT_EQ(parts.size(), 1);
    EXPECT_TRUE(HistoryStore().entries().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(output + u"/.kestro-partials/"_s + items.first() + u"/resume.json"_s));

    // Another link's leftover whose owner is gone: kept for the application, which lists it.
    const QString stray = output + u"/.kestro-partials/0E1D5F4C-2B0A-4C6E-9F3B-7A8D9C0B1A2E"_s;
    TestEnvironment::writeFile(stray + u"/resume.json"_s,
                               R"({"url":"http://127.0.0.1:1/other","options":{},"pid":2147483647,"started":"1"})");
    TestEnvironment::writeFile(stray + u"/other.mp4.part"_s, "partial");

    // The next run of the same link into the same folder continues from the partial file.
    server.setThrottle(u"/media/long.mp4"_s, 0);
    ASSERT_EQ(run({u"--dir"_s, output, server.url(u"/media/long.mp4"_s)}), 0) << out.toStdString() << err.toStdString();
    EXPECT_EQ(QFileInfo(output + u"/long.mp4"_s).size(), 20'000'000);
    const QByteArray range = server.requests(u"/media/long.mp4"_s).last().header("Range");
    EXPECT_TRUE(range.startsWith("bytes=") && range != "bytes=0-") << range.toStdString();
    EXPECT_EQ(itemFolders(output), QStringList{QFileInfo(stray).fileName()});
}

TEST_F(KestroDlTest, StopSignalsPauseAndEndWithTheirStatus)
{
    const struct
    {
        int signalNumber;
        int status;
    } cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
    for (const auto &c : cases) {
        const QString link = server.url(u"/hang/"_s + QString::number(c.signalNumber));
        qint64 engine = 0;
        EXPECT_EQ(run({u"--dir"_s, output, link}, [&](QProcess &process) {
            ASSERT_TRUE(TestEnvironment::waitFor([&] { return !startsWith(link).isEmpty(); }));
            engine = startsWith(link).first().value(u"pid"_s).toInteger();
            ::kill(static_cast<pid_t>(process.processId()), c.signalNumber);
        }), c.status) << c.signalNumber;
        EXPECT_TRUE(TestEnvironment::waitFor([&] { return !TestEnvironment::isAlive(engine); })) << c.signalNumber;
    }
}

TEST_F(KestroDlTest, EngineDiesWithAKilledFrontEnd)
{
    const QString link = server.url(u"/hang/x"_s);
    qint64 engine = 0;
    EXPECT_EQ(run({u"--dir"_s, output, link}, [&](QProcess &process) {
        ASSERT_TRUE(TestEnvironment::waitFor([&] { return !startsWith(link).isEmpty(); }));
        engine = startsWith(link).first().value(u"pid"_s).toInteger();
        ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
    }), -1);
    EXPECT_TRUE(TestEnvironment::waitFor([&] { return !TestEnvironment::isAlive(engine); }));
}

TEST_F(KestroDlTest, SecondInterruptEndsAtOnce)
{
    // An engine check that never ends (the engine ignores SIGTERM) would hold the first stop.
    EngineSignature::forget();
    qputenv("FAKE_YTDLP_VERSION_HANG", "1");
    qint64 engine = 0;
    const int status = run({u"--dir"_s, output, server.url(u"/media/x.mp4"_s)}, [&](QProcess &process) {
        ASSERT_TRUE(TestEnvironment::waitFor([&] { return !startsWith(u"--version"_s).isEmpty(); }));
        engine = startsWith(u"--version"_s).first().value(u"pid"_s).toInteger();
        ::kill(static_cast<pid_t>(process.processId()), SIGINT);
        // The first one has been taken (the item is paused) before the second is sent.
        QByteArray seen;
        ASSERT_TRUE(TestEnvironment::waitFor([&] {
            seen += process.readAllStandardOutput();
            return seen.contains("已暂停");
        }));
        ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    });
    qunsetenv("FAKE_YTDLP_VERSION_HANG");
    EXPECT_EQ(status, 130) << err.toStdString();
    EXPECT_TRUE(TestEnvironment::waitFor([&] { return !TestEnvironment::isAlive(engine); }));
}

TEST_F(KestroDlTest, ClosedOutputStillPublishesTheDownload)
{
    server.addGenerated(u"/media/piped.mp4"_s, 300'000);
    // The reader has gone before most lines are written, as with "| head -n 1".
    QProcess shell;
    shell.start(u"/bin/bash"_s, {u"-c"_s, u"\"$0\" \"$@\" | true; exit ${PIPESTATUS[0]}"_s, program, u"--dir"_s, output,
                                 server.url(u"/media/piped.mp4"_s)});
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return shell.state() == QProcess::NotRunning; }, 60000));
    EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
    EXPECT_TRUE(QFileInfo::exists(output + u"/piped.mp4"_s));
    EXPECT_EQ(HistoryStore().entries().size(), 1);
}

TEST_F(KestroDlTest, PerRunSettingsAreTheDefaultsAndStayStored)
{
    const std::pair<QString, QString> stale[] = {
        {u"filenameTemplate"_s, u"/elsewhere/%(title)s.%(ext)s"_s},
        {u"cookiesBrowser"_s, u"chrome"_s},
        {u"customYtdlpPath"_s, u"/nonexistent/yt-dlp"_s},
    };
    {
        Preferences preferences;
        for (const auto &[key, value] : stale)
            EXPECT_TRUE(preferences.set(key, value));
    }
    server.addGenerated(u"/media/plain.mp4"_s, 5000);
    ASSERT_EQ(run({u"--dir"_s, output, server.url(u"/media/plain.mp4"_s)}), 0) << err.toStdString();
    EXPECT_TRUE(QFileInfo::exists(output + u"/plain.mp4"_s));
    const QStringList arguments = EngineDouble::arguments(startsWith(server.url(u"/media/plain.mp4"_s)).last());
    EXPECT_FALSE(arguments.contains(u"--cookies-from-browser"_s)) << arguments.join(u' ').toStdString();
    Preferences after;
    for (const auto &[key, value] : stale)
        EXPECT_EQ(after.string(key), value) << key.toStdString();
}
