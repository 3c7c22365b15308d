/*
 * List view for the download cards. It runs the repaint timer for moving cards and turns keys and
 * context-menu requests into signals for the selected items. keyAction maps a key to an action,
 * judged from the buttons the current card offers. keyPressEvent applies that action to each
 * selected card it fits, through DownloadCard::itemsFor. animate walks only the visible rows, each
 * time the timer fires.
 */
#include "DownloadListView.h"

#include "app/downloads/DownloadCardDelegate.h"
#include "app/downloads/DownloadListModel.h"
#include "queue/DownloadItem.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QScrollBar>

#include <algorithm>

using DownloadCard::Action;

namespace {
// An 80 ms interval gives spinners and indeterminate bars about 12 repaints per second.
constexpr int animationIntervalMs = 80;
}

DownloadListView::DownloadListView(QWidget *parent)
    : QListView(parent)
{
    // Uniform sizes match the fixed card height that the delegate reports.
    setUniformItemSizes(true);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setFrameShape(QFrame::NoFrame);
    // Mouse tracking delivers moves with no button pressed, which the delegate uses for hover.
    setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(24);
    // Rows carry half the card gap above and below; the rest of the list padding is here.
    const int edge = DownloadCardDelegate::listPadding - DownloadCardDelegate::cardSpacing / 2;
    setViewportMargins(0, edge, 0, edge);
    m_animation.setInterval(animationIntervalMs);
    connect(&m_animation, &QTimer::timeout, this, &DownloadListView::animate);
    // The timer always runs; animate returns at once while the list is hidden.
    m_animation.start();
}

DownloadItem *DownloadListView::currentItem() const
{
    return currentIndex().data(DownloadListModel::ItemRole).value<DownloadItem *>();
}

QList<DownloadItem *> DownloadListView::selectedItems() const
{
    // With nothing selected, the current row stands in. Rows are sorted so the items come in list
    // order, and rows without an item are skipped.
    QModelIndexList rows = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
    if (rows.isEmpty() && currentIndex().isValid())
        rows.append(currentIndex());
    std::sort(rows.begin(), rows.end(), [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    QList<DownloadItem *> items;
    for (const QModelIndex &index : std::as_const(rows)) {
        if (auto *item = index.data(DownloadListModel::ItemRole).value<DownloadItem *>())
            items.append(item);
    }
    return items;
}

void DownloadListView::reveal(const DownloadItem *item)
{
    // This is a linear scan of the view's model, so an item the filter hides is not found and
    // nothing changes.
    for (int row = 0; model() && row < model()->rowCount(); ++row) {
        const QModelIndex index = model()->index(row, 0);
        if (index.data(DownloadListModel::ItemRole).value<DownloadItem *>() == item) {
            setCurrentIndex(index);
            selectionModel()->select(index, QItemSelectionModel::ClearAndSelect);
            scrollTo(index);
            return;
        }
    }
}

// Any modifier other than keypad or Control rejects the key. Space pauses or resumes, Delete and
// Backspace cancel before they remove, and Enter plays before it shows details, each only when a
// card button offers it. R retries any failed or canceled item, whether or not a button offers it.
std::optional<Action> DownloadListView::keyAction(const DownloadItem &item, int key, Qt::KeyboardModifiers modifiers)
{
    const DownloadStatus status = item.status();
    const QList<DownloadCard::Button> header = DownloadCard::headerButtons(item);
    auto offered = [&](Action action) {
        for (const DownloadCard::Button &button : header) {
            if (button.action == action)
                return true;
        }
        for (const DownloadCard::Button &button : DownloadCard::statusButtons(item)) {
            if (button.action == action)
                return true;
        }
        return false;
    };
    if (modifiers & ~(Qt::KeypadModifier | Qt::ControlModifier))
        return std::nullopt;
    switch (key) {
    case Qt::Key_Space:
        if (offered(Action::pause))
            return Action::pause;
        if (offered(Action::resume))
            return Action::resume;
        return std::nullopt;
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        if (offered(Action::cancel))
            return Action::cancel;
        if (offered(Action::remove))
            return Action::remove;
        return std::nullopt;
    case Qt::Key_R:
        if (status == DownloadStatus::failed || status == DownloadStatus::canceled)
            return Action::retry;
        return std::nullopt;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (offered(Action::play))
            return Action::play;
        if (offered(Action::showDetails))
            return Action::showDetails;
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

void DownloadListView::keyPressEvent(QKeyEvent *event)
{
    DownloadItem *item = currentItem();
    if (item) {
        // The Menu key and Shift+F10 open the menu at the centre of the current card.
        if (event->key() == Qt::Key_Menu || (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier)) {
            openContextMenu(visualRect(currentIndex()).center());
            event->accept();
            return;
        }
        // The current card decides what the key means; it is done to every selected card it
        // applies to.
        if (const std::optional<Action> action = keyAction(*item, event->key(), event->modifiers())) {
            QList<DownloadItem *> targets = DownloadCard::itemsFor(*action, selectedItems());
            // When no selected item takes the action, it goes to the current item alone.
            if (targets.isEmpty())
                targets.append(item);
            Q_EMIT actionRequested(*action, targets);
            event->accept();
            return;
        }
    }
    QListView::keyPressEvent(event);
}

void DownloadListView::openContextMenu(const QPoint &viewportPos)
{
    // Nothing is emitted without a current item.
    if (currentItem())
        Q_EMIT contextMenuRequested(selectedItems(), viewport()->mapToGlobal(viewportPos));
}

void DownloadListView::contextMenuEvent(QContextMenuEvent *event)
{
    const bool mouse = event->reason() == QContextMenuEvent::Mouse;
    // A mouse request uses the card under the pointer, a keyboard request the current card.
    const QModelIndex index = mouse ? indexAt(event->pos()) : currentIndex();
    // Off any card, an empty list is emitted at the pointer position.
    if (!index.data(DownloadListModel::ItemRole).value<DownloadItem *>()) {
        Q_EMIT contextMenuRequested({}, event->globalPos());
        return;
    }
    // A click on a selected card keeps the selection: the menu is for all of it.
    if (selectionModel()->isSelected(index))
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    else
        setCurrentIndex(index);
    // For the keyboard, the menu opens at the centre of the card.
    const QPoint global = mouse ? event->globalPos() : viewport()->mapToGlobal(visualRect(index).center());
    Q_EMIT contextMenuRequested(selectedItems(), global);
}

void DownloadListView::animate()
{
    if (!isVisible() || !model())
        return;
    const QRect visible = viewport()->rect();
    // The walk starts at the first visible row and stops past the viewport bottom. With 142 px
    // rows and a 600 px viewport, about 5 rows are checked however long the list is. Only cards
    // that animate get repainted.
    QModelIndex index = indexAt(QPoint(visible.center().x(), visible.top() + 1));
    while (index.isValid()) {
        const QRect rect = visualRect(index);
        if (rect.top() > visible.bottom())
            break;
        if (auto *item = index.data(DownloadListModel::ItemRole).value<DownloadItem *>(); item && DownloadCard::animates(*item))
            viewport()->update(rect);
        index = index.siblingAtRow(index.row() + 1);
    }
}
