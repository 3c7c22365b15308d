#include "TrayIcon.h"

#include "app/common/SymbolIcon.h"
#include "app/tray/MenuBarPanel.h"

#include <QApplication>
#include <QCursor>
#include <QScreen>
#include <QSystemTrayIcon>

using namespace Qt::StringLiterals;

TrayIcon::TrayIcon(DownloadManager &manager, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
{
}

TrayIcon::~TrayIcon()
{
    delete m_panel;
}

bool TrayIcon::showIcon()
{
    if (m_icon)
        return true;
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return false;
    m_icon = new QSystemTrayIcon(SymbolIcon::icon(u"arrow.down.circle"_s, QApplication::palette()), this);
    m_icon->setToolTip(u"Brisvane Download"_s);
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            showPanel();
    });
    m_icon->show();
    return true;
}

MenuBarPanel *TrayIcon::panel()
{
    if (!m_panel) {
        m_panel = new MenuBarPanel(m_manager);
        connect(m_panel, &MenuBarPanel::openMainWindowRequested, this, &TrayIcon::openMainWindowRequested);
        connect(m_panel, &MenuBarPanel::quitRequested, this, &TrayIcon::quitRequested);
    }
    return m_panel;
}

void TrayIcon::showPanel()
{
    MenuBarPanel *shown = panel();
    shown->refresh();
    const QSize size = shown->sizeHint();
    const QRect iconArea = m_icon ? m_icon->geometry() : QRect();
    const QPoint anchor = iconArea.isValid() ? iconArea.center() : QCursor::pos();
    QScreen *screen = QGuiApplication::screenAt(anchor);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(anchor, size);
    const bool below = anchor.y() < area.center().y();
    const QRect edge = iconArea.isValid() ? iconArea : QRect(anchor, QSize(1, 1));
    int x = anchor.x() - size.width() / 2;
    int y = below ? edge.bottom() + 4 : edge.top() - 4 - size.height();
    x = qBound(area.left(), x, qMax(area.left(), area.right() + 1 - size.width()));
    y = qBound(area.top(), y, qMax(area.top(), area.bottom() + 1 - size.height()));
    shown->move(x, y);
    shown->show();
    shown->activateWindow();
}
