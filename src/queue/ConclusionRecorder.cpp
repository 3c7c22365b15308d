/*
 * Records each item that reaches the finished status: it becomes a history entry and, if the
 * setting allows, a notification whose identifier is the item's id in upper case without braces. A
 * null item or any other status is ignored.
 */
#include "ConclusionRecorder.h"

#include "platform/Notifications.h"
#include "queue/DownloadItem.h"
#include "shared/L10n.h"
#include "store/AppSettings.h"
#include "store/HistoryStore.h"

using namespace Qt::StringLiterals;

ConclusionRecorder::ConclusionRecorder(HistoryStore &history, AppSettings &settings, QObject *parent)
    : QObject(parent)
    , m_history(history)
    , m_settings(settings)
{
}

void ConclusionRecorder::concluded(DownloadItem *item)
{
    if (!item || item->status() != DownloadStatus::finished)
        return;
    HistoryEntry entry;
    entry.id = item->id();
    entry.url = item->url();
    entry.title = item->displayTitle();
    entry.site = item->site();
    entry.resolution = item->resolution();
    // An audio-only item records its audio format in upper case, so "mp3" becomes "MP3"; other
    // items record their ext.
    entry.ext = item->audioOnly() ? item->audioFormat().toUpper() : item->ext();
    entry.filePath = item->outputFile().value_or(QString());
    if (item->thumbnailURL())
        entry.thumbnailURL = item->thumbnailURL()->toString(QUrl::FullyEncoded);
    // An item with no finish time is stamped with the current UTC time.
    entry.finishedAt = item->finishedAt().value_or(QDateTime::currentDateTimeUtc());
    m_history.add(entry);

    if (m_settings.showNotifications())
        Notifications::post(L10n::tr(u"下载完成"_s), item->displayTitle(), item->id().toString(QUuid::WithoutBraces).toUpper());
}
