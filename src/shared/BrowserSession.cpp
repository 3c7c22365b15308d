/*
 * Decodes a browser session of cookies and recorded requests from JSON, and encodes it back. It
 * checks the session against a download link and the page the link came from, and turns it into a
 * Netscape cookie file. It also masks the session's credentials in text. Decode errors name the
 * JSON key path, such as "cookies[2].secure", while validate() only throws
 * SessionError::invalid(), so every refusal looks the same. Hosts are compared as lowercased ASCII
 * (punycode) strings throughout. cookieFile() writes a cookie only for hosts of recorded requests
 * that share the target's site.
 */
#include "BrowserSession.h"

#include "shared/BrowserDownloadLink.h"
#include "shared/SiteOf.h"
#include "shared/L10n.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include <cmath>

using namespace Qt::StringLiterals;

// The text is fixed whatever the cause, so a user cannot tell which check refused the session.
QString BrowserSession::SessionError::description() const
{
    return L10n::tr(u"浏览器会话信息无效或已过期，请刷新网页后重新发送。"_s);
}

namespace {

// Replaces each secret that redacting() finds in a text.
const QString redactionMarker = u"[已隐藏凭据]"_s;
// The first line of every file built by cookieFile().
const QString cookieFileHeader = u"# Netscape HTTP Cookie File"_s;

// Only ASCII letters change: QString::toLower maps KELVIN SIGN onto "k", which would let a
// non-ASCII cookie domain pass the ASCII domain pattern.
QString asciiLower(const QString &text)
{
    QString lower = text;
    for (QChar &c : lower) {
        // Only 'A' to 'Z' move, by the fixed distance to 'a' to 'z'; every other character, such
        // as "Ä", stays as it is.
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + (u'a' - u'A'));
    }
    return lower;
}

// The host in its ASCII (punycode) form: that is how browsers report cookie domains and
// how the engine sends the host.
QString hostOf(const QUrl &url)
{
    // EncodeUnicode gives the host's punycode form before lowering, so a Unicode host and its
    // ASCII spelling give the same string.
    return asciiLower(url.host(QUrl::EncodeUnicode));
}

// Lowercases the domain and strips dots at both ends, so ".Example.COM." becomes "example.com"; a
// domain made only of dots becomes empty.
QString domainNormalForm(const QString &domain)
{
    const QString lower = asciiLower(domain);
    qsizetype begin = 0;
    qsizetype end = lower.size();
    while (begin < end && lower[begin] == u'.')
        ++begin;
    while (end > begin && lower[end - 1] == u'.')
        --end;
    return lower.sliced(begin, end - begin);
}

bool domainMatches(const BrowserSession::Cookie &cookie, const QString &host)
{
    const QString domain = domainNormalForm(cookie.domain);
    if (domain.isEmpty())
        return false;
    if (host == domain)
        return true;
    return !cookie.hostOnly && host.size() > domain.size() && host.endsWith(domain)
        && host[host.size() - domain.size() - 1] == u'.';
}

// A valid surrogate pair counts as one code point and a lone surrogate as one on its own, so "a😀"
// has three UTF-16 units but counts 2.
qsizetype codePointCount(const QString &text)
{
    qsizetype count = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        ++count;
    }
    return count;
}

// JSON decoding with the key path in every message, e.g. "cookies[2].secure".
QString missingKey(const QString &path)
{
    return u"Missing key \"%1\""_s.arg(path);
}

// The message joins the path and the expected kind, e.g. "Wrong type at \"cookies[2].secure\":
// expected a Boolean".
[[noreturn]] void wrongType(const QString &path, const QString &expected)
{
    throw DecodingError(u"Wrong type at \"%1\": expected %2"_s.arg(path, expected));
}

// Only an absent key is "missing". A key present with null returns null, so the typed helpers
// report it as the wrong type.
QJsonValue member(const QJsonObject &object, const QString &key, const QString &path)
{
    const auto it = object.constFind(key);
    if (it == object.constEnd())
        throw DecodingError(missingKey(path));
    return it.value();
}

QString stringMember(const QJsonObject &object, const QString &key, const QString &path)
{
    const QJsonValue value = member(object, key, path);
    if (!value.isString())
        wrongType(path, u"a string"_s);
    return value.toString();
}

bool boolMember(const QJsonObject &object, const QString &key, const QString &path)
{
    const QJsonValue value = member(object, key, path);
    if (!value.isBool())
        wrongType(path, u"a Boolean"_s);
    return value.toBool();
}

QJsonArray arrayMember(const QJsonObject &object, const QString &key, const QString &path)
{
    const QJsonValue value = member(object, key, path);
    if (!value.isArray())
        wrongType(path, u"an array"_s);
    return value.toArray();
}

QJsonObject asObject(const QJsonValue &value, const QString &path)
{
    if (!value.isObject())
        wrongType(path, u"an object"_s);
    return value.toObject();
}

// All six members are required with their exact JSON types. The only optional member is
// expirationDate.
BrowserSession::Cookie decodeCookie(const QJsonObject &object, const QString &path)
{
    BrowserSession::Cookie cookie;
    cookie.name = stringMember(object, u"name"_s, path + u".name"_s);
    cookie.value = stringMember(object, u"value"_s, path + u".value"_s);
    cookie.domain = stringMember(object, u"domain"_s, path + u".domain"_s);
    cookie.path = stringMember(object, u"path"_s, path + u".path"_s);
    cookie.secure = boolMember(object, u"secure"_s, path + u".secure"_s);
    cookie.hostOnly = boolMember(object, u"hostOnly"_s, path + u".hostOnly"_s);
    // Absent and null both mean a cookie that ends with the browser session.
    const QJsonValue expiry = object.value(u"expirationDate"_s);
    // Any JSON number is accepted here; a string such as "123" or any other type throws with the
    // member's path.
    if (expiry.isDouble())
        cookie.expirationDate = expiry.toDouble();
    else if (!expiry.isUndefined() && !expiry.isNull())
        wrongType(path + u".expirationDate"_s, u"a number or null"_s);
    return cookie;
}

// Each key of the headers object becomes one name/value pair. A non-string value fails with a path
// such as "requests[0].headers.Accept".
BrowserSession::Request decodeRequest(const QJsonObject &object, const QString &path)
{
    BrowserSession::Request request;
    request.url = stringMember(object, u"url"_s, path + u".url"_s);
    const QString headersPath = path + u".headers"_s;
    const QJsonObject headers = asObject(member(object, u"headers"_s, headersPath), headersPath);
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it) {
        if (!it.value().isString())
            wrongType(headersPath + u'.' + it.key(), u"a string"_s);
        request.headers.append({it.key(), it.value().toString()});
    }
    return request;
}

} // namespace

// Parse errors carry Qt's message and the byte offset. A well-formed array or scalar at the top
// level is refused before any member is read.
BrowserSession BrowserSession::fromJson(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        throw DecodingError(u"%1 at offset %2"_s.arg(error.errorString()).arg(error.offset));
    if (!document.isObject())
        throw DecodingError(u"Wrong type at the top level: expected an object"_s);
    return fromJson(document.object());
}

// Both arrays must be present, even when empty. The first malformed element aborts the whole
// decode, so no partial session is returned. Only the shape is checked here; sizes, hosts and text
// limits are left to validate().
BrowserSession BrowserSession::fromJson(const QJsonObject &object)
{
    BrowserSession session;
    const QJsonArray cookies = arrayMember(object, u"cookies"_s, u"cookies"_s);
    const QJsonArray requests = arrayMember(object, u"requests"_s, u"requests"_s);
    session.cookies.reserve(cookies.size());
    for (qsizetype i = 0; i < cookies.size(); ++i) {
        const QString path = u"cookies[%1]"_s.arg(i);
        session.cookies.append(decodeCookie(asObject(cookies.at(i), path), path));
    }
    session.requests.reserve(requests.size());
    for (qsizetype i = 0; i < requests.size(); ++i) {
        const QString path = u"requests[%1]"_s.arg(i);
        session.requests.append(decodeRequest(asObject(requests.at(i), path), path));
    }
    return session;
}

// The mirror of fromJson. A session cookie leaves expirationDate out rather than writing null;
// fromJson reads both the same way.
QJsonObject BrowserSession::toJsonObject() const
{
    QJsonArray cookieArray;
    for (const Cookie &cookie : cookies) {
        QJsonObject object{
            {u"name"_s, cookie.name},
            {u"value"_s, cookie.value},
            {u"domain"_s, cookie.domain},
            {u"path"_s, cookie.path},
            {u"secure"_s, cookie.secure},
            {u"hostOnly"_s, cookie.hostOnly},
        };
        if (cookie.expirationDate)
            object.insert(u"expirationDate"_s, *cookie.expirationDate);
        cookieArray.append(object);
    }
    QJsonArray requestArray;
    for (const Request &request : requests) {
        QJsonObject headers;
        for (const auto &[name, value] : request.headers)
            headers.insert(name, value);
        requestArray.append(QJsonObject{{u"url"_s, request.url}, {u"headers"_s, headers}});
    }
    return QJsonObject{{u"cookies"_s, cookieArray}, {u"requests"_s, requestArray}};
}

QByteArray BrowserSession::toJson() const
{
    return QJsonDocument(toJsonObject()).toJson(QJsonDocument::Compact);
}

// True only when the value fits in limit UTF-8 bytes and has no lone surrogate, control character
// or format character. Bytes follow UTF-8 widths: "a" costs 1, "é" 2, "€" 3 and an emoji pair 4. A
// negative limit always fails.
bool BrowserSession::text(const QString &value, qsizetype limit)
{
    // Every UTF-16 unit takes at least one UTF-8 byte: a long text costs no scan.
    if (limit < 0 || value.size() > limit)
        return false;
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar unit = value[i];
        char32_t codePoint = unit.unicode();
        if (unit.isHighSurrogate() && i + 1 < value.size() && value[i + 1].isLowSurrogate())
            codePoint = QChar::surrogateToUcs4(unit, value[++i]);
        else if (unit.isSurrogate())
            return false;
        bytes += codePoint < 0x80 ? 1 : codePoint < 0x800 ? 2 : codePoint < 0x10000 ? 3 : 4;
        // Stops as soon as the budget is exceeded, so a long text never gets a full scan.
        if (bytes > limit)
            return false;
        // Other_Control covers tab, line feed and carriage return, so a multi-line value is
        // refused. Other_Format covers invisible marks such as the zero-width joiner.
        const QChar::Category category = QChar::category(codePoint);
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            return false;
    }
    return true;
}

// Fixed names match in any letter case. Apart from those, only "x-" names of 3 to 80 ASCII
// letters, digits and hyphens pass. Names such as "Cookie" or "Host" are refused.
bool BrowserSession::allowedHeader(const QString &name)
{
    static const QSet<QString> fixedNames{
        u"referer"_s, u"user-agent"_s, u"origin"_s, u"accept"_s, u"accept-language"_s,
        u"authorization"_s, u"dnt"_s, u"sec-fetch-site"_s, u"sec-fetch-mode"_s,
        u"sec-fetch-dest"_s, u"sec-fetch-user"_s, u"sec-ch-ua"_s, u"sec-ch-ua-mobile"_s,
        u"sec-ch-ua-platform"_s,
    };
    // Anchored with \A…\z: a plain "$" would also match before a final line feed.
    static const QRegularExpression extensionName(QRegularExpression::anchoredPattern(u"[A-Za-z0-9-]{3,80}"_s));
    const QString lower = asciiLower(name);
    if (fixedNames.contains(lower))
        return true;
    // The pattern is matched on the original name, but it allows both cases, so the result is the
    // same as for the lowered name.
    return lower.startsWith(u"x-"_s) && extensionName.match(name).hasMatch();
}

QString BrowserSession::origin(const QUrl &url)
{
    const QString scheme = asciiLower(url.scheme());
    int port = url.port();
    if (port < 0)
        port = scheme == u"https"_s ? 443 : 80;
    return scheme + u"://"_s + hostOf(url) + u':' + QString::number(port);
}

// Throws SessionError::invalid() at the first breach and returns nothing otherwise. Both URLs must
// pass webURL, and the counts are checked before any element is looked at.
void BrowserSession::validate(const QString &target, const QString &page) const
{
    const std::optional<QUrl> targetURL = BrowserDownloadLink::webURL(target);
    const std::optional<QUrl> pageURL = BrowserDownloadLink::webURL(page);
    if (!targetURL || !pageURL)
        throw SessionError::invalid();
    if (cookies.size() > maxCookies || requests.size() > maxRequests)
        throw SessionError::invalid();

    // The pattern runs on the normal form, so only lowercase ASCII letters, digits, dots and
    // hyphens pass. An underscore or a non-ASCII domain is refused.
    static const QRegularExpression domainPattern(QRegularExpression::anchoredPattern(u"[a-z0-9.-]+"_s));
    const QString targetHost = hostOf(*targetURL);
    const QString pageHost = hostOf(*pageURL);
    for (const Cookie &cookie : cookies) {
        const QString domain = domainNormalForm(cookie.domain);
        if (domain.isEmpty() || !domainPattern.match(domain).hasMatch())
            throw SessionError::invalid();
        // A cookie must belong to the target host or the page host. For example, domain
        // "example.com" with hostOnly false passes for target "cdn.example.com".
        if (!domainMatches(cookie, targetHost) && !domainMatches(cookie, pageHost))
            throw SessionError::invalid();
        if (!text(cookie.name, maxCookieNameBytes) || !text(cookie.value, maxCookieValueBytes)
            || !text(cookie.path, maxCookiePathBytes) || !cookie.path.startsWith(u'/'))
            throw SessionError::invalid();
        if (cookie.expirationDate) {
            const double expiry = *cookie.expirationDate;
            if (!std::isfinite(expiry) || expiry < 0 || expiry >= expiryLimit)
                throw SessionError::invalid();
        }
    }

    const QString targetOrigin = origin(*targetURL);
    const QString pageOrigin = origin(*pageURL);
    // Each request must share the exact origin of the target or the page, scheme and port
    // included. An http request seen on an https page is refused.
    for (const Request &request : requests) {
        const std::optional<QUrl> url = BrowserDownloadLink::webURL(request.url);
        if (!url)
            throw SessionError::invalid();
        const QString requestOrigin = origin(*url);
        if (requestOrigin != targetOrigin && requestOrigin != pageOrigin)
            throw SessionError::invalid();
        if (request.headers.size() > maxHeaders)
            throw SessionError::invalid();
        for (const auto &[name, value] : request.headers) {
            if (!allowedHeader(name) || !text(value, maxHeaderValueBytes))
                throw SessionError::invalid();
        }
    }
}

// Cookies are written only for the distinct hosts of recorded requests that SiteOf::same puts with
// the target's host. A cookie gets one line per matching host.
QString BrowserSession::cookieFile(const QString &target) const
{
    // The page's cookies are accepted for a link found on it, but they only go where the link's
    // own site is: another site could otherwise redirect the engine to any address of the
    // signed-in site and have it sent with the user's cookies.
    const QUrl targetURL(target);
    const QString targetHost = targetURL.isValid() ? hostOf(targetURL) : QString();
    QStringList hosts;
    for (const Request &request : requests) {
        const QUrl url(request.url);
        if (!url.isValid())
            continue;
        const QString host = hostOf(url);
        if (!host.isEmpty() && !hosts.contains(host) && SiteOf::same(host, targetHost))
            hosts.append(host);
    }

    QStringList lines;
    for (const Cookie &cookie : cookies) {
        // An expiry of 0 is written for a session cookie.
        qint64 expiry = 0;
        if (cookie.expirationDate) {
            // validate() keeps such values out; the guard only avoids an undefined conversion.
            const double seconds = *cookie.expirationDate;
            // Written so that NaN fails too. The bounds are -2^63 and 2^63, so any value that
            // passes converts to qint64 without undefined behaviour; other cookies are dropped.
            if (!(seconds >= -9223372036854775808.0 && seconds < 9223372036854775808.0))
                continue;
            expiry = static_cast<qint64>(seconds);
        }
        for (const QString &host : std::as_const(hosts)) {
            if (!domainMatches(cookie, host))
                continue;
            // Seven tab-separated fields in Netscape cookie-file order. The subdomain flag is
            // always FALSE because each line names one exact host.
            lines.append(QStringList{host, u"FALSE"_s, cookie.path, cookie.secure ? u"TRUE"_s : u"FALSE"_s,
                                     QString::number(expiry), cookie.name, cookie.value}
                             .join(u'\t'));
        }
    }
    // With no lines the result is the header followed by two line feeds.
    return cookieFileHeader + u'\n' + lines.join(u'\n') + u'\n';
}

// The secrets are every cookie value plus the values of Authorization and "x-" headers; all other
// header values stay visible.
QString BrowserSession::redacting(const QString &text) const
{
    QStringList secrets;
    for (const Cookie &cookie : cookies)
        secrets.append(cookie.value);
    for (const Request &request : requests) {
        for (const auto &[name, value] : request.headers) {
            const QString lower = asciiLower(name);
            if (lower == u"authorization"_s || lower.startsWith(u"x-"_s))
                secrets.append(value);
        }
    }

    QString result = text;
    for (const QString &secret : std::as_const(secrets)) {
        // Characters are code points, not UTF-16 units: two emoji are two characters.
        if (codePointCount(secret) <= 3)
            continue;
        // Each occurrence is replaced, matching case, in the order the secrets were collected.
        result.replace(secret, redactionMarker);
    }
    return result;
}
