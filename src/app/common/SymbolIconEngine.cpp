/*
 * A QIconEngine that holds a symbol and three colours and passes every pixmap request to
 * SymbolIcon::pixmap. It picks the disabled colour for QIcon::Disabled and the normal colour for
 * every other mode, ignores the state, and relies on SymbolIcon's shared cache for results.
 */
#include "SymbolIconEngine.h"

#include "app/common/SymbolIcon.h"

#include <QPainter>

using namespace Qt::StringLiterals;

SymbolIconEngine::SymbolIconEngine(const QString &symbol, const QColor &normal, const QColor &disabled,
                                   const QColor &inner)
    : m_symbol(symbol)
    , m_normal(normal)
    , m_disabled(disabled)
    , m_inner(inner)
{
}

void SymbolIconEngine::paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state)
{
    // The target device's ratio keeps the drawing sharp on high-density screens; without a device,
    // 1.0 is used.
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    painter->drawPixmap(rect, scaledPixmap(rect.size(), mode, state, ratio));
}

QPixmap SymbolIconEngine::pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state)
{
    return scaledPixmap(size, mode, state, 1.0);
}

QPixmap SymbolIconEngine::scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State, qreal scale)
{
    // The drawings are square.
    const int side = qMax(1, qMin(size.width(), size.height()));
    // The drawing is rendered at the shorter side and at least 1 pixel, so a 32×24 request gets a
    // 24-pixel square.
    return SymbolIcon::pixmap(m_symbol, side, colorFor(mode), m_inner, scale);
}

QSize SymbolIconEngine::actualSize(const QSize &size, QIcon::Mode, QIcon::State)
{
    const int side = qMin(size.width(), size.height());
    return QSize(side, side);
}

QIconEngine *SymbolIconEngine::clone() const
{
    return new SymbolIconEngine(m_symbol, m_normal, m_disabled, m_inner);
}

QString SymbolIconEngine::key() const
{
    return u"KestroSymbol"_s;
}

QColor SymbolIconEngine::colorFor(QIcon::Mode mode) const
{
    return mode == QIcon::Disabled ? m_disabled : m_normal;
}
