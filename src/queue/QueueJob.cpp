/*
 * Stores the item's id at construction and makes finish() emit finished(id) only once, however
 * often it is called.
 */
#include "QueueJob.h"

#include "queue/DownloadItem.h"

QueueJob::QueueJob(DownloadItem *item, QObject *parent)
    : QObject(parent)
    , m_item(item)
    , m_id(item->id())
{
}

void QueueJob::cancel()
{
    m_canceled = true;
}

void QueueJob::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    Q_EMIT finished(m_id);
}
