/*
 * Builds the tray popup: a header with the app name and an overall summary, a body that switches
 * between an empty state and a scrolling list of rows, and a footer of three text buttons. refresh
 * is the single update path. It sets every text again, recomputes the summary from
 * DownloadManager, and either rebuilds the rows, when the first maxRows active items differ in set
 * or order, or refreshes the existing ones. The manager's updated signal leads to a refresh only
 * while the panel is visible, and showEvent refreshes on each opening. Opening the main window or
 * quitting hides the panel before emitting the request.
 */
#include "MenuBarPanel.h"

#include "app/common/Clipboard.h"
#include "app/tray/MenuBarItemRow.h"
#include "app/common/SymbolIcon.h"
#include "queue/DownloadManager.h"
#include "shared/L10n.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Returns a horizontal line, or, with an indent, a holder widget whose left margin pushes the line
// in; either way the result is a child of parent.
QWidget *divider(QWidget *parent, int indent = 0)
{
    // Created without a parent because in the indented case the layout reparents it into the
    // holder.
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    if (indent == 0) {
        line->setParent(parent);
        return line;
    }
    auto *holder = new QWidget(parent);
    auto *row = new QHBoxLayout(holder);
    row->setContentsMargins(indent, 0, 0, 0);
    row->addWidget(line);
    return holder;
}

} // namespace

// Qt::Popup makes the panel a popup window, which closes when the user clicks outside it.
MenuBarPanel::MenuBarPanel(DownloadManager &manager, QWidget *parent)
    : QWidget(parent, Qt::Popup)
    , m_manager(manager)
    , m_title(new QLabel(u"Brisvane Download"_s, this))
    , m_summary(new QLabel(this))
    , m_body(new QStackedWidget(this))
    , m_empty(new QWidget(m_body))
    , m_emptyIcon(new QLabel(m_empty))
    , m_emptyText(new QLabel(m_empty))
    , m_scroll(new QScrollArea(m_body))
    , m_rowsLayout(nullptr)
    , m_paste(new QToolButton(this))
    , m_open(new QToolButton(this))
    , m_quit(new QToolButton(this))
{
    setObjectName(u"menuBarPanel"_s);
    setFixedWidth(panelWidth);
    m_summary->setObjectName(u"panelSummary"_s);
    m_emptyText->setObjectName(u"panelEmptyText"_s);
    m_paste->setObjectName(u"panelPasteButton"_s);
    m_open->setObjectName(u"panelOpenButton"_s);
    m_quit->setObjectName(u"panelQuitButton"_s);

    QFont headline = m_title->font();
    headline.setBold(true);
    m_title->setFont(headline);
    m_summary->setFont(headline);
    m_summary->setForegroundRole(QPalette::PlaceholderText);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(14, 10, 14, 10);
    header->addWidget(m_title);
    header->addStretch();
    header->addWidget(m_summary);

    m_emptyIcon->setAlignment(Qt::AlignCenter);
    m_emptyText->setAlignment(Qt::AlignCenter);
    m_emptyText->setForegroundRole(QPalette::PlaceholderText);
    auto *emptyColumn = new QVBoxLayout(m_empty);
    emptyColumn->setContentsMargins(0, 24, 0, 24);
    emptyColumn->setSpacing(8);
    emptyColumn->addWidget(m_emptyIcon);
    emptyColumn->addWidget(m_emptyText);

    auto *list = new QWidget(m_scroll);
    m_rowsLayout = new QVBoxLayout(list);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    // SetMinAndMaxSize makes the list widget's size follow its rows, and rebuildRows reads that
    // height.
    m_rowsLayout->setSizeConstraint(QLayout::SetMinAndMaxSize);
    m_scroll->setWidget(list);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_body->addWidget(m_empty);
    m_body->addWidget(m_scroll);

    // Plain, small text buttons, as in a menu: three of them have to fit the panel's width.
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.9);
    for (QToolButton *button : {m_paste, m_open, m_quit}) {
        button->setAutoRaise(true);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setFont(small);
    }
    auto *footer = new QHBoxLayout;
    footer->setContentsMargins(14, 8, 14, 8);
    footer->setSpacing(4);
    footer->addWidget(m_paste);
    footer->addWidget(m_open);
    footer->addStretch();
    footer->addWidget(m_quit);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(header);
    column->addWidget(divider(this));
    column->addWidget(m_body);
    column->addWidget(divider(this));
    column->addLayout(footer);

    connect(m_paste, &QToolButton::clicked, this, &MenuBarPanel::pasteFromClipboard);
    connect(m_open, &QToolButton::clicked, this, [this] {
        hide();
        Q_EMIT openMainWindowRequested();
    });
    connect(m_quit, &QToolButton::clicked, this, [this] {
        hide();
        Q_EMIT quitRequested();
    });

    // The manager's batches, which also follow every addition and removal.
    connect(&m_manager, &DownloadManager::updated, this, [this] {
        // A hidden panel catches up when it is shown.
        if (isVisible())
            refresh();
    });

    updateIcon();
    refresh();
}

// Summary for the header: empty with no active item, a translated downloading text when no active
// item knows its size, and otherwise the overall progress as a whole percentage.
QString MenuBarPanel::summary(const QList<DownloadItem *> &active, double overallProgress)
{
    if (active.isEmpty())
        return QString();
    const bool known = std::any_of(active.cbegin(), active.cend(), [](const DownloadItem *item) {
        return item->progressKnown();
    });
    if (!known)
        return L10n::tr(u"下载中"_s);
    // The negated comparison also catches NaN, which fails every comparison, so both NaN and
    // negative values become 0.
    if (!(overallProgress >= 0))
        overallProgress = 0;
    // Truncated, so that 99.9% never reads as done.
    const qint64 percent = static_cast<qint64>(qMin(overallProgress, 1.0) * 100);
    // For example, 0.4567 gives 45.67, which is truncated to 45 and shown as "45%", while 1.3 is
    // capped at "100%".
    return QString::number(percent) + u'%';
}

QString MenuBarPanel::summaryText() const
{
    return m_summary->text();
}

bool MenuBarPanel::showsEmptyState() const
{
    return m_body->currentWidget() == m_empty;
}

void MenuBarPanel::refresh()
{
    // Texts are set on every refresh instead of in a separate retranslate, so a language change
    // appears the next time the panel updates or opens.
    m_emptyText->setText(L10n::tr(u"没有进行中的下载"_s));
    m_paste->setText(L10n::tr(u"粘贴链接下载"_s));
    m_open->setText(L10n::tr(u"打开 Brisvane Download"_s));
    m_quit->setText(L10n::tr(u"退出"_s));

    const QList<DownloadItem *> active = m_manager.activeItems();
    m_summary->setText(summary(active, m_manager.overallProgress()));
    m_summary->setVisible(!active.isEmpty());
    // Only the first maxRows active items get a row; mid stops at the end of the list when there
    // are fewer.
    const QList<DownloadItem *> shown = active.mid(0, maxRows);
    QList<DownloadItem *> current;
    for (const MenuBarItemRow *row : std::as_const(m_rows))
        current.append(row->item());
    // The lists are compared element by element, so a new item, a removed one, an item destroyed
    // since the last build (its QPointer is null) or a change of order leads to a rebuild;
    // otherwise the rows only redraw.
    if (current != shown)
        rebuildRows(shown);
    else
        for (MenuBarItemRow *row : std::as_const(m_rows))
            row->refresh();
    // The static_cast gives both branches of the conditional the same type.
    m_body->setCurrentWidget(active.isEmpty() ? m_empty : static_cast<QWidget *>(m_scroll));
    // The body's fixed height may have changed, so the popup resizes to fit.
    adjustSize();
}

void MenuBarPanel::rebuildRows(const QList<DownloadItem *> &items)
{
    // Each row and its divider were added as widgets, so every entry has a widget to delete along
    // with the layout item.
    while (QLayoutItem *entry = m_rowsLayout->takeAt(0)) {
        delete entry->widget();
        delete entry;
    }
    // m_rows pointed at the rows just deleted, so it is emptied before the new rows are added.
    m_rows.clear();
    QWidget *list = m_scroll->widget();
    for (DownloadItem *item : items) {
        auto *row = new MenuBarItemRow(item, list);
        m_rows.append(row);
        m_rowsLayout->addWidget(row);
        m_rowsLayout->addWidget(divider(list, 14));
    }
    // As tall as the rows, up to the limit; beyond it the list scrolls.
    const int height = m_rowsLayout->sizeHint().height();
    m_scroll->setFixedHeight(qMin(height, maxListHeight));
    // The body is fixed to the height of the page it will show, so the stacked widget does not
    // keep the taller page's size.
    m_body->setFixedHeight(items.isEmpty() ? m_empty->sizeHint().height() : m_scroll->height());
}

void MenuBarPanel::pasteFromClipboard()
{
    // Nothing happens when the clipboard holds no text; otherwise the text is split at line
    // breaks, keeping empty parts, and every part goes to add.
    if (const std::optional<QString> text = Clipboard::text())
        m_manager.add(text->split(u'\n'));
}

void MenuBarPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Catches up on the manager batches skipped while the panel was hidden.
    refresh();
}

void MenuBarPanel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && m_emptyIcon)
        updateIcon();
}

void MenuBarPanel::updateIcon()
{
    // The symbol is drawn in the placeholder colour over the window colour at the screen's pixel
    // ratio, so it matches the theme and stays sharp on high-density screens.
    m_emptyIcon->setPixmap(SymbolIcon::pixmap(u"checkmark.circle"_s, 32, palette().color(QPalette::PlaceholderText),
                                              palette().color(QPalette::Window), devicePixelRatioF()));
}
