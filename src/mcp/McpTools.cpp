/*
 * Validates tools/call arguments and turns each of the three tool names into a request object with
 * an "action", then hands it to the AppCaller. The application's answer is wrapped as one text
 * content item holding its compact JSON. Name and argument checks throw ToolError before any
 * request is built, so a bad call never reaches the application. Every exception from validation
 * or from the call, whether an Error or anything else, is caught inside call and returned as a
 * result flagged "isError". Because of that, tools/call never turns into a protocol error.
 */
#include "McpTools.h"

#include "ToolError.h"
#include "shared/AgentWire.h"
#include "shared/BrowserDownloadLink.h"

#include <QJsonDocument>

#include <optional>

using namespace Qt::StringLiterals;

namespace {

// The shape of an MCP tool result: a "content" array with a single text item.
QJsonObject textContent(const QString &text)
{
    return {{u"content"_s, QJsonArray{QJsonObject{{u"type"_s, u"text"_s}, {u"text"_s, text}}}}};
}

QJsonObject toolFailure(const QString &text)
{
    QJsonObject result = textContent(text);
    result.insert(u"isError"_s, true);
    return result;
}

// Compact JSON of any value, a bare string or number included (QJsonDocument holds only
// objects and arrays, so the value is written inside an array and the brackets are cut off).
// QJsonObject keeps its members sorted by key, so objects come out with sorted keys.
std::optional<QString> jsonText(const QJsonValue &value)
{
    // Example: the number 42 is written as "[42]" and comes back as "42"; the string abc becomes
    // "[\"abc\"]" and then "\"abc\"", quotes kept. Any value writes at least one character, so
    // fewer than three bytes means nothing usable came out.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    if (wrapped.size() < 3 || !wrapped.startsWith('[') || !wrapped.endsWith(']'))
        return std::nullopt;
    return QString::fromUtf8(wrapped.sliced(1, wrapped.size() - 2));
}

QJsonObject tool(const QString &name, const QString &description, const QJsonObject &properties,
                 const QStringList &required, const QJsonObject &annotations)
{
    // additionalProperties false tells clients no argument beyond the listed ones is accepted;
    // "required" is left out when empty, as for list_downloads.
    QJsonObject schema{{u"type"_s, u"object"_s}, {u"properties"_s, properties}, {u"additionalProperties"_s, false}};
    if (!required.isEmpty())
        schema.insert(u"required"_s, QJsonArray::fromStringList(required));
    return {{u"name"_s, name}, {u"description"_s, description}, {u"inputSchema"_s, schema},
            {u"annotations"_s, annotations}};
}

} // namespace

const QJsonArray &McpTools::catalogue()
{
    // Built once, on the first call; initialising a function-local static is thread-safe in C++.
    static const QJsonArray tools{
        tool(u"download_url"_s,
             u"Add one authorized HTTP or HTTPS media URL to the Brisvane Download queue, using the application's "
             u"download folder and format preferences, and return the queue item ID."_s,
             {{u"url"_s, QJsonObject{{u"type"_s, u"string"_s}, {u"description"_s, u"Media or page URL"_s}}}},
             {u"url"_s},
             {{u"readOnlyHint"_s, false}, {u"destructiveHint"_s, false}, {u"openWorldHint"_s, true}}),
        tool(u"list_downloads"_s,
             u"List up to 50 current Brisvane Download queue items with IDs, status, progress, and completed file "
             u"paths."_s,
             {}, {}, {{u"readOnlyHint"_s, true}, {u"destructiveHint"_s, false}}),
        tool(u"get_download"_s, u"Get the current status of one Brisvane Download queue item by ID."_s,
             {{u"id"_s, QJsonObject{{u"type"_s, u"string"_s}, {u"description"_s, u"Queue item UUID"_s}}}}, {u"id"_s},
             {{u"readOnlyHint"_s, true}, {u"destructiveHint"_s, false}}),
    };
    return tools;
}

QJsonObject McpTools::call(const QJsonObject &params) const
{
    // A missing or non-object "arguments" becomes empty, so a required argument then reads as
    // undefined and fails its check below.
    const QJsonObject arguments = params.value(u"arguments"_s).toObject();
    const QJsonValue nameValue = params.value(u"name"_s);
    // A non-string name becomes empty, which matches no tool and ends in unknownTool.
    const QString name = nameValue.isString() ? nameValue.toString() : QString();
    try {
        QJsonObject request;
        if (name == u"download_url"_s) {
            const QJsonValue url = arguments.value(u"url"_s);
            if (!url.isString() || !BrowserDownloadLink::webURL(url.toString()))
                throw ToolError::invalidURL();
            request = {{u"action"_s, u"download"_s}, {u"url"_s, url}};
        } else if (name == u"list_downloads"_s) {
            request = {{u"action"_s, u"list"_s}};
        } else if (name == u"get_download"_s) {
            const QJsonValue id = arguments.value(u"id"_s);
            // Only the parsed form is checked; the request carries the id string exactly as the
            // agent sent it.
            if (!id.isString() || AgentWire::parseID(id.toString()).isNull())
                throw ToolError::invalidID();
            request = {{u"action"_s, u"get"_s}, {u"id"_s, id}};
        } else {
            throw ToolError::unknownTool();
        }
        const AppAnswer answer = m_callApp(request);
        const std::optional<QString> text = jsonText(answer.result);
        // A result that cannot be written as JSON is reported as an invalid response rather than
        // sent as empty text.
        if (!text)
            throw ToolError::invalidResponse();
        QJsonObject result = textContent(*text);
        // Example: with omitted 3, a second text item reads "3 older queue items were left out…"
        // after the JSON; other tools never get the note.
        if (answer.omitted > 0 && name == u"list_downloads"_s) {
            QJsonArray content = result.value(u"content"_s).toArray();
            const QString note = QString::number(answer.omitted)
                                 + u" older queue items were left out to keep this answer within the size limit."_s;
            content.append(QJsonObject{{u"type"_s, u"text"_s}, {u"text"_s, note}});
            result.insert(u"content"_s, content);
        }
        return result;
    } catch (const Error &error) {
        // Any Error, including ToolError and those thrown by the AppCaller, reaches the agent as
        // its description text.
        return toolFailure(error.description());
    } catch (...) {
        // Whatever went wrong, the agent gets a failed result rather than no reply at all.
        return toolFailure(ToolError::invalidResponse().description());
    }
}
