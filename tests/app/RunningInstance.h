#pragma once

#include "shared/AgentWire.h"
#include "shared/BrowserBridge.h"
#include "TestEnvironment.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QUuid>

// The running window application as an agent reaches it, for tests that start it for real.
namespace RunningInstance {

// One request through the agent exchange; its answer, or nothing after 30 s.
inline QJsonValue ask(const QJsonObject &request)
{
    using namespace Qt::StringLiterals;
    const QString directory = AgentWire::directory();
    BrowserBridge::privateDirectory(directory);
    const QUuid id = QUuid::createUuid();
    AgentWire::writeComplete(QJsonDocument(request).toJson(QJsonDocument::Compact), AgentWire::request(id, directory));
    const QString response = AgentWire::response(id, directory);
    if (!TestEnvironment::waitFor([&] { return QFileInfo::exists(response); }, 30000))
        return {};
    const QJsonObject answer = QJsonDocument::fromJson(BrowserBridge::readPrivate(response)).object();
    QFile::remove(response);
    return answer.value(u"result"_s);
}

// The links in its queue, sorted.
inline QStringList queuedURLs()
{
    using namespace Qt::StringLiterals;
    QStringList urls;
    for (const QJsonValue &item : ask({{u"action"_s, u"list"_s}}).toArray())
        urls.append(item[u"url"_s].toString());
    urls.sort();
    return urls;
}

// KestroMCP's JSON-RPC line that asks for a download of `url`.
inline QByteArray downloadCall(const QString &url)
{
    using namespace Qt::StringLiterals;
    const QJsonObject call{{u"jsonrpc"_s, u"2.0"_s}, {u"id"_s, 1}, {u"method"_s, u"tools/call"_s},
                           {u"params"_s, QJsonObject{{u"name"_s, u"download_url"_s}, {u"arguments"_s, QJsonObject{{u"url"_s, url}}}}}};
    return QJsonDocument(call).toJson(QJsonDocument::Compact) + '\n';
}

// An import link for a transfer of `link` waiting in the inbox, as the native host leaves it.
inline QString importURL(const QString &link)
{
    using namespace Qt::StringLiterals;
    const QByteArray transfer = u"{\"url\":\"%1\",\"page\":\"%1\",\"title\":\"Clip\",\"session\":{\"cookies\":[],"
                                "\"requests\":[]}}"_s.arg(link).toUtf8();
    return u"kestro://import?id="_s + BrowserBridge::store(transfer).toString(QUuid::WithoutBraces).toUpper();
}

} // namespace RunningInstance
