/*
 * Draws eight spokes around the centre and moves the darkest one on every 100 ms, driven by a
 * timer that runs only between show and hide events.
 */
#include "BusyIndicator.h"

#include <QPainter>
#include <QTimer>

namespace {
constexpr int spokes = 8;
}

BusyIndicator::BusyIndicator(QWidget *parent)
    : QWidget(parent)
    , m_timer(new QTimer(this))
{
    setFixedSize(sizeHint());
    m_timer->setInterval(100);
    connect(m_timer, &QTimer::timeout, this, [this] {
        // m_step cycles through 0 to 7, and each step repaints.
        m_step = (m_step + 1) % spokes;
        update();
    });
}

void BusyIndicator::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    const qreal radius = qMin(width(), height()) / 2.0;
    QColor color = palette().color(QPalette::WindowText);
    for (int i = 0; i < spokes; ++i) {
        // The spoke at the current step is darkest; the others fade behind it.
        const int age = (m_step - i + spokes) % spokes;
        color.setAlphaF(1.0 - age * 0.11);
        painter.setPen(QPen(color, radius * 0.22, Qt::SolidLine, Qt::RoundCap));
        painter.save();
        painter.rotate(i * 360.0 / spokes);
        // At the fixed 16×16 size, the radius is 8, so each spoke runs from 3.6 to 6.8 pixels out
        // with a 1.76-pixel pen.
        painter.drawLine(QPointF(0, -radius * 0.45), QPointF(0, -radius * 0.85));
        painter.restore();
    }
}

void BusyIndicator::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer->start();
}

void BusyIndicator::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer->stop();
}
