/*
 * Shows a tray icon only once a tray check passes, and otherwise polls with a timer until one
 * does. It builds a context menu whose labels are set again each time it opens, and it creates the
 * panel on first use and places it next to the icon. Menu entries, panel buttons and icon clicks
 * are passed on as signals for the shell to handle.
 */
#include "TrayIcon.h"

#include "app/common/SymbolIcon.h"
#include "app/tray/MenuBarPanel.h"
#include "queue/DownloadManager.h"
#include "shared/L10n.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>

using namespace Qt::StringLiterals;

// The retry timer is set up here but not started; only showIcon() starts it, after a failed check.
TrayIcon::TrayIcon(DownloadManager &manager, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
    , m_trayCheck([] { return QSystemTrayIcon::isSystemTrayAvailable(); })
{
    buildMenu();
    m_retry.setInterval(trayRetryIntervalMs);
    // Each tick asks the check again. On the first success it stops polling, creates the icon and
    // emits trayAppeared(), so that signal fires only for a tray found after a failed showIcon().
    connect(&m_retry, &QTimer::timeout, this, [this] {
        if (!m_trayCheck())
            return;
        m_retry.stop();
        createIcon();
        Q_EMIT trayAppeared();
    });
}

// The menu and the panel are made without a parent, so they are deleted here; m_panel is a
// QPointer, so a panel destroyed elsewhere is already null.
TrayIcon::~TrayIcon()
{
    delete m_panel;
    delete m_menu;
}

void TrayIcon::setTrayCheck(std::function<bool()> check)
{
    m_trayCheck = std::move(check);
}

void TrayIcon::buildMenu()
{
    m_menu = new QMenu;
    m_menu->setObjectName(u"trayMenu"_s);
    m_openAction = m_menu->addAction(QString(), this, &TrayIcon::openMainWindowRequested);
    m_pasteAction = m_menu->addAction(QString(), this, &TrayIcon::pasteRequested);
    m_pauseAction = m_menu->addAction(QString(), this, &TrayIcon::togglePauseRequested);
    m_menu->addSeparator();
    m_quitAction = m_menu->addAction(QString(), this, &TrayIcon::quitRequested);
    // Texts and the pause entry are read when the menu opens: the language or the queue may
    // have changed since.
    connect(m_menu, &QMenu::aboutToShow, this, &TrayIcon::translateMenu);
    // Labels are set once now, so the menu has text even before it first opens.
    translateMenu();
}

void TrayIcon::translateMenu()
{
    m_openAction->setText(L10n::tr(u"打开 Brisvane Download"_s));
    m_pasteAction->setText(L10n::tr(u"粘贴链接并下载"_s));
    m_pauseAction->setText(m_manager.isPaused() ? L10n::tr(u"全部继续"_s) : L10n::tr(u"全部暂停"_s));
    m_quitAction->setText(L10n::tr(u"退出 Brisvane Download"_s));
}

bool TrayIcon::showIcon()
{
    // Repeated calls return true without creating a second icon.
    if (m_icon)
        return true;
    if (!m_trayCheck()) {
        // Returning false starts the polling; a call while it already runs restarts the interval.
        m_retry.start();
        return false;
    }
    createIcon();
    return true;
}

void TrayIcon::createIcon()
{
    m_icon = new QSystemTrayIcon(SymbolIcon::icon(u"arrow.down.circle"_s, QApplication::palette()), this);
    m_icon->setToolTip(u"Brisvane Download"_s);
    m_icon->setContextMenu(m_menu);
    // A single click or a double click opens the panel; other reasons, such as Context, are
    // ignored here.
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            showPanel();
    });
    m_icon->show();
}

MenuBarPanel *TrayIcon::panel()
{
    // Built on first request as a top-level window, and built again if the earlier panel was
    // destroyed.
    if (!m_panel) {
        m_panel = new MenuBarPanel(m_manager);
        connect(m_panel, &MenuBarPanel::openMainWindowRequested, this, &TrayIcon::openMainWindowRequested);
        connect(m_panel, &MenuBarPanel::quitRequested, this, &TrayIcon::quitRequested);
    }
    return m_panel;
}

QPoint TrayIcon::panelPosition(QSize size, QRect icon, QRect available)
{
    constexpr int gap = 4;
    // An invalid icon rectangle shrinks to a 1×1 point at its top-left corner.
    const QRect edge = icon.isValid() ? icon : QRect(icon.topLeft(), QSize(1, 1));
    const QPoint anchor = edge.center();
    // Worked example: an icon at QRect(1000,0,24,24) has its centre at (1011,11), in the upper
    // half of a 1080-high screen. A 360×300 panel then gets x = 1011−180 = 831 and y = 23+1+4 =
    // 28.
    const bool below = anchor.y() < available.center().y();
    int x = anchor.x() - size.width() / 2;
    int y = below ? edge.bottom() + 1 + gap : edge.top() - gap - size.height();
    // A tray at the left or right edge: beside the icon rather than over it.
    const bool side = anchor.x() < available.left() || anchor.x() > available.right();
    if (side)
        x = anchor.x() < available.left() ? available.left() : available.right() + 1 - size.width();
    // qMax keeps the upper bound at least as large as the lower one. On a 300-wide area starting
    // at 0, a 360-wide panel gives the bound max(0, −60) = 0, so it is pinned to the left edge.
    x = qBound(available.left(), x, qMax(available.left(), available.right() + 1 - size.width()));
    y = qBound(available.top(), y, qMax(available.top(), available.bottom() + 1 - size.height()));
    return {x, y};
}

void TrayIcon::showPanel()
{
    MenuBarPanel *shown = panel();
    // Refresh first, so adjustSize() measures the rows as they are now.
    shown->refresh();
    // The panel's real size: its width is fixed and wider than its hint in some languages.
    shown->adjustSize();
    const QSize size = shown->size().expandedTo(shown->minimumSize());
    const QRect iconArea = m_icon ? m_icon->geometry() : QRect();
    // With no icon, or no tray geometry, the panel is anchored at the mouse cursor.
    const QRect edge = iconArea.isValid() ? iconArea : QRect(QCursor::pos(), QSize(1, 1));
    QScreen *screen = QGuiApplication::screenAt(edge.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // With no screen at all, the area is the panel's own rectangle at the anchor, so the clamping
    // puts it exactly at the anchor's top-left.
    const QRect area = screen ? screen->availableGeometry() : QRect(edge.topLeft(), size);
    shown->move(panelPosition(size, edge, area));
    shown->show();
    shown->activateWindow();
}
