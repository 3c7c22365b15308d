/*
 * Holds the state of one queue entry and turns it into display text. Every observed setter goes
 * through assign, which stores the value and emits changed() only when it differs. statusLine
 * picks one translated line per status and builds the downloading line from fmtBytes and
 * fmtDuration. Those two rely on truncated and fixed for numbers that cannot overflow and do not
 * depend on the locale.
 */
#include "DownloadItem.h"

#include "shared/L10n.h"

#include <QStringBuilder>
#include <QUrl>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// Whole part of a value that should be finite; anything else counts as 0, and values
// beyond the integer range are clamped instead of overflowing.
qint64 truncated(double value)
{
    if (!std::isfinite(value))
        return 0;
    // The clamp keeps the cast in range: 1e20 becomes 9e18 and then 9000000000000000000, just
    // under the largest qint64. NaN and infinities have already returned 0.
    constexpr double limit = 9.0e18;
    return static_cast<qint64>(std::trunc(std::clamp(value, -limit, limit)));
}

qint64 percent(double progress)
{
    // Whole percent, never rounded up: 0.4567 gives 45.67 and then 45.
    return truncated(progress * 100);
}

// printf's "%.*f" in the C locale: the same digits whatever the user's locale is, and ties
// rounded the way printf rounds them (QString::number rounds 1.25 up to 1.3).
QString fixed(double value, int decimals)
{
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    // A value whose digits do not fit the 64-byte buffer falls back to Qt's own formatting.
    if (result.ec != std::errc())
        return QString::number(value, 'f', decimals);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

} // namespace

DownloadItem::DownloadItem(const QString &url, const QString &outputDir, QObject *parent)
    : DownloadItem(QUuid::createUuid(), url, outputDir, parent)
{
}

// Defaults: status pending, ext "MP4", format selector "bv*+ba/b", audio format "mp3", and the
// creation time in UTC.
DownloadItem::DownloadItem(const QUuid &id, const QString &url, const QString &outputDir, QObject *parent)
    : QObject(parent)
    , m_id(id)
    , m_url(url)
    , m_ext(u"MP4"_s)
    , m_formatSelector(u"bv*+ba/b"_s)
    , m_audioFormat(u"mp3"_s)
    , m_outputDir(outputDir)
    , m_addedAt(QDateTime::currentDateTimeUtc())
{
}

template<typename T>
void DownloadItem::assign(T &field, const T &value)
{
    // Equal values return without a signal, so repeated progress reports with the same numbers
    // cause no redraws.
    if (field == value)
        return;
    field = value;
    // After the store, not before: observers re-read the item when told.
    Q_EMIT changed();
}

void DownloadItem::setTitle(const QString &title) { assign(m_title, title); }
void DownloadItem::setSite(const QString &site) { assign(m_site, site); }
void DownloadItem::setThumbnailURL(const std::optional<QUrl> &url) { assign(m_thumbnailURL, url); }
void DownloadItem::setDuration(std::optional<double> seconds) { assign(m_duration, seconds); }
void DownloadItem::setResolution(const QString &resolution) { assign(m_resolution, resolution); }
void DownloadItem::setFileSize(std::optional<qint64> bytes) { assign(m_fileSize, bytes); }
void DownloadItem::setExt(const QString &ext) { assign(m_ext, ext); }
void DownloadItem::setStatus(DownloadStatus status) { assign(m_status, status); }
void DownloadItem::setWaitingForAnalysis(bool waiting) { assign(m_waitingForAnalysis, waiting); }
void DownloadItem::setProgress(double fraction) { assign(m_progress, fraction); }
void DownloadItem::setProgressKnown(bool known) { assign(m_progressKnown, known); }
void DownloadItem::setDownloadedBytes(qint64 bytes) { assign(m_downloadedBytes, bytes); }
void DownloadItem::setTotalBytes(qint64 bytes) { assign(m_totalBytes, bytes); }
void DownloadItem::setTotalIsEstimated(bool estimated) { assign(m_totalIsEstimated, estimated); }
void DownloadItem::setSpeed(double bytesPerSecond) { assign(m_speed, bytesPerSecond); }
void DownloadItem::setEta(std::optional<double> seconds) { assign(m_eta, seconds); }
void DownloadItem::setErrorMessage(const std::optional<QString> &message) { assign(m_errorMessage, message); }
void DownloadItem::setErrorDetails(const std::optional<QString> &details) { assign(m_errorDetails, details); }
void DownloadItem::setOutputFile(const std::optional<QString> &path) { assign(m_outputFile, path); }
void DownloadItem::setInterrupted(bool interrupted) { assign(m_interrupted, interrupted); }
void DownloadItem::setFinishedAt(const std::optional<QDateTime> &when) { assign(m_finishedAt, when); }

QString DownloadItem::displayTitle() const
{
    return m_title.isEmpty() ? m_url : m_title;
}

void DownloadItem::dropProbeDocument()
{
    // The stored file is removed before the optional is reset, and the continuation is forgotten
    // along with the document.
    if (m_probeDocument)
        m_probeDocument->remove();
    m_probeDocument.reset();
    m_continuation.reset();
}

QString DownloadItem::temporaryDirectory() const
{
    const QString folder = u".kestro-partials/"_s % m_id.toString(QUuid::WithoutBraces).toUpper();
    // A trailing slash is not doubled: "/d/" and "/d" both give "/d/.kestro-partials/<ID>".
    if (m_outputDir.endsWith(u'/'))
        return m_outputDir + folder;
    return m_outputDir % u'/' % folder;
}

QString DownloadItem::statusLine() const
{
    switch (m_status) {
    case DownloadStatus::pending:
        return L10n::tr(u"等待中"_s);
    case DownloadStatus::analyzing:
        return m_waitingForAnalysis ? L10n::tr(u"等待解析"_s) : L10n::tr(u"正在解析…"_s);
    case DownloadStatus::downloading: {
        QStringList parts;
        // Parts are joined with " – ". For example, known progress 0.5, 5 000 000 of 10 000 000
        // bytes, an ETA of 65 s and 1 200 000 B/s give "50% – <downloading> – 5.0 MB/10.0 MB –
        // <remaining> 1:05 – 1.2 MB/s".
        if (m_progressKnown)
            parts.append(QString::number(percent(m_progress)) % u'%');
        parts.append(L10n::tr(u"下载中"_s));
        // A known total shows downloaded/total, with the estimate marker placed before the total.
        // With no total, only the downloaded bytes show, and nothing shows before the first byte.
        if (m_totalBytes >= 1) {
            const QString about = m_totalIsEstimated ? L10n::tr(u"约 "_s) : QString();
            parts.append(fmtBytes(m_downloadedBytes) % u'/' % about % fmtBytes(m_totalBytes));
        } else if (m_downloadedBytes >= 1) {
            parts.append(fmtBytes(m_downloadedBytes));
        }
        if (m_eta)
            parts.append(L10n::tr(u"剩余 %@"_s, fmtDuration(*m_eta)));
        // The speed is cut to whole bytes before formatting, and a zero speed is left out.
        if (m_speed > 0)
            parts.append(fmtBytes(truncated(m_speed)) % u"/s");
        return parts.join(u" – "_s);
    }
    case DownloadStatus::paused:
        // An interrupted item says so first. In both variants, the percent is added only when
        // progress is known.
        if (m_interrupted && m_progressKnown)
            return L10n::tr(u"上次运行时中断，已暂停 – %ld%%"_s, percent(m_progress));
        if (m_interrupted)
            return L10n::tr(u"上次运行时中断，已暂停"_s);
        if (m_progressKnown)
            return L10n::tr(u"已暂停 – %ld%%"_s, percent(m_progress));
        return L10n::tr(u"已暂停"_s);
    case DownloadStatus::processing:
        return L10n::tr(u"正在后处理…"_s);
    case DownloadStatus::finished:
        return L10n::tr(u"已完成"_s);
    case DownloadStatus::failed: {
        // An empty message would leave "失败：" dangling; say the error is unknown instead.
        const bool hasMessage = m_errorMessage && !m_errorMessage->isEmpty();
        return L10n::tr(u"失败：%@"_s, hasMessage ? *m_errorMessage : L10n::tr(u"未知错误"_s));
    }
    case DownloadStatus::canceled:
        return L10n::tr(u"已取消"_s);
    }
    // Reached only for a value outside the enumeration.
    return QString();
}

QString DownloadItem::fmtBytes(qint64 bytes)
{
    static constexpr QStringView units[] = {u"B", u"KB", u"MB", u"GB", u"TB"};
    double x = double(bytes);
    int unit = 0;
    // Values under 1000 stay whole bytes with no decimals: 999 gives "999 B". By contrast, 1 500
    // 000 is divided to 1500 and then to 1.5, giving "1.5 MB".
    if (bytes >= 1000) {
        // Divided once before the loop, so 999 999 stays "1000.0 KB" rather than "1.0 MB".
        x /= 1000;
        unit = 1;
        // The unit stops at TB, so 5e15 bytes give "5000.0 TB".
        while (x >= 1000 && unit < 4) {
            x /= 1000;
            ++unit;
        }
    }
    return fixed(x, unit == 0 ? 0 : 1) % u' ' % units[unit];
}

QString DownloadItem::fmtDuration(double seconds)
{
    // A negative estimate would print as "-0:-5"; nothing sensible is below zero.
    const qint64 s = std::max<qint64>(0, truncated(seconds));
    // For example, 125.9 s becomes 125 and then "2:05", while 3725 s becomes "1:02:05". Hours are
    // not capped.
    if (s < 3600)
        return QString::asprintf("%lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
    return QString::asprintf("%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                             static_cast<long long>(s % 3600 / 60), static_cast<long long>(s % 60));
}

QString DownloadItem::siteName(const QString &text)
{
    const QUrl url(text);
    // An invalid link, or one without a host such as plain text, is returned as given.
    const QString host = url.isValid() ? url.host() : QString();
    if (host.isEmpty())
        return text;
    return QString(host).remove(u"www."_s);
}
