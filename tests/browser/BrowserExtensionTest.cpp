// The extension in a real browser: Debian's Chromium (headless, a fresh profile under the
// test's own HOME) with the extension loaded, Kestro running offscreen, and local web servers.
// The browser is driven by browser-driver.mjs through playwright-core.
#include "app/launch/InstanceLock.h"
#include "platform/Paths.h"
#include "shared/AgentWire.h"
#include "shared/BrowserBridge.h"
#include "store/HistoryStore.h"
#include "EngineDouble.h"
#include "TestEnvironment.h"
#include "TestHttpServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>
#include <QSet>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QString buildBundle = QString::fromUtf8(KESTRO_BUILD_BUNDLE_DIR);
const QString extensionDir = buildBundle + u"/Contents/Resources/BrowserExtension"_s;
const QString playwright = QStringLiteral(KESTRO_NPM_DIR "/node_modules/playwright-core");
constexpr int waitMs = 120000;

// The page the tests send from: two cookies (one HttpOnly), and a player that fetches its video
// with a token header the server insists on. The second video lives on another origin.
constexpr char pageTemplate[] = R"(<!doctype html><html><head><meta charset="utf-8"><title>Harbour at dawn</title></head>
<body><h1>Harbour</h1>
<video preload="none" src="/media/harbour.mp4"></video>
<video preload="none" src="%1"></video>
<script>
fetch('/media/harbour.mp4', {headers: {'X-Player-Token': 'tok-7f3a'}})
  .then((response) => response.arrayBuffer())
  .then(() => { document.body.dataset.ready = 'yes'; });
</script></body></html>)";
constexpr char otherPage[] = R"(<!doctype html><html><head><meta charset="utf-8"><title>Lake</title></head>
<body><video preload="none" src="/media/lake.mp4"></video></body></html>)";
const QByteArray token = "tok-7f3a";
const QSet<QByteArray> pageCookies{"visit=1", "login=secret-4411"};

void placeProgram(const char *built, const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    if (::link(built, QFile::encodeName(path).constData()) != 0) {
        ASSERT_TRUE(QFile::copy(QString::fromUtf8(built), path));
    }
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QSet<QByteArray> cookiesOf(const TestHttpServer::Request &request)
{
    QSet<QByteArray> cookies;
    for (const QByteArray &pair : request.header("cookie").split(';'))
        if (!pair.trimmed().isEmpty())
            cookies.insert(pair.trimmed());
    return cookies;
}

// The processes of this test: everything that inherited its HOME, whoever started it.
QList<qint64> processesOfThisTest()
{
    const QByteArray marker = QByteArray("\0HOME=", 6) + QFile::encodeName(Paths::home()) + QByteArray(1, '\0');
    QList<qint64> found;
    for (const QString &name : QDir(u"/proc"_s).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        if (number && pid != QCoreApplication::applicationPid()
            && QByteArray(QByteArray(1, '\0') + readFile(u"/proc/"_s + name + u"/environ"_s)).contains(marker))
            found.append(pid);
    }
    return found;
}

// A child that is sent SIGTERM when the test program dies, however it dies.
void startChild(QProcess &process, const QString &program, const QStringList &arguments,
                const QProcessEnvironment &environment)
{
    process.setProcessEnvironment(environment);
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    process.start(program, arguments);
}

void stopChild(QProcess &process, const char *name)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(30000)) {
        ADD_FAILURE() << name << " did not end on SIGTERM";
        process.kill();
        process.waitForFinished(-1);
    }
}

class BrowserExtension : public ::testing::Test
{
protected:
    // Sets the bundle Kestro runs from (or skips).
    virtual void prepareBundle()
    {
        bundle = TestEnvironment::root() + u"/brisvane-download"_s;
        EngineDouble::makeBundle(bundle);
        placeProgram(KESTRO_APP_PROGRAM, bundle + u"/Contents/Linux/Kestro"_s);
        placeProgram(KESTRO_BRIDGE_PROGRAM, bundle + u"/Contents/Helpers/KestroBridge"_s);
        // As a real bundle, it names the extension it ships, which connects without a question.
        TestEnvironment::writeFile(bundle + u"/Contents/Resources/BrowserExtension/EXTENSION_ID"_s,
                                   readFile(extensionDir + u"/EXTENSION_ID"_s));
    }

    virtual void serveMedia()
    {
        site.addGenerated(u"/media/harbour.mp4"_s, 120000);
        other.addGenerated(u"/media/mountain.mp4"_s, 90000);
        other.addGenerated(u"/media/lake.mp4"_s, 60000);
    }

    void SetUp() override
    {
        if (QStringLiteral(KESTRO_NODE).isEmpty())
            GTEST_SKIP() << "node is not installed (scripts/bootstrap installs it)";
        if (!QFileInfo::exists(playwright + u"/package.json"_s))
            GTEST_SKIP() << "playwright-core is not in " << qPrintable(playwright) << " (scripts/bootstrap installs it)";
        if (!QFileInfo(u"/usr/bin/chromium"_s).isExecutable())
            GTEST_SKIP() << "/usr/bin/chromium is not installed (scripts/bootstrap installs it)";
        prepareBundle();
        if (IsSkipped() || HasFatalFailure())
            return;

        ASSERT_TRUE(site.start());
        ASSERT_TRUE(other.start());
        // Another host, not only another port: cookies are shared across the ports of a host.
        otherOrigin = u"http://localhost:%1"_s.arg(other.port());
        const QString page = QString::fromUtf8(pageTemplate).arg(otherOrigin + u"/media/mountain.mp4"_s);
        site.addFile(u"/watch"_s, page.toUtf8(), "text/html; charset=utf-8");
        site.setResponseHeaders(u"/watch"_s, {{"Set-Cookie", "visit=1; Path=/"},
                                              {"Set-Cookie", "login=secret-4411; Path=/; HttpOnly"}});
        site.requireHeader(u"/media/harbour.mp4"_s, "x-player-token", token);
        other.addFile(u"/watch"_s, otherPage, "text/html; charset=utf-8");
        serveMedia();

        ASSERT_NO_FATAL_FAILURE(startApplication());
        ASSERT_NO_FATAL_FAILURE(startBrowser());
    }

    void TearDown() override
    {
        if (driver.state() != QProcess::NotRunning) {
            driver.closeWriteChannel();
            if (!TestEnvironment::waitFor([this] { return driver.state() == QProcess::NotRunning; }, 60000))
                ADD_FAILURE() << "the browser driver did not end when told to";
            stopChild(driver, "the browser driver");
        }
        stopChild(application, "Kestro");
        // An instance that a helper started on its own (had ours died) runs detached.
        if (const qint64 pid = InstanceLock::holderPid(); InstanceLock::takenByAnother() && pid > 0)
            ::kill(pid_t(pid), SIGTERM);
        if (!Paths::home().isEmpty()) {
            const bool ended = TestEnvironment::waitFor([] { return processesOfThisTest().isEmpty(); }, 30000);
            EXPECT_TRUE(ended) << "left running: " << processList().toStdString();
            for (const qint64 pid : processesOfThisTest())
                ::kill(pid_t(pid), SIGKILL);
        }
    }

    static QString processList()
    {
        QStringList lines;
        for (const qint64 pid : processesOfThisTest())
            lines.append(QString::number(pid) + u' ' + QString::fromUtf8(readFile(u"/proc/%1/cmdline"_s.arg(pid)).replace('\0', ' ')));
        return lines.join(u"; "_s);
    }

    virtual QProcessEnvironment applicationEnvironment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        return environment;
    }

    // Web origins whose kestro: links the browser opens without asking (the user said "always").
    virtual QJsonArray linkOrigins() const { return {}; }
    virtual void adjustBrowserEnvironment(QProcessEnvironment &) {}

    void startApplication()
    {
        const QProcessEnvironment environment = applicationEnvironment();
        application.setProcessChannelMode(QProcess::ForwardedChannels);
        startChild(application, bundle + u"/Contents/Linux/Kestro"_s, {}, environment);
        ASSERT_TRUE(application.waitForStarted(30000)) << application.errorString().toStdString();
        // Running once it holds the instance lock and the desktop sends it kestro: links.
        const QString mimeapps = Paths::configHome() + u"/mimeapps.list"_s;
        ASSERT_TRUE(TestEnvironment::waitFor([&] {
            return application.state() == QProcess::Running && InstanceLock::takenByAnother()
                   && readFile(mimeapps).contains("x-scheme-handler/kestro=brisvane-download.desktop");
        }, waitMs)) << "Kestro did not come up";
    }

    void startBrowser()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // xdg-open consults the desktop entries only when it believes a display is there.
        environment.insert(u"WAYLAND_DISPLAY"_s, u"kestro-test-no-display"_s);
        adjustBrowserEnvironment(environment);
        driver.setProcessChannelMode(QProcess::SeparateChannels);
        driver.setReadChannel(QProcess::StandardOutput);
        QObject::connect(&driver, &QProcess::readyReadStandardError, &driver, [this] {
            driverErrors += driver.readAllStandardError();
        });
        startChild(driver, QStringLiteral(KESTRO_NODE),
                   {QStringLiteral(KESTRO_BROWSER_TEST_DIR "/browser-driver.mjs"), playwright}, environment);
        ASSERT_TRUE(driver.waitForStarted(30000)) << driver.errorString().toStdString();

        // With this profile folder, Chromium reads host manifests where the application writes
        // them for Chromium.
        profile = Paths::configHome() + u"/chromium"_s;
        const QJsonObject launched = call(u"launch"_s, {{u"profile"_s, profile}, {u"extension"_s, extensionDir},
                                                        {u"extensionId"_s, extensionID()}, {u"webOrigins"_s, linkOrigins()}});
        if (launchFailed) {
            GTEST_SKIP() << lastError.toStdString();
        }
        ASSERT_FALSE(launched.isEmpty()) << lastError.toStdString();
        ASSERT_EQ(launched.value(u"extensionId"_s).toString(), extensionID()) << "the key in the manifest no longer gives the published identifier";
    }

    static QString extensionID()
    {
        return QString::fromUtf8(readFile(extensionDir + u"/EXTENSION_ID"_s).trimmed());
    }

    // One driver command; its value, or an empty object with lastError set.
    QJsonObject call(const QString &op, QJsonObject arguments = {})
    {
        lastError.clear();
        arguments.insert(u"id"_s, ++lastID);
        arguments.insert(u"op"_s, op);
        driver.write(QJsonDocument(arguments).toJson(QJsonDocument::Compact) + '\n');
        if (!TestEnvironment::waitFor([this] { return driver.canReadLine() || driver.state() == QProcess::NotRunning; }, waitMs)
            || !driver.canReadLine()) {
            lastError = u"no answer from the browser driver to "_s + op + u": "_s + QString::fromUtf8(driverErrors);
            return {};
        }
        const QJsonObject answer = QJsonDocument::fromJson(driver.readLine()).object();
        if (!answer.value(u"ok"_s).toBool()) {
            lastError = op + u": "_s + answer.value(u"error"_s).toString();
            launchFailed = answer.value(u"launch"_s).toBool();
            return {};
        }
        const QJsonValue value = answer.value(u"value"_s);
        return value.isObject() ? value.toObject() : QJsonObject{{u"done"_s, true}};
    }

    QString manifestPath() const
    {
        return profile + u"/NativeMessagingHosts/"_s + QString::fromUtf16(BrowserBridge::manifestFileName);
    }

    // Connects as a user does from the popup; returns once the host is registered.
    void connect()
    {
        ASSERT_FALSE(call(u"connect"_s).isEmpty()) << lastError.toStdString();
        ASSERT_TRUE(TestEnvironment::waitFor([this] { return QFileInfo::exists(manifestPath()); }, waitMs))
            << "no host manifest in " << manifestPath().toStdString();
        ASSERT_TRUE(TestEnvironment::waitFor([this] {
            return call(u"ping"_s).value(u"reply"_s).toObject().value(u"ok"_s).toBool();
        }, waitMs)) << "the host never answered a ping: " << lastError.toStdString();
    }

    // Opens a page in a tab; its tab id.
    int open(const QString &url, const QString &ready = {})
    {
        QJsonObject arguments{{u"url"_s, url}};
        if (!ready.isEmpty())
            arguments.insert(u"ready"_s, ready);
        const QJsonObject tab = call(u"open"_s, arguments);
        EXPECT_FALSE(tab.isEmpty()) << lastError.toStdString();
        return tab.value(u"tabId"_s).toInt(-1);
    }

    // Presses "download" beside link in the toolbar popup opened on the tab; what the popup
    // showed.
    QJsonObject send(int tabId, const QString &link)
    {
        const QJsonObject result = call(u"send"_s, {{u"tabId"_s, tabId}, {u"link"_s, link}});
        EXPECT_FALSE(result.isEmpty()) << lastError.toStdString();
        EXPECT_TRUE(result.value(u"ok"_s).toBool()) << result.value(u"text"_s).toString().toStdString();
        return result;
    }

    // What a click on one of the extension's context-menu items does, given the fields Chromium
    // passes its handler; the result the extension recorded for it.
    QJsonObject menu(int tabId, const QJsonObject &info)
    {
        const QJsonObject result = call(u"menu"_s, {{u"tabId"_s, tabId}, {u"info"_s, info}});
        EXPECT_FALSE(result.isEmpty()) << lastError.toStdString();
        EXPECT_TRUE(result.value(u"ok"_s).toBool()) << result.value(u"text"_s).toString().toStdString();
        return result;
    }

    // A link on the tab's page, clicked as the user would click it.
    void follow(int tabId, const QString &url)
    {
        EXPECT_FALSE(call(u"follow"_s, {{u"tabId"_s, tabId}, {u"url"_s, url}}).isEmpty()) << lastError.toStdString();
    }

    static std::optional<HistoryEntry> historyEntry(const QString &url)
    {
        const HistoryStore store(HistoryStore::defaultFilePath());
        for (const HistoryEntry &entry : store.entries()) {
            if (entry.url == url)
                return entry;
        }
        return std::nullopt;
    }

    // The queue's entry for url as the agent exchange reports it; empty when there is none.
    static QJsonObject queued(const QString &url)
    {
        const QString directory = AgentWire::directory();
        BrowserBridge::privateDirectory(directory);
        const QUuid id = QUuid::createUuid();
        AgentWire::writeComplete(QJsonDocument(QJsonObject{{u"action"_s, u"list"_s}}).toJson(QJsonDocument::Compact),
                                 AgentWire::request(id, directory));
        const QString response = AgentWire::response(id, directory);
        if (!TestEnvironment::waitFor([&] { return QFileInfo::exists(response); }, 30000))
            return {};
        const QJsonArray items = QJsonDocument::fromJson(BrowserBridge::readPrivate(response)).object().value(u"result"_s).toArray();
        QFile::remove(response);
        for (const QJsonValue &item : items)
            if (item[u"url"_s].toString() == url)
                return item.toObject();
        return {};
    }

    // Waits while the servers keep answering; the finished file's path. A failed download
    // ends the wait with the queue's reason.
    QString waitForFinishedFile(const QString &url, int timeoutMs = waitMs)
    {
        std::optional<HistoryEntry> entry;
        QJsonObject item;
        QDeadlineTimer nextLook;
        const bool ended = TestEnvironment::waitFor([&] {
            if ((entry = historyEntry(url)))
                return true;
            if (!nextLook.hasExpired())
                return false;
            nextLook.setRemainingTime(1000);
            item = queued(url);
            return item.value(u"status"_s).toString() == u"failed"_s;
        }, timeoutMs);
        EXPECT_TRUE(ended && entry) << "no finished download of " << url.toStdString() << ": "
                                    << QJsonDocument(item).toJson(QJsonDocument::Compact).toStdString();
        return entry && entry->filePath ? *entry->filePath : QString();
    }

    static QStringList inboxFiles()
    {
        return QDir(BrowserBridge::inbox()).entryList(QDir::Files | QDir::Hidden);
    }

    QString bundle;
    QString profile;
    QString otherOrigin;
    TestHttpServer site;
    TestHttpServer other;
    QProcess application;
    QProcess driver;
    QByteArray driverErrors;
    int lastID = 0;
    QString lastError;
    bool launchFailed = false;
};

} // namespace

TEST_F(BrowserExtension, ConnectRegistersTheHostForThisProfileAndPingGetsItsVersion)
{
    const QJsonObject before = call(u"ping"_s);
    EXPECT_EQ(before.value(u"error"_s).toString(), u"Specified native messaging host not found."_s);
    EXPECT_FALSE(before.value(u"status"_s)[u"connected"_s].toBool());

    ASSERT_NO_FATAL_FAILURE(connect());
    const QJsonObject manifest = QJsonDocument::fromJson(readFile(manifestPath())).object();
    EXPECT_EQ(manifest.value(u"name"_s).toString(), u"dev.kestro.bridge"_s);
    EXPECT_EQ(manifest.value(u"path"_s).toString(), bundle + u"/Contents/Helpers/KestroBridge"_s);
    EXPECT_EQ(manifest.value(u"allowed_origins"_s).toArray(),
              QJsonArray{QJsonValue(u"chrome-extension://%1/"_s.arg(extensionID()))});

    const QJsonObject after = call(u"ping"_s);
    EXPECT_EQ(after.value(u"reply"_s).toObject(), (QJsonObject{{u"ok"_s, true}, {u"version"_s, u"1.4.0"_s}}));
    EXPECT_TRUE(after.value(u"status"_s)[u"connected"_s].toBool());
    EXPECT_EQ(after.value(u"status"_s)[u"version"_s].toString(), u"1.4.0"_s);
    EXPECT_TRUE(inboxFiles().isEmpty());
}

TEST_F(BrowserExtension, VideoSentFromThePageIsDownloadedWithExactlyThatPageSession)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    const int tab = open(site.url(u"/watch"_s), u"body[data-ready]"_s);
    const QString link = site.url(u"/media/harbour.mp4"_s);
    const qsizetype browserRequests = site.requests(u"/media/harbour.mp4"_s).size();

    const QJsonObject sent = send(tab, link);
    EXPECT_EQ(sent.value(u"links"_s).toArray(), (QJsonArray{link, QString(otherOrigin + u"/media/mountain.mp4"_s)}));
    const QString file = waitForFinishedFile(link);
    EXPECT_EQ(QFileInfo(file).size(), 120000);

    // The engine's requests: the page's two cookies, no others, and the header it needs.
    const QList<TestHttpServer::Request> requests = site.requests(u"/media/harbour.mp4"_s).mid(browserRequests);
    ASSERT_FALSE(requests.isEmpty());
    for (const TestHttpServer::Request &request : requests) {
        EXPECT_EQ(cookiesOf(request), pageCookies) << request.header("cookie").toStdString();
        EXPECT_EQ(request.header("x-player-token"), token);
    }
    EXPECT_TRUE(inboxFiles().isEmpty());
}

TEST_F(BrowserExtension, AnotherOriginGetsNoneOfThePageSession)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    // A video of the page that lives elsewhere, and a page of that other origin: one from the
    // toolbar popup, one as the context menu's "download this media" on the player sends it.
    const int pageTab = open(site.url(u"/watch"_s), u"body[data-ready]"_s);
    const int otherTab = open(otherOrigin + u"/watch"_s);
    const QString mountain = otherOrigin + u"/media/mountain.mp4"_s;
    const QString lake = otherOrigin + u"/media/lake.mp4"_s;
    send(pageTab, mountain);
    EXPECT_EQ(QFileInfo(waitForFinishedFile(mountain)).size(), 90000);
    menu(otherTab, {{u"menuItemId"_s, u"media"_s}, {u"mediaType"_s, u"video"_s}, {u"srcUrl"_s, lake},
                    {u"pageUrl"_s, QString(otherOrigin + u"/watch"_s)}, {u"frameId"_s, 0}, {u"editable"_s, false}});
    EXPECT_EQ(QFileInfo(waitForFinishedFile(lake)).size(), 60000);
    ASSERT_FALSE(other.requests().isEmpty());
    for (const TestHttpServer::Request &request : other.requests()) {
        SCOPED_TRACE(request.path.toStdString());
        EXPECT_TRUE(cookiesOf(request).intersect(pageCookies).isEmpty()) << request.header("cookie").toStdString();
        EXPECT_FALSE(request.headers.contains("x-player-token"));
    }
    EXPECT_TRUE(inboxFiles().isEmpty());
}

// "Download link" on a signed-in page, for a link to another site that sends the engine back to
// the signed-in site: that site must see none of the user's cookies.
TEST_F(BrowserExtension, LinkToAnotherSiteBringsNoCookieToTheSignedInSite)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    site.addGenerated(u"/account/export.mp4"_s, 50000);
    other.addRedirect(u"/go/video.mp4"_s, site.url(u"/account/export.mp4"_s).toUtf8());
    const int tab = open(site.url(u"/watch"_s), u"body[data-ready]"_s);
    const QString link = otherOrigin + u"/go/video.mp4"_s;

    menu(tab, {{u"menuItemId"_s, u"link"_s}, {u"linkUrl"_s, link}, {u"pageUrl"_s, site.url(u"/watch"_s)},
               {u"frameId"_s, 0}, {u"editable"_s, false}});
    EXPECT_EQ(QFileInfo(waitForFinishedFile(link)).size(), 50000);

    const QList<TestHttpServer::Request> reached = site.requests(u"/account/export.mp4"_s);
    ASSERT_FALSE(reached.isEmpty()) << "the engine never followed the redirect";
    for (const TestHttpServer::Request &request : reached)
        EXPECT_TRUE(request.header("cookie").isEmpty()) << request.header("cookie").toStdString();
    for (const TestHttpServer::Request &request : other.requests())
        EXPECT_TRUE(cookiesOf(request).intersect(pageCookies).isEmpty()) << request.header("cookie").toStdString();
}

namespace {

// The same send with the bundle's real yt-dlp and the session plug-in.
class BrowserExtensionRealEngine : public BrowserExtension
{
protected:
    void prepareBundle() override
    {
        if (!QFileInfo(buildBundle + u"/Contents/Helpers/yt-dlp"_s).isExecutable())
            GTEST_SKIP() << "the bundle has no yt-dlp: scripts/bootstrap could not get an engine";
        const QString plugins = buildBundle + u"/Contents/Resources/EnginePlugins/kestro/yt_dlp_plugins/postprocessor"_s;
        if (QDir(plugins).entryList({u"websess*.so"_s}, QDir::Files).isEmpty())
            GTEST_SKIP() << "the session plug-in is not built (pybind11 missing?)";
        bundle = buildBundle;
    }

    // The stream types of a media file, sorted, as ffprobe reports them.
    static QStringList streamsOf(const QString &file)
    {
        QProcess ffprobe;
        ffprobe.start(buildBundle + u"/Contents/Helpers/ffprobe"_s,
                      {u"-v"_s, u"error"_s, u"-show_entries"_s, u"stream=codec_type"_s, u"-of"_s, u"csv=p=0"_s, file});
        if (!ffprobe.waitForFinished(60000))
            return {};
        QStringList streams = QString::fromUtf8(ffprobe.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        streams.sort();
        return streams;
    }

    void serveMedia() override
    {
        // A real video, so that the engine treats it as one.
        const QString made = TestEnvironment::root() + u"/harbour.mp4"_s;
        QProcess ffmpeg;
        ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        ffmpeg.start(buildBundle + u"/Contents/Helpers/ffmpeg"_s,
                     {u"-hide_banner"_s, u"-loglevel"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                      u"testsrc=duration=1:size=160x120:rate=10"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                      u"sine=duration=1:frequency=440"_s, u"-c:v"_s, u"libx264"_s, u"-preset"_s, u"ultrafast"_s,
                      u"-pix_fmt"_s, u"yuv420p"_s, u"-c:a"_s, u"aac"_s, u"-shortest"_s, made});
        ASSERT_TRUE(ffmpeg.waitForFinished(120000) && ffmpeg.exitCode() == 0) << "ffmpeg could not make the video";
        video = readFile(made);
        ASSERT_FALSE(video.isEmpty());
        site.addFile(u"/media/harbour.mp4"_s, video, "video/mp4");
    }

    QByteArray video;
};

} // namespace

TEST_F(BrowserExtensionRealEngine, VideoSentFromThePageFinishesThroughTheSessionPlugIn)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    const int tab = open(site.url(u"/watch"_s), u"body[data-ready]"_s);
    const QString link = site.url(u"/media/harbour.mp4"_s);
    const qsizetype browserRequests = site.requests(u"/media/harbour.mp4"_s).size();

    send(tab, link);
    const QString file = waitForFinishedFile(link, 300000);
    ASSERT_FALSE(file.isEmpty());
    // The engine may rewrite the container (metadata); the streams are what must arrive.
    EXPECT_EQ(streamsOf(file), (QStringList{u"audio"_s, u"video"_s}));

    // Only the plug-in can have added the token: the engine's command line has no header.
    const QList<TestHttpServer::Request> requests = site.requests(u"/media/harbour.mp4"_s).mid(browserRequests);
    ASSERT_FALSE(requests.isEmpty());
    for (const TestHttpServer::Request &request : requests) {
        EXPECT_EQ(request.header("x-player-token"), token);
        EXPECT_EQ(cookiesOf(request), pageCookies) << request.header("cookie").toStdString();
    }
    EXPECT_TRUE(inboxFiles().isEmpty());
}

// A link of the page that the page's origin redirects to another origin: the session's headers
// stay behind, the engine's own user agent and accept go on.
TEST_F(BrowserExtensionRealEngine, AfterARedirectToAnotherOriginTheEngineKeepsItsOwnUserAgent)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    other.addFile(u"/media/harbour.mp4"_s, video, "video/mp4");
    site.addRedirect(u"/media/moved.mp4"_s, (otherOrigin + u"/media/harbour.mp4"_s).toUtf8());
    const int tab = open(site.url(u"/watch"_s), u"body[data-ready]"_s);
    const QString link = site.url(u"/media/moved.mp4"_s);

    menu(tab, {{u"menuItemId"_s, u"link"_s}, {u"linkUrl"_s, link}, {u"pageUrl"_s, site.url(u"/watch"_s)},
               {u"frameId"_s, 0}, {u"editable"_s, false}});
    ASSERT_FALSE(waitForFinishedFile(link, 300000).isEmpty());

    const QList<TestHttpServer::Request> moved = site.requests(u"/media/moved.mp4"_s);
    ASSERT_FALSE(moved.isEmpty());
    // The session had a user agent for the page's origin; it must not travel on.
    const QByteArray sessionAgent = moved.first().header("user-agent");
    const QList<TestHttpServer::Request> requests = other.requests(u"/media/harbour.mp4"_s);
    ASSERT_FALSE(requests.isEmpty());
    for (const TestHttpServer::Request &request : requests) {
        EXPECT_FALSE(request.header("user-agent").isEmpty());
        EXPECT_NE(request.header("user-agent"), sessionAgent);
        EXPECT_FALSE(request.header("accept").isEmpty());
        EXPECT_FALSE(request.headers.contains("x-player-token"));
        EXPECT_TRUE(request.header("cookie").isEmpty()) << request.header("cookie").toStdString();
    }
}

namespace {

// Pages of a site that the user lets open kestro: links ("always allow" in the browser's
// question). The browser's xdg-open is wrapped so that the test learns when the application has
// taken a link: xdg-open ends only after the instance answered.
class BrowserExtensionWebLinks : public BrowserExtension
{
protected:
    QJsonArray linkOrigins() const override
    {
        return {QUrl(site.url(u"/"_s)).adjusted(QUrl::RemovePath).toString()};
    }

    void adjustBrowserEnvironment(QProcessEnvironment &environment) override
    {
        const QString real = QStandardPaths::findExecutable(u"xdg-open"_s);
        if (real.isEmpty())
            return;
        const QString folder = TestEnvironment::makeDirectory(u"xdg-open-wrapper"_s);
        openLog = folder + u"/opened.log"_s;
        const QString script = folder + u"/xdg-open"_s;
        TestEnvironment::writeFile(script, u"#!/bin/sh\n'%1' \"$@\"\nstatus=$?\nprintf '%s %s\\n' \"$status\" \"$1\" >> '%2'\n"
                                           "exit $status\n"_s.arg(real, openLog).toUtf8());
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        environment.insert(u"PATH"_s, folder + u':' + environment.value(u"PATH"_s));
    }

    // Clicks a link to address on the tab's page; true once the application has taken it.
    bool handedOver(int tabId, const QString &address)
    {
        const QByteArray line = "0 " + address.toUtf8() + '\n';
        const qsizetype before = readFile(openLog).count(line);
        follow(tabId, address);
        return TestEnvironment::waitFor([&] { return readFile(openLog).count(line) > before; }, waitMs);
    }

    QString openLog;
};

QString percent(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

// A page opens a download link with a title of its choosing: the application offers it in its
// add sheet and queues nothing by itself, while what the extension sends is queued as before.
TEST_F(BrowserExtensionWebLinks, ADownloadLinkFromAPageQueuesNothingByItself)
{
    if (openLog.isEmpty())
        GTEST_SKIP() << "xdg-utils is not installed";
    ASSERT_NO_FATAL_FAILURE(connect());
    const int tab = open(site.url(u"/watch"_s), u"body[data-ready]"_s);
    const QString lake = otherOrigin + u"/media/lake.mp4"_s;
    ASSERT_TRUE(handedOver(tab, u"kestro://download?url="_s + percent(lake) + u"&title=Chosen%20by%20the%20page"_s))
        << "the link never reached the application";

    const QString harbour = site.url(u"/media/harbour.mp4"_s);
    send(tab, harbour);
    EXPECT_EQ(QFileInfo(waitForFinishedFile(harbour)).size(), 120000);
    EXPECT_FALSE(queued(harbour).isEmpty());
    EXPECT_TRUE(queued(lake).isEmpty());
    EXPECT_TRUE(other.requests(u"/media/lake.mp4"_s).isEmpty());
}

// Connect links for other extensions from a page register nothing without the user's "允许",
// and the shipped extension stays connected however many arrive.
TEST_F(BrowserExtensionWebLinks, ConnectLinksOfOtherExtensionsFromAPageRegisterNothing)
{
    if (openLog.isEmpty())
        GTEST_SKIP() << "xdg-utils is not installed";
    ASSERT_NO_FATAL_FAILURE(connect());
    const QByteArray manifest = readFile(manifestPath());
    const int tab = open(site.url(u"/watch"_s), u"body[data-ready]"_s);
    for (int n = 0; n < 8; ++n) {
        const QString foreign = QString(31, u'a') + QChar(u'b' + n);
        ASSERT_TRUE(handedOver(tab, u"kestro://connect?extension="_s + foreign)) << "link " << n << " never reached the application";
    }
    EXPECT_EQ(readFile(manifestPath()), manifest);
    const QJsonObject after = call(u"ping"_s);
    EXPECT_TRUE(after.value(u"reply"_s).toObject().value(u"ok"_s).toBool()) << lastError.toStdString();
}
