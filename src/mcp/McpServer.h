#pragma once

#include "AppCaller.h"
#include "LineReader.h"
#include "McpTools.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

// The JSON-RPC side of the MCP server: one reply per request line, one line per reply.
// Strictly sequential: a line is answered before the next is read.
class McpServer
{
public:
    // The latest first; it is also the answer to any version not listed.
    static const QStringList protocolVersions;
    static constexpr const char *fallbackVersion = "1.6.1";

    // A JSON-RPC error of the reply envelope.
    struct ProtocolError
    {
        int code;
        QString message;

        static ProtocolError parse() { return {-32700, QStringLiteral("Invalid JSON-RPC message")}; }
        static ProtocolError invalidRequest() { return {-32600, QStringLiteral("Invalid request")}; }
        static ProtocolError methodNotFound() { return {-32601, QStringLiteral("Method not found")}; }
    };

    // `bundle` gives the version in serverInfo (empty when unknown); tool calls go to `callApp`.
    McpServer(QString bundle, AppCaller callApp) : m_bundle(std::move(bundle)), m_tools(std::move(callApp)) {}

    // The reply to one line (without its "\n"): compact JSON and "\n", or nothing for a
    // notification or a reply that cannot be serialised.
    std::optional<QByteArray> respond(const QByteArray &line) const;

    // Answers every line of `lines` on the descriptor `output`, each reply with one write (more
    // only after a partial write), until the input ends or the output is gone. A call under
    // way when the input ends is still answered: the client may only have closed its side.
    void serve(LineReader &lines, int output) const;

    // One reply line, or nothing when it cannot be serialised. A given error replaces the result.
    static std::optional<QByteArray> reply(const QJsonValue &id, const QJsonObject &result,
                                           const std::optional<ProtocolError> &error = std::nullopt);

private:
    QJsonObject initializeResult(const QJsonObject &params) const;

    QString m_bundle;
    McpTools m_tools;
};
