/*
 * Exercises the agent bridge from both ends. AgentBridge::handle turns one JSON request into a
 * snapshot or an array, or throws an Error, against the queue manager that QueueFixture starts.
 * AgentBridge::processRequests sweeps an exchange directory of UUID-named request files, writes a
 * response next to each and deletes the request. AgentBridgeLoop runs those sweeps itself, either
 * watching or polling a directory that it takes from KESTRO_AGENT_BRIDGE_DIR and
 * KESTRO_AGENT_POLL_ONLY. Those variables are process-wide, so tests set them before building a
 * loop and unset them afterwards.
 */
#include "agents/AgentBridge.h"
#include "agents/AgentBridgeLoop.h"
#include "platform/ProcessIdentity.h"
#include "queue/DownloadItem.h"
#include "shared/AgentWire.h"
#include "shared/BrowserBridge.h"
#include "shared/BrowserSession.h"
#include "../queue/QueueFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QUuid>

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The exact text the bridge puts in replies to requests it will not read: oversized, stale,
// linked, non-regular, empty, non-object, or carrying a malformed caller. The tests compare it
// verbatim.
const QString invalidSession = u"浏览器会话信息无效或已过期，请刷新网页后重新发送。"_s;

QString upperID(const QUuid &id)
{
    // Snapshots carry ids in this form (no braces, upper-case hex), so expected ids are built the
    // same way.
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// Moves a file's modification time `seconds` into the past, without following a link.
void age(const QString &path, int seconds)
{
    // For lutimes, element 0 is the access time and element 1 the modification time. Both get the
    // same value, now minus `seconds`.
    struct timeval times[2];
    ::gettimeofday(&times[0], nullptr);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    // lutimes changes a symbolic link itself rather than its target. ASSERT in a void helper only
    // returns from the helper, so the calling test keeps running after a failure.
    ASSERT_EQ(::lutimes(QFile::encodeName(path).constData(), times), 0);
}

// A missing file or non-object content gives an empty object, whose "ok" reads as false. A missing
// answer therefore fails any check that expects success.
QJsonObject readReply(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

class AgentBridgeTest : public QueueFixture
{
protected:
    // The base setup runs first. The exchange directory is then made, before the manager starts.
    void SetUp() override
    {
        QueueFixture::SetUp();
        exchange = TestEnvironment::makeDirectory(u"exchange"_s);
        startManager();
    }

    // Forwards to the static handler with the fixture's manager. The result is discarded by
    // refusal() but inspected by the tests that call handle directly.
    QJsonValue handle(const QJsonObject &request) { return AgentBridge::handle(request, *manager); }

    // The error text of a refused request, or nothing when it succeeded.
    std::optional<QString> refusal(const QJsonObject &request)
    {
        // Only Error is caught. Any other exception escapes and fails the test instead of counting
        // as a refusal.
        try {
            handle(request);
        } catch (const Error &error) {
            return error.description();
        }
        return std::nullopt;
    }

    QString exchange;
};

} // namespace

// Optional fields appear only when set. An absent optional means no key at all, not a key with an
// empty string.
TEST(AgentBridgeSnapshot, CarriesFilePathAndErrorOnlyWhenTheItemHasThem)
{
    struct Case
    {
        DownloadStatus status;
        std::optional<QString> outputFile;
        std::optional<QString> error;
        QStringList keys;
    } cases[] = {
        {DownloadStatus::pending, {}, {}, {u"id"_s, u"progress"_s, u"status"_s, u"title"_s, u"url"_s}},
        {DownloadStatus::finished, u"/home/u/Downloads/clip.mp4"_s, {},
         {u"filePath"_s, u"id"_s, u"progress"_s, u"status"_s, u"title"_s, u"url"_s}},
        {DownloadStatus::failed, {}, u"不支持的链接"_s,
         {u"error"_s, u"id"_s, u"progress"_s, u"status"_s, u"title"_s, u"url"_s}},
    };
    // Each case builds a fresh item, so fields set in one case cannot carry into the next.
    for (const Case &c : cases) {
        DownloadItem item(u"https://example.com/watch?v=1"_s, u"/tmp"_s);
        item.setStatus(c.status);
        // Progress is 1.0 only for the finished case; the check below asks only that progress is a
        // number.
        item.setProgress(c.status == DownloadStatus::finished ? 1.0 : 0.0);
        item.setOutputFile(c.outputFile);
        item.setErrorMessage(c.error);
        const QJsonObject snapshot = AgentBridge::snapshot(item);
        SCOPED_TRACE(rawString(c.status).toStdString());
        // QJsonObject::keys() returns keys sorted, which is why each expected list is alphabetical
        // rather than in insertion order.
        EXPECT_EQ(snapshot.keys(), c.keys);
        EXPECT_EQ(snapshot.value(u"id"_s).toString(), upperID(item.id()));
        EXPECT_EQ(snapshot.value(u"url"_s).toString(), item.url());
        EXPECT_EQ(snapshot.value(u"title"_s).toString(), item.displayTitle());
        EXPECT_EQ(snapshot.value(u"status"_s).toString(), rawString(c.status));
        EXPECT_TRUE(snapshot.value(u"progress"_s).isDouble());
        // toString() of a missing key gives an empty string, so these two lines also hold for the
        // cases where the key is absent.
        EXPECT_EQ(snapshot.value(u"filePath"_s).toString(), c.outputFile.value_or(QString()));
        EXPECT_EQ(snapshot.value(u"error"_s).toString(), c.error.value_or(QString()));
    }
}

// Each malformed shape maps to the message of the field it gets wrong. Action names match
// case-sensitively ("LIST" is unknown), and a non-string action is also unknown. An id in braces
// is refused even though it parses as a UUID.
TEST_F(AgentBridgeTest, RefusesMalformedRequestsWithTheirOwnMessage)
{
    const QString unknownAction = u"Unknown agent action."_s;
    const QString invalidURL = u"Provide one valid HTTP or HTTPS URL without embedded credentials."_s;
    const QString notFound = u"Download not found in the current queue."_s;
    // A well-formed id that was never queued, so the last case misses on lookup rather than on
    // format.
    const QString someID = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const struct
    {
        QJsonObject request;
        QString message;
    } cases[] = {
        {{}, unknownAction},
        {{{u"action"_s, 3}}, unknownAction},
        {{{u"action"_s, u"delete"_s}}, unknownAction},
        {{{u"action"_s, u"LIST"_s}}, unknownAction},
        {{{u"action"_s, u"download"_s}}, invalidURL},
        {{{u"action"_s, u"download"_s}, {u"url"_s, 42}}, invalidURL},
        {{{u"action"_s, u"download"_s}, {u"url"_s, u"https://user@example.com/v"_s}}, invalidURL},
        {{{u"action"_s, u"download"_s}, {u"url"_s, u"ftp://example.com/v"_s}}, invalidURL},
        {{{u"action"_s, u"get"_s}}, notFound},
        {{{u"action"_s, u"get"_s}, {u"id"_s, u"not-a-uuid"_s}}, notFound},
        {{{u"action"_s, u"get"_s}, {u"id"_s, QString(u'{' + someID + u'}')}}, notFound},
        {{{u"action"_s, u"get"_s}, {u"id"_s, someID}}, notFound},
    };
    // The compact JSON of the request names the failing case in the test output.
    for (const auto &c : cases) {
        SCOPED_TRACE(QJsonDocument(c.request).toJson(QJsonDocument::Compact).toStdString());
        EXPECT_EQ(refusal(c.request), c.message);
    }
    // No refused request may leave anything in the queue.
    EXPECT_TRUE(manager->items().isEmpty());
}

TEST_F(AgentBridgeTest, DownloadQueuesTheAcceptedLinkAndGetFindsIt)
{
    const QString link = server.url(u"/hang/clip"_s);
    // The scheme in capitals is accepted; the queue gets the link in its normal form.
    const QJsonObject queued = handle({{u"action"_s, u"download"_s}, {u"url"_s, QString(u"HTTP"_s + link.mid(4))}}).toObject();
    ASSERT_EQ(manager->items().size(), 1);
    EXPECT_EQ(queued.value(u"url"_s).toString(), link);
    EXPECT_EQ(queued.value(u"id"_s).toString(), upperID(manager->items().first()->id()));
    // A download just queued reports "analyzing" in the snapshot returned by the same call.
    EXPECT_EQ(queued.value(u"status"_s).toString(), u"analyzing"_s);

    // Lower case works as well as the upper case the snapshot uses.
    const QJsonObject found =
        handle({{u"action"_s, u"get"_s}, {u"id"_s, queued.value(u"id"_s).toString().toLower()}}).toObject();
    EXPECT_EQ(found.value(u"id"_s), queued.value(u"id"_s));

    // Once the item leaves the queue, the same id is refused with the not-found message.
    manager->remove(manager->items().first());
    EXPECT_EQ(refusal({{u"action"_s, u"get"_s}, {u"id"_s, queued.value(u"id"_s).toString()}}),
              u"Download not found in the current queue."_s);
}

TEST_F(AgentBridgeTest, DownloadThatTheQueueRefusesIsNotQueued)
{
    // Short enough as typed, too long once percent-encoded: the queue's own check refuses it.
    const QString link = server.url(u"/hang/"_s) + QString(3000, QChar(0xE9));
    // When the queue declines the link, the bridge reports its own failure text rather than a
    // snapshot.
    EXPECT_EQ(refusal({{u"action"_s, u"download"_s}, {u"url"_s, link}}), u"Kestro did not add the download."_s);
    EXPECT_TRUE(manager->items().isEmpty());
}

TEST_F(AgentBridgeTest, ListGivesTheFirstFiftyInQueueOrder)
{
    // An empty queue gives an empty array, not an error.
    EXPECT_EQ(handle({{u"action"_s, u"list"_s}}).toArray(), QJsonArray());
    QStringList links;
    // Sixty links, ten more than the cap a list reply carries.
    for (int i = 0; i < 60; ++i)
        links.append(server.url(u"/hang/"_s + QString::number(i)));
    manager->add(links);
    ASSERT_EQ(manager->items().size(), 60);
    // The unknown "extra" key is ignored rather than refused.
    const QJsonArray list = handle({{u"action"_s, u"list"_s}, {u"extra"_s, true}}).toArray();
    ASSERT_EQ(list.size(), 50);
    // Entries follow the manager's order, index by index.
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(list[i].toObject().value(u"id"_s).toString(), upperID(manager->items()[i]->id()));
}

TEST_F(AgentBridgeTest, ListStaysWithinWhatTheServerReads)
{
    // Fifty links near the length limit: their snapshots together are far above 1 MB.
    QStringList links;
    for (int i = 0; i < 50; ++i)
        links.append(server.url(u"/hang/"_s + QString::number(i) + u'/' + QString(16000, u'a')));
    manager->add(links);
    ASSERT_EQ(manager->items().size(), 50);

    const QUuid id = QUuid::createUuid();
    // The request file is written directly rather than through AgentWire::writeComplete;
    // processRequests still answers it.
    TestEnvironment::writeFile(AgentWire::request(id, exchange), R"({"action":"list"})");
    AgentBridge::processRequests(*manager, exchange);
    const QString response = AgentWire::response(id, exchange);
    // The response is read with the same limit the server side uses, so a reply over the limit
    // would fail to read or parse here.
    const QByteArray content = BrowserBridge::readPrivate(response, AgentWire::responseReadLimit);
    const QJsonObject reply = QJsonDocument::fromJson(content).object();
    EXPECT_EQ(reply.value(u"ok"_s), true);

    // The newest items that fit, in queue order, and the count of the others.
    const QJsonArray list = reply.value(u"result"_s).toArray();
    ASSERT_GT(list.size(), 0);
    ASSERT_LT(list.size(), 50);
    // "omitted" counts exactly the items that were left out of the array.
    EXPECT_EQ(reply.value(u"omitted"_s).toInteger(), 50 - list.size());
    for (qsizetype i = 0; i < list.size(); ++i)
        EXPECT_EQ(list[i].toObject().value(u"id"_s).toString(), upperID(manager->items()[i]->id()));
    // One more would not have fitted.
    const QByteArray next = QJsonDocument(AgentBridge::snapshot(*manager->items()[list.size()])).toJson(QJsonDocument::Compact);
    EXPECT_GT(content.size() + next.size(), AgentWire::responseReadLimit - 64);

}

TEST_F(AgentBridgeTest, EveryRequestFileWithAUuidNameIsAnsweredOnceAndDeleted)
{
    const QByteArray list = R"({"action":"list"})";
    // The file lies outside the exchange directory. The link case points here, and the final check
    // proves the bridge removed the link without touching the target.
    const QString outside = TestEnvironment::writeFile(TestEnvironment::root() + u"/outside.json"_s, list);
    const struct
    {
        const char *what;
        std::function<void(const QString &path)> make;
        std::optional<QString> error; // nothing: answered with ok true
    } cases[] = {
        {"a list request", [&](const QString &p) { TestEnvironment::writeFile(p, list); }, {}},
        {"exactly 65,536 bytes", [&](const QString &p) { TestEnvironment::writeFile(p, list + QByteArray(65536 - list.size(), ' ')); }, {}},
        {"65,537 bytes", [&](const QString &p) { TestEnvironment::writeFile(p, list + QByteArray(65537 - list.size(), ' ')); }, invalidSession},
        {"older than 300 s", [&](const QString &p) { TestEnvironment::writeFile(p, list); age(p, 301); }, invalidSession},
        {"a symbolic link", [&](const QString &p) { QFile::link(outside, p); }, invalidSession},
        {"a FIFO", [&](const QString &p) { ::mkfifo(QFile::encodeName(p).constData(), 0600); }, invalidSession},
        {"empty", [&](const QString &p) { TestEnvironment::writeFile(p, {}); }, invalidSession},
        {"a JSON array", [&](const QString &p) { TestEnvironment::writeFile(p, "[]"); }, invalidSession},
        {"not JSON", [&](const QString &p) { TestEnvironment::writeFile(p, "{action"); }, u"(any parse error)"_s},
        {"an unknown action", [&](const QString &p) { TestEnvironment::writeFile(p, R"({"action":"pause"})"); }, u"Unknown agent action."_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QUuid id = QUuid::createUuid();
        const QString request = AgentWire::request(id, exchange);
        c.make(request);
        AgentBridge::processRequests(*manager, exchange);

        // exists() follows links, so a dangling link left behind would read as absent; isSymLink
        // catches that case.
        EXPECT_FALSE(QFileInfo(request).exists() || QFileInfo(request).isSymLink());
        const QString response = AgentWire::response(id, exchange);
        ASSERT_TRUE(QFileInfo::exists(response));
        struct stat info;
        ASSERT_EQ(::stat(QFile::encodeName(response).constData(), &info), 0);
        // Every response is owner read/write only, whatever the outcome.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        const QJsonObject reply = readReply(response);
        EXPECT_EQ(reply.value(u"ok"_s).toBool(), !c.error);
        if (!c.error)
            EXPECT_TRUE(reply.value(u"result"_s).isArray());
        else if (c.error != u"(any parse error)"_s)
            EXPECT_EQ(reply.value(u"error"_s).toString(), *c.error);
        else
            EXPECT_FALSE(reply.value(u"error"_s).toString().isEmpty());
        // Deleting the answer lets the second pass show that the request is not answered again.
        QFile::remove(response);

        // A second pass finds nothing more to answer.
        AgentBridge::processRequests(*manager, exchange);
        EXPECT_FALSE(QFileInfo::exists(response));
    }
    // After all cases the exchange holds nothing, including hidden or system entries such as
    // half-written or claimed files.
    EXPECT_EQ(QDir(exchange).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList());
    EXPECT_TRUE(QFileInfo::exists(outside));
}

TEST_F(AgentBridgeTest, LeavesOtherNamesAloneAndRemovesStaleAnswers)
{
    const QString uuid = upperID(QUuid::createUuid());
    // None of these is exactly "<UUID>.request.json" or a stale response, so the pass must leave
    // each of them alone.
    const QStringList untouched{
        u"notes.txt"_s,
        u"ABC.request.json"_s,
        u'{' + uuid + u"}.request.json"_s,
        uuid + u".request.json.bak"_s,
        upperID(QUuid::createUuid()) + u".response.json"_s, // fresh: the server may still collect it
    };
    for (const QString &name : untouched)
        TestEnvironment::writeFile(exchange + u'/' + name, R"({"action":"list"})");
    // A response older than 300 s counts as uncollected and is removed.
    const QString stale = TestEnvironment::writeFile(AgentWire::response(QUuid::createUuid(), exchange), "{}");
    age(stale, 301);
    // Left by a writer or an answerer that died half-way.
    for (const char16_t *prefix : {AgentWire::partialPrefix, AgentWire::claimedPrefix}) {
        const QString old = TestEnvironment::writeFile(exchange + u'/' + QString::fromUtf16(prefix) + u"x"_s, "{");
        age(old, 301);
    }

    AgentBridge::processRequests(*manager, exchange);
    QStringList expected = untouched;
    expected.sort();
    // Hidden is included so that any dot-named leftover would show up in the comparison.
    QStringList left = QDir(exchange).entryList(QDir::Files | QDir::Hidden);
    left.sort();
    EXPECT_EQ(left, expected);
}

TEST_F(AgentBridgeTest, LoopAnswersABurstOfTwoHundredRequests)
{
    // The same burst runs through the directory watcher and through polling alone.
    for (const bool pollOnly : {false, true}) {
        SCOPED_TRACE(pollOnly ? "polling only" : "watching the directory");
        // The variables are read when the loop is built, so they are set before it.
        if (pollOnly)
            qputenv("KESTRO_AGENT_POLL_ONLY", "1");
        const QString directory = TestEnvironment::makeDirectory(pollOnly ? u"polled"_s : u"watched"_s);
        qputenv("KESTRO_AGENT_BRIDGE_DIR", QFile::encodeName(directory));
        AgentBridgeLoop loop(*manager);
        loop.start();

        QList<QUuid> ids;
        for (int i = 0; i < 200; ++i) {
            ids.append(QUuid::createUuid());
            AgentWire::writeComplete(R"({"action":"list"})", AgentWire::request(ids.last(), directory));
        }
        const auto answered = [&] {
            // Done means no request is left and exactly 200 answers exist.
            return QDir(directory).entryList({u"*.request.json"_s}, QDir::Files).isEmpty()
                   && QDir(directory).entryList({u"*.response.json"_s}, QDir::Files).size() == 200;
        };
        ASSERT_TRUE(TestEnvironment::waitFor(answered));
        // With polling forced, the loop reports that it is not watching.
        EXPECT_EQ(loop.isWatching(), !pollOnly);
        for (const QUuid &id : std::as_const(ids))
            EXPECT_TRUE(readReply(AgentWire::response(id, directory)).value(u"ok"_s).toBool());
        // Only the poll flag is cleared; the next iteration sets the directory again.
        qunsetenv("KESTRO_AGENT_POLL_ONLY");
    }
}

TEST_F(AgentBridgeTest, RequestsOfACallerThatHasEndedAreRemovedUnanswered)
{
    const QString link = server.url(u"/hang/clip"_s);
    const ProcessIdentity self = ProcessIdentity::current();
    // The cases below reuse this start time, so an empty one would make them meaningless.
    ASSERT_FALSE(self.started.isEmpty());
    const QJsonObject download{{u"action"_s, u"download"_s}, {u"url"_s, link}};
    const auto withCaller = [&](const QJsonValue &caller) {
        QJsonObject request = download;
        request.insert(u"caller"_s, caller);
        return request;
    };
    enum class Outcome { carriedOut, removedUnanswered, refused };
    const struct
    {
        const char *what;
        QJsonObject request;
        Outcome outcome;
    } cases[] = {
        {"a caller that runs", withCaller(self.toJson()), Outcome::carriedOut},
        // Older servers write no caller: such a request is still carried out.
        {"no caller", download, Outcome::carriedOut},
        {"its process id now names another process", withCaller(QJsonObject{{u"pid"_s, self.pid}, {u"started"_s, u"1"_s}}),
         Outcome::removedUnanswered},
        {"no process with that id", withCaller(QJsonObject{{u"pid"_s, 2147483647}, {u"started"_s, self.started}}),
         Outcome::removedUnanswered},
        {"a caller that is not an object", withCaller(5), Outcome::refused},
        {"a process id in a string", withCaller(QJsonObject{{u"pid"_s, QString::number(self.pid)}, {u"started"_s, self.started}}),
         Outcome::refused},
        {"a fractional process id", withCaller(QJsonObject{{u"pid"_s, 1.5}, {u"started"_s, self.started}}), Outcome::refused},
        {"a negative process id", withCaller(QJsonObject{{u"pid"_s, -1}, {u"started"_s, self.started}}), Outcome::refused},
        {"no start time", withCaller(QJsonObject{{u"pid"_s, self.pid}}), Outcome::refused},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const qsizetype before = manager->items().size();
        const QUuid id = QUuid::createUuid();
        AgentWire::writeComplete(QJsonDocument(c.request).toJson(QJsonDocument::Compact), AgentWire::request(id, exchange));
        // PassResult counts abandoned requests separately from answered ones.
        const AgentBridge::PassResult result = AgentBridge::processRequests(*manager, exchange);

        // The request file goes away in every outcome.
        EXPECT_FALSE(QFileInfo::exists(AgentWire::request(id, exchange)));
        EXPECT_EQ(result.abandoned, c.outcome == Outcome::removedUnanswered ? 1 : 0);
        EXPECT_EQ(manager->items().size(), before + (c.outcome == Outcome::carriedOut ? 1 : 0));
        const QString response = AgentWire::response(id, exchange);
        // Only an ended caller gets no response file.
        EXPECT_EQ(QFileInfo::exists(response), c.outcome != Outcome::removedUnanswered);
        if (c.outcome != Outcome::removedUnanswered) {
            const QJsonObject reply = readReply(response);
            EXPECT_EQ(reply.value(u"ok"_s).toBool(), c.outcome == Outcome::carriedOut);
            if (c.outcome == Outcome::refused) {
                EXPECT_EQ(reply.value(u"error"_s).toString(), invalidSession);
            }
            QFile::remove(response);
        }
    }
}

TEST_F(AgentBridgeTest, ServerKilledDuringACallLeavesARequestThatIsNeverCarriedOut)
{
    QProcess server;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"KESTRO_AGENT_BRIDGE_DIR"_s, exchange);
    server.setProcessEnvironment(environment);
    // KESTRO_MCP_PROGRAM comes from the build as the path of the MCP server executable.
    server.start(QStringLiteral(KESTRO_MCP_PROGRAM), {});
    ASSERT_TRUE(server.waitForStarted());
    // One JSON-RPC line calling the download tool. `this->server` is the fixture's HTTP server,
    // since the local QProcess shadows the name.
    server.write(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"download_url","arguments":{"url":")"
                 + this->server.url(u"/hang/clip"_s).toUtf8() + "\"}}}\n");
    const auto requests = [&] { return QDir(exchange).entryList({u"*.request.json"_s}, QDir::Files); };
    // Nobody answers: the server waits until it is killed outright, when nothing of its own runs.
    ASSERT_TRUE(TestEnvironment::waitFor([&] { return !requests().isEmpty(); }, 60000));
    QFile file(exchange + u'/' + requests().first());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject request = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(request.value(u"action"_s).toString(), u"download"_s);
    // The request names the child process as its caller, which is what later marks it as ended.
    EXPECT_EQ(request.value(u"caller"_s).toObject().value(u"pid"_s).toInteger(), server.processId());
    ::kill(pid_t(server.processId()), SIGKILL);
    ASSERT_TRUE(server.waitForFinished(60000));
    // SIGKILL gives the server no chance to clean up, so its request stays.
    ASSERT_EQ(requests().size(), 1);

    // The application that starts later removes the request without doing anything.
    const AgentBridge::PassResult result = AgentBridge::processRequests(*manager, exchange);
    // The request is abandoned, not answered, and nothing is queued.
    EXPECT_EQ(result.abandoned, 1);
    EXPECT_EQ(result.answered, 0);
    EXPECT_TRUE(manager->items().isEmpty());
    EXPECT_EQ(QDir(exchange).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot), QStringList());
}

TEST_F(AgentBridgeTest, JunkIsRefusedOnceAndCostsNothingWhileNothingChanges)
{
    // The loop reads both variables when built, so they are set first.
    qputenv("KESTRO_AGENT_BRIDGE_DIR", QFile::encodeName(exchange));
    qputenv("KESTRO_AGENT_POLL_ONLY", "1");
    // Ten thousand files. Names the exchange does not use stay, as do answers until they are
    // five minutes old; requests named by a UUID are answered (refused) and removed.
    QStringList kept;
    // 9800 unrelated names, 100 non-UUID requests, 50 fresh responses and 50 UUID requests make
    // 10000 files.
    for (int i = 0; i < 9800; ++i)
        kept.append(u"junk-"_s + QString::number(i));
    for (int i = 0; i < 100; ++i)
        kept.append(u"x"_s + QString::number(i) + u".request.json"_s);
    for (const QString &name : std::as_const(kept))
        TestEnvironment::writeFile(exchange + u'/' + name, "junk");
    QList<QUuid> refused;
    for (int i = 0; i < 50; ++i) {
        TestEnvironment::writeFile(AgentWire::response(QUuid::createUuid(), exchange), "junk");
        refused.append(QUuid::createUuid());
        TestEnvironment::writeFile(AgentWire::request(refused.last(), exchange), "junk");
    }
    const auto count = [&](const QString &pattern) { return QDir(exchange).entryList({pattern}, QDir::Files).size(); };

    AgentBridgeLoop loop(*manager);
    // One pass reads only the 50 UUID-named requests; the other names are never opened.
    loop.tick();
    EXPECT_EQ(loop.requestsRead(), 50);
    for (const QUuid &id : std::as_const(refused)) {
        EXPECT_FALSE(QFileInfo::exists(AgentWire::request(id, exchange)));
        // The default of true makes a missing or unreadable reply fail the check.
        EXPECT_FALSE(readReply(AgentWire::response(id, exchange)).value(u"ok"_s).toBool(true));
    }

    // Time passes without a change: the directory's time lies well before the last look.
    age(exchange, 10);
    loop.tick();
    // The pass count after this tick is the baseline for the idle ticks.
    const int passes = loop.passes();
    for (int i = 0; i < 20; ++i)
        loop.tick();
    // Twenty idle ticks run no pass at all.
    EXPECT_EQ(loop.passes(), passes);
    EXPECT_EQ(loop.requestsRead(), 50);

    // A new request is a change, answered at the next tick.
    const QUuid id = QUuid::createUuid();
    // Adding a file updates the directory's time, which counts as a change.
    AgentWire::writeComplete(R"({"action":"list"})", AgentWire::request(id, exchange));
    loop.tick();
    EXPECT_EQ(loop.requestsRead(), 51);
    EXPECT_TRUE(readReply(AgentWire::response(id, exchange)).value(u"ok"_s).toBool());

    // Five minutes on, without any change, the answers nobody collected are due and go.
    for (const QString &name : QDir(exchange).entryList({u"*.response.json"_s}, QDir::Files))
        age(exchange + u'/' + name, 301);
    age(exchange, 10);
    loop.tick(); // the change made by aging the files
    // The explicit clock, in nanoseconds, is now plus 302 s. It makes the timed cleanup due,
    // although the directory has not changed since the previous tick.
    loop.tick(qint64(std::time(nullptr) + 302) * 1000000000);
    EXPECT_EQ(count(u"*.response.json"_s), 0);
    // Exactly the names in `kept` remain: every response and every UUID request is gone.
    EXPECT_EQ(count(u"*"_s), kept.size());
    EXPECT_EQ(loop.requestsRead(), 51);
    // The variables are process-wide, so they are cleared for the tests that follow.
    qunsetenv("KESTRO_AGENT_POLL_ONLY");
    qunsetenv("KESTRO_AGENT_BRIDGE_DIR");
}
