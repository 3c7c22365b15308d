/*
 * Runs a local test HTTP server against a real Qt network client to check how it answers. `fetch`
 * sends one request, blocks until the reply finishes and copies the parts the tests inspect into a
 * plain `Reply`. The fixture starts the server before each test. Each test then registers routes
 * (generated content, fixed files, bare status codes) and options such as response headers,
 * required headers, throttling and early cut-off, and checks the replies and the server's request
 * log. The last test checks the generated byte pattern on its own, without a server.
 */
#include "TestHttpServer.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {

// Snapshot of a finished reply, so the QNetworkReply can be deleted before any assertion runs;
// `contentLength` stays -1 when the header is absent, which tells a missing header apart from a
// length of zero.
struct Reply
{
    int status = 0;
    QByteArray body;
    QByteArray contentRange;
    qint64 contentLength = -1;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray setCookie;
};

// Each call uses its own manager, and sendCustomRequest takes the verb as raw bytes, so HEAD and
// POST go through the same path as GET.
Reply fetch(const QString &url, const QByteArray &verb = "GET", const QList<QPair<QByteArray, QByteArray>> &headers = {})
{
    QNetworkAccessManager manager;
    // Without this, a proxy set in the environment could intercept requests meant for the local
    // server.
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request{QUrl(url)};
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    QNetworkReply *reply = manager.sendCustomRequest(request, verb);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // On timeout this only records a failure; the reply is still read, so the test goes on with
    // whatever partial state it holds.
    EXPECT_TRUE(finished.wait(20000)) << qPrintable(url);
    Reply out;
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.body = reply->readAll();
    out.contentRange = reply->rawHeader("Content-Range");
    if (reply->hasRawHeader("Content-Length"))
        out.contentLength = reply->rawHeader("Content-Length").toLongLong();
    out.error = reply->error();
    // When a route sends several Set-Cookie headers, the header-routing test expects them here as
    // one value joined by a newline.
    out.setCookie = reply->rawHeader("Set-Cookie");
    // Every field has been copied out, so the reply is no longer needed.
    delete reply;
    return out;
}

class TestHttpServerTest : public ::testing::Test
{
protected:
    // ASSERT in SetUp aborts the test body if the server fails to listen.
    void SetUp() override { ASSERT_TRUE(server.start()); }
    TestHttpServer server;
};

TEST_F(TestHttpServerTest, AnswersRangesAndUnknownPaths)
{
    const qint64 size = 3 * 1024 * 1024 + 17;  // several chunks, not a multiple of the pattern
    server.addGenerated(QStringLiteral("/big.mp4"), size);
    server.addFile(QStringLiteral("/small.txt"), "hello world");
    server.addStatus(QStringLiteral("/forbidden"), 403);

    struct Case
    {
        const char *path;
        QByteArray range;
        int status;
        QByteArray body;
        QByteArray contentRange;
    };
    const Case cases[] = {
        {"/big.mp4", {}, 200, TestHttpServer::generatedContent(0, size), {}},
        {"/big.mp4", "bytes=1000000-", 206, TestHttpServer::generatedContent(1000000, size - 1000000),
         "bytes 1000000-" + QByteArray::number(size - 1) + '/' + QByteArray::number(size)},
        {"/small.txt", "bytes=6-", 206, "world", "bytes 6-10/11"},
        {"/small.txt", "bytes=2-4", 206, "llo", "bytes 2-4/11"},
        {"/small.txt", "bytes=11-", 416, {}, "bytes */11"},
        {"/small.txt", "bytes=x-", 200, "hello world", {}},
        {"/small.txt?query=ignored", {}, 200, "hello world", {}},
        {"/missing", {}, 404, "not found\n", {}},
        {"/forbidden", {}, 403, "Forbidden\n", {}},
    };
    for (const Case &c : cases) {
        // Labels any failure inside the loop with the case's path and range.
        SCOPED_TRACE(std::string(c.path) + " " + c.range.toStdString());
        QList<QPair<QByteArray, QByteArray>> headers;
        // An empty range field means no Range header is sent at all.
        if (!c.range.isEmpty())
            headers.append({"Range", c.range});
        const Reply reply = fetch(server.url(QString::fromUtf8(c.path)), "GET", headers);
        EXPECT_EQ(reply.status, c.status);
        // EXPECT_TRUE with only the size in the message keeps a failure from printing a body of
        // several megabytes.
        EXPECT_TRUE(reply.body == c.body) << "body of " << reply.body.size() << " bytes";
        EXPECT_EQ(reply.contentRange, c.contentRange);
    }
}

TEST_F(TestHttpServerTest, HeadSendsLengthWithoutBodyAndOtherMethodsAreRefused)
{
    server.addGenerated(QStringLiteral("/video.mp4"), 5000);
    const Reply head = fetch(server.url(QStringLiteral("/video.mp4")), "HEAD");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.contentLength, 5000);
    EXPECT_TRUE(head.body.isEmpty());
    // Any verb other than GET and HEAD is expected to be answered with 405 on an existing route.
    EXPECT_EQ(fetch(server.url(QStringLiteral("/video.mp4")), "POST").status, 405);
}

TEST_F(TestHttpServerTest, LogsRequestsWithLowerCaseHeaderNames)
{
    // The route is registered with a space and a non-ASCII letter, but it is requested in
    // percent-encoded form.
    server.addFile(QStringLiteral("/a b/é.txt"), "x");
    QSignalSpy received(&server, &TestHttpServer::requestReceived);
    // Routes match the decoded path; the log keeps what was sent.
    const Reply reply = fetch(server.url(QStringLiteral("/a%20b/%C3%A9.txt?k=v")), "GET",
                              {{"X-Custom-Header", "One"}, {"Referer", "http://example.test/page"}});
    EXPECT_EQ(reply.status, 200);
    ASSERT_EQ(server.requests().size(), 1);
    const TestHttpServer::Request request = server.requests().first();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, QStringLiteral("/a%20b/%C3%A9.txt?k=v"));
    // Logged header names are stored in lower case, and `header()` is expected to find a name
    // given in mixed case.
    EXPECT_EQ(request.headers.value("x-custom-header"), "One");
    EXPECT_EQ(request.header("Referer"), "http://example.test/page");
    // Filtering the log by path still matches when the logged request carried a query string.
    EXPECT_EQ(server.requests(QStringLiteral("/a%20b/%C3%A9.txt")).size(), 1);
    EXPECT_EQ(received.size(), 1);
}

TEST_F(TestHttpServerTest, AddsResponseHeadersAndRefusesRequestsWithoutTheRequiredHeader)
{
    server.addFile(QStringLiteral("/page"), "<p>", "text/html");
    server.setResponseHeaders(QStringLiteral("/page"), {{"Set-Cookie", "a=1; Path=/"}, {"Set-Cookie", "b=2; HttpOnly"}});
    server.addGenerated(QStringLiteral("/media"), 10);
    server.requireHeader(QStringLiteral("/media"), "X-Token", "t1");

    const Reply page = fetch(server.url(QStringLiteral("/page")));
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.setCookie, "a=1; Path=/\nb=2; HttpOnly");
    // Missing header or wrong value gives 403. A lower-case header name with the right value
    // passes, so names compare case-insensitively. A passing header together with a Range still
    // yields 206.
    const struct { QList<QPair<QByteArray, QByteArray>> headers; int status; } cases[] = {
        {{}, 403}, {{{"X-Token", "t2"}}, 403}, {{{"x-token", "t1"}}, 200}, {{{"X-Token", "t1"}, {"Range", "bytes=5-"}}, 206},
    };
    for (const auto &[headers, status] : cases)
        EXPECT_EQ(fetch(server.url(QStringLiteral("/media")), "GET", headers).status, status);
}

TEST_F(TestHttpServerTest, ThrottleSlowsTheBodyAndCutEndsItEarly)
{
    server.addGenerated(QStringLiteral("/slow"), 100 * 1024);
    server.setThrottle(QStringLiteral("/slow"), 200 * 1024);
    server.addGenerated(QStringLiteral("/cut"), 100 * 1024);
    server.setCutAfter(QStringLiteral("/cut"), 1000);

    QElapsedTimer clock;
    clock.start();
    const Reply slow = fetch(server.url(QStringLiteral("/slow")));
    // At a rate of 200 KiB per second, 100 KiB needs about 500 ms; the 350 ms bound leaves room
    // for timer and scheduling slack.
    EXPECT_GE(clock.elapsed(), 350);  // half a second at the set rate
    EXPECT_TRUE(slow.body == TestHttpServer::generatedContent(0, 100 * 1024));

    const Reply cut = fetch(server.url(QStringLiteral("/cut")));
    // The server closes the connection after 1000 bytes, so the client reports an error and at
    // most that many body bytes.
    EXPECT_NE(cut.error, QNetworkReply::NoError);
    EXPECT_LE(cut.body.size(), 1000);
}

// The checks pin byte i to (i*31+7)&0xff. An offset of 2^32 yields the same bytes as offset 0,
// because 2^32·31 is a multiple of 256, so large offsets must not overflow or shift the pattern.
TEST(TestHttpServerContent, GeneratedContentIsTheSameFromAnyOffset)
{
    const QByteArray whole = TestHttpServer::generatedContent(0, 1000);
    EXPECT_EQ(static_cast<unsigned char>(whole[0]), 7);
    EXPECT_EQ(static_cast<unsigned char>(whole[9]), (9 * 31 + 7) & 0xff);
    EXPECT_EQ(TestHttpServer::generatedContent(300, 500), whole.mid(300, 500));
    EXPECT_EQ(TestHttpServer::generatedContent(0xffffffffLL + 1, 3), TestHttpServer::generatedContent(0, 3));
}

} // namespace
