/*
 * Declares the history row delegate, its button actions and its action signal. buttons() is static
 * so painting, click handling and tooltips all compute the same icon rectangles from an index and
 * a row rect.
 */
#pragma once

#include <QHash>
#include <QPixmap>
#include <QPersistentModelIndex>
#include <QStyledItemDelegate>
#include <QUrl>

class ThumbnailCache;

// Paints one history entry (thumbnail, title, meta line, copy and reveal buttons) and finds
// which button a point hits.
class HistoryRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    enum class Action { copyLink, reveal };
    // One clickable icon: the action it emits, the symbol name drawn, the tooltip text and its
    // rectangle in view coordinates.
    struct Button
    {
        Action action;
        QString symbol;
        QString help;
        QRect rect;
    };

    // Also the height sizeHint() returns for every row.
    static constexpr int rowHeight = 62;

    explicit HistoryRowDelegate(ThumbnailCache &thumbnails, QObject *parent = nullptr);

    static QList<Button> buttons(const QModelIndex &index, const QRect &row);

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override;
    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override;

Q_SIGNALS:
    void actionTriggered(HistoryRowDelegate::Action action, const QModelIndex &index);

private:
    QPixmap thumbnail(const QUrl &url, const QSize &size, qreal ratio) const;

    ThumbnailCache &m_thumbnails;
    // Mutable because the const paint path fills it; it is never emptied.
    mutable QHash<QUrl, QPixmap> m_scaled;
    // Holds the row that had a left press on a button until the next release.
    QPersistentModelIndex m_pressed;
};
