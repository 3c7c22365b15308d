#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QPointer>

class DownloadItem;
class DownloadManager;

// The queue as a list model, one row per item in queue order. Item changes arrive in the
// manager's batches (DownloadManager::updated) and go out as dataChanged; additions and
// removals are applied at once.
class DownloadListModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        ItemRole = Qt::UserRole + 1, // DownloadItem *
        UrlRole,
    };

    explicit DownloadListModel(DownloadManager &manager, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    DownloadItem *itemAt(int row) const;
    int rowOf(const DownloadItem *item) const;

    // How many dataChanged signals have been sent, for the benchmark.
    qint64 flushedRows() const { return m_flushedRows; }

    // Sends the collected item changes now.
    void flush();
    // Turns one batch of changed items into dataChanged, neighbouring rows as one range.
    void update(const QList<DownloadItem *> &items);

private:
    void sync();

    DownloadManager &m_manager;
    QList<DownloadItem *> m_rows;
    mutable QHash<const DownloadItem *, int> m_rowIndex;
    mutable bool m_rowIndexValid = false;
    qint64 m_flushedRows = 0;
};
