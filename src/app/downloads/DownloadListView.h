#pragma once

#include "app/downloads/DownloadCard.h"
#include "queue/DownloadItem.h"

#include <QListView>
#include <QTimer>

#include <optional>

// The card list: keyboard control of the selected cards (Shift/Ctrl click and Ctrl+A select
// several), their context menu, and a slow timer that repaints only the visible cards that move
// (spinners, bars without a value).
class DownloadListView : public QListView
{
    Q_OBJECT

public:
    explicit DownloadListView(QWidget *parent = nullptr);

    DownloadItem *currentItem() const;
    // The selected items in list order; the current one when none is selected.
    QList<DownloadItem *> selectedItems() const;
    // Makes the item the only selected one and scrolls it into view.
    void reveal(const DownloadItem *item);
    // The card's context menu key action for the current card, as the key or Shift+F10 opens it.
    void openContextMenu(const QPoint &viewportPos);

    // What a key does to the selected card; nothing when the key means nothing for it.
    static std::optional<DownloadCard::Action> keyAction(const DownloadItem &item, int key, Qt::KeyboardModifiers modifiers);

Q_SIGNALS:
    // A key's action for the selected items it applies to (one or several).
    void actionRequested(DownloadCard::Action action, const QList<DownloadItem *> &items);
    // The context menu of the selected items; none when the list itself was clicked.
    void contextMenuRequested(const QList<DownloadItem *> &items, const QPoint &globalPos);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

private:
    void animate();

    QTimer m_animation;
};
