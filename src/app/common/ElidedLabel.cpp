/*
 * Keeps the full text and sets the label to a middle-elided copy that fits the current width,
 * recomputing it on each resize.
 */
#include "ElidedLabel.h"

#include <QFontMetrics>

ElidedLabel::ElidedLabel(QWidget *parent)
    : QLabel(parent)
{
    // Ignored horizontally, so the full text never forces the layout wider.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setTextFormat(Qt::PlainText);
}

void ElidedLabel::setFullText(const QString &text)
{
    m_text = text;
    setToolTip(text);
    elide();
}

QSize ElidedLabel::minimumSizeHint() const
{
    // The floor is eight average characters wide.
    return {fontMetrics().averageCharWidth() * 8, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide()
{
    // qMax keeps the width at 0 or above before it is passed to elidedText.
    setText(fontMetrics().elidedText(m_text, Qt::ElideMiddle, qMax(0, contentsRect().width())));
}
