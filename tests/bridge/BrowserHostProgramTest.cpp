// The KestroBridge program itself, run from a bundle of its own as the browser would.
#include "HostMessages.h"
#include "TestEnvironment.h"
#include "shared/BrowserBridge.h"
#include "shared/BrowserTransfer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace HostMessages;

namespace {

// The exact error reply the host writes for every failure in these tests; framed wraps it like any
// reply.
const QByteArray errorJson = u"{\"error\":\"无法发送浏览器会话，请重新连接 Brisvane Download。\",\"ok\":false}"_s.toUtf8();

// A stand-in launcher that appends its arguments and a separator line to a log per run.
QString writeLauncher(const QString &path, const QString &log, int exitCode)
{
    // The script writes each argument on its own line followed by "--", appends that to the log,
    // and exits with exitCode. launcherRuns splits the log on that separator.
    TestEnvironment::writeFile(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" -- >> '" + log.toUtf8() + "'\nexit "
                                         + QByteArray::number(exitCode) + "\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// The built KestroBridge program is copied into a fresh bundle's Contents/Helpers, so the launcher
// the host runs is looked up inside that bundle at Contents/Linux/Kestro.
class HostProgram : public testing::Test
{
protected:
    void SetUp() override
    {
        bundle = TestEnvironment::makeDirectory(u"brisvane-download"_s);
        host = bundle + u"/Contents/Helpers/KestroBridge"_s;
        QDir().mkpath(bundle + u"/Contents/Helpers"_s);
        ASSERT_TRUE(QFile::copy(QStringLiteral(KESTRO_BRIDGE_PROGRAM), host));
        QFile::setPermissions(host, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        log = TestEnvironment::root() + u"/launcher.log"_s;
    }

    // Runs the host once; returns its standard output.
    QByteArray run(const QByteArray &input, const QString &openCommand = QString())
    {
        // KESTRO_OPEN_COMMAND is removed from the inherited environment so an outside value cannot
        // replace the bundle's launcher. It is set only when a test passes one. The argument is an
        // extension origin, as a browser passes it. Every run must exit normally with code 0, even
        // when it replies with an error.
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(u"KESTRO_OPEN_COMMAND"_s);
        if (!openCommand.isEmpty())
            environment.insert(u"KESTRO_OPEN_COMMAND"_s, openCommand);
        process.setProcessEnvironment(environment);
        process.start(host, {u"chrome-extension://abcdefghijklmnopabcdefghijklmnop/"_s});
        EXPECT_TRUE(process.waitForStarted());
        process.write(input);
        // Closing stdin gives the host end-of-file, which the truncated inputs need in order to
        // finish.
        process.closeWriteChannel();
        EXPECT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
        return process.readAllStandardOutput();
    }

    QStringList launcherRuns() const
    {
        QFile file(log);
        // No log file means the launcher never ran, which gives an empty list.
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u"--\n"_s, Qt::SkipEmptyParts);
    }

    QStringList inboxEntries() const
    {
        // Hidden entries are listed too, so no file in the inbox goes uncounted.
        return QDir(BrowserBridge::inbox()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    QString bundle;
    QString host;
    QString log;
};

} // namespace

// One transfer gives an ok reply, exactly one inbox file holding the transfer's bytes, and one
// launcher run with --open and the import URL. consume then succeeds once and throws on the second
// call.
TEST_F(HostProgram, ValidTransferReachesTheApplicationOnce)
{
    writeLauncher(bundle + u"/Contents/Linux/Kestro"_s, log, 0);
    EXPECT_EQ(run(framed(transfer)), framed(R"({"ok":true})"));

    const QStringList files = inboxEntries();
    ASSERT_EQ(files.size(), 1);
    QFile file(BrowserBridge::inbox() + u'/' + files.first());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), transfer);
    // The inbox file name without its last five characters is the id carried in the import URL.
    const QString url = u"kestro://import?id="_s + files.first().chopped(5);
    EXPECT_EQ(launcherRuns(), QStringList{u"--open\n"_s + url + u'\n'});

    const std::optional<QUuid> id = BrowserBridge::transferID(url);
    ASSERT_TRUE(id);
    EXPECT_EQ(BrowserBridge::consume(*id).title, u"A clip"_s);
    EXPECT_THROW(BrowserBridge::consume(*id), BrowserSession::SessionError);
}

// A ping is answered with the version and never creates the inbox directory or runs a launcher.
TEST_F(HostProgram, PingNeedsNoApplication)
{
    EXPECT_EQ(run(framed(R"({"type":"ping"})")), framed(R"({"ok":true,"version":"1.4.0"})"));
    EXPECT_TRUE(launcherRuns().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(BrowserBridge::inbox()));
}

TEST_F(HostProgram, FailedOpeningLeavesNoTransferBehind)
{
    // The bundle has no launcher at all.
    EXPECT_EQ(run(framed(transfer)), framed(errorJson));
    EXPECT_TRUE(inboxEntries().isEmpty());

    // The override launcher runs instead of the bundle's and reports failure.
    writeLauncher(bundle + u"/Contents/Linux/Kestro"_s, log + u".bundle"_s, 0);
    const QString failing = writeLauncher(TestEnvironment::root() + u"/open-fails"_s, log, 1);
    // The override exits with 1, so the host replies with the error and deletes the transfer it
    // had written.
    EXPECT_EQ(run(framed(transfer), failing), framed(errorJson));
    EXPECT_TRUE(inboxEntries().isEmpty());
    ASSERT_EQ(launcherRuns().size(), 1);
    EXPECT_TRUE(launcherRuns().first().startsWith(u"--open\nkestro://import?id="_s));
    EXPECT_FALSE(QFileInfo::exists(log + u".bundle"_s));
}

TEST_F(HostProgram, BadInputGetsTheErrorReply)
{
    writeLauncher(bundle + u"/Contents/Linux/Kestro"_s, log, 0);
    // Malformed inputs: nothing at all, a zero length, 1048577 declared bytes with no body, a
    // prefix cut to two bytes, a body shorter than its declared 500 bytes, and a framed body that
    // is not JSON. Each one gets the error reply and starts no launcher.
    for (const QByteArray &input : {QByteArray(), prefix(0), prefix(1048577), prefix(20).first(2),
                                    QByteArray(prefix(500) + transfer.first(100)), framed("not json")}) {
        EXPECT_EQ(run(input), framed(errorJson));
    }
    EXPECT_TRUE(launcherRuns().isEmpty());
    EXPECT_TRUE(inboxEntries().isEmpty());
}

TEST_F(HostProgram, BrowserThatClosedThePipeStillSeesExitZero)
{
    // Nobody reads the reply: the browser has already gone.
    int ends[2];
    // The read end is closed before the host starts, so nothing will ever read its reply.
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::close(ends[0]);
    const int output = ends[1];
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    // The modifier runs in the child after fork and replaces the null-device stdout with the
    // pipe's write end. dup2 clears FD_CLOEXEC on the copy, so it survives exec.
    process.setChildProcessModifier([output] { ::dup2(output, STDOUT_FILENO); });
    process.start(host, {});
    ASSERT_TRUE(process.waitForStarted());
    ::close(ends[1]);
    process.write(framed(R"({"type":"ping"})"));
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
}

// The launcher writes its pid and then sleeps. Each signal stops the host while it waits, and the
// host must then die from the signal, write nothing, empty the inbox and end the launcher too.
TEST_F(HostProgram, StoppedWhileOpeningTheApplicationLeavesNoTransfer)
{
    // The launcher notes its process id and then hangs, as an application that is slow to
    // come up keeps it: the host is stopped while it waits.
    const QString started = TestEnvironment::root() + u"/launcher.pid"_s;
    // The pid goes to a temporary file that is then renamed, so waitFor never reads a half-written
    // file. exec keeps the same pid, so the recorded pid belongs to the sleeping process.
    const QString launcher = TestEnvironment::writeFile(
        bundle + u"/Contents/Linux/Kestro"_s,
        "#!/bin/sh\necho $$ > '" + QFile::encodeName(started) + ".tmp'\nmv '" + QFile::encodeName(started) + ".tmp' '"
            + QFile::encodeName(started) + "'\nexec sleep 120\n");
    QFile::setPermissions(launcher, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const struct
    {
        const char *what;
        int signalNumber;
    } cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The previous case's pid file is removed, so waitFor sees this run's launcher.
        QFile::remove(started);
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(u"KESTRO_OPEN_COMMAND"_s);
        process.setProcessEnvironment(environment);
        process.start(host, {});
        ASSERT_TRUE(process.waitForStarted());
        process.write(framed(transfer));
        ASSERT_TRUE(TestEnvironment::waitFor([&] { return QFileInfo::exists(started); }, 60000));
        // The transfer, with its cookies, waits in the inbox while the application is opened.
        EXPECT_EQ(inboxEntries().size(), 1);

        ::kill(pid_t(process.processId()), c.signalNumber);
        ASSERT_TRUE(process.waitForFinished(60000));
        // CrashExit means the host was ended by the signal rather than by returning an exit code.
        EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);
        EXPECT_TRUE(process.readAllStandardOutput().isEmpty());
        EXPECT_EQ(inboxEntries(), QStringList());

        // The launcher is ended too: the handover it was making has no transfer any more.
        QFile file(started);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const pid_t launcherPid = pid_t(file.readAll().trimmed().toInt());
        ASSERT_GT(launcherPid, 0);
        EXPECT_TRUE(TestEnvironment::waitFor([&] { return !TestEnvironment::isAlive(launcherPid); }, 60000));
    }
}
