/*
 * Turns an InstanceRequest into one newline-ended line of compact JSON and back again. Decoding is
 * strict: a line that is too long, is not an object, has extra keys or has a wrongly typed value
 * yields nothing, never a partial request.
 */
#include "InstanceRequest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

QByteArray InstanceRequest::encode() const
{
    const QJsonObject object{{u"urls"_s, QJsonArray::fromStringList(urls)}, {u"background"_s, background}};
    // The trailing newline ends the request on the socket, and the reader strips it before decode
    // sees the line.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

std::optional<InstanceRequest> InstanceRequest::decode(const QByteArray &line)
{
    if (line.size() > maxBytes)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue urls = object.value(u"urls"_s);
    const QJsonValue background = object.value(u"background"_s);
    // Exactly two keys are allowed, so an object that adds a third key is refused even when "urls"
    // and "background" are both right.
    if (object.size() != 2 || !urls.isArray() || !background.isBool())
        return std::nullopt;
    InstanceRequest request;
    request.background = background.toBool();
    // A single non-string entry rejects the whole request, not just that URL.
    for (const QJsonValue &url : urls.toArray()) {
        if (!url.isString())
            return std::nullopt;
        request.urls.append(url.toString());
    }
    return request;
}
