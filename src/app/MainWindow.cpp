/*
 * Builds the main window of a download queue and keeps it in step with a DownloadManager and
 * AppSettings. The layout has an update bar, then a stacked widget, then an engine banner. The
 * stacked widget switches between an empty-state page and a list view fed through a filter proxy
 * over a model of the manager's items. The manager's updated and itemsChanged signals both lead to
 * refresh(), which recomputes the toolbar, the visible page and the banners. Paste, the add sheet,
 * drag and drop, card buttons, keys and context menus all feed the manager; every item command
 * ends in one of the two perform overloads. The first showing hands the clipboard-watch setting to
 * the manager and runs a one-time update check.
 */
#include "MainWindow.h"

#include "app/common/Alert.h"
#include "app/common/Clipboard.h"
#include "app/common/FilePlayer.h"
#include "app/downloads/AddDownloadDialog.h"
#include "app/downloads/DownloadCardDelegate.h"
#include "app/downloads/DownloadFilterModel.h"
#include "app/downloads/DownloadListModel.h"
#include "app/common/ActionMenu.h"
#include "app/downloads/DownloadListView.h"
#include "app/downloads/DropOutline.h"
#include "app/downloads/EmptyStateView.h"
#include "app/downloads/FailureDetailsDialog.h"
#include "app/common/SymbolIcon.h"
#include "app/common/ThumbnailCache.h"
#include "platform/Workspace.h"
#include "queue/ClipboardWatch.h"
#include "queue/DownloadManager.h"
#include "shared/L10n.h"
#include "store/AppSettings.h"
#include "updates/UpdateManager.h"

#include <QAction>
#include <QDragEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSet>
#include <QStackedWidget>
#include <QStringDecoder>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;
using DownloadCard::Action;

namespace {

// Returns the decoded text even when decoding fails, with replacement characters where bytes were
// bad, and sets ok to false in that case. Stateless means no partial sequence is kept for a later
// call, so the whole buffer is judged in this one call.
QString decodeUtf8(const QByteArray &bytes, bool *ok)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    *ok = !decoder.hasError();
    return text;
}

} // namespace

// The model and filter are made in the initialiser list because the list view needs them. The
// remaining widgets are built in the body, top to bottom: update bar, stack, then engine banner.
MainWindow::MainWindow(DownloadManager &manager, AppSettings &settings, HistoryStore &history, QWidget *parent)
    : QMainWindow(parent)
    , m_manager(manager)
    , m_settings(settings)
    , m_history(history)
    , m_thumbnails(ThumbnailCache::shared())
    , m_model(new DownloadListModel(manager, this))
    , m_filter(new DownloadFilterModel(this))
    , m_delegate(nullptr)
    , m_list(nullptr)
    , m_empty(nullptr)
    , m_stack(nullptr)
    , m_dropOutline(nullptr)
{
    setObjectName(u"mainWindow"_s);
    setWindowTitle(u"Brisvane Download"_s);
    resize(760, 560);
    setMinimumSize(640, 420);
    // Without this the drag handlers below never receive events.
    setAcceptDrops(true);
    setUnifiedTitleAndToolBarOnMac(true);

    auto *central = new QWidget(this);
    auto *column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildUpdateBar());

    // refresh() picks the page from whether the manager has any items. The filter proxy lets the
    // toolbar's search field narrow the list without touching the model.
    m_stack = new QStackedWidget(central);
    m_empty = new EmptyStateView(m_stack);
    m_list = new DownloadListView(m_stack);
    m_list->setObjectName(u"downloadList"_s);
    m_filter->setSourceModel(m_model);
    m_list->setModel(m_filter);
    m_delegate = new DownloadCardDelegate(m_thumbnails, m_list);
    m_list->setItemDelegate(m_delegate);
    m_stack->addWidget(m_empty);
    m_stack->addWidget(m_list);
    column->addWidget(m_stack, 1);
    setCentralWidget(central);

    // In the layout, under whatever page the stack shows: no page or outline can cover it.
    column->addWidget(buildEngineBanner());
    // The outline is a child of the stack but not in any layout, so it floats above the list.
    // placeOverlays() sizes it to the stack whenever the event filter sees the stack resized or
    // shown.
    m_dropOutline = new DropOutline(m_stack);
    m_dropOutline->hide();
    m_stack->installEventFilter(this);

    buildToolbar();

    connect(m_empty, &EmptyStateView::pasteRequested, this, &MainWindow::pasteFromClipboard);
    connect(m_empty, &EmptyStateView::addRequested, this, &MainWindow::showAddSheet);
    // qOverload picks between the two perform overloads: the delegate sends one item, the list
    // sends its selection.
    connect(m_delegate, &DownloadCardDelegate::actionTriggered, this, qOverload<Action, DownloadItem *>(&MainWindow::perform));
    connect(m_list, &DownloadListView::actionRequested, this,
            qOverload<Action, const QList<DownloadItem *> &>(&MainWindow::perform));
    // Each right-click builds a fresh menu from the current selection, and the menu deletes itself
    // once closed.
    connect(m_list, &DownloadListView::contextMenuRequested, this, [this](const QList<DownloadItem *> &items, const QPoint &global) {
        QMenu *menu = contextMenuFor(items);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(global);
    });
    // Repaints the cards when a thumbnail finishes loading, so they draw the newly cached image.
    connect(&m_thumbnails, &ThumbnailCache::ready, m_list->viewport(), qOverload<>(&QWidget::update));

    connect(&m_manager, &DownloadManager::updated, this, &MainWindow::refresh);
    connect(&m_manager, &DownloadManager::alreadyQueued, this, &MainWindow::showQueued);
    // Adding or removing items changes what the window shows at once.
    connect(&m_manager, &DownloadManager::itemsChanged, this, &MainWindow::refresh);
    // retranslate() runs only on a real language change because it resets every text and
    // remeasures the toolbar. refreshQuality() returns early when its label is unchanged, so
    // unrelated setting changes cost little.
    connect(&m_settings, &AppSettings::changed, this, [this] {
        if (m_settings.language() != m_language)
            retranslate();
        refreshQuality();
        // Only once the window has been shown does it decide about the watch.
        if (m_watchClipboard && *m_watchClipboard != m_settings.watchClipboard()) {
            m_watchClipboard = m_settings.watchClipboard();
            m_manager.setClipboardWatch(*m_watchClipboard);
        }
    });

    // By this point buildToolbar() has made every action and label that updateIcons() and
    // retranslate() write to. retranslate() also runs refresh(), refreshUpdates() and
    // fitToolbar(), so the window starts with the right page and a measured toolbar.
    m_language = m_settings.language();
    updateIcons();
    retranslate();
    refresh();
}

MainWindow::~MainWindow() = default;

// Removes every connection from the previous manager to this window before switching, so the old
// manager can no longer reach refreshUpdates(). A null manager is accepted: the bar then hides and
// its button is disabled.
void MainWindow::setUpdateManager(UpdateManager *updates)
{
    if (m_updates)
        disconnect(m_updates, nullptr, this, nullptr);
    m_updates = updates;
    if (m_updates)
        connect(m_updates, &UpdateManager::changed, this, &MainWindow::refreshUpdates);
    refreshUpdates();
}

void MainWindow::buildToolbar()
{
    // Texts of the toolbar and its actions start empty; retranslate() fills them and updateIcons()
    // sets the icons.
    auto *toolbar = addToolBar(QString());
    m_toolbar = toolbar;
    toolbar->setObjectName(u"mainToolbar"_s);
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toolbar->setIconSize(QSize(18, 18));
    // With the toggle action disabled and no window context menu, the usual main-window
    // right-click menu cannot hide the toolbar.
    toolbar->toggleViewAction()->setEnabled(false);
    setContextMenuPolicy(Qt::NoContextMenu);

    m_pasteAction = toolbar->addAction(QString(), this, &MainWindow::pasteFromClipboard);
    m_pasteAction->setObjectName(u"pasteAction"_s);
    m_addAction = toolbar->addAction(QString(), this, &MainWindow::showAddSheet);
    m_addAction->setObjectName(u"addAction"_s);
    // Toggles by the manager's current paused state. refresh() then runs at once so the label and
    // icon flip without waiting for a manager signal.
    m_pauseAllAction = toolbar->addAction(QString(), this, [this] {
        if (m_manager.isPaused())
            m_manager.resumeAll();
        else
            m_manager.pauseAll();
        refresh();
    });
    m_pauseAllAction->setObjectName(u"pauseAllAction"_s);
    m_clearAction = toolbar->addAction(QString(), this, [this] { m_manager.clearFinished(); });
    m_clearAction->setObjectName(u"clearFinishedAction"_s);
    m_historyAction = toolbar->addAction(QString(), this, &MainWindow::historyRequested);
    m_historyAction->setObjectName(u"historyAction"_s);

    // Tab reaches the toolbar's buttons too, not only the list and the search field.
    for (QAction *action : toolbar->actions()) {
        if (QWidget *button = toolbar->widgetForAction(action))
            button->setFocusPolicy(Qt::TabFocus);
    }

    auto *spacer = new QWidget(toolbar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(spacer);
    // A choice in the add sheet is stored for every later link: the window says which it is.
    m_qualityButton = new QToolButton(toolbar);
    m_qualityButton->setObjectName(u"qualityButton"_s);
    // InstantPopup opens the menu on any click; the button has no separate default action.
    m_qualityButton->setPopupMode(QToolButton::InstantPopup);
    m_qualityButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_qualityButton->setFocusPolicy(Qt::TabFocus);
    m_qualityMenu = new QMenu(m_qualityButton);
    m_qualityMenu->setObjectName(u"qualityMenu"_s);
    m_qualityButton->setMenu(m_qualityMenu);
    // The menu is rebuilt on every opening, so the check mark follows the setting even when it was
    // changed elsewhere.
    connect(m_qualityMenu, &QMenu::aboutToShow, this, &MainWindow::fillQualityMenu);
    toolbar->addWidget(m_qualityButton);
    m_search = new QLineEdit(toolbar);
    m_search->setObjectName(u"searchField"_s);
    m_search->setClearButtonEnabled(true);
    m_search->setMinimumWidth(150);
    m_search->setMaximumWidth(240);
    toolbar->addWidget(m_search);
    // Every keystroke re-filters the list.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) { m_filter->setSearchText(text); });
}

// The bar stays hidden until refreshUpdates() finds a compatible release. Its button is disabled
// while the update manager is busy, and does nothing when no manager is set.
QWidget *MainWindow::buildUpdateBar()
{
    m_updateBar = new QFrame(this);
    m_updateBar->setObjectName(u"updateBar"_s);
    m_updateBar->setAutoFillBackground(true);
    m_updateBar->setBackgroundRole(QPalette::AlternateBase);
    auto *row = new QHBoxLayout(m_updateBar);
    row->setContentsMargins(10, 10, 10, 10);
    row->setSpacing(6);
    m_updateIcon = new QLabel(m_updateBar);
    m_updateText = new QLabel(m_updateBar);
    m_updateButton = new QPushButton(m_updateBar);
    m_updateButton->setObjectName(u"updateDownloadButton"_s);
    row->addWidget(m_updateIcon);
    row->addWidget(m_updateText);
    row->addStretch();
    row->addWidget(m_updateButton);
    connect(m_updateButton, &QPushButton::clicked, this, [this] {
        if (m_updates)
            m_updates->downloadCompatible();
    });
    m_updateBar->hide();
    return m_updateBar;
}

// refresh() shows the banner only while the manager reports an engine error. The text wraps and
// takes the row's stretch because error messages vary in length.
QWidget *MainWindow::buildEngineBanner()
{
    m_engineBanner = new QFrame(this);
    m_engineBanner->setObjectName(u"engineBanner"_s);
    m_engineBanner->setAutoFillBackground(true);
    m_engineBanner->setBackgroundRole(QPalette::ToolTipBase);
    m_engineBanner->setForegroundRole(QPalette::ToolTipText);
    auto *row = new QHBoxLayout(m_engineBanner);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(10);
    m_engineIcon = new QLabel(m_engineBanner);
    m_engineText = new QLabel(m_engineBanner);
    m_engineText->setWordWrap(true);
    m_engineButton = new QPushButton(m_engineBanner);
    m_engineButton->setObjectName(u"engineRetryButton"_s);
    row->addWidget(m_engineIcon);
    row->addWidget(m_engineText, 1);
    row->addWidget(m_engineButton);
    connect(m_engineButton, &QPushButton::clicked, this, [this] { m_manager.reloadEngine(); });
    m_engineBanner->hide();
    return m_engineBanner;
}

// The language is recorded first, so the settings handler compares later changes against it. The
// text width is reset to 0 because the new labels change the toolbar's width. The final
// fitToolbar() covers the case where refreshQuality() returned early and did not remeasure. The
// viewport update repaints cards whose text the delegate draws.
void MainWindow::retranslate()
{
    m_language = m_settings.language();
    m_pasteAction->setText(L10n::tr(u"粘贴下载"_s));
    m_pasteAction->setToolTip(L10n::tr(u"粘贴剪贴板链接并下载 (Ctrl+Shift+V)"_s));
    m_addAction->setText(L10n::tr(u"添加链接"_s));
    m_addAction->setToolTip(L10n::tr(u"添加下载链接"_s));
    m_clearAction->setText(L10n::tr(u"清除已完成"_s));
    m_clearAction->setToolTip(m_clearAction->text());
    m_historyAction->setText(L10n::tr(u"历史记录"_s));
    m_historyAction->setToolTip(m_historyAction->text());
    m_qualityButton->setToolTip(L10n::tr(u"默认画质"_s));
    m_qualityButton->setAccessibleName(m_qualityButton->toolTip());
    m_search->setPlaceholderText(L10n::tr(u"搜索下载"_s));
    m_search->setAccessibleName(L10n::tr(u"搜索下载"_s));
    m_updateButton->setText(L10n::tr(u"下载安装包"_s));
    m_engineButton->setText(L10n::tr(u"重新检测"_s));
    m_empty->retranslate();
    refresh();
    refreshUpdates();
    m_list->viewport()->update();
    m_toolbarTextWidth = 0;
    refreshQuality();
    fitToolbar();
}

// The icons are drawn from the palette, so changeEvent() runs this again on every palette change.
// The warning triangle uses fixed colours and the screen's pixel ratio instead. This ends with
// refresh() because refresh() also sets the pause-all icon from the palette.
void MainWindow::updateIcons()
{
    const QPalette &colors = palette();
    m_pasteAction->setIcon(SymbolIcon::icon(u"doc.on.clipboard"_s, colors));
    m_addAction->setIcon(SymbolIcon::icon(u"plus"_s, colors));
    m_clearAction->setIcon(SymbolIcon::icon(u"trash"_s, colors));
    m_historyAction->setIcon(SymbolIcon::icon(u"clock.arrow.circlepath"_s, colors));
    m_qualityButton->setIcon(SymbolIcon::icon(u"film"_s, colors));
    m_updateIcon->setPixmap(SymbolIcon::icon(u"arrow.down.circle"_s, colors).pixmap(16, 16));
    m_engineIcon->setPixmap(SymbolIcon::pixmap(u"exclamationmark.triangle.fill"_s, 18, QColor(255, 204, 0),
                                               QColor(40, 40, 40), devicePixelRatioF()));
    refresh();
}

// Looks up the label whose value equals the stored default; when several match the last one wins,
// and when none match the label is empty. The early return keeps unrelated setting changes from
// remeasuring the toolbar; toggling clipboard watching, for example, leaves the label as it was.
void MainWindow::refreshQuality()
{
    const int quality = m_settings.defaultQuality();
    QString label;
    for (const auto &[text, value] : AppSettings::qualityOptions()) {
        if (value == quality)
            label = text;
    }
    if (m_qualityButton->text() == label)
        return;
    m_qualityButton->setText(label);
    m_toolbarTextWidth = 0;
    fitToolbar();
}

// Each entry captures its own value and writes it to the settings. Entries are not in an exclusive
// group; only the entry equal to the current default is checked, because the menu is rebuilt on
// each opening.
void MainWindow::fillQualityMenu()
{
    m_qualityMenu->clear();
    const int quality = m_settings.defaultQuality();
    for (const auto &[text, value] : AppSettings::qualityOptions()) {
        QAction *choice = m_qualityMenu->addAction(text, this, [this, value = value] { m_settings.setDefaultQuality(value); });
        choice->setCheckable(true);
        choice->setChecked(value == quality);
    }
}

// The width with labels is measured once and cached. Text style is forced and the layout
// invalidated so sizeHint() counts the labels; later calls only compare the window width against
// it. For example, if the labelled toolbar needs 700 px, a 760 px window keeps labels and a 650 px
// window shows icons only. During remeasuring the style is briefly text-beside-icon, even in a
// narrow window, and the lines below switch it back in the same call.
void MainWindow::fitToolbar()
{
    if (!m_toolbar)
        return;
    if (m_toolbarTextWidth <= 0) {
        m_toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        m_toolbar->layout()->invalidate();
        m_toolbarTextWidth = m_toolbar->sizeHint().width();
    }
    // Their names stay as tooltips and accessible names; the search field never has to go into
    // the overflow menu.
    const Qt::ToolButtonStyle style = width() >= m_toolbarTextWidth ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly;
    if (m_toolbar->toolButtonStyle() != style)
        m_toolbar->setToolButtonStyle(style);
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    fitToolbar();
}

// The guard matters because a palette change can arrive before buildToolbar() has made the
// actions.
void MainWindow::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && m_pasteAction)
        updateIcons();
}

void MainWindow::refresh()
{
    // Returns until buildToolbar() has created the actions written below.
    if (!m_pauseAllAction)
        return;
    const QList<DownloadItem *> &items = m_manager.items();
    const bool paused = m_manager.isPaused();
    m_pauseAllAction->setText(paused ? L10n::tr(u"全部继续"_s) : L10n::tr(u"全部暂停"_s));
    m_pauseAllAction->setToolTip(m_pauseAllAction->text());
    m_pauseAllAction->setIcon(SymbolIcon::icon(paused ? u"play.fill"_s : u"pause.fill"_s, palette()));
    m_pauseAllAction->setEnabled(!items.isEmpty());
    // Clearing is enabled only when at least one item has a concluded status.
    m_clearAction->setEnabled(
        std::any_of(items.cbegin(), items.cend(), [](const DownloadItem *item) { return isConcluded(item->status()); }));
    // The page follows the manager's items, not the filtered ones. A search with no matches
    // therefore still shows the list page, just empty.
    m_stack->setCurrentWidget(items.isEmpty() ? static_cast<QWidget *>(m_empty) : m_list);

    const std::optional<QString> engineError = m_manager.engineError();
    // The checking text is set when there is no error, but the banner's visibility follows the
    // error alone, so that text is only seen if the banner is shown by other means.
    m_engineText->setText(engineError ? *engineError : L10n::tr(u"正在检查内置下载组件…"_s));
    m_engineBanner->setVisible(engineError.has_value());
    // While m_cleanupAlert still points at a live box, no second alert is made for the same error.
    if (m_manager.cleanupError() && !m_cleanupAlert)
        showCleanupAlert();
}

void MainWindow::refreshUpdates()
{
    // The bar needs both an update manager and a compatible release. The button is enabled only
    // when a manager exists and is not busy.
    const std::optional<UpdateRelease> release = m_updates ? m_updates->compatible() : std::nullopt;
    m_updateBar->setVisible(release.has_value());
    if (release)
        m_updateText->setText(L10n::tr(u"Brisvane Download %@ 更新可用"_s, release->version));
    m_updateButton->setEnabled(m_updates && !m_updates->busy());
}

void MainWindow::placeOverlays()
{
    const QRect area = m_stack->rect();
    m_dropOutline->setGeometry(area);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The event is passed on afterwards, so this filter only observes the stack and never swallows
    // its events.
    if (watched == m_stack && (event->type() == QEvent::Resize || event->type() == QEvent::Show))
        placeOverlays();
    return QMainWindow::eventFilter(watched, event);
}

// Runs on every showing. m_watchClipboard only gets a value here, and from then on the settings
// handler forwards later changes. The launch check runs only on the first showing; shown() is
// emitted every time.
void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    placeOverlays();
    // Keys go to the list (or the empty state's paste button), not to the first toolbar button.
    if (!focusWidget())
        m_stack->currentWidget()->setFocus();
    m_watchClipboard = m_settings.watchClipboard();
    m_manager.setClipboardWatch(*m_watchClipboard);
    if (!m_launchCheckDone) {
        m_launchCheckDone = true;
        runLaunchCheck();
    }
    Q_EMIT shown();
}

// Falls back to the shared update manager when none was set. The QPointer makes the callback do
// nothing if the window is destroyed before the check returns.
void MainWindow::runLaunchCheck()
{
    if (!m_updates)
        setUpdateManager(&UpdateManager::shared());
    QPointer<MainWindow> self(this);
    m_updates->checkOnLaunch([self](bool found) {
        if (!self)
            return;
        if (found)
            self->showUpdateAlert();
        Q_EMIT self->launchCheckFinished(found);
    });
}

// ---- adding links ---------------------------------------------------------------------------

void MainWindow::pasteFromClipboard()
{
    // Text is split on line feeds only, so pieces keep any trailing carriage return and empty
    // lines are passed on as well. Nothing happens when the clipboard holds no text.
    if (const std::optional<QString> text = Clipboard::text())
        m_manager.add(text->split(u'\n'));
}

// m_addSheet becomes null once the dialog is destroyed. A sheet that is hidden but not yet deleted
// is replaced rather than reused. open() shows the new sheet window-modal over this window.
AddDownloadDialog *MainWindow::showAddSheet()
{
    // A sheet that was closed goes away later; it takes no more links.
    if (!m_addSheet || !m_addSheet->isVisible()) {
        m_addSheet = new AddDownloadDialog(m_manager, m_settings, this);
        m_addSheet->open();
    }
    m_addSheet->raise();
    m_addSheet->activateWindow();
    return m_addSheet;
}

AddDownloadDialog *MainWindow::offerLink(const BrowserDownloadLink::Request &link, bool background)
{
    // A sheet that was closed goes away later; it takes no more links.
    if (!m_addSheet || !m_addSheet->isVisible()) {
        // A new sheet is cleared before the link is offered. WA_ShowWithoutActivating is set only
        // around open() and cleared again, so later raise and activate calls on the same sheet
        // work normally.
        m_addSheet = new AddDownloadDialog(m_manager, m_settings, this);
        // Only the link that was handed over, not what the clipboard happens to hold.
        m_addSheet->setText(QString());
        if (background)
            m_addSheet->setAttribute(Qt::WA_ShowWithoutActivating, true);
        m_addSheet->open();
        m_addSheet->setAttribute(Qt::WA_ShowWithoutActivating, false);
    }
    m_addSheet->offerLink(link);
    // In the background an already open sheet still gets the link but is not raised.
    if (!background) {
        m_addSheet->raise();
        m_addSheet->activateWindow();
    }
    return m_addSheet;
}

AddDownloadDialog *MainWindow::addSheet() const
{
    return m_addSheet;
}

QList<QStringList> MainWindow::dropBatches(const QMimeData &data)
{
    QList<QStringList> batches;
    QStringList urlTexts;
    for (const QUrl &url : data.urls()) {
        if (!url.isValid())
            continue;
        urlTexts.append(url.toString(QUrl::FullyEncoded));
        batches.append({urlTexts.last()});
    }
    QString text;
    bool haveText = false;
    if (data.hasFormat(u"text/plain"_s)) {
        text = decodeUtf8(data.data(u"text/plain"_s), &haveText);
    } else if (data.hasText()) {
        text = data.text();
        haveText = true;
    }
    if (haveText) {
        // Browsers put a dragged link both as a URL and as text; the same link is added once.
        QStringList lines = text.split(u'\n');
        if (!urlTexts.isEmpty()) {
            lines.removeIf([&](const QString &line) {
                const QString trimmed = line.trimmed();
                // Each line is checked both as typed and re-encoded, because the URL list holds
                // fully encoded forms. For example, a text line "a b" matches a dropped "a%20b".
                return trimmed.isEmpty() || urlTexts.contains(trimmed)
                    || urlTexts.contains(QUrl(trimmed).toString(QUrl::FullyEncoded));
            });
        }
        if (!lines.isEmpty())
            batches.append(lines);
    }
    return batches;
}

void MainWindow::handleDrop(const QMimeData &data)
{
    for (const QStringList &batch : dropBatches(data))
        m_manager.add(batch);
}

// The outline appears only over the list page; the empty page is told through setDropTargeted()
// instead. raise() keeps the outline above the list.
void MainWindow::setDropTargeted(bool targeted)
{
    m_dropTargeted = targeted;
    m_empty->setDropTargeted(targeted);
    m_dropOutline->setVisible(targeted && m_stack->currentWidget() == m_list);
    if (m_dropOutline->isVisible())
        m_dropOutline->raise();
}

void MainWindow::dragEnterEvent(QDragEnterEvent *event)
{
    // Drags with neither URLs nor text are left unaccepted, so they get no highlight and no drop.
    if (event->mimeData()->hasUrls() || event->mimeData()->hasText()) {
        event->acceptProposedAction();
        setDropTargeted(true);
    }
}

void MainWindow::dragMoveEvent(QDragMoveEvent *event)
{
    event->acceptProposedAction();
}

void MainWindow::dragLeaveEvent(QDragLeaveEvent *)
{
    setDropTargeted(false);
}

void MainWindow::dropEvent(QDropEvent *event)
{
    // The highlight is cleared before the links are added, which may switch the page.
    setDropTargeted(false);
    event->acceptProposedAction();
    handleDrop(*event->mimeData());
}

// ---- card actions ---------------------------------------------------------------------------

void MainWindow::perform(Action action, DownloadItem *item)
{
    // Cards and menus can hold pointers to items the manager has already dropped; any such item is
    // ignored here.
    if (!item || !m_manager.items().contains(item))
        return;
    switch (action) {
    case Action::pause:
        m_manager.pause(item);
        break;
    case Action::resume:
        m_manager.resume(item);
        break;
    case Action::cancel:
        m_manager.cancel(item);
        break;
    case Action::retry:
        m_manager.retry(item);
        break;
    case Action::remove:
        m_manager.remove(item);
        break;
    case Action::showDetails: {
        auto *dialog = new FailureDetailsDialog(*item, this);
        dialog->open();
        break;
    }
    case Action::play:
        // Play and reveal need a known output file and do nothing without one. The reveal callback
        // ignores its result.
        if (item->outputFile())
            play(*item->outputFile());
        break;
    case Action::reveal:
        if (item->outputFile())
            Workspace::reveal(*item->outputFile(), this, [](std::optional<QString>) {});
        break;
    case Action::copyLink:
        // The URL is handed to the clipboard watch's ignoreOwnCopy before it is written to the
        // clipboard.
        m_manager.clipboardWatch().ignoreOwnCopy(item->url());
        Clipboard::setText(item->url());
        break;
    }
}

void MainWindow::perform(Action action, const QList<DownloadItem *> &items)
{
    // A single item goes through the one-item overload, which is also the only path to play,
    // reveal and details.
    if (items.size() == 1) {
        perform(action, items.first());
        return;
    }
    // A set of the manager's items keeps the membership test cheap. The selection is filtered in
    // its own order, then DownloadCard::itemsFor keeps those the action applies to.
    const QSet<DownloadItem *> queued(m_manager.items().cbegin(), m_manager.items().cend());
    QList<DownloadItem *> listed;
    for (DownloadItem *item : items) {
        if (queued.contains(item))
            listed.append(item);
    }
    const QList<DownloadItem *> targets = DownloadCard::itemsFor(action, listed);
    switch (action) {
    case Action::cancel:
    case Action::remove:
        // Cancel and remove both become one removal of the whole list.
        m_manager.remove(targets);
        break;
    case Action::copyLink: {
        QStringList links;
        for (const DownloadItem *item : targets)
            links.append(item->url());
        // The same newline-joined text goes to the watch and to the clipboard.
        m_manager.clipboardWatch().ignoreOwnCopy(links.join(u'\n'));
        Clipboard::setText(links.join(u'\n'));
        break;
    }
    case Action::pause:
        for (DownloadItem *item : targets)
            m_manager.pause(item);
        break;
    case Action::resume:
        for (DownloadItem *item : targets)
            m_manager.resume(item);
        break;
    case Action::retry:
        for (DownloadItem *item : targets)
            m_manager.retry(item);
        break;
    default:
        // What only makes sense for one file (play, reveal, details) is not offered for several.
        break;
    }
}

// Targets are held as QPointers, so items destroyed while the menu is open drop out when an entry
// fires. perform() then checks the rest against the manager's list.
QMenu *MainWindow::contextMenuFor(const QList<DownloadItem *> &items)
{
    auto *menu = new ActionMenu(this);
    menu->setObjectName(u"cardMenu"_s);
    QList<QPointer<DownloadItem>> targets(items.cbegin(), items.cend());
    const QList<DownloadCard::MenuEntry> entries = items.isEmpty() ? QList<DownloadCard::MenuEntry>() : DownloadCard::menuEntries(items);
    for (const DownloadCard::MenuEntry &entry : entries) {
        if (entry.separatorBefore)
            menu->addSeparator();
        QAction *action = menu->addAction(entry.text, this, [this, targets, which = entry.action] {
            QList<DownloadItem *> alive;
            for (const QPointer<DownloadItem> &item : targets) {
                if (item)
                    alive.append(item.data());
            }
            if (!alive.isEmpty())
                perform(which, alive);
        });
        if (entry.destructive)
            ActionMenu::setDestructive(action);
        // The card's own key for the entry, shown beside it; the list handles the key itself.
        for (const int key : {Qt::Key_Space, Qt::Key_Delete, Qt::Key_R, Qt::Key_Return}) {
            if (items.size() == 1 && DownloadListView::keyAction(*items.first(), key, Qt::NoModifier) == entry.action) {
                action->setShortcut(QKeySequence(key));
                action->setShortcutContext(Qt::WidgetShortcut);
                break;
            }
        }
    }
    // Everything that no job is working on, as one step.
    bool anyIdle = false;
    for (const DownloadItem *item : m_manager.items())
        anyIdle = anyIdle || !isActive(item->status());
    if (anyIdle) {
        if (!entries.isEmpty())
            menu->addSeparator();
        QAction *removeAll = menu->addAction(L10n::tr(u"移除全部"_s), this, [this] { m_manager.removeAllIdle(); });
        removeAll->setObjectName(u"removeAllAction"_s);
        ActionMenu::setDestructive(removeAll);
    }
    return menu;
}

void MainWindow::showQueued(DownloadItem *item)
{
    // A search that hides the card would leave the user wondering where the link went.
    if (!m_filter->searchText().isEmpty())
        m_search->clear();
    // The search is cleared first so the filter can show the card before the list reveals it.
    m_list->reveal(item);
}

void MainWindow::play(const QString &path)
{
    FilePlayer::play(m_settings, path, this);
}

void MainWindow::showCleanupAlert()
{
    // Any way of closing the alert, not only its button, dismisses the manager's cleanup error.
    // Keeping the box in m_cleanupAlert stops refresh() from opening another while it lives.
    QMessageBox *alert = Alert::make(this, QMessageBox::Warning, L10n::tr(u"临时文件未能清理"_s),
                                     m_manager.cleanupError().value_or(QString()), u"cleanupAlert"_s);
    alert->addButton(L10n::tr(u"好"_s), QMessageBox::AcceptRole);
    // Closing it any way counts as seen.
    connect(alert, &QMessageBox::finished, this, [this] { m_manager.dismissCleanupError(); });
    m_cleanupAlert = alert;
    alert->open();
}

void MainWindow::showUpdateAlert()
{
    // Only one update alert at a time.
    if (m_updateAlert)
        return;
    const std::optional<UpdateRelease> release = m_updates ? m_updates->compatible() : std::nullopt;
    // Without a compatible release the title falls back to a generic one and the box has no
    // download button.
    const QString title = release ? L10n::tr(u"Brisvane Download %@ 更新可用"_s, release->version) : L10n::tr(u"更新"_s);
    QMessageBox *alert = Alert::make(this, QMessageBox::Information, title, L10n::tr(u"下载完成后，请用软件包安装器打开安装包完成更新。"_s),
                                     u"updateAlert"_s);
    alert->addButton(L10n::tr(u"稍后"_s), QMessageBox::RejectRole);
    if (release) {
        QPushButton *download = alert->addButton(L10n::tr(u"下载安装包"_s), QMessageBox::AcceptRole);
        // The button keeps the manager that was set when the alert opened. Through the QPointer, a
        // click after that manager is destroyed does nothing.
        QPointer<UpdateManager> updates(m_updates);
        connect(download, &QPushButton::clicked, this, [updates] {
            if (updates)
                updates->downloadCompatible();
        });
    }
    m_updateAlert = alert;
    alert->open();
}
