// Which texts count as web links, and how "kestro://download" URLs are taken apart.
#include "TestEnvironment.h"
#include "shared/BrowserDownloadLink.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <optional>
#include <ostream>

using namespace Qt::StringLiterals;

// Readable failure messages.
inline void PrintTo(const QUrl &url, std::ostream *out)
{
    *out << url.toString().toStdString();
}

namespace BrowserDownloadLink {
inline void PrintTo(const Request &request, std::ostream *out)
{
    *out << "{url " << request.url.toString().toStdString() << ", referer "
         << request.referer.value_or(u"-"_s).toStdString() << ", userAgent "
         << request.userAgent.value_or(u"-"_s).toStdString() << ", title "
         << request.title.value_or(u"-"_s).toStdString() << "}";
}
} // namespace BrowserDownloadLink

namespace {

QString encoded(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QString withBytes(const QString &prefix, qsizetype bytes, const QString &filler = u"a"_s)
{
    QString text = prefix;
    const qsizetype fillerBytes = filler.toUtf8().size();
    while (text.toUtf8().size() + fillerBytes <= bytes)
        text += filler;
    while (text.toUtf8().size() < bytes)
        text += u'a';
    return text;
}

struct LinkCase
{
    const char16_t *text;
    bool accepted;
};

TEST(WebURL, AcceptsOnlyPlainHttpLinks)
{
    const LinkCase cases[] = {
        {u"https://example.com/video?id=1", true},
        {u"http://example.com", true},
        {u"HTTPS://Example.COM/a", true},
        {u"https://[::1]:8080/x", true},
        {u"https://bücher.de/film", true},
        {u"https://example.com/?q=a|b{c}", true}, // unencoded characters are encoded, not refused
        {u"ftp://example.com/file", false},
        {u"file:///etc/passwd", false},
        {u"javascript:alert(1)", false},
        {u"example.com/video", false},
        {u"http:example.com", false},
        {u"http:///path", false},
        {u"http://", false},
        {u"", false},
        {u"http://exa mple.com/", false},
        {u"https://example.com:99999/", false},
        {u"https://user:secret@example.com/", false},
        {u"https://user@example.com/", false},
        {u"https://:secret@example.com/", false},
        {u"https://@example.com/", false},
        {u"https://:@example.com/", false},
        {u"https://example.com/\n", false},
        {u"https://example.com/\t", false},
        {u"https://exa\u200Bmple.com/", false},
        {u"https://example.com/\u202Eabc", false},
        {u"\uFEFFhttps://example.com/", false},
        {u"https://example.com/\U000E0001", false},
        {u"https://example.com/\u00AD", false},
    };
    for (const LinkCase &c : cases) {
        // Not QString::fromUtf16: it would drop a leading byte-order mark.
        const QString text = QStringView(c.text).toString();
        EXPECT_EQ(BrowserDownloadLink::webURL(text).has_value(), c.accepted) << text.toStdString();
    }
}

TEST(WebURL, RefusesUnpairedSurrogates)
{
    for (const char16_t unit : {char16_t(0xD800), char16_t(0xDC00)}) {
        const QString text = u"https://example.com/"_s + QChar(unit);
        EXPECT_FALSE(BrowserDownloadLink::webURL(text));
    }
}

TEST(WebURL, ReturnsTheParsedLink)
{
    const std::optional<QUrl> url = BrowserDownloadLink::webURL(u"HTTPS://Example.COM:8443/a?b=c"_s);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme(), u"https"_s);
    EXPECT_EQ(url->host(), u"example.com"_s);
    EXPECT_EQ(url->port(), 8443);
    EXPECT_EQ(url->query(), u"b=c"_s);
}

TEST(WebURL, CountsTheLimitInUtf8Bytes)
{
    const QString prefix = u"https://example.com/"_s;
    const struct
    {
        QString filler;
        const char *what;
    } fillers[] = {{u"a"_s, "ASCII"}, {u"é"_s, "two-byte"}, {u"😀"_s, "four-byte"}};
    for (const auto &f : fillers) {
        const QString exact = withBytes(prefix, BrowserDownloadLink::maxLinkBytes, f.filler);
        ASSERT_EQ(exact.toUtf8().size(), 16384) << f.what;
        EXPECT_TRUE(BrowserDownloadLink::webURL(exact)) << f.what;
        EXPECT_FALSE(BrowserDownloadLink::webURL(exact + u'a')) << f.what;
    }
}

struct DownloadCase
{
    QString text;
    std::optional<BrowserDownloadLink::Request> expected;
};

BrowserDownloadLink::Request requestFor(const QString &url, std::optional<QString> referer = {},
                                        std::optional<QString> userAgent = {}, std::optional<QString> title = {})
{
    return {QUrl(url), std::move(referer), std::move(userAgent), std::move(title)};
}

TEST(DownloadURL, ParsesExactlyTheApplicationForm)
{
    const QString link = u"https://example.com/v?id=1&t=2"_s;
    const QString item = u"url="_s + encoded(link);
    const std::optional<BrowserDownloadLink::Request> none;
    const DownloadCase cases[] = {
        {u"kestro://download?"_s + item, requestFor(link)},
        {u"KESTRO://download?"_s + item, requestFor(link)},
        {u"kestro://download/?"_s + item, requestFor(link)},
        {u"kestro://download?%75rl="_s + encoded(link), requestFor(link)},
        {u"kestro://download?title=%E4%BD%A0%E5%A5%BD&"_s + item, requestFor(link, {}, {}, u"你好"_s)},
        {u"kestro://download?"_s + item + u"&title=你好 a+b"_s, requestFor(link, {}, {}, u"你好 a+b"_s)},
        {u"kestro://download?"_s + item + u"&referer="_s + encoded(u"https://page.example/p?x=1#frag"_s)
             + u"&userAgent=Mozilla%2F5.0%20(X11)&title=Clip"_s,
         requestFor(link, u"https://page.example/p?x=1"_s, u"Mozilla/5.0 (X11)"_s, u"Clip"_s)},
        // Where and how the URL is written.
        {u"kestro://Download?"_s + item, none},
        {u"kestro://DOWNLOAD?"_s + item, none},
        {u"kestro://download:80?"_s + item, none},
        {u"kestro://download:?"_s + item, none},
        {u"kestro://user@download?"_s + item, none},
        {u"kestro://@download?"_s + item, none},
        {u"kestro:download?"_s + item, none},
        {u"kestro:///download?"_s + item, none},
        {u"kestro://connect?"_s + item, none},
        {u"https://download?"_s + item, none},
        {u"//download?"_s + item, none},
        {u"kestro://download/x?"_s + item, none},
        {u"kestro://download//?"_s + item, none},
        {u"kestro://download?"_s + item + u"#frag"_s, none},
        {u"kestro://download?"_s + item + u"#"_s, none},
        {u" kestro://download?"_s + item, none},
        {u"kestro://download?"_s + item + u"\n"_s, none},
        // The query items.
        {u"kestro://download"_s, none},
        {u"kestro://download?"_s, none},
        {u"kestro://download?"_s + item + u"&"_s, none},
        {u"kestro://download?&"_s + item, none},
        {u"kestro://download?"_s + item + u"&title"_s, none},
        {u"kestro://download?"_s + item + u"&"_s + item, none},
        {u"kestro://download?"_s + item + u"&URL=x"_s, none},
        {u"kestro://download?"_s + item + u"&foo=bar"_s, none},
        {u"kestro://download?"_s + item + u"&referer=https%3A%2F%2Fr.example%2F&userAgent=UA&title=T&extra=1"_s, none},
        {u"kestro://download?title=T"_s, none},
        {u"kestro://download?url="_s, none},
        {u"kestro://download?url=ftp%3A%2F%2Fexample.com%2Ff"_s, none},
        {u"kestro://download?url="_s + encoded(u"https://u:p@example.com/"_s), none},
        {u"kestro://download?url="_s + encoded(link + u"\n"_s), none},
        {u"kestro://download?"_s + item + u"&referer=not%20a%20link"_s, none},
        {u"kestro://download?"_s + item + u"&title="_s, none},
        {u"kestro://download?"_s + item + u"&userAgent="_s, none},
        {u"kestro://download?"_s + item + u"&title=a%0Ab"_s, none},
        {u"kestro://download?"_s + item + u"&title=a%E2%80%8Bb"_s, none},
        {u"kestro://download?"_s + item + u"&title=%EF%BB%BFabc"_s, none},
        // Percent-escapes must be whole and decode to UTF-8.
        {u"kestro://download?"_s + item + u"&title=100%"_s, none},
        {u"kestro://download?"_s + item + u"&title=%zz"_s, none},
        {u"kestro://download?"_s + item + u"&title=%E4%BD"_s, none},
        {u"kestro://download?"_s + item + u"&title=%FF"_s, none},
    };
    for (const DownloadCase &c : cases) {
        const std::optional<BrowserDownloadLink::Request> parsed = BrowserDownloadLink::request(c.text);
        EXPECT_EQ(parsed, c.expected) << c.text.toStdString();
        const std::optional<QUrl> target = BrowserDownloadLink::target(c.text);
        EXPECT_EQ(target, c.expected ? std::optional<QUrl>(c.expected->url) : std::nullopt) << c.text.toStdString();
    }
}

TEST(DownloadURL, BoundsTitleAndUserAgentInUtf8Bytes)
{
    const QString base = u"kestro://download?url=https%3A%2F%2Fexample.com%2F"_s;
    const struct
    {
        const char16_t *name;
        qsizetype limit;
    } fields[] = {{u"title", 512}, {u"userAgent", 1024}};
    for (const auto &field : fields) {
        const QString name = QString::fromUtf16(field.name);
        for (const QString &filler : {u"a"_s, u"你"_s}) {
            const QString exact = withBytes(QString(), field.limit, filler);
            ASSERT_EQ(exact.toUtf8().size(), field.limit);
            const auto parsed = BrowserDownloadLink::request(base + u'&' + name + u'=' + encoded(exact));
            ASSERT_TRUE(parsed) << name.toStdString();
            EXPECT_EQ(name == u"title"_s ? parsed->title : parsed->userAgent, exact);
            EXPECT_FALSE(BrowserDownloadLink::request(base + u'&' + name + u'=' + encoded(exact + u'a')))
                << name.toStdString();
        }
    }
}

TEST(DownloadURL, BoundsTheWholeTextBeforeParsing)
{
    // A link and a referer full of two-byte characters stay within their own limit but grow
    // threefold when percent-encoded, so the whole text reaches the download-URL limit.
    const QString link = u"https://example.com/"_s + QString(7000, u'é');
    const QString head = u"kestro://download?url="_s + encoded(link) + u"&referer="_s + encoded(u"https://r.example/"_s);
    const qsizetype room = BrowserDownloadLink::maxDownloadURLBytes - head.toUtf8().size();
    ASSERT_GT(room, 6);
    const QString exact = head + u"%C3%A9"_s.repeated(room / 6) + QString(room % 6, u'a');
    ASSERT_EQ(exact.toUtf8().size(), 65536);

    const auto parsed = BrowserDownloadLink::request(exact);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->url, QUrl(link));
    EXPECT_FALSE(BrowserDownloadLink::request(exact + u'a'));
}

} // namespace
