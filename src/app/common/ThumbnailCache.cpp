/*
 * Keeps downloaded thumbnails, and the card backgrounds made from them, in two cost-bounded
 * QCaches. request returns a cached image or starts one HTTP(S) GET per URL, tracked in m_pending.
 * finish decodes the reply: on success store scales, converts and caches the image and ready() is
 * emitted; on failure the URL goes into m_failed, so request will not fetch it again unless store
 * is later called for it. background derives one blurred, darkened copy per URL and size.
 */
#include "ThumbnailCache.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>

#include <algorithm>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Pictures bigger than this are not thumbnails; the transfer is cut off.
constexpr qint64 maxThumbnailBytes = 8 * 1024 * 1024;
// Transfer timeout in milliseconds: a fetch that moves no data for 20 s ends with an error, and
// the URL then counts as failed.
constexpr int timeoutMs = 20000;

// One horizontal and one vertical box pass over premultiplied ARGB.
void boxBlur(QImage &image, int radius)
{
    if (radius < 1 || image.isNull())
        return;
    const int w = image.width();
    const int h = image.height();
    // One buffer serves a row or a column. Each line is copied in first, so the sums read the
    // original pixels rather than ones already written.
    std::vector<QRgb> line(static_cast<size_t>(std::max(w, h)));
    auto pass = [&](int count, int length, auto pixelAt) {
        for (int n = 0; n < count; ++n) {
            for (int i = 0; i < length; ++i)
                line[static_cast<size_t>(i)] = *pixelAt(n, i);
            int sum[4] = {0, 0, 0, 0};
            auto add = [&](QRgb p, int sign) {
                sum[0] += sign * qAlpha(p);
                sum[1] += sign * qRed(p);
                sum[2] += sign * qGreen(p);
                sum[3] += sign * qBlue(p);
            };
            // Indices outside the line are clamped to its ends, so edge pixels are repeated rather
            // than treated as transparent.
            auto at = [&](int i) { return line[static_cast<size_t>(std::clamp(i, 0, length - 1))]; };
            for (int i = -radius; i <= radius; ++i)
                add(at(i), 1);
            const int span = 2 * radius + 1;
            // Running sum over a window of 2 × radius + 1 pixels: after pixel i is written, the
            // pixel entering on the right is added and the one leaving on the left is subtracted.
            // A radius of 2 averages five pixels.
            for (int i = 0; i < length; ++i) {
                *pixelAt(n, i) = qRgba(sum[1] / span, sum[2] / span, sum[3] / span, sum[0] / span);
                add(at(i + radius + 1), 1);
                add(at(i - radius), -1);
            }
        }
    };
    pass(h, w, [&](int y, int x) { return reinterpret_cast<QRgb *>(image.scanLine(y)) + x; });
    pass(w, h, [&](int x, int y) { return reinterpret_cast<QRgb *>(image.scanLine(y)) + x; });
}

} // namespace

ThumbnailCache::ThumbnailCache(QNetworkAccessManager *network, QObject *parent)
    : QObject(parent)
    , m_network(network ? network : new QNetworkAccessManager(this))
{
    // Costs are kilobytes: about 64 MB of originals and 48 MB of card backgrounds.
    m_images.setMaxCost(64 * 1024);
    m_backgrounds.setMaxCost(48 * 1024);
}

ThumbnailCache &ThumbnailCache::shared()
{
    // Created on first call with its own session and no parent; every call returns that same
    // object.
    static ThumbnailCache *instance = new ThumbnailCache(nullptr, nullptr);
    return *instance;
}

QImage ThumbnailCache::image(const QUrl &url) const
{
    const QImage *found = m_images.object(url);
    return found ? *found : QImage();
}

void ThumbnailCache::store(const QImage &image, const QUrl &url)
{
    if (image.isNull())
        return;
    // Wider images are scaled to 960 pixels wide, keeping their aspect; a 1920×1080 image is kept
    // at 960×540.
    QImage kept = image.width() > maxKeptWidth ? image.scaledToWidth(maxKeptWidth, Qt::SmoothTransformation) : image;
    kept = kept.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Cost in kilobytes, at least 1: 960×540 pixels at 4 bytes each is 2,073,600 bytes, a cost of
    // 2025, so about 32 such images fit in 65,536.
    const qsizetype cost = std::max<qsizetype>(1, kept.sizeInBytes() / 1024);
    m_images.insert(url, new QImage(std::move(kept)), cost);
    m_failed.remove(url);
}

QImage ThumbnailCache::request(const QUrl &url)
{
    if (!url.isValid() || url.isEmpty())
        return QImage();
    if (const QImage *found = m_images.object(url))
        return *found;
    const QString scheme = url.scheme();
    // Nothing is started while a fetch for the URL is pending, after it has failed, or for schemes
    // other than http and https.
    if (m_pending.contains(url) || m_failed.contains(url) || (scheme != u"http"_s && scheme != u"https"_s))
        return QImage();
    m_pending.insert(url);
    ++m_fetchCount;
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMs);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    QNetworkReply *reply = m_network->get(request);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64 total) {
        // Either the bytes already received or the announced total going above 8 MB aborts the
        // reply, which then finishes with an error and is recorded as failed.
        if (received > maxThumbnailBytes || total > maxThumbnailBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, url] { finish(reply, url); });
    return QImage();
}

void ThumbnailCache::finish(QNetworkReply *reply, const QUrl &url)
{
    // Scheduled first, so every return below still releases the reply.
    reply->deleteLater();
    m_pending.remove(url);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QImage decoded;
    // A status of 0, when the reply carries none, counts as success alongside 2xx.
    if (reply->error() == QNetworkReply::NoError && (status == 0 || (status >= 200 && status < 300)))
        decoded.loadFromData(reply->readAll());
    if (decoded.isNull()) {
        // Silent: the card keeps its gradient.
        m_failed.insert(url);
        return;
    }
    store(decoded, url);
    Q_EMIT ready(url);
}

QImage ThumbnailCache::background(const QUrl &url, const QSize &size)
{
    if (size.isEmpty())
        return QImage();
    const QString key = url.toString() % u"|" % QString::number(size.width()) % u"x" % QString::number(size.height());
    if (const QImage *found = m_backgrounds.object(key))
        return *found;
    const QImage *source = m_images.object(url);
    if (!source)
        return QImage();
    QImage made = makeBackground(*source, size);
    const qsizetype cost = std::max<qsizetype>(1, made.sizeInBytes() / 1024);
    // The cache owns the inserted copy; made itself is returned, so the caller does not depend on
    // the cache keeping the entry.
    m_backgrounds.insert(key, new QImage(made), cost);
    return made;
}

QImage ThumbnailCache::makeBackground(const QImage &source, const QSize &size)
{
    // Blurring a quarter-size copy and scaling it up looks the same as a radius-18 blur at full
    // size and costs a sixteenth.
    constexpr int reduction = 4;
    // A 400×200 target is blurred at 100×50, with each side at least 1.
    const QSize small(std::max(1, size.width() / reduction), std::max(1, size.height() / reduction));
    QImage filled = source.scaled(small, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    // The expanding scale overshoots one side; this crops its centre to exactly the small size.
    filled = filled.copy((filled.width() - small.width()) / 2, (filled.height() - small.height()) / 2,
                         small.width(), small.height())
                 .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // 18 / 4 / 2 is 2 in integer arithmetic; two box passes of radius 2 give a softer,
    // triangle-shaped falloff than one pass.
    boxBlur(filled, 18 / reduction / 2);
    boxBlur(filled, 18 / reduction / 2);
    QImage result = filled.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&result);
    // 0.45 × 255 rounds to 115, the alpha of the black overlay.
    painter.fillRect(result.rect(), QColor(0, 0, 0, qRound(0.45 * 255)));
    return result;
}
