/*
 * Draws a dashed, rounded outline in the palette's highlight colour, inset from the widget's
 * edges, on a widget that lets mouse events through and paints no background of its own.
 */
#include "DropOutline.h"

#include <QPainter>

DropOutline::DropOutline(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

void DropOutline::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(palette().color(QPalette::Highlight), 2);
    pen.setDashPattern({4, 4}); // 8 px dashes at width 2
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(9, 9, -9, -9), 12, 12);
}
