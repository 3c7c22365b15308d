// The MCP server's JSON-RPC side and its tools, with a stand-in application.
#include "TestEnvironment.h"
#include "mcp/LineReader.h"
#include "mcp/McpServer.h"
#include "mcp/ToolError.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

QJsonObject object(const QByteArray &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    // A failed parse also fails the test, with the offending bytes printed.
    EXPECT_TRUE(document.isObject()) << json.toStdString();
    return document.object();
}

QString text(const QJsonValue &value)
{
    // Compact JSON text of an object, used in failure messages.
    return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
}

// A stand-in application that records every request and answers with a fixed value or error.
struct FakeApp
{
    // Every request the server passed on, in order; tests check it stays empty when arguments are
    // refused.
    QList<QJsonObject> requests;
    // Replaced per case to return another value or throw one of the errors the server converts.
    std::function<QJsonValue()> answer = [] { return QJsonObject{{u"ok"_s, 1}}; };

    // The caller captures this, so the FakeApp must outlive any server holding it.
    AppCaller caller()
    {
        return [this](const QJsonObject &request) {
            requests.append(request);
            return answer();
        };
    }
};

// The reply to one line, checked to be one compact JSON object and a single "\n".
std::optional<QJsonObject> replyTo(const QByteArray &line, FakeApp &app, const QString &bundle = QString())
{
    // A new server for each line, so no state carries between cases; an empty bundle path is the
    // default.
    const std::optional<QByteArray> reply = McpServer(bundle, app.caller()).respond(line);
    if (!reply)
        return std::nullopt;
    EXPECT_TRUE(reply->endsWith('\n'));
    EXPECT_EQ(reply->count('\n'), 1);
    const QJsonObject parsed = object(reply->chopped(1));
    // Parsing and reserializing compactly must give the same bytes, which holds only for compact
    // output with sorted keys.
    EXPECT_EQ(QJsonDocument(parsed).toJson(QJsonDocument::Compact), reply->chopped(1));
    return parsed;
}

QByteArray request(const QByteArray &id, const QByteArray &method, const QByteArray &params = QByteArray())
{
    // The id and params are pasted in raw, so they can be any JSON text: request("7", "ping")
    // gives {"jsonrpc":"2.0","id":7,"method":"ping"}.
    QByteArray line = R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":")" + method + '"';
    if (!params.isEmpty())
        line += R"(,"params":)" + params;
    return line + '}';
}

QByteArray toolCall(const QByteArray &name, const QByteArray &arguments)
{
    // The name is raw JSON too, so a case can pass 3 for a number instead of a string.
    return request("1", "tools/call", R"({"name":)" + name + R"(,"arguments":)" + arguments + '}');
}

QByteArray parseError()
{
    // Compared as parsed objects, so key order here does not matter.
    return R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Invalid JSON-RPC message"}})";
}

QByteArray errorReply(const QByteArray &id, int code, const QByteArray &message)
{
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":)" + QByteArray::number(code)
           + R"(,"message":")" + message + R"("}})";
}

QByteArray resultReply(const QByteArray &id, const QByteArray &result)
{
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":)" + result + '}';
}

// A valid ping padded with spaces to exactly `size` bytes.
QByteArray pingOfSize(qsizetype size)
{
    QByteArray line = request("1", "ping");
    // size must be at least the line's own length: request("1", "ping") is 40 bytes, so
    // pingOfSize(100) adds 60 spaces, which JSON allows after the object.
    return line + QByteArray(size - line.size(), ' ');
}

// Texts a tool result must carry when the server itself refuses a call.
const QString invalidURLText = u"Provide one valid HTTP or HTTPS URL without embedded credentials."_s;
const QString invalidIDText = u"Provide a valid queue item UUID."_s;
const QString unknownToolText = u"Unknown Brisvane Download tool."_s;
const QString invalidResponseText = u"Brisvane Download returned an invalid response."_s;
// Held for rejected calls; no case in this file compares against it.
const QString rejectedText = u"Brisvane Download rejected the request"_s;

// The text and error flag of a tools/call result.
struct ToolOutcome
{
    QString text;
    bool isError = false;
};

ToolOutcome outcomeOf(const QJsonObject &reply)
{
    // A tools/call never answers with a JSON-RPC error; refusals come back as results.
    EXPECT_FALSE(reply.contains(u"error"_s)) << text(reply).toStdString();
    const QJsonObject result = reply.value(u"result"_s).toObject();
    const QJsonArray content = result.value(u"content"_s).toArray();
    EXPECT_EQ(content.size(), 1);
    const QJsonObject item = content.first().toObject();
    EXPECT_EQ(item.value(u"type"_s), u"text"_s);
    // Exactly "type" and "text", nothing more.
    EXPECT_EQ(item.size(), 2);
    // "isError" is there only for failures.
    EXPECT_TRUE(!result.contains(u"isError"_s) || result.value(u"isError"_s) == true);
    return {item.value(u"text"_s).toString(), result.value(u"isError"_s).toBool()};
}

} // namespace

TEST(McpServerRespond, ProtocolMessagesGetTheirReplies)
{
    // A line with neither jsonrpc nor id gets no reply at all, as a notification; with an id but a
    // bad jsonrpc or method, it gets an invalid-request error carrying that id.
    const struct
    {
        const char *what;
        QByteArray line;
        std::optional<QByteArray> reply; // nothing: no reply at all
    } cases[] = {
        {"blank line", "", parseError()},
        {"white space only", " \t ", parseError()},
        {"not JSON", "hello", parseError()},
        {"JSON array", R"([{"jsonrpc":"2.0","id":1,"method":"ping"}])", parseError()},
        {"string scalar", R"("ping")", parseError()},
        {"text after the object", request("1", "ping") + " x", parseError()},
        {"broken UTF-8", request("1", "pi\xffng"), parseError()},
        {"longest line allowed", pingOfSize(LineReader::maxLineBytes), resultReply("1", "{}")},
        {"one byte too long", pingOfSize(LineReader::maxLineBytes + 1), parseError()},
        {"no jsonrpc", R"({"id":7,"method":"ping"})", errorReply("7", -32600, "Invalid request")},
        {"no jsonrpc and no id", R"({"method":"ping"})", std::nullopt},
        {"jsonrpc 1.0", R"({"jsonrpc":"1.0","id":7,"method":"ping"})", errorReply("7", -32600, "Invalid request")},
        {"jsonrpc a number", R"({"jsonrpc":2.0,"id":7,"method":"ping"})", errorReply("7", -32600, "Invalid request")},
        {"method a number", R"({"jsonrpc":"2.0","id":7,"method":5})", errorReply("7", -32600, "Invalid request")},
        {"no method", R"({"jsonrpc":"2.0","id":7})", errorReply("7", -32600, "Invalid request")},
        {"unknown method", request("7", "resources/list"), errorReply("7", -32601, "Method not found")},
        {"method in other case", request("7", "PING"), errorReply("7", -32601, "Method not found")},
        {"ping", request("7", "ping"), resultReply("7", "{}")},
        {"ping with params", request("7", "ping", "[1]"), resultReply("7", "{}")},
        {"notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::nullopt},
        {"request without id is a notification", R"({"jsonrpc":"2.0","method":"ping"})", std::nullopt},
        {"CR left inside", request("1", "ping") + '\r', resultReply("1", "{}")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FakeApp app;
        const std::optional<QJsonObject> reply = replyTo(c.line, app);
        ASSERT_EQ(reply.has_value(), c.reply.has_value());
        if (reply) {
            EXPECT_EQ(*reply, object(*c.reply)) << text(*reply).toStdString();
        }
        // No protocol message reaches the application.
        EXPECT_TRUE(app.requests.isEmpty());
    }
}

TEST(McpServerRespond, IdsAreCopiedUnchanged)
{
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so passing the check means the id
    // is copied as written rather than through a number; escaped strings and null are covered too.
    for (const QByteArray id : {"0", "-4", "7", "9007199254740993", "1.5", "null", R"("")", R"("a-1")",
                                R"("é \"x\"")"}) {
        SCOPED_TRACE(id.toStdString());
        FakeApp app;
        for (const QByteArray &line : {request(id, "ping"), request(id, "no/such/method"),
                                       QByteArray(R"({"id":)" + id + "}")}) {
            const std::optional<QByteArray> reply = McpServer(QString(), app.caller()).respond(line);
            ASSERT_TRUE(reply);
            // The id appears byte for byte and is followed by a comma, so another key comes after
            // it in the sorted reply.
            EXPECT_TRUE(reply->contains(QByteArray(R"("id":)" + id + ','))) << reply->toStdString();
        }
    }
}

TEST(McpServerRespond, InitializeAgreesOnAVersion)
{
    // Four versions are echoed back; anything else, including a trailing space, a number, no
    // version or params that are a string, gets 2025-11-25.
    const struct
    {
        QByteArray params;
        QString version;
    } cases[] = {
        {R"({"protocolVersion":"2025-06-18"})", u"2025-06-18"_s},
        {R"({"protocolVersion":"2025-03-26","capabilities":{}})", u"2025-03-26"_s},
        {R"({"protocolVersion":"2025-11-25"})", u"2025-11-25"_s},
        {R"({"protocolVersion":"2024-11-05"})", u"2024-11-05"_s},
        {R"({"protocolVersion":"2024-10-07"})", u"2025-11-25"_s},
        {R"({"protocolVersion":"2025-06-18 "})", u"2025-11-25"_s},
        {R"({"protocolVersion":20250618})", u"2025-11-25"_s},
        {R"({})", u"2025-11-25"_s},
        {R"("2025-06-18")", u"2025-11-25"_s},
        {QByteArray(), u"2025-11-25"_s},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.params.toStdString());
        FakeApp app;
        const std::optional<QJsonObject> reply = replyTo(request(R"("init")", "initialize", c.params), app);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->value(u"id"_s), u"init"_s);
        const QJsonObject result = reply->value(u"result"_s).toObject();
        EXPECT_EQ(result.value(u"protocolVersion"_s), c.version);
        EXPECT_EQ(result.value(u"capabilities"_s), QJsonObject({{u"tools"_s, QJsonObject()}}));
        EXPECT_EQ(result.value(u"serverInfo"_s).toObject().value(u"name"_s), u"kestro"_s);
        // protocolVersion, capabilities and serverInfo, and nothing else.
        EXPECT_EQ(result.size(), 3);
    }
}

TEST(McpServerRespond, ServerVersionComesFromTheBundle)
{
    // The version is read from the bundle's Contents/Info.json only when
    // CFBundleShortVersionString is a string; every other case falls back to 1.6.1.
    const struct
    {
        const char *what;
        std::optional<QByteArray> info; // nothing: no Info.json
        QString version;
    } cases[] = {
        {"version given", R"({"CFBundleShortVersionString":"2.3.4"})", u"2.3.4"_s},
        {"no such key", R"({"CFBundleVersion":"12"})", u"1.6.1"_s},
        {"not a string", R"({"CFBundleShortVersionString":2})", u"1.6.1"_s},
        {"not JSON", "2.3.4", u"1.6.1"_s},
        {"no Info.json", std::nullopt, u"1.6.1"_s},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder per case, so an Info.json from an earlier case cannot be found.
        const QString bundle = TestEnvironment::makeDirectory(u"bundle-"_s + QString::number(++n));
        if (c.info)
            TestEnvironment::writeFile(bundle + u"/Contents/Info.json"_s, *c.info);
        FakeApp app;
        const std::optional<QJsonObject> reply = replyTo(request("1", "initialize"), app, bundle);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->value(u"result"_s)[u"serverInfo"_s][u"version"_s], c.version);
    }
    FakeApp app;
    // An empty bundle path also falls back to 1.6.1.
    EXPECT_EQ(replyTo(request("1", "initialize"), app)->value(u"result"_s)[u"serverInfo"_s][u"version"_s], u"1.6.1"_s);
}

TEST(McpServerRespond, ToolsAreListedInOrderWithTheirSchemas)
{
    FakeApp app;
    const std::optional<QJsonObject> reply = replyTo(request("2", "tools/list"), app);
    ASSERT_TRUE(reply);
    const QJsonArray tools = reply->value(u"result"_s)[u"tools"_s].toArray();
    // The order is fixed: download_url, list_downloads, get_download.
    ASSERT_EQ(tools.size(), 3);

    const struct
    {
        QString name;
        QByteArray inputSchema;
        QByteArray annotations;
    } expected[] = {
        {u"download_url"_s,
         R"({"type":"object","properties":{"url":{"type":"string","description":"Media or page URL"}},)"
         R"("required":["url"],"additionalProperties":false})",
         R"({"readOnlyHint":false,"destructiveHint":false,"openWorldHint":true})"},
        {u"list_downloads"_s, R"({"type":"object","properties":{},"additionalProperties":false})",
         R"({"readOnlyHint":true,"destructiveHint":false})"},
        {u"get_download"_s,
         R"({"type":"object","properties":{"id":{"type":"string","description":"Queue item UUID"}},)"
         R"("required":["id"],"additionalProperties":false})",
         R"({"readOnlyHint":true,"destructiveHint":false})"},
    };
    for (qsizetype i = 0; i < tools.size(); ++i) {
        const QJsonObject tool = tools.at(i).toObject();
        SCOPED_TRACE(expected[i].name.toStdString());
        EXPECT_EQ(tool.value(u"name"_s), expected[i].name);
        EXPECT_EQ(tool.value(u"inputSchema"_s).toObject(), object(expected[i].inputSchema));
        EXPECT_EQ(tool.value(u"annotations"_s).toObject(), object(expected[i].annotations));
        EXPECT_FALSE(tool.value(u"description"_s).toString().isEmpty());
        // name, description, inputSchema and annotations, and no more keys.
        EXPECT_EQ(tool.size(), 4);
    }
    // These two descriptions must match word for word; download_url's is only checked for a
    // phrase.
    EXPECT_EQ(tools.at(1)[u"description"_s],
              u"List up to 50 current Brisvane Download queue items with IDs, status, progress, and completed file paths."_s);
    EXPECT_EQ(tools.at(2)[u"description"_s], u"Get the current status of one Brisvane Download queue item by ID."_s);
    EXPECT_TRUE(tools.at(0)[u"description"_s].toString().contains(u"Brisvane Download queue"_s));
}

TEST(McpServerRespond, ToolArgumentsAreCheckedBeforeTheApplicationIsAsked)
{
    const QByteArray uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
    // A case with a request must reach the application with exactly that object; a case without
    // one must not reach it and must fail with the given text.
    const struct
    {
        const char *what;
        QByteArray line;
        // The URL is passed on as written: upper-case scheme and host and the space in "a b" stay
        // unchanged. Any user info, even an empty "@", is refused, and IDs keep their letter case.
        std::optional<QByteArray> request; // what the application gets; nothing: the text below
        QString failure;
    } cases[] = {
        {"download", toolCall(R"("download_url")", R"({"url":"https://video.example.com/watch?v=1"})"),
         R"({"action":"download","url":"https://video.example.com/watch?v=1"})", {}},
        {"download of a link as written", toolCall(R"("download_url")", R"({"url":"HTTP://Example.com/a b"})"),
         R"({"action":"download","url":"HTTP://Example.com/a b"})", {}},
        {"user in the link", toolCall(R"("download_url")", R"({"url":"https://user@host/x"})"), {}, invalidURLText},
        {"password in the link", toolCall(R"("download_url")", R"({"url":"https://u:p@host/x"})"), {}, invalidURLText},
        {"empty user info", toolCall(R"("download_url")", R"({"url":"https://@host/x"})"), {}, invalidURLText},
        {"URL a number", toolCall(R"("download_url")", R"({"url":5})"), {}, invalidURLText},
        {"URL missing", toolCall(R"("download_url")", R"({})"), {}, invalidURLText},
        {"arguments not an object", toolCall(R"("download_url")", R"("https://host/x")"), {}, invalidURLText},
        {"not a web link", toolCall(R"("download_url")", R"({"url":"file:///etc/passwd"})"), {}, invalidURLText},
        {"no host", toolCall(R"("download_url")", R"({"url":"https:///x"})"), {}, invalidURLText},
        {"line break in the link", toolCall(R"("download_url")", R"({"url":"https://host/x\nFoo: bar"})"), {},
         invalidURLText},
        {"list", toolCall(R"("list_downloads")", R"({})"), R"({"action":"list"})", {}},
        {"list ignores arguments", toolCall(R"("list_downloads")", R"({"limit":3})"), R"({"action":"list"})", {}},
        {"list without arguments", request("1", "tools/call", R"({"name":"list_downloads"})"),
         R"({"action":"list"})", {}},
        {"get", toolCall(R"("get_download")", R"({"id":")" + uuid + R"("})"),
         R"({"action":"get","id":")" + uuid + R"("})", {}},
        {"get in upper case", toolCall(R"("get_download")", R"({"id":")" + uuid.toUpper() + R"("})"),
         R"({"action":"get","id":")" + uuid.toUpper() + R"("})", {}},
        {"not a UUID", toolCall(R"("get_download")", R"({"id":"not-a-uuid"})"), {}, invalidIDText},
        {"UUID in braces", toolCall(R"("get_download")", R"({"id":"{)" + uuid + R"(}"})"), {}, invalidIDText},
        {"UUID with text after it", toolCall(R"("get_download")", R"({"id":")" + uuid + R"(x"})"), {}, invalidIDText},
        {"UUID one short", toolCall(R"("get_download")", R"({"id":")" + uuid.chopped(1) + R"("})"), {}, invalidIDText},
        {"UUID without dashes", toolCall(R"("get_download")", R"({"id":"0f8fad5bd9cb469fa16570867728950e"})"), {},
         invalidIDText},
        {"UUID with a space", toolCall(R"("get_download")", R"({"id":" )" + uuid.chopped(1) + R"("})"), {},
         invalidIDText},
        {"ID a number", toolCall(R"("get_download")", R"({"id":12})"), {}, invalidIDText},
        {"unknown tool", toolCall(R"("delete_download")", R"({})"), {}, unknownToolText},
        {"tool name a number", toolCall("3", R"({})"), {}, unknownToolText},
        {"no params", request("1", "tools/call"), {}, unknownToolText},
        {"params an array", request("1", "tools/call", "[]"), {}, unknownToolText},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FakeApp app;
        const std::optional<QJsonObject> reply = replyTo(c.line, app);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->value(u"id"_s), 1);
        const ToolOutcome outcome = outcomeOf(*reply);
        // Only checked arguments may reach the application, and at most once.
        if (c.request) {
            ASSERT_EQ(app.requests.size(), 1);
            EXPECT_EQ(app.requests.first(), object(*c.request));
            EXPECT_FALSE(outcome.isError);
        } else {
            // Refusals never reach the application.
            EXPECT_TRUE(app.requests.isEmpty());
            EXPECT_TRUE(outcome.isError);
            EXPECT_EQ(outcome.text, c.failure);
        }
    }
}

TEST(McpServerRespond, ApplicationAnswersBecomeToolResults)
{
    const struct
    {
        const char *what;
        std::function<QJsonValue()> answer;
        QString text;
        bool isError;
    } cases[] = {
        {"object with sorted keys",
         [] { return object(R"({"zeta":1,"alpha":{"b":[2,{"y":1,"x":"é"}],"a":null}})"); },
         uR"({"alpha":{"a":null,"b":[2,{"x":"é","y":1}]},"zeta":1})"_s, false},
        {"empty object", [] { return QJsonObject(); }, u"{}"_s, false},
        {"bare string", [] { return QJsonValue(u"queued \"now\""_s); }, uR"("queued \"now\"")"_s, false},
        {"bare number", [] { return QJsonValue(42); }, u"42"_s, false},
        {"array", [] { return QJsonArray{1, u"a"_s}; }, uR"([1,"a"])"_s, false},
        {"application error",
         []() -> QJsonValue { throw ToolError::appError(u"Download not found in the current queue."_s); },
         u"Download not found in the current queue."_s, true},
        {"application unavailable", []() -> QJsonValue { throw ToolError::appUnavailable(); },
         u"Brisvane Download did not respond within 20 seconds. Open Brisvane Download and try again."_s, true},
        {"decoding error", []() -> QJsonValue { throw DecodingError(u"unterminated object"_s); },
         u"unterminated object"_s, true},
        {"foreign exception", []() -> QJsonValue { throw std::runtime_error("boom"); }, invalidResponseText, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FakeApp app;
        app.answer = c.answer;
        const std::optional<QJsonObject> reply = replyTo(toolCall(R"("list_downloads")", "{}"), app);
        ASSERT_TRUE(reply);
        // Exactly one request per call, thrown errors included.
        EXPECT_EQ(app.requests.size(), 1);
        const ToolOutcome outcome = outcomeOf(*reply);
        EXPECT_EQ(outcome.text, c.text);
        EXPECT_EQ(outcome.isError, c.isError);
    }
}

TEST(McpServerRespond, NotificationsNeverReachTheApplication)
{
    FakeApp app;
    // respond works on a const server, so answering a line changes nothing in it.
    const McpServer server(QString(), app.caller());
    // A tools/call without an id is a notification and gets no reply, with or without jsonrpc, so
    // the application is never asked.
    EXPECT_FALSE(server.respond(R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"list_downloads"}})"));
    EXPECT_FALSE(server.respond(R"({"method":"tools/call","params":{"name":"list_downloads"}})"));
    EXPECT_TRUE(app.requests.isEmpty());
}
