/*
 * Tests for the thumbnail cache against a local HTTP test server. A request returns a null image
 * until its fetch ends, the ready signal marks a success, and later requests for the same URL are
 * answered from memory. The server's hit count and the cache's own fetchCount together show that
 * each URL is fetched at most once, failures included. The last test stores an image directly and
 * checks the darkened background the cache derives from it for each size.
 */
#include "app/common/ThumbnailCache.h"

#include "TestEnvironment.h"
#include "TestHttpServer.h"

#include <QBuffer>
#include <QImage>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Encodes a solid-colour image as PNG bytes, so the server serves a real picture of a known size.
QByteArray png(const QSize &size, const QColor &color)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    // The buffer must be open for writing before QImage::save can fill the byte array.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

TEST(ThumbnailCache, FetchesEachUrlOnce)
{
    TestHttpServer server;
    ASSERT_TRUE(server.start());
    server.addFile(u"/thumb.png"_s, png(QSize(320, 180), Qt::red), "image/png");
    ThumbnailCache cache;
    QSignalSpy ready(&cache, &ThumbnailCache::ready);
    const QUrl url(server.url(u"/thumb.png"_s));
    // The first request starts a fetch and returns null; the second, made while that fetch runs,
    // must not start another, which the server's count of 1 below proves.
    EXPECT_TRUE(cache.request(url).isNull());
    EXPECT_TRUE(cache.request(url).isNull()) << "a second card while the first fetch runs";
    // wait() runs the event loop until ready fires or the spy's default timeout passes.
    ASSERT_TRUE(ready.wait());
    EXPECT_FALSE(cache.request(url).isNull());
    EXPECT_EQ(cache.image(url).size(), QSize(320, 180));
    EXPECT_EQ(server.requests(u"/thumb.png"_s).size(), 1);
    EXPECT_EQ(cache.fetchCount(), 1);
}

TEST(ThumbnailCache, FailuresAreSilentAndNotRetried)
{
    TestHttpServer server;
    ASSERT_TRUE(server.start());
    // The bytes carry an image MIME type but do not decode, so this failure comes from decoding,
    // not from HTTP.
    server.addFile(u"/broken.png"_s, "not an image", "image/png");
    server.addStatus(u"/missing.png"_s, 404);
    ThumbnailCache cache;
    for (const QString &path : {u"/broken.png"_s, u"/missing.png"_s}) {
        const QUrl url(server.url(path));
        cache.request(url);
        // A failure emits nothing to wait on, so the test polls isFetching until the fetch has
        // ended.
        ASSERT_TRUE(TestEnvironment::waitFor([&] { return !cache.isFetching(url); }));
        // After a failure, a new request returns null again and reaches the server no second time.
        EXPECT_TRUE(cache.request(url).isNull());
        EXPECT_EQ(server.requests(path).size(), 1) << path.toStdString();
    }
    EXPECT_TRUE(cache.request(QUrl(u"file:///etc/passwd"_s)).isNull()) << "only web thumbnails are fetched";
    // Two fetches: one for each HTTP path, none for the file URL.
    EXPECT_EQ(cache.fetchCount(), 2);
}

TEST(ThumbnailCache, BackgroundIsMadeOncePerSizeAndDarkened)
{
    ThumbnailCache cache;
    const QUrl url(u"https://img.example/1.jpg"_s);
    EXPECT_TRUE(cache.background(url, QSize(700, 132)).isNull()) << "nothing before the image is there";
    // store takes an image without any network, so the test picks its size and colour.
    cache.store([] {
        QImage image(2000, 1000, QImage::Format_RGB32);
        image.fill(Qt::white);
        return image;
    }(), url);
    EXPECT_EQ(cache.image(url).width(), ThumbnailCache::maxKeptWidth) << "large pictures are kept smaller";
    const QImage first = cache.background(url, QSize(700, 132));
    ASSERT_EQ(first.size(), QSize(700, 132));
    // The same size gives back the identical cached image (equal cacheKey); another size gives a
    // new one.
    EXPECT_EQ(cache.background(url, QSize(700, 132)).cacheKey(), first.cacheKey());
    EXPECT_NE(cache.background(url, QSize(500, 132)).cacheKey(), first.cacheKey());
    // White under black at 45 %: about 140 in every channel.
    const QColor centre = first.pixelColor(350, 66);
    // 255 × (1 − 0.45) ≈ 140; the tolerance of 3 allows for rounding and scaling, and checking red
    // is enough because the fill is white.
    EXPECT_NEAR(centre.red(), 140, 3);
}
