/*
 * Turns the engine's JSON dump for a link into a VideoMetadata value, keeping only values whose
 * JSON type matches. The helpers read typed fields, build one playlist entry per element, and
 * collect the format fields that make up `identity`. parse fills the single-item fields first and
 * adds the playlist part only when `entries` qualifies.
 */
#include "VideoMetadata.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

namespace {

// A value of another JSON type, such as a number under a text key or null, reads as absent, not as
// its text form.
std::optional<QString> string(const QJsonObject &object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    return value.isString() ? std::optional(value.toString()) : std::nullopt;
}

std::optional<double> number(const QJsonObject &object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    return value.isDouble() ? std::optional(value.toDouble()) : std::nullopt;
}

// The link comes from "url", then "webpage_url", then "id"; an element with none of them gives
// nullopt and is dropped. A value not starting with "http" (case-sensitive) gets watchPagePrefix
// only when "ie_key" contains watchPageSiteKeyword in any case; for example, raw "abc" becomes
// watchPagePrefix + "abc". The title falls back to that raw value.
std::optional<VideoMetadata::PlaylistEntry> entry(const QJsonObject &element)
{
    std::optional<QString> raw = string(element, "url"_L1);
    if (!raw)
        raw = string(element, "webpage_url"_L1);
    if (!raw)
        raw = string(element, "id"_L1);
    if (!raw)
        return std::nullopt;

    QString url = *raw;
    if (!raw->startsWith(u"http"_s)
        && string(element, "ie_key"_L1).value_or(QString()).toLower().contains(VideoMetadata::watchPageSiteKeyword))
        url = VideoMetadata::watchPagePrefix + *raw;
    return VideoMetadata::PlaylistEntry{url, string(element, "title"_L1).value_or(*raw), number(element, "duration"_L1)};
}

// The fields of a format (or of the document, which carries the chosen format's) that change
// when the resource does.
QJsonObject formatIdentity(const QJsonObject &object)
{
    QJsonObject identity;
    for (const QLatin1StringView key : {"format_id"_L1, "filesize"_L1, "filesize_approx"_L1}) {
        const QJsonValue value = object.value(key);
        // Null or missing sizes are left out, so two dumps that only differ in those still compare
        // equal.
        if (value.isString() || value.isDouble())
            identity.insert(key, value);
    }
    return identity;
}

QJsonObject identityOf(const QJsonObject &document)
{
    QJsonObject identity = formatIdentity(document);
    if (const QJsonValue timestamp = document.value("timestamp"_L1); timestamp.isDouble())
        identity.insert("timestamp"_L1, timestamp);
    QJsonArray requested;
    // Non-objects in "requested_formats" are skipped; an empty result adds no "requested" key, so
    // a dump without these fields gives an empty identity.
    for (const QJsonValue &format : document.value("requested_formats"_L1).toArray()) {
        if (format.isObject())
            requested.append(formatIdentity(format.toObject()));
    }
    if (!requested.isEmpty())
        identity.insert("requested"_L1, requested);
    return identity;
}

} // namespace

VideoMetadata VideoMetadata::parse(const QJsonObject &document)
{
    VideoMetadata metadata;
    metadata.id = string(document, "id"_L1).value_or(QString());
    metadata.title = string(document, "title"_L1).value_or(QString());
    metadata.site = string(document, "extractor_key"_L1).value_or(string(document, "extractor"_L1).value_or(QString()));
    metadata.webpageURL =
        string(document, "webpage_url"_L1).value_or(string(document, "original_url"_L1).value_or(QString()));
    metadata.thumbnail = string(document, "thumbnail"_L1);
    metadata.duration = number(document, "duration"_L1);
    metadata.identity = identityOf(document);

    const QJsonValue entries = document.value("entries"_L1);
    // A playlist needs a non-empty array of objects only; one non-object element makes the whole
    // document a single item with no entries.
    if (!entries.isArray())
        return metadata;
    const QJsonArray elements = entries.toArray();
    if (elements.isEmpty())
        return metadata;
    for (const QJsonValue &element : elements) {
        if (!element.isObject())
            return metadata;
    }
    metadata.isPlaylist = true;
    metadata.playlistTitle = string(document, "title"_L1);
    // Elements that entry() rejects are dropped, so `entries` may be shorter than the array.
    for (const QJsonValue &element : elements) {
        if (std::optional<PlaylistEntry> parsed = entry(element.toObject()))
            metadata.entries.append(std::move(*parsed));
    }
    return metadata;
}
