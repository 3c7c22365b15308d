/*
 * Filters the download list by a search text, keeping items whose title or link contains it,
 * ignoring case. A new text re-runs the filter, and dynamic filtering checks changed rows again.
 */
#include "DownloadFilterModel.h"

#include "app/downloads/DownloadListModel.h"
#include "queue/DownloadItem.h"

DownloadFilterModel::DownloadFilterModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    // Titles arrive after analysis, so a changed row is filtered again.
    setDynamicSortFilter(true);
}

void DownloadFilterModel::setSearchText(const QString &text)
{
    // Setting the same text again skips the refilter.
    if (text == m_searchText)
        return;
    m_searchText = text;
    invalidateRowsFilter();
}

bool DownloadFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    // An empty search shows every row.
    if (m_searchText.isEmpty())
        return true;
    const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
    const auto *item = index.data(DownloadListModel::ItemRole).value<DownloadItem *>();
    // A row without an item is hidden while a search is active.
    if (!item)
        return false;
    return item->displayTitle().contains(m_searchText, Qt::CaseInsensitive)
        || item->url().contains(m_searchText, Qt::CaseInsensitive);
}
