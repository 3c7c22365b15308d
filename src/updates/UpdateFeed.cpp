/*
 * Turns a signed envelope into a list of releases and rejects the whole feed on any fault. verify
 * first limits the payload size and base64url-decodes the payload and the signature. It then
 * checks an Ed25519 signature over signaturePrefix followed by the payload's encoded text. Only
 * after that does it parse the decoded JSON and check each release: a parsable version, a major
 * number not seen before, a 64-character lower-case hex digest, notes within the character limit,
 * and https URLs on the expected host, with the download ending in .deb. Each rejection throws
 * UpdateError with kind invalidFeed, while verifySignature and safeURL report through their return
 * values.
 */
#include "UpdateFeed.h"

#include "UpdateError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <QTextBoundaryFinder>

#include <openssl/evp.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Being noreturn lets callers write reject() where a throw would go, and the compiler knows
// control never continues past it.
[[noreturn]] void reject()
{
    throw UpdateError(UpdateError::Kind::invalidFeed);
}

// Characters as the user sees them (grapheme clusters).
qsizetype characterCount(const QString &text)
{
    // Each step to the next boundary ends one character. For "e" followed by a combining accent,
    // the boundaries are 0 and 2, so the count is 1.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

} // namespace

bool UpdateFeed::verifySignature(const QByteArray &message, const QByteArray &signature,
                                 const QByteArray &publicKey)
{
    // Raw Ed25519 public keys are 32 bytes and signatures are 64 bytes, so any other size fails
    // before OpenSSL is called.
    if (publicKey.size() != 32 || signature.size() != 64)
        return false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr,
                                    reinterpret_cast<const unsigned char *>(publicKey.constData()),
                                    size_t(publicKey.size())),
        &EVP_PKEY_free);
    if (!key)
        return false;
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    // Ed25519 takes no separate digest, so the digest type is null and verification is the single
    // one-shot EVP_DigestVerify call rather than update and final steps.
    if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Only 1 means the signature matches; 0 (mismatch) and negative results (error) both give
    // false.
    return EVP_DigestVerify(context.get(),
                            reinterpret_cast<const unsigned char *>(signature.constData()),
                            size_t(signature.size()),
                            reinterpret_cast<const unsigned char *>(message.constData()),
                            size_t(message.size()))
        == 1;
}

std::optional<QUrl> UpdateFeed::safeURL(const QString &text, const QString &host)
{
    // QUrl lower-cases the scheme; the rule wants exactly "https".
    if (!text.startsWith(u"https:"_s))
        return std::nullopt;
    // StrictMode makes malformed percent-encoding invalid instead of having it quietly repaired.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.scheme() != u"https"_s)
        return std::nullopt;
    // An empty expected host rejects every URL, so a configuration without a host can accept none.
    if (url.host().isEmpty() || host.isEmpty() || url.host().compare(host, Qt::CaseInsensitive) != 0)
        return std::nullopt;
    // Embedded credentials and fragments are refused outright, even when the host matches.
    if (!url.userName().isEmpty() || !url.password().isEmpty() || url.hasFragment()
        || !url.userInfo().isEmpty())
        return std::nullopt;
    return url;
}

bool UpdateFeed::hasInstallerExtension(const QUrl &url)
{
    // This takes the last path segment. For example, "/files/app-2.1.deb" gives "app-2.1.deb",
    // whose last dot is at index 7, leaving "deb". The comparison ignores case, so ".DEB" also
    // passes.
    const QString name = url.path().section(u'/', -1);
    const qsizetype dot = name.lastIndexOf(u'.');
    // "/.deb" is a hidden name without extension.
    if (dot <= 0)
        return false;
    return name.mid(dot + 1).toLower() == u"deb"_s;
}

UpdateFeed UpdateFeed::verify(const SignedEnvelope &envelope, const QByteArray &publicKey,
                              const QString &host)
{
    // The limit applies to the encoded text before any decoding, so an oversized feed is dropped
    // without decode work.
    const QByteArray payloadText = envelope.payload.toUtf8();
    if (payloadText.size() > maxPayloadBytes)
        reject();
    const std::optional<QByteArray> payload = SignedEnvelope::base64UrlDecode(envelope.payload);
    const std::optional<QByteArray> signature = SignedEnvelope::base64UrlDecode(envelope.signature);
    if (!payload || !signature || signature->size() != 64)
        reject();
    // The signature covers the prefix plus the base64 text exactly as received, so nothing from
    // the decoded payload is read until this check passes.
    if (!verifySignature(QByteArray(signaturePrefix) + payloadText, *signature, publicKey))
        reject();

    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*payload, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        reject();
    const QJsonObject object = document.object();
    const QJsonValue version = object.value(u"v"_s);
    const QJsonValue list = object.value(u"releases"_s);
    // The format version must be the JSON number 1; a string "1" or a 2 rejects the feed.
    if (!version.isDouble() || version.toDouble() != 1.0 || !list.isArray())
        reject();
    const QJsonArray entries = list.toArray();
    if (entries.size() > maxReleases)
        reject();

    // The pattern is compiled once. \z anchors at the true end, so a trailing newline that $ would
    // allow does not match.
    static const QRegularExpression digest(u"^[a-f0-9]{64}\\z"_s);
    UpdateFeed feed;
    // Each major version may appear only once; two 2.x entries reject the whole feed.
    QSet<qint64> majors;
    for (const QJsonValue &entry : entries) {
        if (!entry.isObject())
            reject();
        const std::optional<UpdateRelease> release = UpdateRelease::fromJson(entry.toObject());
        if (!release || !UpdateRelease::parts(release->version))
            reject();
        const qint64 major = release->major();
        if (majors.contains(major))
            reject();
        majors.insert(major);
        if (!digest.match(release->sha256).hasMatch())
            reject();
        if (characterCount(release->notes) > maxNotesCharacters)
            reject();
        const std::optional<QUrl> url = safeURL(release->url, host);
        if (!url || !hasInstallerExtension(*url))
            reject();
        // The details page only has to pass the URL rules; unlike the download, it needs no
        // extension.
        if (!safeURL(release->detailsURL, host))
            reject();
        feed.releases.append(*release);
    }
    return feed;
}

QJsonObject UpdateFeed::toJson() const
{
    QJsonArray list;
    for (const UpdateRelease &release : releases)
        list.append(release.toJson());
    return QJsonObject{{u"v"_s, v}, {u"releases"_s, list}};
}
