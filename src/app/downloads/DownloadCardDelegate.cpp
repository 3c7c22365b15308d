/*
 * Paints each queue item as a rounded card and turns mouse and tooltip events on it into button
 * actions. The static layout places every rectangle from the row, the font and the item's buttons.
 * paint, editorEvent and helpEvent each compute it again, so drawing and hit-testing use the same
 * places. The parts that progress does not change are drawn once into a face pixmap, cached by
 * look rather than by item. Progress, status icon, status text and buttons are painted over that
 * face at each repaint. The hover point and the pressed row persist between events, and an action
 * is emitted only when a left press and its release both land on buttons of the same row.
 */
#include "DownloadCardDelegate.h"

#include "app/downloads/DownloadListModel.h"
#include "app/common/SymbolIcon.h"
#include "app/common/ThumbnailCache.h"
#include "queue/DownloadItem.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDateTime>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

using namespace Qt::StringLiterals;

namespace {

// Corner radius of the card; the selection ring in paint uses 9 so that it sits one pixel inside
// this outline.
constexpr qreal cardRadius = 10;
constexpr int padding = 12;
// Height of the progress bar; paintProgress rounds it with half this height, so the bar has round
// ends.
constexpr int progressHeight = 6;
// The bottom row of the inner area holds the status icon, text and trailing buttons; the progress
// bar sits 6 px above it.
constexpr int statusRowHeight = 20;

DownloadItem *itemOf(const QModelIndex &index)
{
    // Yields null when the index carries no item; every caller checks for that before using it.
    return index.data(DownloadListModel::ItemRole).value<DownloadItem *>();
}

// Opacity runs from 0 (invisible) to 1 (solid white).
QColor white(qreal opacity)
{
    QColor color(Qt::white);
    color.setAlphaF(static_cast<float>(opacity));
    return color;
}

} // namespace

DownloadCardDelegate::DownloadCardDelegate(ThumbnailCache &thumbnails, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_thumbnails(thumbnails)
{
}

// When the base font is sized in pixels, pointSizeF() is -1, so a fixed 12 pt is used instead of
// base plus 1.5.
QFont DownloadCardDelegate::titleFont(const QFont &base)
{
    QFont font(base);
    font.setBold(true);
    font.setPointSizeF(base.pointSizeF() > 0 ? base.pointSizeF() + 1.5 : 12);
    return font;
}

// Half a point smaller than the base, or 9 pt when the base has no point size.
QFont DownloadCardDelegate::summaryFont(const QFont &base)
{
    QFont font(base);
    font.setPointSizeF(base.pointSizeF() > 0 ? base.pointSizeF() - 0.5 : 9);
    return font;
}

// Same as the base font, but layout and paint both go through here, so the status text is measured
// and drawn in one font.
QFont DownloadCardDelegate::statusFont(const QFont &base)
{
    return QFont(base);
}

// Example for a row at (0,0) that is 400 wide: the card is x 12, y 5, 376 by 132, and the inner
// area spans x 24 to 375 and y 17 to 124.
DownloadCardDelegate::Layout DownloadCardDelegate::layout(const DownloadItem &item, const QRect &row, const QFont &font)
{
    Layout result;
    result.card = QRect(row.left() + listPadding, row.top() + cardSpacing / 2, row.width() - 2 * listPadding, cardHeight);
    const QRect inner = result.card.adjusted(padding, padding, -padding, -padding);

    // Header buttons from the right edge.
    const QList<DownloadCard::Button> header = DownloadCard::headerButtons(item);
    // One past the inner right edge. In the example the last header button covers x 356 to 375,
    // and the next one ends 10 px to its left. Each hit rect grows 3 px on every side to 26 by 26,
    // and prepend keeps the list left to right.
    int right = inner.right() + 1;
    QList<PlacedButton> placed;
    for (auto it = header.crbegin(); it != header.crend(); ++it) {
        const QRect rect(right - headerIconSize, inner.top(), headerIconSize, headerIconSize);
        placed.prepend({*it, rect.adjusted(-3, -3, 3, 3)});
        right = rect.left() - 10;
    }
    result.buttons = placed;

    const QFontMetrics titleMetrics(titleFont(font));
    const QFontMetrics summaryMetrics(summaryFont(font));
    // The title stops 8 px short of the leftmost header button. With two buttons, right is 376 - 2
    // * 30 = 316, so the title is 316 - 8 - 24 = 284 wide.
    result.title = QRect(inner.left(), inner.top(), right - 8 - inner.left(), titleMetrics.height());
    result.summary = QRect(inner.left(), result.title.bottom() + 4, result.title.width(), summaryMetrics.height());

    // In the example statusTop is 125 - 20 = 105, and the progress bar lies at y 93 to 98.
    const int statusTop = inner.bottom() + 1 - statusRowHeight;
    result.progress = QRect(inner.left(), statusTop - 6 - progressHeight, inner.width(), progressHeight);
    result.statusIcon = QRect(inner.left(), statusTop + (statusRowHeight - statusIconSize) / 2, statusIconSize, statusIconSize);

    const QFontMetrics statusMetrics(statusFont(font));
    int x = result.statusIcon.right() + 7;
    // A little slack: the painter's metrics may round differently from these.
    result.status = item.statusLine();
    // The text width used here includes 8 px of slack.
    const int textWidth = statusMetrics.horizontalAdvance(result.status) + 8;
    const QList<DownloadCard::Button> trailing = DownloadCard::statusButtons(item);
    int trailingWidth = 0;
    for (const DownloadCard::Button &button : trailing)
        trailingWidth += 6 + (button.symbol.isEmpty() ? statusMetrics.horizontalAdvance(button.help) + 8 : 18);
    const int available = inner.right() + 1 - x - trailingWidth;
    // The text rect is cut to the space left over and never goes negative. For a 250 px line with
    // 200 px available, the rect is 200 wide, statusFits is false, and paint elides the line.
    result.statusText = QRect(x, statusTop, std::max(0, std::min(textWidth, available)), statusRowHeight);
    result.statusFits = textWidth <= available;
    // Trailing buttons follow the end of the text rect, not the right edge, so they stay next to
    // short status lines.
    x = result.statusText.right() + 1;
    for (const DownloadCard::Button &button : trailing) {
        x += 6;
        const int width = button.symbol.isEmpty() ? statusMetrics.horizontalAdvance(button.help) + 8 : 18;
        // Symbol buttons are 18 by 18 and centred in the row; text buttons take the full row
        // height.
        const int height = button.symbol.isEmpty() ? statusRowHeight : 18;
        result.buttons.append({button, QRect(x, statusTop + (statusRowHeight - height) / 2, width, height)});
        x += width;
    }
    return result;
}

// Returns the first button whose rect holds the point. The pointer aims into layout.buttons, so it
// is only valid while that Layout lives.
const DownloadCardDelegate::PlacedButton *DownloadCardDelegate::buttonAt(const Layout &layout, const QPoint &point)
{
    for (const PlacedButton &placed : layout.buttons) {
        if (placed.rect.contains(point))
            return &placed;
    }
    return nullptr;
}

QSize DownloadCardDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    // The height is fixed, which is what setUniformItemSizes in the list view relies on. The width
    // is never below 200.
    return QSize(std::max(200, option.rect.width()), cardHeight + cardSpacing);
}

void DownloadCardDelegate::paintBackground(QPainter *painter, const QImage &background, const QRect &card) const
{
    // Filling the rounded shape with the picture is much cheaper than clipping to it, which the
    // raster engine does through a mask at every progress repaint.
    const QRectF shape(card);
    painter->setPen(Qt::NoPen);
    if (!background.isNull()) {
        // Made at device pixels; mapped onto the logical rectangle without touching the copy.
        QBrush picture(background);
        const qreal ratio = qreal(background.width()) / std::max(1, card.width());
        picture.setTransform(QTransform::fromScale(1 / ratio, 1 / ratio) * QTransform::fromTranslate(card.left(), card.top()));
        painter->setBrush(picture);
        painter->drawRoundedRect(shape, cardRadius, cardRadius);
        return;
    }
    // A dark base under the grey gradient keeps the white texts readable on light palettes too.
    painter->setBrush(QColor(40, 40, 44));
    painter->drawRoundedRect(shape, cardRadius, cardRadius);
    QLinearGradient gradient(card.topLeft(), card.bottomRight());
    QColor top(Qt::darkGray);
    top.setAlphaF(0.6f);
    QColor bottom(Qt::darkGray);
    bottom.setAlphaF(0.35f);
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    painter->setBrush(gradient);
    painter->drawRoundedRect(shape, cardRadius, cardRadius);
}

void DownloadCardDelegate::paintProgress(QPainter *painter, const DownloadItem &item, const QRect &bar,
                                         const QColor &accent) const
{
    const qreal radius = bar.height() / 2.0;
    painter->setPen(Qt::NoPen);
    // The track is drawn first, so the tinted part below lies on top of it.
    painter->setBrush(white(0.22));
    painter->drawRoundedRect(bar, radius, radius);
    painter->setBrush(DownloadCard::progressTint(item.status(), accent));
    if (DownloadCard::progressIndeterminate(item)) {
        // A segment sweeping across; the list repaints moving cards a few times a second.
        const int segment = std::max(bar.width() / 4, 12);
        const qint64 phase = QDateTime::currentMSecsSinceEpoch() % 1600;
        const int travel = bar.width() + segment;
        const int left = bar.left() - segment + static_cast<int>(travel * phase / 1600);
        painter->save();
        painter->setClipRect(bar);
        painter->drawRoundedRect(QRect(left, bar.top(), segment, bar.height()), radius, radius);
        painter->restore();
        return;
    }
    // A fraction of zero draws nothing. Otherwise the width is at least the bar height, so 1 % of
    // a 352 px bar shows as a 6 px dot rather than a 3 px sliver.
    const double fraction = std::clamp(item.progress(), 0.0, 1.0);
    if (fraction > 0) {
        const int width = std::max(bar.height(), static_cast<int>(bar.width() * fraction));
        painter->drawRoundedRect(QRect(bar.left(), bar.top(), width, bar.height()), radius, radius);
    }
}

// The background is used only when the item has a thumbnail link and the cache returns a non-null
// image for it. It is then made at device pixels, so it stays sharp on high-density screens.
QPixmap DownloadCardDelegate::face(const DownloadItem &item, const Layout &place, const QFont &font, qreal ratio) const
{
    const QRect &card = place.card;
    QImage background;
    if (const std::optional<QUrl> url = item.thumbnailURL()) {
        const QSize pixels(qRound(card.width() * ratio), qRound(card.height() * ratio));
        if (!m_thumbnails.request(*url).isNull())
            background = m_thumbnails.background(*url, pixels);
    }
    const QString title = item.displayTitle();
    const QString summary = DownloadCard::summaryLine(item);
    // Cards that look the same share one face, whichever item they show.
    const QString key = QString::number(card.width()) % u'x' % QString::number(card.height()) % u'@'
                        % QString::number(ratio) % u'|' % QString::number(background.cacheKey()) % u'|' % font.key()
                        % u'|' % title % u'\n' % summary;
    if (const QPixmap *cached = m_faces.object(key))
        return *cached;

    // The pixmap is sized in device pixels with the ratio set, so the painter works in logical
    // units. The translation moves the layout's view coordinates onto the pixmap's origin.
    QPixmap pixmap(QSize(qRound(card.width() * ratio), qRound(card.height() * ratio)));
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(-card.topLeft());
    paintBackground(&painter, background, card);
    painter.setPen(Qt::white);
    painter.setFont(titleFont(font));
    painter.drawText(place.title, Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(title, Qt::ElideMiddle, place.title.width()));
    painter.setPen(white(0.75));
    painter.setFont(summaryFont(font));
    painter.drawText(place.summary, Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(summary, Qt::ElideRight, place.summary.width()));
    painter.end();
    // The cost is the pixmap's size in KiB at 4 bytes per pixel, at least 1. For 752 by 264 pixels
    // that is 775, so the 24 MiB limit of the face cache holds about 31 such faces before it
    // evicts.
    const int kib = std::max<qint64>(1, qint64(pixmap.width()) * pixmap.height() * 4 / 1024);
    m_faces.insert(key, new QPixmap(pixmap), kib);
    return pixmap;
}

// Rows without an item paint nothing and are not counted.
void DownloadCardDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    DownloadItem *item = itemOf(index);
    if (!item)
        return;
    ++m_paintCount;
    const Layout place = layout(*item, option.rect, option.font);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    // Faces and symbol pixmaps are made at the target device's pixel ratio.
    const qreal ratio = painter->device()->devicePixelRatioF();
    painter->drawPixmap(place.card.topLeft(), face(*item, place, option.font, ratio));

    const QColor accent = option.palette.color(QPalette::Highlight);
    // The 2 px pen on a rect inset by 1 px keeps the selection ring inside the card.
    if (option.state & QStyle::State_Selected) {
        painter->setPen(QPen(accent, 2));
        painter->setBrush(Qt::NoBrush);
        painter->drawRoundedRect(QRectF(place.card).adjusted(1, 1, -1, -1), 9, 9);
    }

    paintProgress(painter, *item, place.progress, accent);

    // An empty symbol means a spinner: a 270° arc that turns once per second. drawArc takes
    // sixteenths of a degree, and the negative start turns it clockwise; at 250 ms the start is
    // -90°.
    const QString symbol = DownloadCard::statusSymbol(*item);
    const QColor cutOut(36, 36, 40);
    if (symbol.isEmpty()) {
        const int angle = static_cast<int>(QDateTime::currentMSecsSinceEpoch() % 1000 * 360 / 1000);
        painter->setPen(QPen(white(0.9), 2, Qt::SolidLine, Qt::RoundCap));
        painter->setBrush(Qt::NoBrush);
        painter->drawArc(place.statusIcon.adjusted(2, 2, -2, -2), -angle * 16, 270 * 16);
    } else {
        // An item waiting for its analysis gets the pending colour, whatever its status.
        painter->drawPixmap(place.statusIcon.topLeft(),
                            SymbolIcon::pixmap(symbol, statusIconSize,
                                              DownloadCard::statusColor(item->waitingForAnalysis() ? DownloadStatus::pending
                                                                                                   : item->status()),
                                              cutOut, ratio));
    }
    painter->setPen(white(0.9));
    painter->setFont(statusFont(option.font));
    // The line changes at every progress repaint; it is measured once, in the layout.
    painter->drawText(place.statusText, Qt::AlignLeft | Qt::AlignVCenter,
                      place.statusFits ? place.status
                                       : painter->fontMetrics().elidedText(place.status, Qt::ElideRight,
                                                                           place.statusText.width()));

    // m_hover is one point for the whole view, so it counts only inside the row being painted.
    const bool hoverHere = option.rect.contains(m_hover);
    for (const PlacedButton &placed : place.buttons) {
        const bool hovered = hoverHere && placed.rect.contains(m_hover);
        // Text buttons are drawn in a fixed blue and have no hover circle.
        if (placed.button.symbol.isEmpty()) {
            // A text button without a border, underlined under the pointer.
            QFont font = statusFont(option.font);
            font.setUnderline(hovered);
            painter->setFont(font);
            painter->setPen(QColor(100, 170, 255));
            painter->drawText(placed.rect, Qt::AlignCenter, placed.button.help);
            continue;
        }
        // Header hit rects are 26 high, so their icons are 20; status-row symbol buttons are 18,
        // which the icon fills.
        const int size = std::min(placed.rect.width(), placed.rect.height()) - (placed.rect.height() > 18 ? 6 : 0);
        const QRect iconRect(placed.rect.center().x() - size / 2 + 1, placed.rect.center().y() - size / 2 + 1, size, size);
        // Under the pointer a faint circle fills the hit rect, and the icon becomes fully opaque
        // instead of using its own opacity.
        if (hovered) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(white(0.18));
            painter->drawEllipse(placed.rect);
        }
        painter->drawPixmap(iconRect.topLeft(),
                            SymbolIcon::pixmap(placed.button.symbol, size, white(hovered ? 1.0 : placed.button.opacity),
                                               cutOut, ratio));
    }
    painter->restore();
}

bool DownloadCardDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                       const QModelIndex &index)
{
    DownloadItem *item = itemOf(index);
    if (!item)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    switch (event->type()) {
    // Only the row under the pointer is repainted. Returning false leaves the move to the view as
    // well.
    case QEvent::MouseMove: {
        const QPoint pos = static_cast<QMouseEvent *>(event)->position().toPoint();
        if (pos != m_hover) {
            m_hover = pos;
            if (auto *view = qobject_cast<QAbstractItemView *>(parent()))
                view->viewport()->update(option.rect);
        }
        return false;
    }
    // A left press on a button remembers the row; any other press forgets it. Both return false so
    // the view still selects.
    case QEvent::MouseButtonPress: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        const Layout place = layout(*item, option.rect, option.font);
        if (mouse->button() == Qt::LeftButton && buttonAt(place, mouse->position().toPoint())) {
            m_pressed = index;
            return false; // the row still becomes the selected one
        }
        m_pressed = QPersistentModelIndex();
        return false;
    }
    case QEvent::MouseButtonRelease: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // The pressed row is cleared before any check, so a release elsewhere ends the click.
        const bool same = m_pressed.isValid() && m_pressed == index;
        m_pressed = QPersistentModelIndex();
        if (mouse->button() != Qt::LeftButton || !same)
            return false;
        const Layout place = layout(*item, option.rect, option.font);
        // The action fires for the button under the release point, and true consumes the release.
        if (const PlacedButton *hit = buttonAt(place, mouse->position().toPoint())) {
            Q_EMIT actionTriggered(hit->button.action, item);
            return true;
        }
        return false;
    }
    // Double clicks, key presses and all other events go to the base class.
    default:
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }
}

bool DownloadCardDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                     const QModelIndex &index)
{
    DownloadItem *item = itemOf(index);
    if (!item || event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    // Over a button, its help text shows, bounded to the hit rect so the tip closes once the
    // pointer leaves it.
    const Layout place = layout(*item, option.rect, option.font);
    if (const PlacedButton *hit = buttonAt(place, event->pos())) {
        QToolTip::showText(event->globalPos(), hit->button.help, view->viewport(), hit->rect);
        return true;
    }
    // Elsewhere on the card: its link, which tells cards of the same title apart.
    return QStyledItemDelegate::helpEvent(event, view, option, index);
}
