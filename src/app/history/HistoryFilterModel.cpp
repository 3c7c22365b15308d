/*
 * Filters history rows with a case-insensitive substring match against the texts the list model
 * gives under its search role. An empty search accepts every row.
 */
#include "HistoryFilterModel.h"

#include "app/history/HistoryListModel.h"

HistoryFilterModel::HistoryFilterModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
}

void HistoryFilterModel::setSearchText(const QString &text)
{
    // Returning on unchanged text avoids a needless refilter of every row.
    if (text == m_searchText)
        return;
    m_searchText = text;
    invalidateRowsFilter();
}

bool HistoryFilterModel::filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const
{
    if (m_searchText.isEmpty())
        return true;
    // Only the texts from this role are tested, so the match covers whatever the source model puts
    // in that list.
    const QStringList texts = sourceModel()->index(sourceRow, 0, sourceParent).data(HistoryListModel::SearchTextsRole).toStringList();
    for (const QString &text : texts) {
        if (text.contains(m_searchText, Qt::CaseInsensitive))
            return true;
    }
    return false;
}
