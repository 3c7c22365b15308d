#pragma once

#include <QColor>
#include <QIconEngine>
#include <QString>

// Draws a bundled symbol only at the sizes and in the modes that are asked for, so an icon costs
// nothing until it is shown (start-up sets a dozen of them).
class SymbolIconEngine : public QIconEngine
{
public:
    SymbolIconEngine(const QString &symbol, const QColor &normal, const QColor &disabled, const QColor &inner);

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override;
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override;
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override;
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override;
    QIconEngine *clone() const override;
    QString key() const override;

private:
    QColor colorFor(QIcon::Mode mode) const;

    QString m_symbol;
    QColor m_normal;
    QColor m_disabled;
    QColor m_inner;
};
