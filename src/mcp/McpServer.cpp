/*
 * Turns each input line into at most one JSON-RPC reply line, and writes that reply before the
 * next line is read. serve pulls lines from the LineReader and answers an oversized line with a
 * parse error without looking at its bytes. Every other line goes to respond, which checks, in
 * order, the size, the JSON shape, the presence of an id, then "jsonrpc" and "method", and then
 * dispatches by method name. Every answer is built by reply, so each carries "jsonrpc" and the
 * request's id. tools/call is handed to McpTools, whose failures come back as ordinary results
 * rather than protocol errors.
 */
#include "McpServer.h"

#include "platform/Bundle.h"
#include "platform/FileDescriptor.h"

#include <QJsonDocument>
#include <QJsonParseError>

using namespace Qt::StringLiterals;

// 2024-11-05 is what clients on older SDK releases speak; the tools mean the same under it.
const QStringList McpServer::protocolVersions{u"2025-11-25"_s, u"2025-06-18"_s, u"2025-03-26"_s, u"2024-11-05"_s};

// The envelope holds either "error" or "result", never both; when an error is given, the result
// argument is ignored.
std::optional<QByteArray> McpServer::reply(const QJsonValue &id, const QJsonObject &result,
                                           const std::optional<ProtocolError> &error)
{
    QJsonObject envelope{{u"jsonrpc"_s, u"2.0"_s}, {u"id"_s, id}};
    if (error)
        envelope.insert(u"error"_s, QJsonObject{{u"code"_s, error->code}, {u"message"_s, error->message}});
    else
        envelope.insert(u"result"_s, result);
    const QByteArray json = QJsonDocument(envelope).toJson(QJsonDocument::Compact);
    // Compact output contains no newline of its own, so the appended "\n" alone ends the frame; an
    // empty serialisation yields nothing rather than a bare newline.
    if (json.isEmpty())
        return std::nullopt;
    return json + '\n';
}

QJsonObject McpServer::initializeResult(const QJsonObject &params) const
{
    const QJsonValue asked = params.value(u"protocolVersion"_s);
    // A version is echoed only when it is a string found in the list; a missing, numeric or
    // unknown value gets the first entry.
    const bool supported = asked.isString() && protocolVersions.contains(asked.toString());
    const QJsonValue bundleVersion = Bundle(m_bundle).infoValue(u"CFBundleShortVersionString"_s);
    // An invalid bundle reads no Info.json and so has no values, so it always falls back; an empty
    // string also falls back.
    const QString serverVersion = bundleVersion.isString() && !bundleVersion.toString().isEmpty()
                                      ? bundleVersion.toString()
                                      : QString::fromLatin1(fallbackVersion);
    return {{u"protocolVersion"_s, supported ? asked.toString() : protocolVersions.first()},
            {u"capabilities"_s, QJsonObject{{u"tools"_s, QJsonObject()}}},
            {u"serverInfo"_s, QJsonObject{{u"name"_s, u"kestro"_s}, {u"version"_s, serverVersion}}}};
}

std::optional<QByteArray> McpServer::respond(const QByteArray &line) const
{
    // The size goes first: an over-long line is never parsed.
    if (line.size() > LineReader::maxLineBytes)
        return reply(QJsonValue::Null, {}, ProtocolError::parse());
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
    // Broken JSON and valid JSON that is an array or scalar both get -32700 with a null id,
    // because no id can be read from them.
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return reply(QJsonValue::Null, {}, ProtocolError::parse());
    const QJsonObject message = document.object();
    // Notifications get no reply, whatever they hold.
    if (!message.contains(u"id"_s))
        return std::nullopt;
    const QJsonValue id = message.value(u"id"_s);
    const QJsonValue version = message.value(u"jsonrpc"_s);
    const QJsonValue method = message.value(u"method"_s);
    // These checks come after the id is read, so an invalid request is still answered with the id
    // it sent.
    if (!version.isString() || version.toString() != u"2.0"_s || !method.isString())
        return reply(id, {}, ProtocolError::invalidRequest());

    const QString name = method.toString();
    // A missing or non-object "params" becomes an empty object; initialize then answers with the
    // first listed version.
    const QJsonObject params = message.value(u"params"_s).toObject();
    if (name == u"initialize"_s)
        return reply(id, initializeResult(params));
    if (name == u"ping"_s)
        return reply(id, {});
    if (name == u"tools/list"_s)
        return reply(id, {{u"tools"_s, McpTools::catalogue()}});
    if (name == u"tools/call"_s)
        return reply(id, m_tools.call(params));
    return reply(id, {}, ProtocolError::methodNotFound());
}

void McpServer::serve(LineReader &lines, int output) const
{
    while (const std::optional<LineReader::Line> line = lines.next()) {
        // An oversized line carries no bytes, so its reply uses a null id, like any line that
        // cannot be parsed.
        const std::optional<QByteArray> answer =
            line->oversized ? reply(QJsonValue::Null, {}, ProtocolError::parse()) : respond(line->bytes);
        // A reply that cannot be serialised is dropped and counts as sent.
        if (answer && !FileDescriptor::writeAll(output, *answer))
            return;
    }
}
