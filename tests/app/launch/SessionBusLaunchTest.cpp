// The window application on a private session bus, reached from the environments agent clients
// really pass: the bus starts it when it is closed, and a running one takes calls at once.
#include "app/launch/ApplicationClient.h"
#include "app/launch/ApplicationService.h"
#include "app/launch/InstanceClient.h"
#include "app/launch/DesktopIntegration.h"
#include "app/launch/InstanceLock.h"
#include "platform/Paths.h"
#include "shared/AgentWire.h"
#include "shared/BrowserBridge.h"
#include "EngineDouble.h"
#include "RunningInstance.h"
#include "TestEnvironment.h"
#include "TestHttpServer.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

enum class Caller { full, codex, sdkDefault };

// What the clients pass to the servers they start: Codex its fixed list, the MCP SDK its
// default list when the configuration names no environment.
QStringList passedNames(Caller caller)
{
    switch (caller) {
    case Caller::codex:
        return {u"HOME"_s, u"LOGNAME"_s, u"PATH"_s, u"SHELL"_s, u"USER"_s, u"LANG"_s, u"LC_ALL"_s, u"TERM"_s, u"TMPDIR"_s, u"TZ"_s};
    case Caller::sdkDefault:
        return {u"HOME"_s, u"LOGNAME"_s, u"PATH"_s, u"SHELL"_s, u"TERM"_s, u"USER"_s};
    case Caller::full:
        break;
    }
    return {};
}

// The test build's sanitizer settings, which no client would pass but the programs need here.
const QStringList sanitizerNames{u"ASAN_OPTIONS"_s, u"LSAN_OPTIONS"_s, u"UBSAN_OPTIONS"_s};

void placeProgram(const char *built, const QString &path)
{
    QDir().mkpath(QFileInfo(path).path());
    if (::link(built, QFile::encodeName(path).constData()) != 0) {
        ASSERT_TRUE(QFile::copy(QString::fromUtf8(built), path));
    }
}

// Whether the process runs with the environment the bus gives the programs it starts (only
// there is the paint probe set).
bool startedByTheBus(qint64 pid)
{
    QFile environ(u"/proc/%1/environ"_s.arg(pid));
    return environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains("KESTRO_STARTUP_PROBE=1");
}

class SessionBusLaunch : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qunsetenv("KESTRO_AGENT_BRIDGE_DIR");
        qunsetenv("KESTRO_OPEN_COMMAND");
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        // /run/user of this test: the per-user folder there is also XDG_RUNTIME_DIR of a full
        // environment, as logind makes it.
        runUser = TestEnvironment::makeDirectory(u"run-user"_s);
        userRuntime = runUser + u'/' + QString::number(::getuid());
        ASSERT_TRUE(QDir().mkpath(userRuntime));
        ASSERT_TRUE(QFile::setPermissions(userRuntime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        qputenv("KESTRO_RUN_USER_DIR", QFile::encodeName(runUser));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(userRuntime));

        // Quotes and a space in the path: the service file must carry it whole.
        bundle = TestEnvironment::root() + u"/it's a \"bundle\"/Brisvane Download"_s;
        EngineDouble::makeBundle(bundle);
        program = bundle + u"/Contents/Linux/Kestro"_s;
        placeProgram(KESTRO_APP_PROGRAM, program);
        placeProgram(KESTRO_MCP_PROGRAM, bundle + u"/Contents/Helpers/KestroMCP"_s);
        ASSERT_TRUE(server.start());
        // What the application's first run left: its desktop files, the bus service among them.
        ASSERT_TRUE(DesktopIntegration::install(program));
    }

    void TearDown() override
    {
        stopInstance();
        if (daemon.state() != QProcess::NotRunning) {
            daemon.terminate();
            daemon.waitForFinished(30000);
        }
    }

    void startBus()
    {
        const QString daemonProgram = QStringLiteral(KESTRO_DBUS_DAEMON);
        ASSERT_FALSE(daemonProgram.isEmpty()) << "dbus-daemon is missing: run scripts/bootstrap";
        const QString config = TestEnvironment::writeFile(
            TestEnvironment::root() + u"/session-bus.conf"_s,
            u"<busconfig><type>session</type><listen>unix:path=%1/bus</listen><servicedir>%2</servicedir>"
            "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
            "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>"_s
                .arg(userRuntime.toHtmlEscaped(), QFileInfo(DesktopIntegration::servicePath()).path().toHtmlEscaped())
                .toUtf8());
        // The session's environment, which the bus gives the programs it starts: a display of
        // its own (offscreen) and the probe that reports the window's first paint.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        environment.insert(u"KESTRO_STARTUP_PROBE"_s, u"1"_s);
        daemon.setProcessEnvironment(environment);
        daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        daemon.start(daemonProgram, {u"--config-file="_s + config, u"--print-address"_s, u"--nofork"_s});
        ASSERT_TRUE(daemon.waitForStarted());
        ASSERT_TRUE(TestEnvironment::waitFor([&] { return daemon.canReadLine(); }, 30000));
        address = QString::fromUtf8(daemon.readLine().trimmed());
        ASSERT_TRUE(address.startsWith(u"unix:path="_s)) << address.toStdString();
    }

    QProcessEnvironment environmentFor(Caller caller) const
    {
        const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
        QProcessEnvironment environment;
        if (caller == Caller::full) {
            environment = system;
            if (!address.isEmpty())
                environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, address);
            return environment;
        }
        for (const QString &name : passedNames(caller) + sanitizerNames) {
            if (system.contains(name))
                environment.insert(name, system.value(name));
        }
        // Stands in for /run/user, which this machine may lack.
        environment.insert(u"KESTRO_RUN_USER_DIR"_s, runUser);
        return environment;
    }

    void stopInstance()
    {
        const qint64 pid = InstanceLock::holderPid();
        if (InstanceLock::takenByAnother() && pid > 0 && ::kill(pid_t(pid), 0) == 0) {
            ::kill(pid_t(pid), SIGTERM);
            EXPECT_TRUE(TestEnvironment::waitFor([] { return !InstanceLock::takenByAnother(); }, 30000));
        }
    }

    // One download_url call through KestroMCP started with `environment`; the tool result.
    QJsonObject downloadThroughServer(const QProcessEnvironment &environment, const QString &url)
    {
        QProcess mcp;
        mcp.setProcessEnvironment(environment);
        mcp.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        mcp.start(bundle + u"/Contents/Helpers/KestroMCP"_s, QStringList());
        EXPECT_TRUE(mcp.waitForStarted());
        mcp.write(RunningInstance::downloadCall(url));
        const bool answered = TestEnvironment::waitFor([&] { return mcp.canReadLine(); }, 100000);
        const QByteArray line = answered ? mcp.readLine() : QByteArray();
        mcp.closeWriteChannel();
        EXPECT_TRUE(mcp.waitForFinished(30000));
        return QJsonDocument::fromJson(line).object().value(u"result"_s).toObject();
    }

    static QStringList exchangeLeftovers()
    {
        return QDir(AgentWire::directory()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

    QString runUser;
    QString userRuntime;
    QString bundle;
    QString program;
    QString address;
    QProcess daemon;
    TestHttpServer server;
};

struct AgentCase
{
    const char *name;
    Caller caller;
    bool running;
};

void PrintTo(const AgentCase &c, std::ostream *out)
{
    *out << c.name;
}

class AgentEnvironments : public SessionBusLaunch, public ::testing::WithParamInterface<AgentCase>
{
};

} // namespace

// Whatever environment the agent's client passes, with the application running or closed: the
// call succeeds, the link is queued once, and the exchange is left empty.
TEST_P(AgentEnvironments, CallReachesTheApplication)
{
    const AgentCase c = GetParam();
    startBus();
    if (c.running) {
        // Started from the desktop before the agent asks.
        QProcess desktopStart;
        desktopStart.setProcessEnvironment(environmentFor(Caller::full));
        qint64 pid = 0;
        desktopStart.setProgram(program);
        desktopStart.setArguments({u"--background"_s});
        desktopStart.setStandardOutputFile(QProcess::nullDevice());
        ASSERT_TRUE(desktopStart.startDetached(&pid));
        ASSERT_TRUE(TestEnvironment::waitFor([&] { return InstanceLock::holderPid() == pid && InstanceLock::takenByAnother(); }, 60000));
    } else {
        ASSERT_FALSE(InstanceLock::takenByAnother());
    }
    const QString link = server.url(u"/media/"_s + QString::fromLatin1(c.name) + u".mp4"_s);
    const QJsonObject result = downloadThroughServer(environmentFor(c.caller), link);
    const QString text = result.value(u"content"_s)[0][u"text"_s].toString();
    ASSERT_FALSE(result.value(u"isError"_s).toBool()) << text.toStdString();
    EXPECT_FALSE(QJsonDocument::fromJson(text.toUtf8()).object().value(u"id"_s).toString().isEmpty()) << text.toStdString();
    EXPECT_EQ(exchangeLeftovers(), QStringList());
    ASSERT_TRUE(InstanceLock::takenByAnother());
    if (!c.running) {
        // The bus started it, with the session's environment.
        EXPECT_TRUE(startedByTheBus(InstanceLock::holderPid()));
    }
    EXPECT_EQ(RunningInstance::queuedURLs().count(link), 1);
    EXPECT_EQ(exchangeLeftovers(), QStringList());
}

INSTANTIATE_TEST_SUITE_P(SessionBus, AgentEnvironments,
                         ::testing::Values(AgentCase{"full_running", Caller::full, true},
                                           AgentCase{"codex_running", Caller::codex, true},
                                           AgentCase{"sdk_running", Caller::sdkDefault, true},
                                           AgentCase{"full_closed", Caller::full, false},
                                           AgentCase{"codex_closed", Caller::codex, false},
                                           AgentCase{"sdk_closed", Caller::sdkDefault, false}),
                         [](const ::testing::TestParamInfo<AgentCase> &info) { return std::string(info.param.name); });

// Without a session bus a closed application cannot be opened from a short environment (it has
// no display): the agent gets the failure after the whole wait, and the link is never queued.
TEST_F(SessionBusLaunch, ClosedApplicationWithoutABusFailsAfterTheWait)
{
    const QString link = server.url(u"/media/never.mp4"_s);
    const QJsonObject result = downloadThroughServer(environmentFor(Caller::sdkDefault), link);
    EXPECT_TRUE(result.value(u"isError"_s).toBool());
    const QString text = result.value(u"content"_s)[0][u"text"_s].toString();
    const QRegularExpressionMatch match =
        QRegularExpression(u"^Brisvane Download did not respond within (\\d+) seconds\\. "_s).match(text);
    ASSERT_TRUE(match.hasMatch()) << text.toStdString();
    // The wait after the launcher alone is 20 seconds; the text names all of it.
    EXPECT_GE(match.captured(1).toInt(), 20);
    EXPECT_EQ(exchangeLeftovers(), QStringList());

    // The application opened afterwards finds nothing to do.
    QProcess start;
    start.setProcessEnvironment(environmentFor(Caller::full));
    start.start(program, {u"--open"_s, u"--background"_s});
    ASSERT_TRUE(start.waitForFinished(90000));
    ASSERT_EQ(start.exitCode(), 0);
    EXPECT_EQ(RunningInstance::queuedURLs(), QStringList());
    EXPECT_TRUE(server.requests(u"/media/never.mp4"_s).isEmpty());
}

// "--open --background" through the bus: the started instance handles the link without showing
// its window; the desktop's Activate shows it.
TEST_F(SessionBusLaunch, BackgroundOpenShowsNoWindowUntilActivated)
{
    startBus();
    server.addGenerated(u"/media/quiet.mp4"_s, 50000);
    const QString link = server.url(u"/media/quiet.mp4"_s);
    QProcess open;
    open.setProcessEnvironment(environmentFor(Caller::sdkDefault));
    open.start(program, {u"--open"_s, u"--background"_s, RunningInstance::importURL(link)});
    ASSERT_TRUE(open.waitForFinished(90000));
    EXPECT_EQ(open.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(open.exitCode(), 0) << open.readAllStandardError().toStdString();
    ASSERT_TRUE(InstanceLock::takenByAnother());
    EXPECT_TRUE(startedByTheBus(InstanceLock::holderPid()));
    // Handled before the launcher was answered.
    EXPECT_EQ(RunningInstance::queuedURLs(), QStringList{link});
    // That answer went through the instance's event loop, after anything a shown window would
    // have painted: a sound instance never fails this, a flashing one is caught.
    QByteArray output = daemon.readAllStandardOutput();
    EXPECT_FALSE(output.contains("painted")) << output.toStdString();

    QDBusConnection bus = QDBusConnection::connectToBus(address, u"test-desktop"_s);
    ASSERT_TRUE(bus.isConnected());
    QDBusMessage activate = QDBusMessage::createMethodCall(QString::fromUtf16(ApplicationService::busName),
                                                           QString::fromUtf16(ApplicationService::objectPath),
                                                           QString::fromUtf16(ApplicationService::interfaceName), u"Activate"_s);
    activate << QVariantMap();
    EXPECT_EQ(bus.call(activate, QDBus::Block, 30000).type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(TestEnvironment::waitFor([&] {
        output += daemon.readAllStandardOutput();
        return output.contains("painted");
    }, 30000));
    QDBusConnection::disconnectFromBus(u"test-desktop"_s);
}

// The official MCP SDK client, with the environment it passes by default, downloads a file
// through the window application, which the bus starts for it.
TEST_F(SessionBusLaunch, SdkClientDownloadsThroughTheApplicationItOpens)
{
    const QString npmDirectory = QStringLiteral(KESTRO_NPM_DIR);
    ASSERT_TRUE(QFileInfo::exists(npmDirectory + u"/node_modules/@modelcontextprotocol/sdk/package.json"_s))
        << "the MCP SDK is missing from " << npmDirectory.toStdString() << ": run scripts/bootstrap";
    startBus();
    server.addGenerated(u"/media/sdk.mp4"_s, 120000);
    ASSERT_FALSE(InstanceLock::takenByAnother());
    QProcess node;
    node.setProcessChannelMode(QProcess::MergedChannels);
    // A client started from a terminal of the session: the bus address is there, and the SDK
    // passes none of it on.
    node.setProcessEnvironment(environmentFor(Caller::full));
    node.start(QStringLiteral(KESTRO_NODE_PROGRAM),
               {QStringLiteral(KESTRO_SOURCE_DIR "/tests/app/launch/sdk_default_environment.mjs"), npmDirectory,
                bundle + u"/Contents/Helpers/KestroMCP"_s, server.url(u"/media/sdk.mp4"_s)});
    ASSERT_TRUE(node.waitForStarted());
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return node.state() == QProcess::NotRunning; }, 100000));
    const QString log = QString::fromUtf8(node.readAll());
    EXPECT_EQ(node.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(node.exitCode(), 0) << log.toStdString();
    const QRegularExpressionMatch match = QRegularExpression(u"downloaded: (.+)\\n"_s).match(log);
    ASSERT_TRUE(match.hasMatch()) << log.toStdString();
    EXPECT_EQ(QFileInfo(match.captured(1)).size(), 120000);
    EXPECT_EQ(QFileInfo(match.captured(1)).path(), Paths::downloadsDir() + u"/Kestro"_s);
    EXPECT_TRUE(startedByTheBus(InstanceLock::holderPid()));
    EXPECT_EQ(exchangeLeftovers(), QStringList());
}

// The lock alone decides which process is the instance. A copy the bus starts while another
// process holds it (one started before the bus, so not on it) ends without the name; the
// caller learns that nothing was delivered and hands the link to the instance on its socket.
TEST_F(SessionBusLaunch, CopyStartedByTheBusYieldsToTheLockHolder)
{
    QProcessEnvironment environment = environmentFor(Caller::full);
    qint64 pid = 0;
    QProcess desktopStart;
    desktopStart.setProcessEnvironment(environment);
    desktopStart.setProgram(program);
    desktopStart.setArguments({u"--background"_s});
    desktopStart.setStandardOutputFile(QProcess::nullDevice());
    ASSERT_TRUE(desktopStart.startDetached(&pid));
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return InstanceLock::holderPid() == pid && InstanceLock::takenByAnother(); }, 60000));
    // Answering agents, it is past the point where it would have looked for a bus.
    ASSERT_TRUE(RunningInstance::ask({{u"action"_s, u"list"_s}}).isArray());
    startBus();
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());

    const QString link = server.url(u"/media/once.mp4"_s);
    const InstanceRequest request{{RunningInstance::importURL(link)}, true};
    QString reason;
    EXPECT_EQ(ApplicationClient::open(request, 60000, &reason), ApplicationClient::Result::unavailable);
    EXPECT_TRUE(reason.contains(u"exited"_s)) << reason.toStdString();
    EXPECT_EQ(InstanceLock::holderPid(), pid);
    EXPECT_EQ(RunningInstance::queuedURLs(), QStringList());

    EXPECT_EQ(InstanceClient::open(request, program, 60000), InstanceClient::Outcome::taken);
    EXPECT_EQ(RunningInstance::queuedURLs(), QStringList{link});
    EXPECT_EQ(InstanceLock::holderPid(), pid);
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// Something else than an application call made the bus start it (a bare ping, say): it does not
// stay unseen, its window comes after a short wait.
TEST_F(SessionBusLaunch, StartedByTheBusWithoutACallShowsItsWindow)
{
    startBus();
    QDBusConnection bus = QDBusConnection::connectToBus(address, u"test-desktop"_s);
    ASSERT_TRUE(bus.isConnected());
    const QDBusMessage ping = QDBusMessage::createMethodCall(QString::fromUtf16(ApplicationService::busName),
                                                             QString::fromUtf16(ApplicationService::objectPath),
                                                             u"org.freedesktop.DBus.Peer"_s, u"Ping"_s);
    EXPECT_EQ(bus.call(ping, QDBus::Block, 60000).type(), QDBusMessage::ReplyMessage);
    ASSERT_TRUE(InstanceLock::takenByAnother());
    EXPECT_TRUE(startedByTheBus(InstanceLock::holderPid()));
    QByteArray output;
    EXPECT_TRUE(TestEnvironment::waitFor([&] {
        output += daemon.readAllStandardOutput();
        return output.contains("painted");
    }, 60000));
    QDBusConnection::disconnectFromBus(u"test-desktop"_s);
}

// The desktop's own launcher in a session with a bus opens links through the entry's program:
// the entry is not named after the bus name, so it does not ask for activation by the bus.
TEST_F(SessionBusLaunch, DesktopLauncherOpensLinksThroughTheEntry)
{
    const QString gio = QStandardPaths::findExecutable(u"gio"_s);
    if (gio.isEmpty())
        GTEST_SKIP() << "gio is not installed";
    startBus();
    const QString link = server.url(u"/media/desktop.mp4"_s);
    QProcess open;
    open.setProcessEnvironment(environmentFor(Caller::full));
    // The program it starts keeps these streams after gio has ended.
    open.setProcessChannelMode(QProcess::ForwardedChannels);
    open.start(gio, {u"open"_s, RunningInstance::importURL(link)});
    ASSERT_TRUE(open.waitForFinished(60000));
    EXPECT_EQ(open.exitCode(), 0);
    ASSERT_TRUE(TestEnvironment::waitFor([] { return InstanceLock::takenByAnother(); }, 60000));
    // gio ran the entry's Exec line itself (the program quoted as the entry rules ask).
    EXPECT_FALSE(startedByTheBus(InstanceLock::holderPid()));
    EXPECT_TRUE(TestEnvironment::waitFor([&] { return RunningInstance::queuedURLs() == QStringList{link}; }, 60000));
}
