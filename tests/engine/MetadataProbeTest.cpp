/*
 * Runs metadata probes end to end against a fake engine bundle and a local HTTP server. Each test
 * registers a response on the server, asks the service for a probe of that address and waits for
 * the probe to finish. It then checks the parsed metadata, the kept raw document, the error text,
 * the arguments in the engine's start log, and the session folders left in the temporary
 * directory. The fixture builds the bundle and enables the start log before it creates the service
 * and starts its engine check, so every probe runs after or behind that check.
 */
#include "engine/YtDlpService.h"
#include "EngineDouble.h"
#include "SessionSamples.h"
#include "TestEnvironment.h"
#include "TestHttpServer.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

class MetadataProbeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString bundle = TestEnvironment::root() + u"/Brisvane Download"_s;
        EngineDouble::makeBundle(bundle);
        // The log is enabled before the service exists, so the check's own engine starts are
        // recorded too.
        startLog = EngineDouble::enableStartLog();
        ASSERT_TRUE(server.start());
        service = std::make_unique<YtDlpService>(bundle);
        service->locateBinaries(QString(), false);
    }

    std::unique_ptr<MetadataProbe> probe(const MetadataProbe::Query &query)
    {
        // The probe comes back as a raw pointer, and the fixture takes ownership of it.
        std::unique_ptr<MetadataProbe> probe(service->fetchMetadata(query));
        // EXPECT rather than ASSERT, so a probe that timed out is still returned for the caller's
        // checks.
        EXPECT_TRUE(TestEnvironment::waitFor([&] { return probe->isFinished(); }));
        return probe;
    }

    QStringList sessionFolders() const
    {
        // Session folders are named kestro-session-*, and tests that pass a session expect none to
        // remain once the probe ends.
        return QDir(QDir::tempPath()).entryList({u"kestro-session-*"_s}, QDir::Dirs);
    }

    QString startLog;
    TestHttpServer server;
    std::unique_ptr<YtDlpService> service;
};

} // namespace

TEST_F(MetadataProbeTest, SingleVideoAndFlatPlaylist)
{
    server.addGenerated(u"/media/clip.mp4"_s, 100);
    const std::unique_ptr<MetadataProbe> single = probe({server.url(u"/media/clip.mp4"_s)});
    ASSERT_TRUE(single->metadata()) << single->error().toStdString();
    EXPECT_FALSE(single->metadata()->isPlaylist);
    EXPECT_EQ(single->metadata()->title, u"clip"_s);

    server.addFile(u"/list"_s, R"({"id":"PL","title":"List","extractor_key":"YoutubeTab","entries":[
        {"url":"v1","ie_key":"Youtube","title":"One"},{"url":"https://example.com/2","duration":3}]})",
                   "application/json");
    const std::unique_ptr<MetadataProbe> list = probe({server.url(u"/list"_s)});
    ASSERT_TRUE(list->metadata()) << list->error().toStdString();
    EXPECT_TRUE(list->metadata()->isPlaylist);
    ASSERT_EQ(list->metadata()->entries.size(), 2);
    EXPECT_EQ(list->metadata()->entries[0].url, u"https://www.youtube.com/watch?v=v1"_s);

    const QStringList arguments = EngineDouble::arguments(EngineDouble::starts(startLog).last());
    // The probe's own options come after at least seven leading arguments. The tail ends with "--"
    // and then the address, so the address is never read as an option.
    const qsizetype at = arguments.indexOf(u"-J"_s);
    ASSERT_GE(at, 7);
    EXPECT_EQ(arguments.mid(at), (QStringList{u"-J"_s, u"--no-warnings"_s, u"--socket-timeout"_s, u"20"_s,
                                              u"--flat-playlist"_s, u"--"_s, server.url(u"/list"_s)}));
}

// Only a document the engine can download one video from, and not too large, is handed on.
TEST_F(MetadataProbeTest, KeepsTheDocumentOfOneVideoOnly)
{
    // Builds a JSON document of exactly size bytes: the head, the filler, and the two closing
    // bytes. For size 100 and a head of H bytes, that is 100 − H − 2 filler characters.
    const auto padded = [](qsizetype size) -> QByteArray {
        const QByteArray head = R"({"id":"p","url":"http://127.0.0.1/p.mp4","title":")";
        return head + QByteArray(size - head.size() - 2, 'x') + "\"}";
    };
    struct Case
    {
        const char *name;
        QByteArray body;
        bool kept;
    };
    const Case cases[] = {
        {"video with formats", R"({"id":"v","title":"V","formats":[{"url":"http://127.0.0.1/v.mp4","format_id":"0"}]})", true},
        {"video with its media address", R"({"_type":"video","id":"v","url":"http://127.0.0.1/v.mp4"})", true},
        {"at the size limit", padded(MetadataProbe::documentLimit), true},
        {"one byte over the limit", padded(MetadataProbe::documentLimit + 1), false},
        {"playlist", R"({"_type":"playlist","id":"PL","entries":[{"url":"http://127.0.0.1/1"}]})", false},
        {"playlist without entries", R"({"_type":"playlist","id":"PL","entries":[]})", false},
        {"reference to another page", R"({"_type":"url","url":"http://127.0.0.1/other"})", false},
        {"video without formats", R"({"id":"v","title":"V","formats":[]})", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        server.addFile(u"/doc"_s, c.body, "application/json");
        const std::unique_ptr<MetadataProbe> result = probe({server.url(u"/doc"_s)});
        // Every case parses into metadata. Only whether document() keeps the raw body differs.
        ASSERT_TRUE(result->metadata()) << result->error().toStdString();
        if (c.kept)
            EXPECT_EQ(result->document(), c.body);
        else
            EXPECT_TRUE(result->document().isEmpty());
    }
}

TEST_F(MetadataProbeTest, OutputThatIsNotUtf8IsReadWithReplacementCharacters)
{
    // The lone \xe9 is not valid UTF-8 and turns into U+FFFD, while the valid sequence
    // \xe4\xb8\xad still decodes to U+4E2D.
    server.addFile(u"/latin1"_s, "{\"id\":\"l\",\"title\":\"caf\xe9 \xe4\xb8\xad\"}", "application/json");
    const std::unique_ptr<MetadataProbe> result = probe({server.url(u"/latin1"_s)});
    ASSERT_TRUE(result->metadata()) << result->error().toStdString();
    EXPECT_EQ(result->metadata()->title, u"caf\uFFFD \u4e2d"_s);
}

TEST_F(MetadataProbeTest, Failures)
{
    server.addFile(u"/array"_s, "[1,2]", "application/json");
    server.addFile(u"/broken"_s, "{\"id\":", "application/json");
    struct Case
    {
        QString path;
        QString error;
    };
    // The cases are the engine's own error line, a fallback text when standard error is empty,
    // valid JSON that is not an object, and truncated JSON, for which only a non-empty error is
    // required.
    const Case cases[] = {
        {u"/fail/x"_s, u"ERROR: [generic] Unsupported URL: "_s + server.url(u"/fail/x"_s)},
        {u"/echo-stderr/x?text=&exit=1"_s, u"解析失败"_s},
        {u"/array"_s, u"无法解析 yt-dlp 输出"_s},
        {u"/broken"_s, QString()},
    };
    for (const Case &c : cases) {
        const std::unique_ptr<MetadataProbe> result = probe({server.url(c.path)});
        EXPECT_FALSE(result->metadata()) << c.path.toStdString();
        EXPECT_FALSE(result->error().isEmpty()) << c.path.toStdString();
        if (!c.error.isEmpty()) {
            EXPECT_EQ(result->error(), c.error);
        }
    }

    // locateBinaries is never called on this service, so the probe ends with the
    // engine-unavailable text.
    YtDlpService unchecked(TestEnvironment::root() + u"/Brisvane Download"_s);
    std::unique_ptr<MetadataProbe> noEngine(unchecked.fetchMetadata({server.url(u"/media/a.mp4"_s)}));
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return noEngine->isFinished(); }));
    EXPECT_EQ(noEngine->error(), u"下载引擎不可用，请检查内置组件或自定义引擎路径。"_s);
}

TEST_F(MetadataProbeTest, SessionSecretsNeverReachTheCaller)
{
    // Standard error echoes the cookie value and the token. Both must come back replaced by the
    // hidden-credentials marker, while the user agent text stays.
    const QString url = server.url(u"/echo-stderr/x?text=cookie-value-42%20Bearer%20auth-token-7%20Agent/1&exit=1"_s);
    MetadataProbe::Query query{url};
    query.cookiesBrowser = u"firefox"_s;
    query.session = secretSession(url);
    const std::unique_ptr<MetadataProbe> result = probe(query);
    EXPECT_EQ(result->error(), u"[已隐藏凭据] [已隐藏凭据] Agent/1"_s);
    EXPECT_TRUE(sessionFolders().isEmpty());

    const QJsonObject start = EngineDouble::starts(startLog).last();
    const QStringList arguments = EngineDouble::arguments(start);
    // With a session, the browser cookie option is left out even though cookiesBrowser was set.
    // The session reaches the engine through a postprocessor and an environment variable that
    // names headers.json.
    EXPECT_FALSE(arguments.contains(u"--cookies-from-browser"_s));
    EXPECT_TRUE(arguments.contains(u"--use-postprocessor"_s));
    EXPECT_TRUE(start.value(u"env_session"_s).toString().endsWith(u"/headers.json"_s));
}

TEST_F(MetadataProbeTest, CancelledProbeEndsWithoutResultAndCleansUp)
{
    const QString url = server.url(u"/hang/x"_s);
    MetadataProbe::Query query{url};
    query.session = secretSession(url);
    std::unique_ptr<MetadataProbe> hanging(service->fetchMetadata(query));
    // The engine check's two queries, then the probe.
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return EngineDouble::starts(startLog).size() == 3; }));
    EXPECT_EQ(sessionFolders().size(), 1);
    hanging->cancel();
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return hanging->isFinished(); }));
    EXPECT_TRUE(hanging->isCanceled());
    EXPECT_FALSE(hanging->metadata());
    // A cancelled probe reports no error, unlike one stopped by a limit.
    EXPECT_TRUE(hanging->error().isEmpty());
    EXPECT_TRUE(sessionFolders().isEmpty());
}

TEST_F(MetadataProbeTest, EngineRunningPastALimitIsStoppedAndTheProbeFails)
{
    using namespace std::chrono_literals;
    constexpr qsizetype mebibyte = 1024 * 1024;
    struct Case
    {
        const char *name;
        QString path;
        std::chrono::milliseconds time;
        qsizetype output;
        QString error;
    };
    const Case cases[] = {
        {"endless output", u"/flood/x"_s, 600s, mebibyte, u"引擎输出超过 1 MB，已停止。"_s},
        {"endless output in lines", u"/flood/x?newline=100"_s, 600s, mebibyte, u"引擎输出超过 1 MB，已停止。"_s},
        // 1048564 bytes and the 13 of the end line: one byte over.
        {"one byte over the limit", u"/flood/x?bytes=1048564"_s, 600s, mebibyte, u"引擎输出超过 1 MB，已停止。"_s},
        {"a hang", u"/hang/x"_s, 1s, mebibyte, u"分析超过 1 秒仍未完成，已停止。"_s},
        // Standard error only keeps its last lines, so only the time ends this one.
        {"endless standard error", u"/flood/x?err=1&newline=100"_s, 1s, mebibyte, u"分析超过 1 秒仍未完成，已停止。"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The limits are the run time and the bytes of standard output.
        service->setProbeLimits(c.time, c.output);
        const std::unique_ptr<MetadataProbe> result = probe({server.url(c.path)});
        EXPECT_FALSE(result->metadata());
        EXPECT_TRUE(result->exceededLimit());
        EXPECT_EQ(result->error(), c.error);
        // The engine's process id is taken from its start record, and the engine must no longer be
        // running.
        const qint64 engine = EngineDouble::starts(startLog).last().value(u"pid"_s).toInteger();
        EXPECT_FALSE(TestEnvironment::isAlive(engine));
    }

    // Output of exactly the limit is still a document.
    service->setProbeLimits(600s, mebibyte);
    // The 21 bytes are the 19 of the opening up to the title's quote plus the 2 closing ones, so
    // the document is exactly 1,048,576 bytes.
    const QByteArray document = "{\"id\":\"p\",\"title\":\"" + QByteArray(mebibyte - 21, 'x') + "\"}";
    ASSERT_EQ(document.size(), mebibyte);
    server.addFile(u"/padded"_s, document, "application/json");
    const std::unique_ptr<MetadataProbe> padded = probe({server.url(u"/padded"_s)});
    ASSERT_TRUE(padded->metadata()) << padded->error().toStdString();
    EXPECT_FALSE(padded->exceededLimit());
    EXPECT_EQ(padded->metadata()->id, u"p"_s);
}
