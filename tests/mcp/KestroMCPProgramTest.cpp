// The KestroMCP program itself, run from a bundle of its own as an agent's host would.
#include "RequestCaller.h"
#include "TestEnvironment.h"
#include "platform/Preferences.h"
#include "shared/AgentWire.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// What one run of the server left behind: everything on its standard output and standard error,
// and its exit code, which keeps -1 unless a run sets it.
struct ServerRun
{
    QByteArray output;
    QByteArray errors;
    int exitCode = -1;
};

// Each test gets a fresh bundle with a copy of the built server in Contents/Helpers and an
// Info.json giving version 2.3.4, plus an empty exchange folder beside it that start() hands to
// the server.
class ServerProgram : public testing::Test
{
protected:
    void SetUp() override
    {
        // A folder of its own for each test, also when they all run in one process.
        const QString folder = TestEnvironment::makeDirectory(u"server-"_s + QString::number(++count));
        // The bundle and the exchange folder sit side by side in the test's folder, so files
        // placed at exchange + "/../" land in that same folder.
        bundle = folder + u"/Brisvane Download"_s;
        // The server sits two levels inside the bundle, the place from which the initialize reply
        // is expected to report the bundle's version 2.3.4.
        server = bundle + u"/Contents/Helpers/KestroMCP"_s;
        QDir().mkpath(bundle + u"/Contents/Helpers"_s);
        // QFile::copy fails when the target already exists, which a new folder per test rules out.
        ASSERT_TRUE(QFile::copy(QStringLiteral(KESTRO_MCP_PROGRAM), server));
        // Owner-only read, write and execute, so the copy can be started as a program.
        QFile::setPermissions(server, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The version the initialize reply's serverInfo must report in
        // AnswersEachRequestLineInOrder.
        TestEnvironment::writeFile(bundle + u"/Contents/Info.json"_s, R"({"CFBundleShortVersionString":"2.3.4"})");
        exchange = folder + u"/exchange"_s;
        QDir().mkpath(exchange);
    }

    // The server on the test's exchange folder, without a launcher of the environment's.
    void start(QProcess &process, const QString &program)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Request and response files of every exchange go to this test's folder, so a Responder
        // watching it sees them and leftovers can be counted.
        environment.insert(u"KESTRO_AGENT_BRIDGE_DIR"_s, exchange);
        // Dropped so that a value set in the shell running the tests cannot reach the server.
        environment.remove(u"KESTRO_OPEN_COMMAND"_s);
        process.setProcessEnvironment(environment);
        // No arguments: the server takes its requests from standard input only.
        process.start(program, {});
        EXPECT_TRUE(process.waitForStarted());
    }

    // Runs the server on the whole input, then closes its standard input.
    ServerRun run(const QByteArray &input, const QString &program)
    {
        QProcess process;
        start(process, program);
        process.write(input);
        // End of input is what lets the server finish; without this the wait below would run its
        // full 60 seconds.
        process.closeWriteChannel();
        EXPECT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        // Both streams are read only after exit, so replies written last are included.
        return {process.readAllStandardOutput(), process.readAllStandardError(), process.exitCode()};
    }

    // Starts the server on a call that stays open: standard input is closed only once the
    // reply is there.
    ServerRun call(const QByteArray &line)
    {
        QProcess process;
        start(process, server);
        process.write(line);
        QByteArray output;
        // Stops at the first newline, which ends the one reply, or when 60 seconds pass with
        // nothing new to read.
        while (!output.contains('\n') && process.waitForReadyRead(60000))
            output += process.readAllStandardOutput();
        // Input stays open while the call is answered; closing it now gives the server its end of
        // input, so it exits.
        process.closeWriteChannel();
        EXPECT_TRUE(process.waitForFinished(60000));
        // Anything written after the first reply line is collected once the process has ended.
        output += process.readAllStandardOutput();
        return {output, process.readAllStandardError(), process.exitCode()};
    }

    // Inline static and shared by every test in the process, so each SetUp makes a new name:
    // server-1, server-2 and so on.
    static inline int count = 0;
    QString bundle;
    QString server;
    QString exchange;
};

QJsonObject object(const QByteArray &json)
{
    // Invalid JSON or a non-object gives an empty object, so lookups yield undefined values and
    // the assertions fail instead of crashing.
    return QJsonDocument::fromJson(json).object();
}

// Plays the application for one exchange on a thread of its own: waits for a request file,
// keeps its content and lets `answer` make the response file.
class Responder
{
public:
    // The worker polls every 2 ms for up to 60 seconds and handles only the first request file it
    // finds, then ends; if the stop flag is set or time runs out first, request stays empty and
    // answer is never called.
    Responder(const QString &directory, std::function<void(const QString &responsePath)> answer)
        : m_thread([this, directory, answer] {
            const auto giveUp = std::chrono::steady_clock::now() + 60s;
            while (!m_stop && std::chrono::steady_clock::now() < giveUp) {
                // Only names ending in ".request.json" count; response files and anything else in
                // the folder are ignored.
                const QStringList names = QDir(directory).entryList({u"*.request.json"_s}, QDir::Files);
                if (names.isEmpty()) {
                    std::this_thread::sleep_for(2ms);
                    continue;
                }
                QFile file(directory + u'/' + names.first());
                // When the file cannot be opened, request stays empty but an answer is still
                // written.
                if (file.open(QIODevice::ReadOnly))
                    request = file.readAll();
                // The response path is built from the exchange ID in the request file's name, so
                // the answer pairs with that one request.
                answer(AgentWire::response(AgentWire::exchangeID(names.first(), AgentWire::requestSuffix), directory));
                return;
            }
        })
    {
    }
    // The stop flag ends the polling early when no request came; the join also waits for an answer
    // under way to be written.
    ~Responder()
    {
        m_stop = true;
        m_thread.join();
    }

    // Written only by the worker thread; read it once the reply has arrived or the Responder is
    // gone.
    QByteArray request;

private:
    // Atomic because the destructor sets it from another thread while the worker reads it in its
    // loop.
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};

// A list_downloads call with id 5; the trailing newline makes it one whole line for the server.
const QByteArray listCall = R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"list_downloads","arguments":{}}})"
                            "\n";

} // namespace

TEST_F(ServerProgram, AnswersEachRequestLineInOrder)
{
    // A valid ping padded with 1048576 spaces, longer than the server accepts for one line, so its
    // expected reply is the parse error in lines[3] rather than a pong.
    const QByteArray longLine = R"({"jsonrpc":"2.0","id":9,"method":"ping"})" + QByteArray(1048576, ' ');
    // Seven lines: initialize ending in CRLF, a notification (no reply), a blank line, a ping with
    // id "two" ending in CRLF, the long line, tools/list, and resources/list without a final
    // newline; that makes six replies.
    const QByteArray input = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"
                             "\r\n"
                             R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                             "\n"
                             "\n"
                             R"({"jsonrpc":"2.0","id":"two","method":"ping"})"
                             "\r\n"
                             + longLine + "\n"
                             + R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})"
                               "\n"
                               R"({"jsonrpc":"2.0","id":4,"method":"resources/list"})";
    // Compared byte for byte: keys come out sorted, and id is null because no id could be read.
    const QByteArray parseError = R"({"error":{"code":-32700,"message":"Invalid JSON-RPC message"},"id":null,"jsonrpc":"2.0"})";

    // Started through a link elsewhere, the server still finds its bundle.
    const QString link = bundle + u"/../kestro-mcp"_s;
    // A symbolic link beside the bundle, not inside it; both runs must still report version 2.3.4,
    // so the server has to reach its bundle through the link.
    ASSERT_TRUE(QFile::link(server, link));
    for (const QString &program : {server, link}) {
        SCOPED_TRACE(program.toStdString());
        const ServerRun result = run(input, program);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.errors, QByteArray());
        ASSERT_TRUE(result.output.endsWith('\n'));
        // chopped(1) drops the final newline so split yields exactly one entry per reply.
        const QList<QByteArray> lines = result.output.chopped(1).split('\n');
        ASSERT_EQ(lines.size(), 6) << result.output.toStdString();

        const QJsonObject initialize = object(lines[0]);
        EXPECT_EQ(initialize[u"id"_s], 1);
        EXPECT_EQ(initialize[u"result"_s][u"protocolVersion"_s], u"2025-06-18"_s);
        EXPECT_EQ(initialize[u"result"_s][u"serverInfo"_s].toObject(),
                  QJsonObject({{u"name"_s, u"kestro"_s}, {u"version"_s, u"2.3.4"_s}}));
        // The blank line's reply; the notification just before it got none.
        EXPECT_EQ(lines[1], parseError);
        EXPECT_EQ(lines[2], R"({"id":"two","jsonrpc":"2.0","result":{}})");
        // The overlong ping gets the same parse error as the blank line.
        EXPECT_EQ(lines[3], parseError);
        const QJsonArray tools = object(lines[4])[u"result"_s][u"tools"_s].toArray();
        ASSERT_EQ(tools.size(), 3);
        EXPECT_EQ(tools[2][u"name"_s], u"get_download"_s);
        // The last request is answered even though input ended without a newline.
        EXPECT_EQ(lines[5], R"({"error":{"code":-32601,"message":"Method not found"},"id":4,"jsonrpc":"2.0"})");
    }
}

TEST_F(ServerProgram, EmptyInputEndsQuietly)
{
    // No input at all: exit code 0 and not a single byte on either stream.
    const ServerRun result = run(QByteArray(), server);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, QByteArray());
    EXPECT_EQ(result.errors, QByteArray());
}

TEST_F(ServerProgram, ToolCallReachesTheApplication)
{
    QByteArray seen;
    ServerRun result;
    {
        // Leaving this scope destroys the Responder, which joins its thread before the checks
        // below.
        Responder responder(exchange, [](const QString &path) {
            AgentWire::writeComplete(
                R"({"ok":true,"result":{"items":[{"status":"finished","id":"0F8FAD5B-D9CB-469F-A165-70867728950E"}],"count":1}})",
                path);
        });
        result = call(listCall);
        seen = responder.request;
    }

    // Once withoutCaller has been applied, the request file must hold only the list action.
    EXPECT_EQ(withoutCaller(seen, -1), R"({"action":"list"})");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.errors, QByteArray());
    // The application's result comes back as text with keys sorted: count before items, id before
    // status.
    const QByteArray text = R"({"count":1,"items":[{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","status":"finished"}]})";
    const QJsonObject expected{
        {u"jsonrpc"_s, u"2.0"_s},
        {u"id"_s, 5},
        {u"result"_s,
         QJsonObject{{u"content"_s, QJsonArray{QJsonObject{{u"type"_s, u"text"_s}, {u"text"_s, QString::fromUtf8(text)}}}}}}};
    // One compact JSON object and one newline; QJsonDocument sorts keys, as the server's own
    // output is expected to.
    EXPECT_EQ(result.output, QJsonDocument(expected).toJson(QJsonDocument::Compact) + '\n');
    // Request and response files are both gone after the call, hidden ones included.
    EXPECT_EQ(QDir(exchange).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

TEST_F(ServerProgram, ReaderThatGoesAwayEndsTheServerQuietly)
{
    // Far more replies than a pipe holds, to a reader that exits at once: without care the
    // server would die of SIGPIPE.
    const QString input = TestEnvironment::writeFile(exchange + u"/../pings"_s,
                                                     QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                                                                "\n")
                                                         .repeated(20000));
    const QString errors = exchange + u"/../errors"_s;
    QProcess shell;
    // The server reads the pings file and writes its errors to a file, and its output goes into a
    // pipe to true, which reads nothing and exits; PIPESTATUS[0] is the server's own exit status,
    // echoed back.
    shell.start(u"/bin/bash"_s, {u"-c"_s, u"\"$0\" < \"$1\" 2> \"$2\" | true; echo \"${PIPESTATUS[0]}\""_s, server,
                                 input, errors});
    ASSERT_TRUE(shell.waitForFinished(60000));
    // Bash reports a process killed by a signal as 128 plus the signal number, so 0 means the
    // server ended on its own.
    EXPECT_EQ(shell.readAllStandardOutput().trimmed(), "0");
    QFile file(errors);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Ending quietly also means no message on standard error.
    EXPECT_EQ(file.readAll(), QByteArray());
}

TEST_F(ServerProgram, NonBlockingInputIsWaitedFor)
{
    // Some hosts hand over a non-blocking pipe: an empty read then is no end of input.
    int ends[2];
    // O_CLOEXEC keeps both ends out of the child; dup2 gives the new standard input a descriptor
    // without that flag.
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    // O_NONBLOCK belongs to the open pipe end and is shared by every descriptor on it, so the
    // child's standard input is non-blocking too.
    ASSERT_EQ(::fcntl(ends[0], F_SETFL, ::fcntl(ends[0], F_GETFL) | O_NONBLOCK), 0);
    QProcess process;
    // The null device keeps QProcess from making an input pipe of its own; the modifier then
    // replaces standard input in the child before the program starts.
    process.setStandardInputFile(QProcess::nullDevice());
    const int input = ends[0];
    process.setChildProcessModifier([input] { ::dup2(input, STDIN_FILENO); });
    process.start(server, {});
    ASSERT_TRUE(process.waitForStarted());
    ::close(ends[0]);

    const QByteArray ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n";
    // The first ping; the loop below waits for its reply line.
    ASSERT_EQ(::write(ends[1], ping.constData(), size_t(ping.size())), ping.size());
    QByteArray output;
    while (!output.contains('\n') && process.waitForReadyRead(60000))
        output += process.readAllStandardOutput();
    // Nothing more is there to read now. A server that took that for the end would exit; this
    // wait can only let such a server pass unnoticed, never fail a sound one.
    EXPECT_FALSE(process.waitForFinished(300));
    // A second ping after the pause, then closing the write end gives the real end of input.
    ASSERT_EQ(::write(ends[1], ping.constData(), size_t(ping.size())), ping.size());
    ::close(ends[1]);
    ASSERT_TRUE(process.waitForFinished(60000));
    output += process.readAllStandardOutput();
    // Both pings are answered, each reply on its own line.
    EXPECT_EQ(output, QByteArray(R"({"id":1,"jsonrpc":"2.0","result":{}})" "\n").repeated(2));
    EXPECT_EQ(process.readAllStandardError(), QByteArray());
    EXPECT_EQ(process.exitCode(), 0);
}

TEST_F(ServerProgram, ExchangeFaultFollowsTheLanguageSetting)
{
    // The key is the message text itself; the zh-Hans case expects it unchanged because only an
    // English table is written.
    const QString key = u"无法读取 Brisvane Download 的回复（过大、无法读取或已过期），请重试。"_s;
    const QString english = u"The answer could not be read."_s;
    // Two languages are offered, and only "en" gets a Localizable.json below.
    TestEnvironment::writeFile(bundle + u"/Contents/Resources/Language.json"_s,
                               u"[{\"id\":\"en\",\"name\":\"English\"},{\"id\":\"zh-Hans\",\"name\":\"简体中文\"}]"_s.toUtf8());
    TestEnvironment::writeFile(bundle + u"/Contents/Resources/en.lproj/Localizable.json"_s,
                               QJsonDocument(QJsonObject{{key, english}}).toJson());
    const struct
    {
        QString language;
        QString expected;
    } cases[] = {{u"en"_s, english}, {u"zh-Hans"_s, key}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.language.toStdString());
        // The setting must be stored, or the case would not test what it names.
        Preferences preferences;
        EXPECT_TRUE(preferences.set(u"uiLanguage"_s, c.language));
        ServerRun result;
        {
            // An answer larger than the server reads.
            Responder responder(exchange, [](const QString &path) {
                // The result string alone is responseReadLimit bytes, so with the JSON around it
                // the file exceeds what the server reads.
                AgentWire::writeComplete(R"({"ok":true,"result":")" + QByteArray(AgentWire::responseReadLimit, 'x') + "\"}",
                                         path);
            });
            result = call(listCall);
        }
        const QJsonObject reply = object(result.output)[u"result"_s].toObject();
        // The fault comes back as a tool result marked isError, not as a JSON-RPC error.
        EXPECT_EQ(reply[u"isError"_s], true);
        EXPECT_EQ(reply[u"content"_s][0][u"text"_s], c.expected);
        // The exchange files are removed after a failed read too.
        EXPECT_EQ(QDir(exchange).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    }
}

TEST_F(ServerProgram, StoppedDuringACallLeavesNoExchangeFiles)
{
    const struct
    {
        const char *what;
        int signalNumber;
    } cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}};
    // A download_url call that no Responder answers, so it is still waiting when the signal comes.
    const QByteArray download = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"download_url","arguments":{"url":"https://example.com/v"}}})"
                                "\n";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each signal gets its own folder under exchange, so a file left by one case cannot count
        // for the next.
        const QString folder = exchange + u'/' + QString::fromLatin1(c.what);
        QProcess process;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"KESTRO_AGENT_BRIDGE_DIR"_s, folder);
        process.setProcessEnvironment(environment);
        process.start(server, {});
        ASSERT_TRUE(process.waitForStarted());
        process.write(download);
        // Nobody answers: the call waits until the client stops it.
        ASSERT_TRUE(TestEnvironment::waitFor(
            [&] { return !QDir(folder).entryList({u"*.request.json"_s}, QDir::Files).isEmpty(); }, 60000));
        ::kill(pid_t(process.processId()), c.signalNumber);
        ASSERT_TRUE(process.waitForFinished(60000));
        // No request, response or hidden file is left after the signal.
        EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
        // CrashExit: after removing its files the process still ends by the signal itself.
        EXPECT_EQ(process.exitStatus(), QProcess::CrashExit);
    }
}

TEST_F(ServerProgram, CallUnderWayWhenInputEndsIsStillAnswered)
{
    // As `printf '...' | KestroMCP` does: the input ends right after the call, and the
    // application answers later.
    const QByteArray download = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"download_url","arguments":{"url":"https://example.com/v"}}})"
                                "\n";
    QProcess process;
    start(process, server);
    process.write(download);
    // End of input right after the call, before any answer exists.
    process.closeWriteChannel();
    // The Responder starts only once the request file exists, so its first look finds that file.
    ASSERT_TRUE(TestEnvironment::waitFor(
        [&] { return !QDir(exchange).entryList({u"*.request.json"_s}, QDir::Files).isEmpty(); }, 60000));
    Responder responder(exchange, [](const QString &path) {
        AgentWire::writeComplete(R"({"ok":true,"result":{"id":"A"}})", path);
    });
    // The process may exit only after replying, so end of input does not drop the pending call.
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    const QJsonObject reply = object(process.readAllStandardOutput());
    EXPECT_EQ(reply.value(u"id"_s), 1);
    // The application's result object comes back as compact JSON text.
    EXPECT_EQ(reply[u"result"_s][u"content"_s][0][u"text"_s], uR"({"id":"A"})"_s);
    EXPECT_EQ(QDir(exchange).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}
