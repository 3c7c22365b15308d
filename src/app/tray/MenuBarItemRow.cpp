/*
 * Draws one download as a title above a progress bar and status line. refresh copies the item's
 * title and status into m_title and m_status, and elide fits them to the labels' current widths.
 * resizeEvent elides the stored full text again, so the labels never hold the only copy of it.
 */
#include "MenuBarItemRow.h"

#include "queue/DownloadItem.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {
// Resolution of the bar: progress from 0 to 1 is scaled to 0..1000, so 0.4567 becomes 456.
constexpr int progressSteps = 1000;
}

MenuBarItemRow::MenuBarItemRow(DownloadItem *item, QWidget *parent)
    : QWidget(parent)
    , m_item(item)
    , m_titleLabel(new QLabel(this))
    , m_progress(new QProgressBar(this))
    , m_statusLabel(new QLabel(this))
{
    setObjectName(u"menuBarItemRow"_s);
    m_titleLabel->setObjectName(u"rowTitle"_s);
    m_statusLabel->setObjectName(u"rowStatus"_s);
    // An ignored horizontal size policy lets the labels shrink below their text, so long text is
    // elided instead of widening the panel.
    m_titleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_statusLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_statusLabel->setForegroundRole(QPalette::PlaceholderText);
    QFont caption = m_statusLabel->font();
    caption.setPointSizeF(caption.pointSizeF() * 0.8);
    m_statusLabel->setFont(caption);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(6);

    auto *line = new QHBoxLayout;
    line->setSpacing(8);
    line->addWidget(m_progress, 1);
    line->addWidget(m_statusLabel, 1);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 8, 14, 8);
    column->setSpacing(5);
    column->addWidget(m_titleLabel);
    column->addLayout(line);
    refresh();
}

void MenuBarItemRow::refresh()
{
    // m_item is a QPointer and becomes null once the item is destroyed; the row then keeps its
    // last text.
    if (!m_item)
        return;
    m_title = m_item->displayTitle();
    m_status = m_item->statusLine();
    // A download whose size is unknown shows motion instead of a bar stuck at zero.
    if (m_item->status() == DownloadStatus::downloading && !m_item->progressKnown()) {
        // A 0..0 range makes QProgressBar show a busy animation instead of a fill.
        m_progress->setRange(0, 0);
    } else {
        m_progress->setRange(0, progressSteps);
        // The clamp keeps out-of-range progress on the bar: 1.2 scales to 1200 and shows as 1000,
        // and a negative value shows as 0.
        m_progress->setValue(qBound(0, static_cast<int>(m_item->progress() * progressSteps), progressSteps));
    }
    elide();
}

void MenuBarItemRow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    elide();
}

void MenuBarItemRow::elide()
{
    const int titleWidth = qMax(0, m_titleLabel->width());
    m_titleLabel->setText(m_titleLabel->fontMetrics().elidedText(m_title, Qt::ElideMiddle, titleWidth));
    // The tooltip keeps the full title wherever the label cuts it.
    m_titleLabel->setToolTip(m_title);
    const int statusWidth = qMax(0, m_statusLabel->width());
    m_statusLabel->setText(m_statusLabel->fontMetrics().elidedText(m_status, Qt::ElideRight, statusWidth));
}
