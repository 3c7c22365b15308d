#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QTimer>

#include <functional>

class DownloadManager;
class MenuBarPanel;
class QAction;
class QMenu;
class QSystemTrayIcon;

// The tray icon, its context menu and the panel it opens. The icon exists only where the
// desktop has a tray; a tray that appears later (a panel started after the application) is
// looked for again until found. The shell only listens to its requests.
class TrayIcon : public QObject
{
    Q_OBJECT

public:
    static constexpr int trayRetryIntervalMs = 5000;

    explicit TrayIcon(DownloadManager &manager, QObject *parent = nullptr);
    ~TrayIcon() override;

    // Puts the icon in the tray when the desktop has one; false when it has none, and the
    // tray is then looked for again every few seconds until trayAppeared().
    bool showIcon();
    // Null until showIcon() found a tray.
    QSystemTrayIcon *icon() const { return m_icon; }
    bool isWatchingForTray() const { return m_retry.isActive(); }
    // The check for a tray; the desktop's answer unless set (tests).
    void setTrayCheck(std::function<bool()> check);
    void setRetryInterval(int ms) { m_retry.setInterval(ms); }

    MenuBarPanel *panel();
    // Beside the icon (below it in a top panel, above it in a bottom one), always on the screen.
    void showPanel();
    // Where a panel of `size` goes for an icon at `icon` (or a point when the tray tells no
    // area) on a screen whose free area is `available`: centred on the icon, on the side of the
    // icon that faces the middle of the screen, kept inside `available`.
    static QPoint panelPosition(QSize size, QRect icon, QRect available);

    // The icon's context menu: open the window, paste and download, pause/resume all, quit.
    QMenu *contextMenu() const { return m_menu; }

Q_SIGNALS:
    void openMainWindowRequested();
    void pasteRequested();
    void togglePauseRequested();
    void quitRequested();
    // The tray was found after start; the application may now outlive its window.
    void trayAppeared();

private:
    void buildMenu();
    void translateMenu();
    void createIcon();

    DownloadManager &m_manager;
    QSystemTrayIcon *m_icon = nullptr;
    QPointer<MenuBarPanel> m_panel;
    QMenu *m_menu = nullptr;
    QAction *m_openAction = nullptr;
    QAction *m_pasteAction = nullptr;
    QAction *m_pauseAction = nullptr;
    QAction *m_quitAction = nullptr;
    QTimer m_retry;
    std::function<bool()> m_trayCheck;
};
