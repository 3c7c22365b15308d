// The MCP server's exchange with the application through request and response files.
#include "ArgumentRecorder.h"
#include "RequestCaller.h"
#include "TestEnvironment.h"
#include "mcp/AppExchange.h"
#include "mcp/McpTools.h"
#include "mcp/ToolError.h"
#include "platform/Launcher.h"
#include "shared/AgentWire.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/time.h>
#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Expected when the response cannot be read as an object at all.
const QString invalidResponseText = u"Brisvane Download returned an invalid response."_s;
// Expected whenever the response is an object but gives no usable error text of its own.
const QString rejectedText = u"Brisvane Download rejected the request"_s;

// lstat does not follow a symbolic link, so the link's own mode is reported. A missing path gives
// 0, and only the permission and special bits are kept.
mode_t modeOf(const QString &path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// Hidden and System are included so that a leftover dot file or a dangling link still shows up
// when a test checks that both exchange files are gone.
QStringList entriesOf(const QString &directory)
{
    return QDir(directory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
}

// Plays the application's part of one exchange on a thread of its own: waits for a request
// file in the folder, notes it, and answers with `response` (unless it is empty).
class Responder
{
public:
    // Makes the response file itself (given its path), for answers writeComplete would not give.
    using Answer = std::function<void(const QString &responsePath)>;

    // An empty response turns into a null Answer, so the request is only noted and never answered.
    Responder(const QString &directory, const QByteArray &response)
        : Responder(directory, response.isEmpty() ? Answer() : [response](const QString &path) {
            AgentWire::writeComplete(response, path);
        })
    {
    }
    // The thread starts in the initializer and uses `this`. Every field it touches is declared
    // before m_thread, so each is constructed before the thread runs.
    Responder(const QString &directory, Answer answer)
        : m_thread([this, directory, answer] { run(directory, answer); })
    {
    }
    // Joining here keeps the thread from outliving the fields it writes.
    ~Responder() { finish(); }

    // Setting m_stop ends the polling loop when no request ever came. After the join, the test can
    // read the fields below without racing the thread.
    void finish()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    // These three fields are written only by the thread, so read them only after finish().
    QString requestName;
    QByteArray request;
    mode_t requestMode = 0;

private:
    // Polls every 2 ms for up to 60 seconds and handles only the first request file it sees. One
    // Responder serves exactly one exchange.
    void run(const QString &directory, const Answer &answer)
    {
        const auto giveUp = std::chrono::steady_clock::now() + 60s;
        while (!m_stop && std::chrono::steady_clock::now() < giveUp) {
            const QStringList names =
                QDir(directory).entryList({u"*"_s + QString::fromUtf16(AgentWire::requestSuffix)}, QDir::Files);
            if (names.isEmpty()) {
                std::this_thread::sleep_for(2ms);
                continue;
            }
            requestName = names.first();
            const QString path = directory + u'/' + requestName;
            // The mode is taken before the file is read, while the file is surely still in place.
            requestMode = modeOf(path);
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                request = file.readAll();
            // The exchange id is parsed back out of the file name. A name that does not parse
            // gives a null id, and then no answer is written.
            const QUuid id = AgentWire::exchangeID(requestName, AgentWire::requestSuffix);
            // The response path comes from the same id and folder, which is where the caller looks
            // for its answer.
            if (answer && !id.isNull())
                answer(AgentWire::response(id, directory));
            return;
        }
    }

    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};

// Each test starts without the variables the exchange reads and gets them back afterwards.
class AppExchangeCall : public testing::Test
{
protected:
    // Every variable is saved before any is unset, so TearDown can restore them all. Each test
    // gets a numbered folder of its own, so leftovers from one test cannot reach another.
    void SetUp() override
    {
        for (const char *name : variables)
            saved.append(qgetenv(name));
        for (const char *name : variables)
            qunsetenv(name);
        directory = TestEnvironment::root() + u"/exchange/"_s + QString::number(++count) + u"/agent"_s;
        qputenv("KESTRO_AGENT_BRIDGE_DIR", QFile::encodeName(directory));
    }
    // The count of 3 matches the entries of variables, and saved holds them in the same order. A
    // null saved value means the variable was unset, which is kept apart from an empty one.
    void TearDown() override
    {
        for (int i = 0; i < 3; ++i) {
            if (saved[i].isNull())
                qunsetenv(variables[i]);
            else
                qputenv(variables[i], saved[i]);
        }
    }

    static constexpr const char *variables[] = {"KESTRO_AGENT_BRIDGE_DIR", "KESTRO_OPEN_COMMAND",
                                                "KESTRO_AGENT_POLL_ONLY"};
    // Shared by all tests, so each SetUp builds a different folder path.
    static inline int count = 0;
    QList<QByteArray> saved;
    // Left empty unless a test sets it.
    QString bundle; // the bundle whose application is started

    // Hands back only the result part of the answer. The omitted count is read in its own test.
    QJsonValue callApp(const QJsonObject &request, std::chrono::milliseconds deadline = AppExchange::appDeadline) const
    {
        return AppExchange(bundle).call(request, deadline).result;
    }
    QString directory;
};

} // namespace

TEST_F(AppExchangeCall, ResponsesAreDecodedAndBothFilesRemoved)
{
    const struct
    {
        const char *what;
        QByteArray response;
        std::optional<QByteArray> result; // nothing: the call fails with the text below
        QString failure;
    } cases[] = {
        {"result", R"({"ok":true,"result":{"items":[],"count":0}})", R"({"items":[],"count":0})", {}},
        {"no result", R"({"ok":true})", "{}", {}},
        {"result a string", R"({"ok":true,"result":"queued"})", R"("queued")", {}},
        {"result null", R"({"ok":true,"result":null})", "null", {}},
        {"error text", R"({"ok":false,"error":"Download not found in the current queue."})", {},
         u"Download not found in the current queue."_s},
        {"no error text", R"({"ok":false})", {}, rejectedText},
        {"error not a string", R"({"ok":false,"error":{"text":"x"}})", {}, rejectedText},
        {"ok a string", R"({"ok":"true","result":1})", {}, rejectedText},
        {"ok a number", R"({"ok":1,"result":1})", {}, rejectedText},
        {"no ok", R"({"result":1})", {}, rejectedText},
        {"array", R"([{"ok":true}])", {}, invalidResponseText},
    };
    // Every case runs once with the folder watched and once with polling only. The variable stays
    // set for the rest of the test once the second round begins.
    for (const bool pollOnly : {false, true}) {
        if (pollOnly)
            qputenv("KESTRO_AGENT_POLL_ONLY", "1");
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (pollOnly ? ", polling only" : ", watching"));
            // A fresh Responder per case, since each one answers a single request.
            Responder responder(directory, c.response);
            std::optional<QJsonValue> result;
            QString failure;
            try {
                result = callApp({{u"action"_s, u"get"_s}, {u"id"_s, u"x"_s}});
            } catch (const Error &error) {
                failure = error.description();
            }
            // Joins the thread before its fields are read.
            responder.finish();
            // After withoutCaller is applied with this process's id, the request file must hold
            // exactly the object that was sent.
            EXPECT_EQ(withoutCaller(responder.request, ::getpid()), R"({"action":"get","id":"x"})");
            // The request file must be readable and writable by its owner only.
            EXPECT_EQ(responder.requestMode, mode_t(0600));
            EXPECT_FALSE(AgentWire::exchangeID(responder.requestName, AgentWire::requestSuffix).isNull());
            const QString stem = responder.requestName.chopped(QStringView(AgentWire::requestSuffix).size());
            // The id in the file name must be written in upper case.
            EXPECT_EQ(stem, stem.toUpper());
            if (c.result) {
                ASSERT_TRUE(result);
                // Wrapping the text in brackets lets scalar results such as "queued" or null be
                // parsed as a document.
                const QJsonValue expected = QJsonDocument::fromJson("[" + *c.result + "]").array().first();
                EXPECT_EQ(*result, expected);
            } else {
                EXPECT_FALSE(result);
                EXPECT_EQ(failure, c.failure);
            }
            // Both the request and the response file must be gone after every case, whatever the
            // outcome.
            EXPECT_EQ(entriesOf(directory), QStringList());
        }
    }
    // The bridge folder must end up accessible to its owner only.
    EXPECT_EQ(modeOf(directory), mode_t(0700));
}

TEST_F(AppExchangeCall, ResponseThatIsNotJSONGivesTheParserMessage)
{
    Responder responder(directory, "{\"ok\":tru");
    try {
        callApp({{u"action"_s, u"list"_s}});
        ADD_FAILURE() << "no error";
    } catch (const DecodingError &error) {
        // The expected text comes from parsing the same bytes with QJsonParseError, so the error
        // must carry the parser's own message.
        QJsonParseError expected;
        QJsonDocument::fromJson("{\"ok\":tru", &expected);
        EXPECT_EQ(error.description(), expected.errorString());
        EXPECT_FALSE(error.description().isEmpty());
    }
    responder.finish();
    EXPECT_EQ(entriesOf(directory), QStringList());
}

TEST_F(AppExchangeCall, SilentApplicationMeansUnavailable)
{
    for (const bool pollOnly : {false, true}) {
        SCOPED_TRACE(pollOnly ? "polling only" : "watching");
        if (pollOnly)
            qputenv("KESTRO_AGENT_POLL_ONLY", "1");
        // The responder only notes the request; nobody answers.
        Responder responder(directory, QByteArray());
        try {
            // A short deadline keeps the wait brief. An unanswered call must report the
            // application as unavailable and still remove its request file.
            callApp({{u"action"_s, u"list"_s}}, 300ms);
            ADD_FAILURE() << "no error";
        } catch (const ToolError &error) {
            EXPECT_EQ(error.kind(), ToolError::Kind::appUnavailable);
        }
        responder.finish();
        EXPECT_EQ(withoutCaller(responder.request, ::getpid()), R"({"action":"list"})");
        EXPECT_EQ(entriesOf(directory), QStringList());
    }
}

TEST_F(AppExchangeCall, ApplicationIsStartedInTheBackgroundWithoutABridgeFolder)
{
    // Without the bridge variable, the standard folder is used and the application is started.
    // That folder must lie under the test root.
    qunsetenv("KESTRO_AGENT_BRIDGE_DIR");
    const QString standard = AgentWire::directory();
    ASSERT_TRUE(standard.startsWith(TestEnvironment::root()));

    // The failing launcher notes the request itself: it must be there before the application
    // is started, and a watcher of our own could miss so short a life.
    const QString seen = TestEnvironment::root() + u"/seen-request"_s;
    const QString arguments = TestEnvironment::root() + u"/open-fails.args"_s;
    // The script writes each argument on its own line, copies every pending request file to seen,
    // then exits 1.
    const QString failing = TestEnvironment::writeFile(
        TestEnvironment::root() + u"/open-fails"_s,
        "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + QFile::encodeName(arguments) + "'\ncat '" + QFile::encodeName(standard)
            + "'/*.request.json > '" + QFile::encodeName(seen) + "'\nexit 1\n");
    QFile::setPermissions(failing, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("KESTRO_OPEN_COMMAND", QFile::encodeName(failing));
    {
        try {
            callApp({{u"action"_s, u"list"_s}}, 300ms);
            ADD_FAILURE() << "no error";
        } catch (const ToolError &error) {
            EXPECT_EQ(error.kind(), ToolError::Kind::appUnavailable);
            // The expected message for a call given a 300 ms deadline.
            EXPECT_EQ(error.description(),
                      u"Brisvane Download did not respond within 1 seconds. Open Brisvane Download and try again."_s);
        }
        QFile request(seen);
        ASSERT_TRUE(request.open(QIODevice::ReadOnly));
        EXPECT_EQ(withoutCaller(request.readAll(), ::getpid()), R"({"action":"list"})");
        QFile launched(arguments);
        ASSERT_TRUE(launched.open(QIODevice::ReadOnly));
        // The launcher must receive the two options in this order.
        EXPECT_EQ(launched.readAll(), "--open\n--background\n");
        EXPECT_EQ(entriesOf(standard), QStringList());
        EXPECT_EQ(modeOf(standard), mode_t(0700));
    }

    ArgumentRecorder opening(u"open-works"_s, 0);
    qputenv("KESTRO_OPEN_COMMAND", QFile::encodeName(opening.program));
    {
        // The application answers once it has been opened: an answer that came first would end
        // the call before the launcher had its arguments written down.
        Responder responder(standard, [&opening](const QString &path) {
            const auto giveUp = std::chrono::steady_clock::now() + 30s;
            while (!opening.called() && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(2ms);
            AgentWire::writeComplete(R"({"ok":true,"result":{"id":"A"}})", path);
        });
        EXPECT_EQ(callApp({{u"action"_s, u"list"_s}}), QJsonObject({{u"id"_s, u"A"_s}}));
        responder.finish();
        EXPECT_EQ(opening.arguments(), QStringList({u"--open"_s, u"--background"_s}));
        EXPECT_EQ(entriesOf(standard), QStringList());
    }
}

TEST_F(AppExchangeCall, LauncherThatCannotStartGivesItsReason)
{
    qunsetenv("KESTRO_AGENT_BRIDGE_DIR");
    const struct
    {
        const char *what;
        QString openCommand;
        QString bundle;
        QString failure; // empty: whatever the launcher reports
    } cases[] = {
        {"missing launcher", TestEnvironment::root() + u"/no-such-launcher"_s, QString(), {}},
        {"no bundle", QString(), QString(), u"The application bundle was not found."_s},
        {"bundle without the application", QString(), TestEnvironment::makeDirectory(u"empty-bundle"_s), {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        if (c.openCommand.isEmpty())
            qunsetenv("KESTRO_OPEN_COMMAND");
        else
            qputenv("KESTRO_OPEN_COMMAND", QFile::encodeName(c.openCommand));
        bundle = c.bundle;
        // Running the launcher directly with the same option gives the reason the exchange is
        // expected to repeat. Each case must fail to start.
        const Launcher::Result launched = Launcher::open(c.bundle, {u"--background"_s}, 10000);
        ASSERT_EQ(launched.outcome, Launcher::Outcome::notStarted);
        try {
            callApp({{u"action"_s, u"list"_s}}, 200ms);
            ADD_FAILURE() << "no error";
        } catch (const ToolError &error) {
            // A launcher that could not start counts as an application error, and the launcher's
            // own reason is passed through unchanged.
            EXPECT_EQ(error.kind(), ToolError::Kind::appError);
            EXPECT_EQ(error.description(), launched.error);
            EXPECT_FALSE(error.description().isEmpty());
            if (!c.failure.isEmpty()) {
                EXPECT_EQ(error.description(), c.failure);
            }
        }
        // No request file may be left behind, even though the launch failed.
        EXPECT_EQ(entriesOf(AgentWire::directory()), QStringList());
    }
}

TEST_F(AppExchangeCall, EmptyBridgeVariableStillCountsAsSet)
{
    // An empty value means the standard folder, but the application is not started.
    qputenv("KESTRO_AGENT_BRIDGE_DIR", "");
    ArgumentRecorder launcher(u"open-unwanted"_s, 0);
    qputenv("KESTRO_OPEN_COMMAND", QFile::encodeName(launcher.program));
    // The set but empty variable means nothing is launched, so the short call times out with a
    // ToolError.
    EXPECT_THROW(callApp({{u"action"_s, u"list"_s}}, 200ms), ToolError);
    EXPECT_FALSE(launcher.called());
    EXPECT_EQ(entriesOf(AgentWire::directory()), QStringList());
}

TEST_F(AppExchangeCall, UnreadableAnswersAreReportedAsAnExchangeFault)
{
    const QString outside = TestEnvironment::writeFile(TestEnvironment::root() + u"/outside.json"_s, R"({"ok":true})");
    const struct
    {
        const char *what;
        Responder::Answer answer;
    } cases[] = {
        {"over the size limit",
         [](const QString &path) {
             // The result string alone is responseReadLimit bytes, so the whole file is over the
             // limit.
             AgentWire::writeComplete(R"({"ok":true,"result":")" + QByteArray(AgentWire::responseReadLimit, 'x') + "\"}",
                                      path);
         }},
        {"stale",
         [](const QString &path) {
             // Aged before it appears, so the server never meets it fresh.
             const QString aside = path + u".aside"_s;
             AgentWire::writeComplete(R"({"ok":true})", aside);
             // Both access and modification times are set 301 seconds in the past. The rename then
             // moves the aged file into place, so it never appears with a fresh time.
             struct timeval times[2];
             ::gettimeofday(&times[0], nullptr);
             times[0].tv_sec -= 301;
             times[1] = times[0];
             ::lutimes(QFile::encodeName(aside).constData(), times);
             ::rename(QFile::encodeName(aside).constData(), QFile::encodeName(path).constData());
         }},
        {"a symbolic link", [&](const QString &path) { QFile::link(outside, path); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Responder responder(directory, c.answer);
        try {
            callApp({{u"action"_s, u"list"_s}});
            ADD_FAILURE() << "no error";
        } catch (const ToolError &error) {
            // Each unreadable answer must be reported as responseUnreadable. Any other kind of
            // Error is flagged along with its description.
            EXPECT_EQ(error.kind(), ToolError::Kind::responseUnreadable);
        } catch (const Error &error) {
            ADD_FAILURE() << error.description().toStdString();
        }
        responder.finish();
        EXPECT_EQ(entriesOf(directory), QStringList());
    }
    // Removing the link must leave the file it points to untouched.
    EXPECT_TRUE(QFileInfo::exists(outside));
}

TEST_F(AppExchangeCall, ListSaysHowManyItemsTheApplicationLeftOut)
{
    const struct
    {
        QByteArray omitted;
        qint64 expected;
    } cases[] = {{"7", 7}, {"0", 0}, {"-3", 0}, {"1.5", 0}, {"\"7\"", 0}, {"null", 0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.omitted.toStdString());
        Responder responder(directory, R"({"ok":true,"result":[{"id":"A"}],"omitted":)" + c.omitted + "}");
        const AppAnswer answer = AppExchange(bundle).call({{u"action"_s, u"list"_s}});
        responder.finish();
        EXPECT_EQ(answer.result, QJsonArray({QJsonObject{{u"id"_s, u"A"_s}}}));
        EXPECT_EQ(answer.omitted, c.expected);
    }

    // The agent gets the note as a second text beside the list itself.
    const AppCaller caller = [](const QJsonObject &) {
        return AppAnswer(QJsonArray{QJsonObject{{u"id"_s, u"A"_s}}}, 7);
    };
    const QJsonArray content =
        McpTools(caller).call({{u"name"_s, u"list_downloads"_s}}).value(u"content"_s).toArray();
    ASSERT_EQ(content.size(), 2);
    EXPECT_EQ(content[0][u"text"_s], uR"([{"id":"A"}])"_s);
    EXPECT_EQ(content[1][u"text"_s], u"7 older queue items were left out to keep this answer within the size limit."_s);
}

TEST_F(AppExchangeCall, AnAnswerIsTakenWhateverTheLauncherReports)
{
    // A launcher that cannot open the application (as one without a display aborts) while
    // the running instance has answered already, one that answers while the launcher still
    // runs, and one that answers only after a launcher that failed.
    qunsetenv("KESTRO_AGENT_BRIDGE_DIR");
    const QString standard = AgentWire::directory();
    const struct
    {
        const char *what;
        QByteArray script;
    } cases[] = {
        {"launcher aborts", "exit 134\n"},
        {"launcher still running", "exec sleep 20\n"},
        {"launcher fails first", "exit 1\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case writes its script to the same path, replacing the one before.
        const QString launcher = TestEnvironment::writeFile(TestEnvironment::root() + u"/launcher"_s,
                                                            "#!/bin/sh\n" + c.script);
        QFile::setPermissions(launcher, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("KESTRO_OPEN_COMMAND", QFile::encodeName(launcher));
        // The answer is written as soon as the request appears, whatever the launcher does
        // meanwhile.
        Responder responder(standard, R"({"ok":true,"result":{"id":"A"}})");
        QString failure;
        try {
            EXPECT_EQ(callApp({{u"action"_s, u"list"_s}}), QJsonObject({{u"id"_s, u"A"_s}}));
        } catch (const Error &error) {
            ADD_FAILURE() << error.description().toStdString();
        }
        responder.finish();
        EXPECT_EQ(entriesOf(standard), QStringList());
    }
}

TEST_F(AppExchangeCall, RunningInstanceIsNotLaunchedAgain)
{
    qunsetenv("KESTRO_AGENT_BRIDGE_DIR");
    ArgumentRecorder launcher(u"open-unneeded"_s, 0);
    qputenv("KESTRO_OPEN_COMMAND", QFile::encodeName(launcher.program));
    const QString standard = AgentWire::directory();

    // The instance holds its lock; the file itself is left as it is.
    const QString lockPath = Launcher::instanceLockPath();
    QDir().mkpath(QFileInfo(lockPath).path());
    // flock on this file stands in for a running instance. While the lock is held, instanceRunning
    // must report true and the launcher must not be called.
    const int lock = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    EXPECT_TRUE(Launcher::instanceRunning());
    {
        Responder responder(standard, R"({"ok":true,"result":[]})");
        EXPECT_EQ(callApp({{u"action"_s, u"list"_s}}), QJsonArray());
        responder.finish();
    }
    EXPECT_FALSE(launcher.called());

    // Once it is gone, the launcher runs again.
    ::close(lock);
    EXPECT_FALSE(Launcher::instanceRunning());
    {
        // Answered once the launcher has run, as an application it opened would.
        Responder responder(standard, [&launcher](const QString &path) {
            const auto giveUp = std::chrono::steady_clock::now() + 30s;
            while (!launcher.called() && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::sleep_for(2ms);
            AgentWire::writeComplete(R"({"ok":true,"result":[]})", path);
        });
        EXPECT_EQ(callApp({{u"action"_s, u"list"_s}}), QJsonArray());
        responder.finish();
    }
    // With no instance running, the call must have gone through the launcher.
    EXPECT_TRUE(launcher.called());
    EXPECT_EQ(entriesOf(standard), QStringList());
}
